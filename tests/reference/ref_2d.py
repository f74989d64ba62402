#!/usr/bin/env python3
"""Independent reference for the 2D level-set numerics, checked against lumenfold-cli.

A deliberately plain re-implementation, written node by node: node meshes, the ghost
fill, the two marching heaps, the closest-point distance march, the border flood, the
central-difference gradient, the upwind evolution step (in stable sub-steps under the
border rule, or, with --cfl 0, the single step as first described) and the
reinitialisation.
Every float operation is done on numpy float32 scalars or arrays, one rounding per
operation in the order written, so the results can be compared with the tool's .npy
output bit for bit.

usage: ref_2d.py LUMENFOLD_CLI [CASE ...]      (no case names: run them all)
       ref_2d.py --list                        (the case names, one a line)
Exit status 0 when every case matches, 1 on a difference, 77 when every case asked for
is marked as skipped (a case's "skip" names the known fault it waits for).
"""

import os
import subprocess
import sys
import tempfile

import numpy as np

np.seterr(all="ignore")
F = np.float32


# --------------------------------------------------------------------------- meshes

class Mesh2D:
    """Node mesh: spacing (to - from) / (n - 1), coordinate from + d * i, all float."""

    def __init__(self, nx, ny, x_from, x_to, y_from, y_to):
        self.nx, self.ny = int(nx), int(ny)
        self.x_from, self.x_to = F(x_from), F(x_to)
        self.y_from, self.y_to = F(y_from), F(y_to)
        self.dx = F(self.x_to - self.x_from) / F(self.nx - 1)
        self.dy = F(self.y_to - self.y_from) / F(self.ny - 1)

    def coord_x(self, i):
        return F(self.x_from + self.dx * F(i))

    def coord_y(self, j):
        return F(self.y_from + self.dy * F(j))

    @staticmethod
    def _index(x, frm, d):
        t = F(F(x) - frm) / d
        if not np.isfinite(t):
            return -(1 << 30) if (np.isnan(t) or t < 0) else (1 << 30)
        return int(t)  # truncation toward zero

    def index_x(self, x):
        return self._index(x, self.x_from, self.dx)

    def index_y(self, y):
        return self._index(y, self.y_from, self.dy)

    def inside(self, i, j):
        return 0 <= i < self.nx and 0 <= j < self.ny


# --------------------------------------------------------------------------- ghost fill

def ghost_fill(values):
    """values: (nx, ny) float32 interior. Returns (nx+6, ny+6), cell (i, j) at [i+3, j+3],
    ghosts extrapolated linearly: rows along x first, then every column along y."""
    nx, ny = values.shape
    g = np.zeros((nx + 6, ny + 6), dtype=np.float32)
    g[3:nx + 3, 3:ny + 3] = values
    two = F(2)
    rows = slice(3, ny + 3)
    # along x, interior rows only
    g[2, rows] = two * g[3, rows] - g[4, rows]
    g[1, rows] = two * g[2, rows] - g[3, rows]
    g[0, rows] = two * g[1, rows] - g[2, rows]
    n = nx + 3  # index of interior x = nx
    g[n, rows] = two * g[n - 1, rows] - g[n - 2, rows]
    g[n + 1, rows] = two * g[n, rows] - g[n - 1, rows]
    g[n + 2, rows] = two * g[n + 1, rows] - g[n, rows]
    # along y, every column including the x ghosts
    g[:, 2] = two * g[:, 3] - g[:, 4]
    g[:, 1] = two * g[:, 2] - g[:, 3]
    g[:, 0] = two * g[:, 1] - g[:, 2]
    m = ny + 3
    g[:, m] = two * g[:, m - 1] - g[:, m - 2]
    g[:, m + 1] = two * g[:, m] - g[:, m - 1]
    g[:, m + 2] = two * g[:, m + 1] - g[:, m]
    return g


# --------------------------------------------------------------------------- heaps

class _Heap:
    """Array-backed binary heap of (i, j, key); `smaller_on_top` selects MarchHeap or TagHeap."""

    def __init__(self, smaller_on_top):
        self.a = []
        self.min = smaller_on_top

    def __len__(self):
        return len(self.a)

    def _above(self, k1, k2):  # k1 strictly belongs above k2
        return k1 < k2 if self.min else k1 > k2

    def push(self, e):
        a = self.a
        a.append(None)
        n = len(a) - 1
        while n > 0:
            p = (n - 1) // 2
            if self._above(e[2], a[p][2]):  # parent strictly greater (March) / smaller (Tag)
                a[n] = a[p]
                n = p
            else:
                break
        a[n] = e

    def pop(self):
        a = self.a
        top = a[0]
        last = a[-1]
        a.pop()
        length = len(a)
        if length == 0:
            return top
        i = 0
        c = 1
        while c < length:
            if c + 1 < length:
                if self.min:
                    if a[c + 1][2] <= a[c][2]:
                        c += 1
                else:
                    if a[c + 1][2] >= a[c][2]:
                        c += 1
            if self._above(a[c][2], last[2]):  # moving key strictly greater (March) / smaller (Tag)
                a[i] = a[c]
                i = c
                c = 2 * i + 1
            else:
                break
        a[i] = last
        return top


def MarchHeap():
    return _Heap(True)


def TagHeap():
    return _Heap(False)


# --------------------------------------------------------------------------- distance march

NB4 = ((-1, 0), (1, 0), (0, -1), (0, 1))


def distance2d(points, mesh, out):
    """points: list of (x, y) float32; out: (nx, ny) float32 array, written in place where
    the march reaches (other nodes keep their values)."""
    nx, ny = mesh.nx, mesh.ny
    state = np.full((nx, ny), 2, dtype=np.int8)
    closest = np.full((nx, ny), -1, dtype=np.int64)
    heap = MarchHeap()

    for k, (px, py) in enumerate(points):
        px, py = F(px), F(py)
        a, b = mesh.index_x(px), mesh.index_y(py)
        for (i, j) in ((a, b), (a, b + 1), (a + 1, b), (a + 1, b + 1)):
            if not mesh.inside(i, j):
                continue
            ex = F(mesh.coord_x(i) - px)
            ey = F(mesh.coord_y(j) - py)
            d = np.sqrt(F(F(ex * ex) + F(ey * ey)))
            if state[i, j] == 2 or not (d > out[i, j]):
                out[i, j] = d
                state[i, j] = 0
                closest[i, j] = k

    def update(i, j):
        if state[i, j] == 0:
            return
        X, Y = mesh.coord_x(i), mesh.coord_y(j)
        best = -1
        best_d2 = None
        for (di, dj) in NB4:
            ni, nj = i + di, j + dj
            if not mesh.inside(ni, nj):
                continue
            c = closest[ni, nj]
            if c == -1:
                continue
            px, py = points[c]
            ex = F(X - F(px))
            ey = F(Y - F(py))
            d2 = F(F(ex * ex) + F(ey * ey))
            if best == -1 or d2 < best_d2:
                best, best_d2 = c, d2
        if best == -1:
            return
        closest[i, j] = best
        val = np.sqrt(best_d2)
        out[i, j] = val
        if state[i, j] == 2:
            state[i, j] = 1
            heap.push((i, j, val))

    for i in range(nx):
        for j in range(ny):
            if any(mesh.inside(i + di, j + dj) and state[i + di, j + dj] == 0 for (di, dj) in NB4):
                update(i, j)

    while len(heap):
        i, j, _ = heap.pop()
        for (di, dj) in NB4:
            ni, nj = i + di, j + dj
            if mesh.inside(ni, nj) and state[ni, nj] != 0:
                update(ni, nj)
        state[i, j] = 0
    return out


# --------------------------------------------------------------------------- gradient, flood, evolve

def gradient(values, mesh):
    """Central differences over linearly extrapolated ghosts: (nx, ny, 2) float32."""
    nx, ny = mesh.nx, mesh.ny
    g = ghost_fill(values)
    half = F(0.5)
    gx = (g[4:nx + 4, 3:ny + 3] - g[2:nx + 2, 3:ny + 3]) / mesh.dx * half
    gy = (g[3:nx + 3, 4:ny + 4] - g[3:nx + 3, 2:ny + 2]) / mesh.dy * half
    return np.stack([gx, gy], axis=-1).astype(np.float32)


def border_flood(dist, mesh):
    """Tags after the flood: 0 untouched, 1 queued, 2 outside."""
    nx, ny = mesh.nx, mesh.ny
    tags = np.zeros((nx, ny), dtype=np.int8)
    heap = TagHeap()
    for j in (0, ny - 1):
        for i in range(nx):
            tags[i, j] = 1
            heap.push((i, j, dist[i, j]))
    for i in (0, nx - 1):
        for j in range(1, ny):
            tags[i, j] = 1
            heap.push((i, j, dist[i, j]))
    h = mesh.dy if mesh.dy > mesh.dx else mesh.dx  # the larger spacing
    while len(heap):
        i, j, f = heap.pop()
        if not (f > h):
            break
        tags[i, j] = 2
        stop = False
        for (di, dj) in NB4:
            ni, nj = i + di, j + dj
            if mesh.inside(ni, nj) and tags[ni, nj] == 0:
                if not (dist[ni, nj] < f):
                    stop = True
                    break
                tags[ni, nj] = 1
                heap.push((ni, nj, dist[ni, nj]))
        if stop:
            break
    return tags


def init_level_function(dist, mesh):
    tags = border_flood(dist, mesh)
    phi = np.where(tags == 2, F(-1), F(1)).astype(np.float32)
    reinitialize(phi, mesh)
    return phi


CFL = 0.9  # the default CFL number of the stable step


def evolve(phi, vel, mesh, cfl=CFL):
    """One time step dt = min(dx, dy) in place: n sub-steps of dt / n under the border rule,
    n counted up from 1 until float32(dt / n) times the largest |u|/dx + |v|/dy (in double)
    is at most cfl; for cfl 0 the single step with linear ghosts."""
    dt = mesh.dy if mesh.dy < mesh.dx else mesh.dx
    if cfl <= 0:
        return evolve_pass(phi, vel, mesh, dt, False)
    a = np.abs(vel.astype(np.float64))
    rate = float(np.max(a[:, :, 0] / float(mesh.dx) + a[:, :, 1] / float(mesh.dy), initial=0.0))
    n = 1
    while float(dt if n == 1 else dt / F(n)) * rate > float(F(cfl)):
        n += 1
    h = dt if n == 1 else dt / F(n)
    for _ in range(n):
        evolve_pass(phi, vel, mesh, h, True)
    return phi


def evolve_pass(phi, vel, mesh, h, hold):
    """One upwind pass in place: phi -= Dx*h*u/dx, then phi -= Dy*h*v/dy; hold: an upwind
    neighbour outside the grid is the border node itself (the border rule)."""
    nx, ny = mesh.nx, mesh.ny
    c = ghost_fill(phi)
    if hold:
        c[2, 3:ny + 3], c[nx + 3, 3:ny + 3] = c[3, 3:ny + 3], c[nx + 2, 3:ny + 3]
        c[3:nx + 3, 2], c[3:nx + 3, ny + 3] = c[3:nx + 3, 3], c[3:nx + 3, ny + 2]
    u = vel[:, :, 0]
    v = vel[:, :, 1]
    cc = c[3:nx + 3, 3:ny + 3]
    back_x = cc - c[2:nx + 2, 3:ny + 3]
    fwd_x = c[4:nx + 4, 3:ny + 3] - cc
    Dx = np.where(u > 0, back_x, fwd_x).astype(np.float32)
    phi[:] = phi - Dx * h * u / mesh.dx
    back_y = cc - c[3:nx + 3, 2:ny + 2]
    fwd_y = c[3:nx + 3, 4:ny + 4] - cc
    Dy = np.where(v > 0, back_y, fwd_y).astype(np.float32)
    phi[:] = phi - Dy * h * v / mesh.dy
    return phi


# --------------------------------------------------------------------------- reinitialisation

def extract_zero_contour(phi, mesh, pts):
    nx, ny = mesh.nx, mesh.ny
    nudge = F(0.2)
    for i in range(nx):
        for j in range(ny):
            if phi[i, j] == 0:
                if i < nx - 1 and phi[i + 1, j] != 0:
                    phi[i, j] = nudge * phi[i + 1, j]
                elif j < ny - 1 and phi[i, j + 1] != 0:
                    phi[i, j] = nudge * phi[i, j + 1]
    for i in range(nx - 1):
        for j in range(ny - 1):
            x0, x1 = mesh.coord_x(i), mesh.coord_x(i + 1)
            y0, y1 = mesh.coord_y(j), mesh.coord_y(j + 1)
            a, b, c, d = phi[i, j], phi[i + 1, j], phi[i, j + 1], phi[i + 1, j + 1]
            found = []
            if F(a * b) < 0:
                found.append((F(x0 - F(F(a * F(x1 - x0)) / F(b - a))), y0))
            if F(a * c) < 0:
                found.append((x0, F(y0 - F(F(a * F(y1 - y0)) / F(c - a)))))
            if F(b * d) < 0:
                found.append((x1, F(y0 - F(F(b * F(y1 - y0)) / F(d - b)))))
            if F(c * d) < 0:
                found.append((F(x0 - F(F(c * F(x1 - x0)) / F(d - c))), y1))
            if len(found) == 2:
                pts.extend(found)
    return pts


def reinitialize(phi, mesh):
    mask = np.where(phi < 0, 0, 1)
    pts = extract_zero_contour(phi, mesh, [])
    distance2d(pts, mesh, phi)
    phi[mask == 0] = phi[mask == 0] * F(-1)
    return phi


# --------------------------------------------------------------------------- the panel's sequence

TRIANGLE = [(F(1), F(0)), (F(-1), F(0)), (F(0), F(1.732))]
RECTANGLE = [(F(1), F(1)), (F(-1), F(1)), (F(-1), F(-1)), (F(1), F(-1))]


def run_sequence(points, mesh, evolve_steps=0, reinit=False, cfl=CFL):
    dist = np.zeros((mesh.nx, mesh.ny), dtype=np.float32)
    distance2d(points, mesh, dist)
    vel = gradient(dist, mesh) * F(-1)
    phi = init_level_function(dist, mesh)
    for _ in range(evolve_steps):
        evolve(phi, vel, mesh, cfl)
    if reinit:
        reinitialize(phi, mesh)
    return dist, vel, phi


# --------------------------------------------------------------------------- cases

def _rng_points(seed, n, lo_x, hi_x, lo_y, hi_y):
    r = np.random.default_rng(seed)
    xs = r.uniform(lo_x, hi_x, n).astype(np.float32)
    ys = r.uniform(lo_y, hi_y, n).astype(np.float32)
    return [(F(x), F(y)) for x, y in zip(xs, ys)]


def _circle(n, cx, cy, r, jitter_seed=None):
    pts = []
    rng = np.random.default_rng(jitter_seed) if jitter_seed is not None else None
    for k in range(n):
        t = 2 * np.pi * k / n
        rr = r if rng is None else r * (1 + 0.08 * rng.uniform(-1, 1))
        pts.append((F(cx + rr * np.cos(t)), F(cy + rr * np.sin(t))))
    return pts


def _on_nodes_and_outside():
    # mesh [-1, 1] x [-0.75, 1.25], 9 x 11: dx = 0.25, dy = 0.2
    return [
        (F(-0.5), F(0.25)),     # a point on a node (both coordinates exact in float)
        (F(0.5), F(-0.75)),     # on the lower y edge
        (F(1.0), F(0.3)),       # on the upper x edge: cell index nx-1
        (F(0.1), F(1.25)),      # on the upper y edge
        (F(-1.1), F(0.0)),      # less than one spacing left of the box: index 0
        (F(-1.4), F(0.6)),      # more than one spacing left: index -1, only i = 0 seeded
        (F(3.0), F(3.0)),       # far outside: nothing seeded
        (F(0.25), F(0.45)),     # on a node
        (F(0.25), F(0.45)),     # duplicate: the later index wins the ties
        (F(0.6), F(0.82)),
    ]


def _random_mesh_case(seed, n_points, steps):
    """Seeded random mesh ends and sizes (odd and even), points scattered over and around it."""
    r = np.random.default_rng(seed)
    x0, x1 = F(r.uniform(-2.0, -0.4)), F(r.uniform(0.4, 2.5))
    y0, y1 = F(r.uniform(-1.8, -0.3)), F(r.uniform(0.3, 1.9))
    nx, ny = int(r.integers(5, 34)), int(r.integers(5, 34))
    pts = _rng_points(seed + 1000, n_points, float(x0) - 0.3, float(x1) + 0.3, float(y0) - 0.3, float(y1) + 0.3)
    return dict(points=pts, x=(x0, x1, nx), y=(y0, y1, ny), evolve=steps, reinit=True)


# Each case: name -> dict(points=list or "triangle"/"rectangle", x=(from, to, n), y=...,
# evolve=N, reinit=bool). The distance, velocity and level outputs are all compared.
CASES = {
    "triangle_21": dict(points="triangle", x=(-2, 2, 21), y=(-2, 2, 21), evolve=0, reinit=False),
    "triangle_21_evolve3_reinit": dict(points="triangle", x=(-2, 2, 21), y=(-2, 2, 21), evolve=3, reinit=True),
    "rectangle_odd_17x13_evolve2": dict(points="rectangle", x=(-1.7, 2.3, 17), y=(-1.5, 1.25, 13),
                                        evolve=2, reinit=False, vti=True),
    "rectangle_sym_ties_15x15": dict(points="rectangle", x=(-2, 2, 15), y=(-2, 2, 15), evolve=1, reinit=True),
    "random7_23x19_evolve4_reinit": dict(points=_rng_points(7, 7, -1.2, 1.3, -0.9, 1.1),
                                          x=(-1.5, 1.5, 23), y=(-1.25, 1.5, 19), evolve=4, reinit=True),
    "circle24_31x27_evolve5_reinit": dict(points=_circle(24, 0.1, -0.05, 0.7, jitter_seed=3),
                                           x=(-1.0, 1.1, 31), y=(-0.9, 0.95, 27), evolve=5, reinit=True),
    "nodes_outside_9x11": dict(points=_on_nodes_and_outside(), x=(-1, 1, 9), y=(-0.75, 1.25, 11),
                               evolve=2, reinit=True),
    "grid_2x2": dict(points=[(F(0.3), F(0.6))], x=(0, 1, 2), y=(0, 1, 2), evolve=1, reinit=True),
    "grid_2x7_rect": dict(points="rectangle", x=(-1.5, 1.5, 2), y=(-2, 2, 7), evolve=1, reinit=True),
    "single_point_on_node_13x9": dict(points=[(F(0.5), F(0.25))], x=(-1, 2, 13), y=(-0.75, 1.25, 9),
                                      evolve=2, reinit=True),
    "two_points_same_cell_8x6": dict(points=[(F(0.11), F(0.13)), (F(0.17), F(0.09))], x=(0, 0.7, 8),
                                     y=(0, 0.5, 6), evolve=0, reinit=True),
    "rectangle_dyadic_17x17": dict(points="rectangle", x=(-2, 2, 17), y=(-2, 2, 17), evolve=2, reinit=True),
    "dyadic_ties_13x13": dict(points=[(F(-0.625), F(-0.375)), (F(0.625), F(-0.375)), (F(0.625), F(0.375)),
                                      (F(-0.625), F(0.375)), (F(0), F(0.875)), (F(0), F(-0.875))],
                              x=(-1.5, 1.5, 13), y=(-1.5, 1.5, 13), evolve=3, reinit=True),
    "dyadic_ties_16x12_aniso": dict(points=[(F(0.5), F(0.5)), (F(1.5), F(0.5)), (F(1.0), F(1.25)), (F(1.0), F(-0.25)),
                                            (F(2.25), F(0.5)), (F(-0.25), F(0.5))],
                                    x=(-1, 2.75, 16), y=(-1, 1.75, 12), evolve=2, reinit=True),
    "random40_wide_41x9": dict(points=_rng_points(41, 40, -2.2, 2.2, -0.6, 0.6), x=(-2, 2, 41),
                               y=(-0.5, 0.5, 9), evolve=3, reinit=True),
    # Reversed axes would make the flood threshold and the time step negative: refused.
    "refuses_reversed_x": dict(points=_rng_points(5, 9, -1, 1, -1, 1), x=(1.5, -1.5, 11), y=(-1.3, 1.2, 14),
                               refuse="the x interval runs backwards"),
    "refuses_reversed_y": dict(points="triangle", x=(-1.5, 1.5, 11), y=(1.2, -1.3, 14),
                               refuse="the y interval runs backwards"),
    "many_steps_19x17": dict(points="triangle", x=(-2, 2.5, 19), y=(-1.5, 2.5, 17), evolve=25, reinit=True),
    # Dyadic points found by search: level functions with saddle cells (which add no contour
    # points) and, before the last reinitialisation, a node that is exactly 0 (nudged by 0.2).
    "saddles_22x13": dict(points=[(F(0.625), F(-0.875)), (F(-0.375), F(-0.75)), (F(-0.625), F(0.875)),
                                  (F(-0.375), F(1.0)), (F(-0.625), F(-0.125)), (F(1.0), F(-0.75)),
                                  (F(0.375), F(0.25))],
                          x=(-1.5, 1.125, 22), y=(-1.5, 0.0, 13), evolve=0, reinit=True),
    "zero_nudge_27x16": dict(points=[(F(-0.375), F(0.25)), (F(-0.125), F(-0.75)), (F(0.875), F(0.0)),
                                     (F(-0.875), F(-0.375)), (F(-0.25), F(0.875)), (F(0.25), F(-0.625)),
                                     (F(0.875), F(0.125)), (F(0.625), F(0.25)), (F(0.625), F(-1.0))],
                             x=(-1.5, 1.75, 27), y=(-1.5, 0.375, 16), evolve=2, reinit=True),
    "saddles6_24x22": dict(points=[(F(0.25), F(-0.125)), (F(0.75), F(0.625)), (F(1.0), F(0.375))],
                           x=(-1.5, 1.375, 24), y=(-1.5, 1.125, 22), evolve=4, reinit=True),
    # Found by search: equal keys in the march heap where the right-child rule decides.
    "march_heap_tie_7x16": dict(points=[(F(-0.605326235294342), F(0.1252153366804123)),
                                        (F(0.3458777964115143), F(-0.028913751244544983)),
                                        (F(0.35856926441192627), F(-0.08361232280731201)),
                                        (F(0.6069684028625488), F(0.4417862594127655)),
                                        (F(-0.8219112157821655), F(0.5386201739311218)),
                                        (F(-0.43039190769195557), F(-0.8371408581733704)),
                                        (F(-0.757555365562439), F(-0.3520180284976959))],
                                x=(-1.2, 1.2, 7), y=(-1.2, 1.2, 16), evolve=2, reinit=True),
    "random_mesh_a": dict(_random_mesh_case(101, 9, 3), vti=True),
    "random_mesh_b": _random_mesh_case(202, 25, 6),
    "random_mesh_c": _random_mesh_case(303, 4, 1),
    # With no point seeded the tool fills the distance with 0 (its documented choice for the
    # values the march never writes); the flood then stops at once and phi is +1.
    "empty_set": dict(points=[], x=(-1, 1, 5), y=(-1, 1, 4), evolve=1, reinit=True),
    "all_far_outside": dict(points=[(F(5), F(5)), (F(-9), F(3))], x=(-1, 1, 6), y=(-1, 1, 5), evolve=1,
                            reinit=True),
    # Grids with fewer than 2 nodes on an axis are refused (exit 1, nothing written).
    "refuses_one_node_x": dict(points="triangle", x=(-1, 1, 1), y=(-1, 1, 5), refuse=True),
    "refuses_one_node_y": dict(points="rectangle", x=(-1, 1, 4), y=(0, 0, 1), refuse=True),
}


# --------------------------------------------------------------------------- comparison

def _bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def compare(name, what, ref, got):
    """Bit-for-bit comparison; any NaN matches any NaN. Returns a list of messages."""
    ref = np.asarray(ref, dtype=np.float32)
    if got.dtype != np.float32:
        return [f"{name}/{what}: dtype {got.dtype}, expected float32"]
    if got.shape != ref.shape:
        return [f"{name}/{what}: shape {got.shape}, expected {ref.shape}"]
    both_nan = np.isnan(ref) & np.isnan(got)
    bad = (_bits(ref) != _bits(got)) & ~both_nan
    if not bad.any():
        return []
    idx = np.argwhere(bad)
    msgs = [f"{name}/{what}: {len(idx)} of {ref.size} values differ"]
    for k in idx[:8]:
        t = tuple(int(v) for v in k)
        msgs.append(f"   at {t}: expected {ref[t]!r} ({_bits(ref[t]).item():#010x}), "
                    f"got {got[t]!r} ({_bits(got[t]).item():#010x})")
    return msgs


def read_vti(path):
    """The tool's .vti: one Float32 point array, raw appended data with a UInt64 byte count,
    x varying fastest. Returns (extent, origin, spacing, components, flat float32 values)."""
    import re
    raw = open(path, "rb").read()
    head, _, data = raw.partition(b"<AppendedData encoding=\"raw\">")
    text = head.decode()
    extent = [int(v) for v in re.search(r'WholeExtent="([^"]*)"', text).group(1).split()]
    origin = [F(float(v)) for v in re.search(r'Origin="([^"]*)"', text).group(1).split()]
    spacing = [F(float(v)) for v in re.search(r'Spacing="([^"]*)"', text).group(1).split()]
    comps = int(re.search(r'NumberOfComponents="(\d+)"', text).group(1))
    start = data.index(b"_") + 1
    nbytes = int(np.frombuffer(data[start:start + 8], dtype="<u8")[0])
    values = np.frombuffer(data[start + 8:start + 8 + nbytes], dtype="<f4").copy()
    return extent, origin, spacing, comps, values


def compare_vti(name, what, ref, path, mesh):
    """ref: (nx, ny) or (nx, ny, 2) in node order; the file holds x fastest, vectors as 3."""
    try:
        extent, origin, spacing, comps, values = read_vti(path)
    except Exception as e:  # a file that does not parse is a failure, not a crash
        return [f"{name}/{what}.vti: unreadable ({e})"]
    msgs = []
    if extent != [0, mesh.nx - 1, 0, mesh.ny - 1, 0, 0]:
        msgs.append(f"{name}/{what}.vti: extent {extent}")
    if origin[:2] != [mesh.x_from, mesh.y_from] or spacing[:2] != [mesh.dx, mesh.dy]:
        msgs.append(f"{name}/{what}.vti: origin {origin} spacing {spacing}, expected "
                    f"{[mesh.x_from, mesh.y_from]} {[mesh.dx, mesh.dy]}")
    if ref.ndim == 3:
        want = np.zeros((mesh.ny, mesh.nx, 3), dtype=np.float32)
        want[:, :, :2] = ref.transpose(1, 0, 2)
    else:
        want = ref.T
    if comps != (3 if ref.ndim == 3 else 1) or values.size != want.size:
        return msgs + [f"{name}/{what}.vti: {values.size} values of {comps} components"]
    return msgs + compare(name, what + ".vti", want.reshape(-1), values)


def _axis(a):
    # float32 ends written as the shortest decimal of their exact value, so that the tool's
    # strtof reads back the very same float
    return f"{float(F(a[0]))!r}:{float(F(a[1]))!r}:{int(a[2])}"


def check_refused(cli, name, case, set_arg, tmp):
    msgs = []
    axes = ["--x", _axis(case["x"]), "--y", _axis(case["y"])]
    out = os.path.join(tmp, f"{name}_refused.npy")
    for cmd in ([cli, "distance2d", "--points", set_arg] + axes + ["--out", out],
                [cli, "levelset2d", "--points", set_arg] + axes + ["--evolve", "1", "--reinit", "--level", out]):
        r = subprocess.run(cmd, capture_output=True, text=True)
        want = case["refuse"] if isinstance(case["refuse"], str) else "each mesh axis needs at least 2 nodes"
        if r.returncode != 1 or want not in r.stderr:
            msgs.append(f"{name}: {cmd[1]} exited {r.returncode} ({r.stderr.strip()!r}), expected 1 and {want!r}")
        if os.path.exists(out):
            msgs.append(f"{name}: {cmd[1]} wrote {out} although it refused the grid")
            os.remove(out)
    return msgs


# The options that ask for the method as first described; every case runs once with the
# defaults and once with these (its name followed by FIRST_SUFFIX).
FIRST_OPTIONS = ["--cfl", "0"]
FIRST_SUFFIX = "__first"


def run_case(cli, name, case, tmp, first=False):
    pts = case["points"]
    if pts == "triangle":
        points, set_arg = TRIANGLE, "triangle"
    elif pts == "rectangle":
        points, set_arg = RECTANGLE, "rectangle"
    else:
        points = pts
        set_arg = os.path.join(tmp, f"{name}_pts.npy")
        np.save(set_arg, np.array(points, dtype=np.float32).reshape(-1, 2))
        points = [(F(x), F(y)) for x, y in points]
    if case.get("refuse"):
        return check_refused(cli, name, case, set_arg, tmp)
    mesh = Mesh2D(case["x"][2], case["y"][2], case["x"][0], case["x"][1], case["y"][0], case["y"][1])
    dist, vel, phi = run_sequence(points, mesh, case["evolve"], case["reinit"], 0.0 if first else CFL)

    msgs = []
    # distance2d alone
    out = os.path.join(tmp, f"{name}_d2.npy")
    cmd = [cli, "distance2d", "--points", set_arg, "--x", _axis(case["x"]), "--y", _axis(case["y"]),
           "--out", out]
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        return [f"{name}: distance2d failed ({r.returncode}): {r.stderr.strip()}"]
    msgs += compare(name, "distance2d", dist, np.load(out))

    # the whole sequence
    fd, fv, fl = (os.path.join(tmp, f"{name}_{s}.npy") for s in ("dist", "vel", "level"))
    cmd = [cli, "levelset2d", "--points", set_arg, "--x", _axis(case["x"]), "--y", _axis(case["y"]),
           "--distance", fd, "--velocity", fv, "--level", fl]
    if case["evolve"]:
        cmd += ["--evolve", str(case["evolve"])]
    if case["reinit"]:
        cmd += ["--reinit"]
    if first:
        cmd += FIRST_OPTIONS
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        return msgs + [f"{name}: levelset2d failed ({r.returncode}): {r.stderr.strip()}"]
    msgs += compare(name, "distance", dist, np.load(fd))
    msgs += compare(name, "velocity", vel, np.load(fv))
    msgs += compare(name, "level", phi, np.load(fl))

    if case.get("vti"):
        fd, fv, fl = (os.path.join(tmp, f"{name}_{s}.vti") for s in ("dist", "vel", "level"))
        # Uncompressed: this reader takes the appended data as it is (tests/io checks the
        # compressed form against it).
        r = subprocess.run(cmd[:cmd.index("--distance")] + ["--distance", fd, "--velocity", fv, "--level", fl, "--vti-raw"]
                           + cmd[cmd.index("--level") + 2:], capture_output=True, text=True)
        if r.returncode != 0:
            return msgs + [f"{name}: levelset2d to .vti failed ({r.returncode}): {r.stderr.strip()}"]
        msgs += compare_vti(name, "distance", dist, fd, mesh)
        msgs += compare_vti(name, "velocity", vel, fv, mesh)
        msgs += compare_vti(name, "level", phi, fl, mesh)
    return msgs


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    every = list(CASES) + [c + FIRST_SUFFIX for c in CASES if not CASES[c].get("refuse")]
    if argv[1] == "--list":
        print("\n".join(every))
        return 0
    cli = argv[1]
    names = argv[2:] or every
    failed = skipped = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            first = name.endswith(FIRST_SUFFIX)
            case = CASES[name[:-len(FIRST_SUFFIX)] if first else name]
            if case.get("skip"):
                skipped += 1
                print(f"skip {name}: {case['skip']}")
                continue
            msgs = run_case(cli, name, case, tmp, first)
            if msgs:
                failed += 1
                print(f"FAIL {name}")
                for m in msgs:
                    print("  " + m)
            else:
                print(f"ok   {name}")
    print(f"{len(names) - failed - skipped} passed, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    return 77 if skipped == len(names) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
