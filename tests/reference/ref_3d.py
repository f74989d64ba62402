#!/usr/bin/env python3
"""Independent reference for the 3D level-set numerics of lumenfold-cli.

A deliberately plain re-computation, in numpy float32 scalars, of the narrow-band
distance function, fast tagging, the velocity field, Evolve (stable sub-steps with the
border rule by default, the single step with --cfl 0) and Reinitialize, written
from the algorithm descriptions alone (loop orders, neighbour orders, heap sift rules and
tie-breaks followed one by one). Every arithmetic step is a single float32 operation, so
the results must equal the CLI's .npy output bit for bit. Every levelset3d run also writes
its --surface, which is checked against the run's own signed function: its vertices are
the zero level's crossings of the grid edges, bit for bit, and it is manifold, open only
at the grid's border, and faces the positive values on closed shapes.

Usage:  ref_3d.py CLI CASE      run one check case against the CLI (exit 0 on agreement)
        ref_3d.py CLI all       run every case
        ref_3d.py --list        print the case names
"""

import math
import os
import re
import struct
import subprocess
import sys
import tempfile

import numpy as np

F = np.float32
I16_LIMIT = 65536

TAG_FAR, TAG_TRIAL, TAG_KNOWN, TAG_OUTSIDE, TAG_INSIDE = 0, 1, 2, 3, 5
BIG = F(100000.0)


# --------------------------------------------------------------------------- mesh

class Mesh:
    """A node mesh; every derived quantity is a float32 operation."""

    def __init__(self, nx, ny, nz, xf, xt, yf, yt, zf, zt):
        self.n = (nx, ny, nz)
        self.nx, self.ny, self.nz = nx, ny, nz
        self.frm = (F(xf), F(yf), F(zf))
        self.to = (F(xt), F(yt), F(zt))
        self.d = tuple((self.to[a] - self.frm[a]) / F(self.n[a] - 1) for a in range(3))
        self.dx, self.dy, self.dz = self.d
        # coordinates of every node index, including one beyond each end
        self.c = [[self.frm[a] + self.d[a] * F(i) for i in range(self.n[a])] for a in range(3)]

    def coord(self, a, i):
        return self.frm[a] + self.d[a] * F(i)

    def index(self, a, v):
        t = (F(v) - self.frm[a]) / self.d[a]
        if math.isnan(t):
            return -1
        lim = F(1073741824.0)
        if t >= lim:
            return 1 << 30
        if t <= -lim:
            return -(1 << 30)
        return int(t)  # truncation toward zero

    def inside(self, x, y, z):
        return 0 <= x < self.nx and 0 <= y < self.ny and 0 <= z < self.nz


def dist(mesh, x, y, z, p):
    ex = mesh.c[0][x] - p[0]
    ey = mesh.c[1][y] - p[1]
    ez = mesh.c[2][z] - p[2]
    return np.sqrt(ex * ex + ey * ey + ez * ez)


def sqdist(mesh, x, y, z, p):
    ex = mesh.c[0][x] - p[0]
    ey = mesh.c[1][y] - p[1]
    ez = mesh.c[2][z] - p[2]
    return ex * ex + ey * ey + ez * ez


# --------------------------------------------------------------------------- heap

class MarchHeap:
    """Array binary heap, smallest key on top, with the exact sift rules."""

    def __init__(self):
        self.buf = []  # (x, y, z, key)

    def __len__(self):
        return len(self.buf)

    def push(self, e):
        self.buf.append(None)
        n = len(self.buf) - 1
        while n > 0:
            p = (n - 1) // 2
            if self.buf[p][3] > e[3]:
                self.buf[n] = self.buf[p]
                n = p
            else:
                break
        self.buf[n] = e

    def pop(self):
        top = self.buf[0]
        moving = self.buf[-1]
        self.buf.pop()
        length = len(self.buf)
        if length == 0:
            return top
        i = 0
        c = 1
        while c < length:
            if c + 1 < length and self.buf[c + 1][3] <= self.buf[c][3]:
                c = c + 1
            if moving[3] > self.buf[c][3]:
                self.buf[i] = self.buf[c]
                i = c
                c = 2 * i + 1
            else:
                break
        self.buf[i] = moving
        return top


FACE6 = ((-1, 0, 0), (1, 0, 0), (0, -1, 0), (0, 1, 0), (0, 0, -1), (0, 0, 1))


# --------------------------------------------------------------------------- band distance

def local_distance(points, mesh):
    nx, ny, nz = mesh.n
    val = np.full((nx, ny, nz), BIG, dtype=np.float32)
    tag = np.zeros((nx, ny, nz), dtype=np.uint8)
    closest = np.full((nx, ny, nz), -1, dtype=np.int64)
    band = F(3) * max(mesh.dx, mesh.dy, mesh.dz)
    heap = MarchHeap()

    for pi, p in enumerate(points):
        a, b, c = mesh.index(0, p[0]), mesh.index(1, p[1]), mesh.index(2, p[2])
        for x in (a, a + 1):
            for y in (b, b + 1):
                for z in (c, c + 1):
                    if not mesh.inside(x, y, z):
                        continue
                    tag[x, y, z] = TAG_KNOWN
                    d = dist(mesh, x, y, z, p)
                    if d < val[x, y, z]:
                        val[x, y, z] = d
                        closest[x, y, z] = pi

    def update(x, y, z):
        if tag[x, y, z] == TAG_KNOWN:
            return
        cand = None
        if x - 1 >= 0:
            cand = (x - 1, y, z)
        for xx in (x - 1, x, x + 1):
            for yy in (y - 1, y, y + 1):
                for zz in (z - 1, z, z + 1):
                    if not mesh.inside(xx, yy, zz):
                        continue
                    if cand is None:
                        cand = (xx, yy, zz)
                    elif val[xx, yy, zz] < val[cand]:
                        cand = (xx, yy, zz)
        m = closest[cand]
        if m == -1:
            return
        d = dist(mesh, x, y, z, points[m])
        closest[x, y, z] = m
        val[x, y, z] = d
        if tag[x, y, z] == TAG_FAR:
            tag[x, y, z] = TAG_TRIAL
            heap.push((x, y, z, d))

    # the nodes with a seeded face neighbour are fixed before the front starts (the update
    # rule never makes a node TAG_KNOWN), so they can be listed first, in node order
    known = tag == TAG_KNOWN
    near = np.zeros_like(known)
    near[1:-1, 1:-1, 1:-1] = (known[:-2, 1:-1, 1:-1] | known[2:, 1:-1, 1:-1] | known[1:-1, :-2, 1:-1]
                              | known[1:-1, 2:, 1:-1] | known[1:-1, 1:-1, :-2] | known[1:-1, 1:-1, 2:])
    for x, y, z in np.argwhere(near):
        update(int(x), int(y), int(z))

    while len(heap):
        x, y, z, key = heap.pop()
        if key > band:
            break
        for o in FACE6:
            xx, yy, zz = x + o[0], y + o[1], z + o[2]
            if mesh.inside(xx, yy, zz) and tag[xx, yy, zz] != TAG_KNOWN:
                update(xx, yy, zz)
        tag[x, y, z] = TAG_KNOWN
    return val, tag


# --------------------------------------------------------------------------- fast tagging

def far_values(dtag, reached, mesh):
    """Values at TAG_FAR nodes of the signed function: the band limit 3 max(dx, dy, dz),
    positive on a far region (six-connected through far nodes) that holds or touches a
    node the flood reached, negative on an enclosed one."""
    nx, ny, nz = mesh.n
    lim = F(3) * max(mesh.dx, mesh.dy, mesh.dz)
    out = np.zeros((nx, ny, nz), dtype=np.float32)
    seen = np.zeros((nx, ny, nz), dtype=bool)
    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                if dtag[x, y, z] != TAG_FAR or seen[x, y, z]:
                    continue
                members = [(x, y, z)]
                seen[x, y, z] = True
                positive = bool(reached[x, y, z])
                i = 0
                while i < len(members):
                    a, b, c = members[i]
                    i += 1
                    for o in FACE6:
                        aa, bb, cc = a + o[0], b + o[1], c + o[2]
                        if not mesh.inside(aa, bb, cc):
                            continue
                        if reached[aa, bb, cc]:
                            positive = True
                        if dtag[aa, bb, cc] == TAG_FAR and not seen[aa, bb, cc]:
                            seen[aa, bb, cc] = True
                            members.append((aa, bb, cc))
                for m in members:
                    out[m] = lim if positive else -lim
    return out


def flood(dval, dtag, mesh, seed, threshold, more_seeds=()):
    """The fill from `seed` (and `more_seeds`) through TAG_TRIAL nodes and TAG_KNOWN nodes
    whose distance is at least `threshold`; returns the tags with the reached nodes
    TAG_OUTSIDE."""
    ttag = dtag.copy()
    ttag[seed] = TAG_OUTSIDE
    stack = [seed] + list(more_seeds)
    while stack:
        x, y, z = stack.pop()
        ttag[x, y, z] = TAG_OUTSIDE
        for o in ((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1)):
            xx, yy, zz = x + o[0], y + o[1], z + o[2]
            if not mesh.inside(xx, yy, zz):
                continue
            t = ttag[xx, yy, zz]
            if t == TAG_KNOWN:
                if dval[xx, yy, zz] >= threshold:
                    stack.append((xx, yy, zz))
            elif t == TAG_TRIAL:
                stack.append((xx, yy, zz))
    return ttag


def band_pieces(dtag):
    """The band's pieces (face-connected): a label per node (-1 off the band), the pieces
    numbered in the order of their first nodes in index order, and their count."""
    lab = np.full(dtag.shape, -1, dtype=np.int64)
    n = 0
    shape = dtag.shape
    for idx in np.argwhere(dtag != TAG_FAR):
        s0 = tuple(int(v) for v in idx)
        if lab[s0] >= 0:
            continue
        lab[s0] = n
        stack = [s0]
        while stack:
            c = stack.pop()
            for o in FACE6:
                m = (c[0] + o[0], c[1] + o[1], c[2] + o[2])
                if all(0 <= m[a] < shape[a] for a in range(3)) and dtag[m] != TAG_FAR and lab[m] < 0:
                    lab[m] = n
                    stack.append(m)
        n += 1
    return lab, n


def piece_seeds(dtag, lab, n, seed):
    """The first node (scanning down from the top corner, indices 0 excluded) of every
    piece but the seed's."""
    nx, ny, nz = dtag.shape
    out = []
    inner = np.zeros(dtag.shape, dtype=bool)
    inner[1:, 1:, 1:] = True
    flat = np.arange(dtag.size).reshape(dtag.shape)
    for c in range(n):
        cand = flat[(lab == c) & inner]
        if not cand.size:
            continue
        t = int(cand.max())
        node = (t // (ny * nz), t // nz % ny, t % nz)
        if node != seed:
            out.append(node)
    return out


def enclosed(enterable, unreached):
    """At least 8 and at least 1 in 200 of the enterable nodes unreached, overall and in every
    piece holding at least 1 in 20 of them."""
    e, u = int(np.sum(enterable)), int(np.sum(unreached))
    if not (u >= 8 and u * 200 >= e):
        return False
    for ec, uc in zip(enterable, unreached):
        if int(ec) * 20 >= e and not (int(uc) >= 8 and int(uc) * 200 >= int(ec)):
            return False
    return True


def has_inside(dval, dtag, ttag, threshold, lab=None, n=None):
    """Of the accepted nodes at distance >= threshold, at least 8 and at least 1 in 200 are
    not reached (overall and in every piece of the band holding 1 in 20 of them)."""
    if lab is None:
        lab, n = band_pieces(dtag)
    enterable = (dtag == TAG_KNOWN) & (dval >= threshold)
    unreached = enterable & (ttag != TAG_OUTSIDE)
    return enclosed(np.bincount(lab[enterable], minlength=n), np.bincount(lab[unreached], minlength=n))


class Extension:
    """The distance carried beyond the band by the first-order eikonal march: band nodes
    known, a node's value from the smaller known neighbour per axis (the lower one on a
    tie), axes sorted by that value (ties in axis order), the one-axis value, then two and
    three axes while the value exceeds the next axis's, in double, stored as float32;
    nodes taken by (value, index); the label of the smallest neighbour is carried."""

    def __init__(self, dval, dtag, mesh, lab):
        self.mesh = mesh
        self.shape = dtag.shape
        self.h = (float(mesh.dx), float(mesh.dy), float(mesh.dz))
        band = dtag != TAG_FAR
        self.e = np.where(band, dval, np.float32(np.inf)).astype(np.float32)
        self.known = band.copy()
        self.label = lab.copy()
        self.heap = []
        nx, ny, nz = self.shape
        for idx in np.argwhere(~band):
            c = tuple(int(v) for v in idx)
            if any(self.inside(m) and self.known[m] for m in self.neighbours(c)):
                self.offer(c)

    def inside(self, m):
        return all(0 <= m[a] < self.shape[a] for a in range(3))

    def neighbours(self, c):
        for axis in range(3):
            for d in (1, -1):
                m = list(c)
                m[axis] += d
                yield tuple(m)

    def offer(self, c):
        import heapq
        a = []
        for axis in range(3):
            best = None
            lo, hi = list(c), list(c)
            lo[axis] -= 1
            hi[axis] += 1
            lo, hi = tuple(lo), tuple(hi)
            if self.inside(lo) and self.known[lo]:
                best = (self.e[lo], int(self.label[lo]))
            if self.inside(hi) and self.known[hi] and (best is None or self.e[hi] < best[0]):
                best = (self.e[hi], int(self.label[hi]))
            if best is None:
                continue
            at = len(a)
            while at > 0 and a[at - 1][0] > float(best[0]):
                at -= 1
            a.insert(at, (float(best[0]), self.h[axis], best[1]))
        if not a:
            return
        u = a[0][0] + a[0][1]
        used = 2
        while used <= len(a) and u > a[used - 1][0]:
            A, B, C = 0.0, 0.0, -1.0
            for i in range(used):
                w = 1.0 / (a[i][1] * a[i][1])
                A += w
                B += a[i][0] * w
                C += a[i][0] * a[i][0] * w
            disc = B * B - A * C
            if not disc >= 0:
                break
            u = (B + math.sqrt(disc)) / A
            used += 1
        v = np.float32(u)
        if not v < self.e[c]:
            return
        self.e[c] = v
        self.label[c] = a[0][2]
        nx, ny, nz = self.shape
        heapq.heappush(self.heap, (float(v), (c[0] * ny + c[1]) * nz + c[2], c))

    def extend_to(self, limit):
        import heapq
        while self.heap and not self.heap[0][0] > float(limit):
            _, _, c = heapq.heappop(self.heap)
            if self.known[c]:
                continue
            self.known[c] = True
            for m in self.neighbours(c):
                if self.inside(m) and not self.known[m]:
                    self.offer(m)


def wide_flood(e, level):
    """Every node at extended distance >= level connected (face neighbours, through such
    nodes) to one on the grid's border."""
    mask = e >= level
    reached = np.zeros(e.shape, dtype=bool)
    for axis in range(3):
        for end in (0, -1):
            sl = [slice(None)] * 3
            sl[axis] = end
            reached[tuple(sl)] = mask[tuple(sl)]
    return grow_within(reached, mask)


WIDEN_REACH = 3


def near_sign_changes(reached, reach):
    """Nodes within `reach` nodes along each axis (a cube) of an edge whose ends differ."""
    near = np.zeros(reached.shape, dtype=bool)
    for axis in range(3):
        lo = [slice(None)] * 3
        hi = [slice(None)] * 3
        lo[axis], hi[axis] = slice(0, -1), slice(1, None)
        d = reached[tuple(lo)] != reached[tuple(hi)]
        near[tuple(lo)] |= d
        near[tuple(hi)] |= d
    for axis in range(3):
        out = near.copy()
        for step in range(1, reach + 1):
            out |= shifted(near, axis, step, False) | shifted(near, axis, -step, False)
        near = out
    return near


def close_beyond_band(dval, dtag, mesh, ks, lab, n):
    """The closing with the distance carried beyond the band: for each k, the march to
    (k + 1) h, the fill from the border at k h, the inside counted on the shell from k h to
    (k + 1) h per the label of the piece marched from, the growth by (k - 1) h through any
    node at distance >= h. Returns (the tags with the reached nodes TAG_OUTSIDE, the
    extended distance, the far nodes near the zero level given a distance: within
    WIDEN_REACH nodes of a sign change and marched to (k + 1 + WIDEN_REACH) h), or None."""
    h = max(mesh.dx, mesh.dy, mesh.dz)
    ext = Extension(dval, dtag, mesh, lab)
    for k in ks:
        level, top = F(k) * h, F(k + 1) * h
        ext.extend_to(top)
        reached = wide_flood(ext.e, level)
        if not reached.any():
            break
        shell = (ext.e >= level) & (ext.e <= top) & np.isfinite(ext.e)

        def inside(r):
            return enclosed(np.bincount(ext.label[shell], minlength=n),
                            np.bincount(ext.label[shell & ~r], minlength=n))

        if not inside(reached):
            continue
        ttag = np.where(reached, TAG_OUTSIDE, dtag).astype(np.uint8)
        ttag = grow_back(dval, dtag, ttag, mesh, level, (F(k) - F(1)) * h, ext.e)
        if inside(ttag == TAG_OUTSIDE):
            reach_top = (F(k) + F(1) + F(WIDEN_REACH)) * h
            ext.extend_to(reach_top)
            widen = near_sign_changes(ttag == TAG_OUTSIDE, WIDEN_REACH)
            widen &= (dtag == TAG_FAR) & (ext.e <= reach_top) & np.isfinite(ext.e)
            return ttag, ext.e, widen
    return None


def tag_sides(dval, dtag, mesh, seed, barrier):
    """The fill and closing of the tagging: (tags with the reached nodes TAG_OUTSIDE,
    None or, when the closing beyond the band made them, its (extended distance, widened
    nodes))."""
    h = max(mesh.dx, mesh.dy, mesh.dz)
    lab, n = band_pieces(dtag)
    more = piece_seeds(dtag, lab, n, seed) if barrier != 1 and n > 1 else []
    ttag = flood(dval, dtag, mesh, seed, h, more)
    inside = has_inside(dval, dtag, ttag, h, lab, n)
    if barrier > 1 or (barrier == 0 and not inside and np.any(dtag == TAG_KNOWN)):
        in_band, beyond = [], []
        if barrier > 2.5:
            beyond = [barrier]
        elif barrier > 1:
            in_band = [barrier]
        else:
            in_band, beyond = [1.5, 2.0, 2.5], [3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 12.0, 16.0]
        for k in in_band:
            ttag = flood(dval, dtag, mesh, seed, F(k) * h, more)
            ttag = grow_back(dval, dtag, ttag, mesh, F(k) * h, (F(k) - F(1)) * h)
            if has_inside(dval, dtag, ttag, F(k) * h, lab, n):
                return ttag, None
        if beyond:
            wide = close_beyond_band(dval, dtag, mesh, beyond, lab, n)
            if wide is not None:
                return wide[0], wide[1:]
        ttag = flood(dval, dtag, mesh, seed, h, more)
    return ttag, None


def wide_result(dval, dtag, ttag, mesh, wide, widened):
    """Values and tags of a closing beyond the band: far nodes +-3 h by side and TAG_FAR,
    except the widened ones, +-extended distance, TAG_OUTSIDE / TAG_INSIDE; the band as
    usual. Appends the widened distance function (values, tags) to `widened` if given."""
    e, widen = wide
    h = max(mesh.dx, mesh.dy, mesh.dz)
    lim = F(3) * h
    reached = ttag == TAG_OUTSIDE
    far = dtag == TAG_FAR
    sval = np.where(reached, lim, -lim).astype(np.float32)
    sval = np.where(widen, np.where(reached, e, -e), sval).astype(np.float32)
    band = ~far
    sval = np.where(band & reached, dval, sval)
    sval = np.where(band & ~reached, -dval, sval).astype(np.float32)
    out = np.where(far, TAG_FAR, ttag)
    out = np.where(widen, np.where(reached, TAG_OUTSIDE, TAG_INSIDE), out)
    out = np.where((dtag == TAG_KNOWN) & ~reached, TAG_INSIDE, out)
    out = np.where(dtag == TAG_TRIAL, TAG_TRIAL, out).astype(np.uint8)
    if widened is not None:
        widened.append(np.where(widen, e, dval).astype(np.float32))
        widened.append(np.where(widen, TAG_KNOWN, dtag).astype(np.uint8))
    return sval, out


def grow_back(dval, dtag, ttag, mesh, level, reach, ext=None):
    """The reached region grows by `reach` (Euclidean, from the barrier crossings on the
    edges out of it, nearest crossing kept, Dijkstra order) through band nodes whose
    distance is at least h; with `ext` (the distance carried beyond the band) through any
    node whose extended distance is at least h."""
    wide = ext is not None
    if wide:
        dval = ext
    import heapq
    nx, ny, nz = mesh.n
    h = max(mesh.dx, mesh.dy, mesh.dz)
    sp = (float(mesh.dx), float(mesh.dy), float(mesh.dz))
    r2 = float(reach) * float(reach)
    best = {}
    heap = []
    order = []  # the six neighbours: +x, -x, +y, -y, +z, -z

    def neighbours(c):
        out = []
        for axis in range(3):
            for d in (1, -1):
                n = list(c)
                n[axis] += d
                if 0 <= n[axis] < mesh.n[axis]:
                    out.append((tuple(n), axis, d))
        return out

    def index(c):
        return (c[0] * ny + c[1]) * nz + c[2]

    def offer(n, p):
        if ttag[n] == TAG_OUTSIDE or (not wide and dtag[n] == TAG_FAR) or not (dval[n] >= h):
            return
        e = [n[a] * sp[a] - p[a] for a in range(3)]
        d2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2]
        if d2 > r2:
            return
        if n in best and not (d2 < best[n]):
            return
        best[n] = d2
        heapq.heappush(heap, (d2, index(n), n, p))

    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                c = (x, y, z)
                if ttag[c] != TAG_OUTSIDE or (not wide and dtag[c] == TAG_FAR):
                    continue
                dr = float(dval[c])
                for n, axis, d in neighbours(c):
                    if ttag[n] == TAG_OUTSIDE or (not wide and dtag[n] == TAG_FAR):
                        continue
                    dn = float(dval[n])
                    f = (dr - float(level)) / (dr - dn) if dr > dn else 0.0
                    if not math.isfinite(dr):
                        f = 1.0
                    f = min(max(f, 0.0), 1.0)
                    p = [c[a] * sp[a] for a in range(3)]
                    p[axis] += d * f * sp[axis]
                    offer(n, tuple(p))
    while heap:
        d2, _, n, p = heapq.heappop(heap)
        if ttag[n] == TAG_OUTSIDE or best[n] < d2:
            continue
        ttag[n] = TAG_OUTSIDE
        for m, _, _ in neighbours(n):
            if wide or dtag[m] != TAG_FAR:
                offer(m, p)
    return ttag


def fast_tag(dval, dtag, mesh, barrier=0.0, widened=None):
    """barrier 0: the flood with h, then, when it finds no inside, the closing with
    k = 1.5, 2, 2.5 (flood with k h, growth by (k - 1) h), then beyond the band with
    k = 3, 4, 5, 6, 8, 10, 12, 16, keeping the first k with an inside; K >= 1: k = K alone
    (1: the flood as first described, from the seed alone; every other barrier also
    starts from the first node of every other piece of the band)."""
    nx, ny, nz = mesh.n
    h = max(mesh.dx, mesh.dy, mesh.dz)
    seed = None
    for x in range(nx - 1, 0, -1):
        for y in range(ny - 1, 0, -1):
            for z in range(nz - 1, 0, -1):
                if dtag[x, y, z] > 0:
                    seed = (x, y, z)
                    break
            if seed:
                break
        if seed:
            break
    if seed is None:
        seed = (0, 0, 0)
    wide = None
    if min(nx, ny, nz) < 2:
        ttag = dtag.copy()
    else:
        ttag, wide = tag_sides(dval, dtag, mesh, seed, barrier)
    if wide is not None:
        return wide_result(dval, dtag, ttag, mesh, wide, widened)

    reached = ttag == TAG_OUTSIDE
    sval = far_values(dtag, reached, mesh)
    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                s, t = dtag[x, y, z], ttag[x, y, z]
                v = dval[x, y, z]
                if s == TAG_KNOWN:
                    if t == TAG_OUTSIDE:
                        sval[x, y, z] = v
                    else:
                        sval[x, y, z] = -v
                        ttag[x, y, z] = TAG_INSIDE
                elif s == TAG_TRIAL:
                    sval[x, y, z] = v if t == TAG_OUTSIDE else -v
                    ttag[x, y, z] = TAG_TRIAL
    return sval, ttag


# --------------------------------------------------------------------------- velocity

def velocity(dval, dtag, mesh, central="half_after"):
    """V = -grad d: central differences where both axis neighbours are band nodes,
    one-sided where only one is, 0 where neither and 0 at far nodes."""
    nx, ny, nz = mesh.n
    vel = np.zeros((nx, ny, nz, 3), dtype=np.float32)
    band = dtag > 0
    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                if not band[x, y, z]:
                    continue
                for a in range(3):
                    lo = [x, y, z]
                    hi = [x, y, z]
                    lo[a] -= 1
                    hi[a] += 1
                    lo, hi = tuple(lo), tuple(hi)
                    has_lo = lo[a] >= 0 and band[lo]
                    has_hi = hi[a] < mesh.n[a] and band[hi]
                    d = mesh.d[a]
                    if has_lo and has_hi:
                        if central == "half_after":
                            g = (dval[hi] - dval[lo]) / d * F(0.5)
                        else:
                            g = (dval[hi] - dval[lo]) / (F(2) * d)
                    elif has_hi:
                        g = (dval[hi] - dval[x, y, z]) / d
                    elif has_lo:
                        g = (dval[x, y, z] - dval[lo]) / d
                    else:
                        g = F(0)
                    vel[x, y, z, a] = -g
    return vel


# --------------------------------------------------------------------------- evolve

def padded_copy(phi):
    """The interior with three linearly extrapolated ghost layers (x, then y, then z)."""
    nx, ny, nz = phi.shape
    c = np.zeros((nx + 6, ny + 6, nz + 6), dtype=np.float32)
    c[3:-3, 3:-3, 3:-3] = phi
    two = F(2)

    def line(get, put, n):
        put(-1, two * get(0) - get(1))
        put(-2, two * get(-1) - get(0))
        put(-3, two * get(-2) - get(-1))
        put(n, two * get(n - 1) - get(n - 2))
        put(n + 1, two * get(n) - get(n - 1))
        put(n + 2, two * get(n + 1) - get(n))

    for j in range(ny):
        for k in range(nz):
            def g(i, j=j, k=k): return c[i + 3, j + 3, k + 3]
            def p(i, v, j=j, k=k): c[i + 3, j + 3, k + 3] = v
            line(g, p, nx)
    for i in range(-3, nx + 3):
        for k in range(nz):
            def g(j, i=i, k=k): return c[i + 3, j + 3, k + 3]
            def p(j, v, i=i, k=k): c[i + 3, j + 3, k + 3] = v
            line(g, p, ny)
    for i in range(-3, nx + 3):
        for j in range(-3, ny + 3):
            def g(k, i=i, j=j): return c[i + 3, j + 3, k + 3]
            def p(k, v, i=i, j=j): c[i + 3, j + 3, k + 3] = v
            line(g, p, nz)
    return c


CFL = 0.9  # the default CFL number of the stable step


def substeps(vel, mesh, cfl):
    """(n, dt / n): n counted up from 1 until float32(dt / n) times the largest
    |u|/dx + |v|/dy + |w|/dz (in double) is at most cfl; (1, dt) for cfl 0."""
    dt = min(mesh.dx, mesh.dy, mesh.dz)
    if cfl <= 0:
        return 1, dt
    a = np.abs(vel.astype(np.float64))
    rate = float(np.max(a[..., 0] / float(mesh.dx) + a[..., 1] / float(mesh.dy) + a[..., 2] / float(mesh.dz),
                        initial=0.0))
    n = 1
    while float(dt if n == 1 else dt / F(n)) * rate > float(F(cfl)):
        n += 1
    return n, (dt if n == 1 else dt / F(n))


def hold_border(c, n):
    """The border rule on a padded copy: the first ghost layer of each face is the border
    node beside it (only the faces' interior cells; edges and corners keep the fill)."""
    nx, ny, nz = n
    i, j, k = slice(3, 3 + nx), slice(3, 3 + ny), slice(3, 3 + nz)
    c[2, j, k], c[3 + nx, j, k] = c[3, j, k], c[2 + nx, j, k]
    c[i, 2, k], c[i, 3 + ny, k] = c[i, 3, k], c[i, 2 + ny, k]
    c[i, j, 2], c[i, j, 3 + nz] = c[i, j, 3], c[i, j, 2 + nz]
    return c


def evolve(phi, vel, mesh, cfl=CFL):
    """One time step: n sub-steps of dt / n with the border rule, or (cfl 0) the single step
    with linear ghosts."""
    n, h = substeps(vel, mesh, cfl)
    for _ in range(n):
        phi = evolve_pass(phi, vel, mesh, h, cfl > 0)
    return phi


def evolve_pass(phi, vel, mesh, dt, hold):
    nx, ny, nz = mesh.n
    c = padded_copy(phi)
    if hold:
        hold_border(c, mesh.n)
    out = phi.copy()
    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                u, v, w = vel[x, y, z]
                X, Y, Z = x + 3, y + 3, z + 3
                f = out[x, y, z]
                if u > 0:
                    D = c[X, Y, Z] - c[X - 1, Y, Z]
                else:
                    D = c[X + 1, Y, Z] - c[X, Y, Z]
                f = f - D * dt * u / mesh.dx
                if v > 0:
                    D = c[X, Y, Z] - c[X, Y - 1, Z]
                else:
                    D = c[X, Y + 1, Z] - c[X, Y, Z]
                f = f - D * v * dt / mesh.dy
                if w > 0:
                    D = c[X, Y, Z] - c[X, Y, Z - 1]
                else:
                    D = c[X, Y, Z + 1] - c[X, Y, Z]
                f = f - D * w * dt / mesh.dz
                out[x, y, z] = f
    return out


# --------------------------------------------------------------------------- reinitialize

EDGES = (
    (0, (0, 0, 0), (1, 0, 0)), (0, (0, 1, 0), (1, 1, 0)), (0, (0, 0, 1), (1, 0, 1)), (0, (0, 1, 1), (1, 1, 1)),
    (1, (0, 0, 0), (0, 1, 0)), (1, (1, 0, 0), (1, 1, 0)), (1, (0, 0, 1), (0, 1, 1)), (1, (1, 0, 1), (1, 1, 1)),
    (2, (0, 0, 0), (0, 0, 1)), (2, (1, 0, 0), (1, 0, 1)), (2, (0, 1, 0), (0, 1, 1)), (2, (1, 1, 0), (1, 1, 1)),
)


def crossings(phi, mesh):
    nx, ny, nz = mesh.n
    zero = F(0)
    k02 = F(0.2)
    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                if phi[x, y, z] == zero:
                    if x < nx - 1 and phi[x + 1, y, z] != zero:
                        phi[x, y, z] = k02 * phi[x + 1, y, z]
                    elif y < ny - 1 and phi[x, y + 1, z] != zero:
                        phi[x, y, z] = k02 * phi[x, y + 1, z]
                    elif z < nz - 1 and phi[x, y, z + 1] != zero:
                        phi[x, y, z] = k02 * phi[x, y, z + 1]
    pts = []
    for x in range(nx - 1):
        for y in range(ny - 1):
            for z in range(nz - 1):
                for axis, fa, fb in EDGES:
                    na = (x + fa[0], y + fa[1], z + fa[2])
                    nb = (x + fb[0], y + fb[1], z + fb[2])
                    a, b = phi[na], phi[nb]
                    if a * b < zero:
                        ta = mesh.c[axis][na[axis]]
                        tb = mesh.c[axis][nb[axis]]
                        t = ta - a * (tb - ta) / (b - a)
                        p = [mesh.c[0][na[0]], mesh.c[1][na[1]], mesh.c[2][na[2]]]
                        p[axis] = t
                        pts.append(tuple(p))
    return pts


def full_distance(pts, mesh):
    nx, ny, nz = mesh.n
    state = np.full((nx, ny, nz), 2, dtype=np.uint8)
    closest = np.full((nx, ny, nz), -1, dtype=np.int64)
    val = np.zeros((nx, ny, nz), dtype=np.float32)
    heap = MarchHeap()
    for pi, p in enumerate(pts):
        a, b, c = mesh.index(0, p[0]), mesh.index(1, p[1]), mesh.index(2, p[2])
        for x in (a, a + 1):
            for y in (b, b + 1):
                for z in (c, c + 1):
                    if not mesh.inside(x, y, z):
                        continue
                    d = dist(mesh, x, y, z, p)
                    if state[x, y, z] == 2 or not (d > val[x, y, z]):
                        val[x, y, z] = d
                        state[x, y, z] = 0
                        closest[x, y, z] = pi

    def update(x, y, z):
        if state[x, y, z] == 0:
            return
        best = -1
        bestd = None
        for o in FACE6:
            xx, yy, zz = x + o[0], y + o[1], z + o[2]
            if not mesh.inside(xx, yy, zz):
                continue
            m = closest[xx, yy, zz]
            if m == -1:
                continue
            sq = sqdist(mesh, x, y, z, pts[m])
            if best == -1 or sq < bestd:
                best, bestd = m, sq
        if best == -1:
            return
        closest[x, y, z] = best
        val[x, y, z] = np.sqrt(bestd)
        if state[x, y, z] == 2:
            state[x, y, z] = 1
            heap.push((x, y, z, val[x, y, z]))

    for x in range(nx):
        for y in range(ny):
            for z in range(nz):
                for o in FACE6:
                    xx, yy, zz = x + o[0], y + o[1], z + o[2]
                    if mesh.inside(xx, yy, zz) and state[xx, yy, zz] == 0:
                        update(x, y, z)
                        break
    while len(heap):
        x, y, z, key = heap.pop()
        for o in FACE6:
            xx, yy, zz = x + o[0], y + o[1], z + o[2]
            if mesh.inside(xx, yy, zz) and state[xx, yy, zz] != 0:
                update(xx, yy, zz)
        state[x, y, z] = 0
    return val


def reinitialize(phi, mesh):
    mask = ~(phi < F(0))
    work = phi.copy()
    pts = crossings(work, mesh)
    if not pts:
        return phi.copy()  # no sign change: nothing to measure from, the values stay
    d = full_distance(pts, mesh)
    return np.where(mask, d, -d).astype(np.float32)


# --------------------------------------------------------------------------- whole-grid passes on arrays
# The same passes as above written with numpy array operations, for grids too large for
# the node loops. Element-wise float32 array arithmetic rounds every operation exactly as
# the scalar form does (no fused or reordered operations), so both give the same bits.

def shifted(a, axis, step, fill):
    """a moved by `step` along `axis`: out[i] = a[i + step], `fill` where i + step is outside."""
    out = np.full_like(a, fill)
    src = [slice(None)] * a.ndim
    dst = [slice(None)] * a.ndim
    n = a.shape[axis]
    if step > 0:
        src[axis], dst[axis] = slice(step, n), slice(0, n - step)
    else:
        src[axis], dst[axis] = slice(0, n + step), slice(-step, n)
    out[tuple(dst)] = a[tuple(src)]
    return out


def dilated(a):
    """a with every face neighbour of its nodes set."""
    out = a.copy()
    for axis in range(3):
        for step in (-1, 1):
            out |= shifted(a, axis, step, False)
    return out


def grow_within(start, mask):
    """The nodes of mask connected (face neighbours, through mask) to those of start in it."""
    reached = start & mask
    while True:
        grown = dilated(reached) & mask
        if np.array_equal(grown, reached):
            return reached
        reached = grown


def far_values_array(dtag, reached, mesh):
    lim = F(3) * max(mesh.dx, mesh.dy, mesh.dz)
    far = dtag == TAG_FAR
    # far nodes next to a reached one, grown through far nodes until nothing changes
    positive = grow_within(dilated(reached), far)
    return np.where(positive, lim, -lim).astype(np.float32)


def fast_tag_array(dval, dtag, mesh, barrier=0.0, widened=None):
    """fast_tag with the seed search and the passes over arrays."""
    nx, ny, nz = mesh.n
    h = max(mesh.dx, mesh.dy, mesh.dz)
    seed = (0, 0, 0)
    cand = np.argwhere(dtag[1:, 1:, 1:][::-1, ::-1, ::-1] > 0)
    if len(cand):
        first = cand[0]  # C order of the reversed block: x outermost, each index descending
        seed = (nx - 1 - int(first[0]), ny - 1 - int(first[1]), nz - 1 - int(first[2]))
    ttag, wide = tag_sides(dval, dtag, mesh, seed, barrier)
    if wide is not None:
        return wide_result(dval, dtag, ttag, mesh, wide, widened)
    reached = ttag == TAG_OUTSIDE
    sval = far_values_array(dtag, reached, mesh)
    band = dtag != TAG_FAR
    sval = np.where(band & reached, dval, sval)
    sval = np.where(band & ~reached, -dval, sval).astype(np.float32)
    ttag = np.where((dtag == TAG_KNOWN) & ~reached, TAG_INSIDE, ttag)
    ttag = np.where(dtag == TAG_TRIAL, TAG_TRIAL, ttag).astype(np.uint8)
    return sval, ttag


def velocity_array(dval, dtag, mesh):
    band = dtag > 0
    vel = np.zeros(dval.shape + (3,), dtype=np.float32)
    with np.errstate(all="ignore"):
        for a in range(3):
            d = mesh.d[a]
            lo, hi = shifted(dval, a, -1, F(0)), shifted(dval, a, 1, F(0))
            has_lo, has_hi = shifted(band, a, -1, False), shifted(band, a, 1, False)
            g = np.zeros_like(dval)
            g = np.where(has_lo & ~has_hi, (dval - lo) / d, g)
            g = np.where(has_hi & ~has_lo, (hi - dval) / d, g)
            g = np.where(has_lo & has_hi, (hi - lo) / d * F(0.5), g)
            vel[..., a] = np.where(band, -g, F(0))
    return vel


def padded_copy_array(phi):
    nx, ny, nz = phi.shape
    c = np.zeros((nx + 6, ny + 6, nz + 6), dtype=np.float32)
    c[3:-3, 3:-3, 3:-3] = phi
    two = F(2)
    for axis, n, lim in ((0, nx, (3, 3 + ny, 3, 3 + nz)), (1, ny, (0, nx + 6, 3, 3 + nz)),
                         (2, nz, (0, nx + 6, 0, ny + 6))):
        def at(i):
            idx = [slice(None)] * 3
            others = [b for b in range(3) if b != axis]
            idx[others[0]] = slice(lim[0], lim[1])
            idx[others[1]] = slice(lim[2], lim[3])
            idx[axis] = i + 3
            return tuple(idx)
        for i, a, b in ((-1, 0, 1), (-2, -1, 0), (-3, -2, -1), (n, n - 1, n - 2), (n + 1, n, n - 1), (n + 2, n + 1, n)):
            c[at(i)] = two * c[at(a)] - c[at(b)]
    return c


def evolve_array(phi, vel, mesh, cfl=CFL):
    n, h = substeps(vel, mesh, cfl)
    for _ in range(n):
        phi = evolve_array_pass(phi, vel, mesh, h, cfl > 0)
    return phi


def evolve_array_pass(phi, vel, mesh, dt, hold):
    nx, ny, nz = mesh.n
    c = padded_copy_array(phi)
    if hold:
        hold_border(c, mesh.n)
    mid = c[3:-3, 3:-3, 3:-3]
    f = phi.copy()
    for a, d in enumerate(mesh.d):
        lo = [slice(3, -3)] * 3
        hi = [slice(3, -3)] * 3
        n = (nx, ny, nz)[a]
        lo[a] = slice(2, 2 + n)
        hi[a] = slice(4, 4 + n)
        back = mid - c[tuple(lo)]
        fwd = c[tuple(hi)] - mid
        u = vel[..., a]
        D = np.where(u > 0, back, fwd)
        if a == 0:
            f = f - D * dt * u / d
        else:
            f = f - D * u * dt / d
    return f.astype(np.float32)


# --------------------------------------------------------------------------- pipeline

def pipeline(points, mesh, evolve_steps, reinit):
    dval, dtag = local_distance(points, mesh)
    sval, stag = fast_tag(dval, dtag, mesh)
    if evolve_steps:
        vel = velocity(dval, dtag, mesh)
        for _ in range(evolve_steps):
            sval = evolve(sval, vel, mesh)
    if reinit:
        sval = reinitialize(sval, mesh)
    return dval, dtag, sval, stag


# --------------------------------------------------------------------------- cases

def write_pts(path, pts):
    pts = np.asarray(pts, dtype=np.float32).reshape(-1, 3)
    with open(path, "wb") as f:
        f.write(struct.pack("<i", len(pts)))
        f.write(pts.astype("<f4").tobytes())
    return [tuple(F(c) for c in p) for p in pts]


def sphere_points(rng, n, centre, radius):
    v = rng.normal(size=(n, 3))
    v /= np.linalg.norm(v, axis=1, keepdims=True)
    return np.asarray(centre) + radius * v


def case_points(name):
    """(points, axis words, steps list) of one case."""
    if name == "random_odd":
        rng = np.random.default_rng(11)
        pts = rng.uniform([-0.9, -0.4, 0.1], [1.3, 1.7, 1.5], size=(25, 3))
        return pts, ("-0.9:1.3:9", "-0.4:1.7:11", "0.1:1.5:7")
    if name == "sphere":
        rng = np.random.default_rng(5)
        pts = sphere_points(rng, 600, (0.05, -0.02, 0.03), 0.62)
        return pts, ("-1:1:13", "-1.1:0.9:12", "-0.95:1.05:11")
    if name == "dyadic_ties":
        # spacing 0.25 everywhere: points on nodes, midway between nodes, duplicated
        # and mirrored, so distances and heap keys tie exactly
        pts = [(0.0, 0.0, 0.0), (0.125, 0.0, 0.0), (-0.125, 0.0, 0.0), (0.25, 0.25, -0.25),
               (0.5, 0.125, 0.125), (0.5, 0.125, 0.125), (-0.5, -0.5, 0.375), (0.375, -0.375, 0.5),
               (0.0, 0.5, -0.5), (-0.25, 0.25, 0.25)]
        return pts, ("-1:1:9", "-1:1:9", "-1:1:9")
    if name == "outside_points":
        # points beyond every face, on the upper faces, and within two spacings below the
        # lower ends (cell index 0 or -1)
        pts = [(1.0, 0.3, 0.2), (0.4, 1.0, 0.6), (0.5, 0.5, 1.0), (1.0, 1.0, 1.0),
               (-0.15, 0.5, 0.5), (-0.3, 0.2, 0.7), (0.6, -0.4, 0.4), (0.3, 0.7, -0.05),
               (2.5, 0.5, 0.5), (0.5, -3.0, 0.5), (0.55, 0.45, 0.35), (0.2, 0.8, 0.9)]
        return pts, ("0:1:6", "0:1:8", "0:1:7")
    if name == "two_node_axis":
        rng = np.random.default_rng(3)
        pts = rng.uniform([0, 0, 0], [1, 1, 1], size=(6, 3))
        return pts, ("0:1:7", "0:1:5", "0:1:2")
    if name == "empty":
        return [], ("0:1:5", "0:1:4", "0:1:6")
    if name == "torus_coarse":
        rng = np.random.default_rng(8)
        u = rng.uniform(0, 2 * np.pi, 700)
        v = rng.uniform(0, 2 * np.pi, 700)
        R, r = 0.6, 0.28
        pts = np.stack([(R + r * np.cos(v)) * np.cos(u), (R + r * np.cos(v)) * np.sin(u), r * np.sin(v)], 1)
        return pts, ("-1.05:1.05:15", "-1.05:1.05:14", "-0.5:0.5:7")
    if name == "cut_sphere":
        # a sphere that leaves the box through its upper faces: crossings on the upper
        # faces, band nodes on the border, far regions split by the band
        rng = np.random.default_rng(21)
        pts = sphere_points(rng, 500, (0.85, 0.8, 0.9), 0.55)
        return pts, ("0:1:10", "0:1.2:9", "0:1:11")
    if name == "open_sheet":
        # an open surface: the band does not separate the two sides
        rng = np.random.default_rng(2)
        uv = rng.uniform(-1, 1, size=(300, 2))
        pts = np.stack([uv[:, 0], uv[:, 1], 0.1 + 0.15 * uv[:, 0] * uv[:, 1]], 1)
        return pts, ("-1:1:8", "-1:1:9", "-0.8:0.9:10")
    if name == "zero_runs":
        # points on neighbouring nodes: runs of exact zeros along x, y and z and a 2 x 2 x 2
        # block of them, so the nudging falls through to +y, +z and to leaving a zero
        pts = [(0.0, 0.0, 0.0), (0.25, 0.0, 0.0), (0.5, 0.0, 0.0),
               (0.5, -0.5, -0.5), (0.5, -0.25, -0.5), (-0.5, -0.5, 0.0), (-0.5, -0.5, 0.25)]
        pts += [(x, y, z) for x in (-0.5, -0.25) for y in (0.25, 0.5) for z in (0.25, 0.5)]
        rng = np.random.default_rng(17)
        pts += list(sphere_points(rng, 150, (0.0, 0.0, 0.0), 0.7))
        return pts, ("-1:1:9", "-1:1:9", "-1:1:9")
    if name == "long_z":
        # more than two 16-node runs along z (the fast loops work in tiles of z values)
        rng = np.random.default_rng(29)
        v = rng.normal(size=(500, 3))
        v /= np.linalg.norm(v, axis=1, keepdims=True)
        pts = v * np.array([0.3, 0.35, 1.6]) + np.array([0.02, -0.03, 0.1])
        return pts, ("-0.5:0.5:6", "-0.55:0.5:7", "-2:2.1:37")
    if name == "threaded_grid":
        # more than 2^18 nodes, so the whole-grid passes of the CLI run in several slices
        rng = np.random.default_rng(41)
        pts = sphere_points(rng, 9000, (0.05, -0.04, 0.02), 0.3)
        return pts, ("-1:1:97", "-1.02:1:91", "-0.97:1.01:93")
    if name.startswith("sparse_sphere_"):
        # random points too sparse for the mesh: the flood leaks through the holes and the
        # closing finds the inside again (k = 1.5, 2, 2.5 for 900, 600, 400 points)
        n, nodes = {"sparse_sphere_1_5": (900, 24), "sparse_sphere_2": (600, 24),
                    "sparse_sphere_2_5": (400, 30)}[name]
        rng = np.random.default_rng(13)
        pts = sphere_points(rng, n, (0.03, -0.02, 0.01), 0.7)
        return pts, (f"-1:1:{nodes}", f"-1.05:1:{nodes - 1}", f"-0.95:1.02:{nodes + 1}")
    if name == "wide_sphere":
        # so sparse that only the closing beyond the band (k = 5) finds the inside
        rng = np.random.default_rng(13)
        pts = sphere_points(rng, 120, (0.03, -0.02, 0.01), 0.7)
        return pts, ("-1:1:36", "-1.05:1:35", "-0.95:1.02:37")
    if name == "two_balls":
        # two separate balls, one dense and one sparse: the band falls into two pieces,
        # each filled from its own rim, and the closing (k = 1.5) is for the sparse one
        rng = np.random.default_rng(4)
        pts = np.concatenate([sphere_points(rng, 1200, (-0.5, 0.02, 0.0), 0.35),
                              sphere_points(rng, 250, (0.52, -0.03, 0.02), 0.33)])
        return pts, ("-1:1:48", "-0.5:0.5:24", "-0.5:0.5:25")
    raise KeyError(name)


# name -> list of (evolve steps, reinit) runs of levelset3d
CASES = {
    "random_odd": [(0, False), (2, False), (0, True), (2, True)],
    "sphere": [(0, False), (3, False), (0, True), (2, True)],
    "dyadic_ties": [(0, False), (1, False), (0, True), (3, True)],
    "outside_points": [(0, False), (2, True)],
    "two_node_axis": [(0, False), (1, True)],
    "empty": [(0, False), (1, True)],
    "torus_coarse": [(0, False), (0, True), (2, True)],
    "cut_sphere": [(0, False), (0, True), (4, True)],
    "open_sheet": [(0, False), (5, False), (1, True)],
    "zero_runs": [(0, False), (0, True), (1, True)],
    "long_z": [(0, False), (0, True), (3, True)],
    "threaded_grid": [(0, False), (2, False)],
    "sparse_sphere_1_5": [(0, False), (2, True)],
    "sparse_sphere_2": [(0, False), (1, False)],
    "sparse_sphere_2_5": [(0, False), (0, True)],
    "wide_sphere": [(0, False), (2, True)],
    "two_balls": [(0, False), (1, False)],
}

# cases checked with the array forms of the whole-grid passes
LARGE_CASES = ("threaded_grid",)

RANDOM_GRID_SEEDS = range(40)

# checks beyond the named cases
EXTRA_CHECKS = ("random_grids", "refused_grids", "nonfinite_points")

# checks that fail because of a known fault of the CLI: reported as skipped (exit 77)
# with the reason while the fault stands, and as a failure once it is fixed, so that the
# entry gets removed
KNOWN_FAULTS = {}

# closed, densely sampled surfaces: Reinitialize right after the tagging must keep their
# zero isosurface
CLOSED_SHAPES = ("sphere", "torus_coarse", "long_z", "wide_sphere", "two_balls")

# grids the numerics refuse (exit status 1, nothing written); an axis of 0 nodes or a
# non-finite end is already a malformed argument (exit status 2, with the usage)
REFUSED_GRIDS = [
    ("0:1:1", "0:1:5", "0:1:5"),
    ("0:1:4", "0:1:0", "0:1:5"),
    ("0:1:4", "0:1:5", "1:1:5"),
    ("0:1:65537", "0:1:2", "0:1:2"),
    ("0:1:2000", "0:1:2000", "0:1:1000"),
    ("-1:1:3", "-1:1:3", "0:nan:3"),
    ("1:-1:6", "-1:1:6", "-1:1:6"),   # a reversed axis: negative band limit and time step
    ("-1:1:6", "-1:1:6", "0.5:-0.5:4"),
]


def parse_axis(word):
    f, t, n = word.split(":")
    return F(float(f)), F(float(t)), int(n)


def bits(a):
    return np.ascontiguousarray(a, dtype=np.float32).view(np.uint32)


def compare(what, got, want, tags=None):
    """Empty string when equal bit for bit; otherwise a description of the first nodes."""
    if got.shape != want.shape:
        return f"{what}: shape {got.shape} != {want.shape}\n"
    if got.dtype == np.uint8 or want.dtype == np.uint8:
        bad = np.argwhere(got != want)
    else:
        bad = np.argwhere(bits(got) != bits(want))
    if len(bad) == 0:
        return ""
    lines = [f"{what}: {len(bad)} of {got.size} nodes differ"]
    for idx in bad[:8]:
        t = tuple(int(i) for i in idx)
        extra = f" tag {tags[t]}" if tags is not None else ""
        lines.append(f"  node {t}: cli {got[t]!r} reference {want[t]!r}{extra}")
    return "\n".join(lines) + "\n"


def run_cli(cli, args):
    r = subprocess.run([cli] + args, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({r.returncode}): {r.stderr}")
    return r.stdout


def make_mesh(axes):
    w = [parse_axis(a) for a in axes]
    return Mesh(w[0][2], w[1][2], w[2][2], w[0][0], w[0][1], w[1][0], w[1][1], w[2][0], w[2][1])


# The two ways of running the level-set steps: the defaults (stable Evolve), and the
# method as first described, asked for with these options.
FIRST_OPTIONS = ["--cfl", "0", "--barrier", "1"]


def check_pipeline(cli, name, raw, axes, runs, tmp, fast=False, first=False):
    """distance3d once, then levelset3d for each (evolve steps, reinit) of `runs`; `fast`
    takes the array forms of the whole-grid passes; `first`: the method as first described
    (FIRST_OPTIONS) instead of the defaults."""
    cfl = 0.0 if first else CFL
    tag_fn, vel_fn, evolve_fn = (fast_tag_array, velocity_array, evolve_array) if fast else (fast_tag, velocity, evolve)
    path = os.path.join(tmp, "points.pts")
    points = write_pts(path, raw)
    mesh = make_mesh(axes)
    grid = ["--x", axes[0], "--y", axes[1], "--z", axes[2]]
    report = ""

    dval, dtag = local_distance(points, mesh)
    out, tags = os.path.join(tmp, "d.npy"), os.path.join(tmp, "dt.npy")
    run_cli(cli, ["distance3d", "--points", path] + grid + ["--out", out, "--tags", tags])
    report += compare(f"{name} distance3d tags", np.load(tags), dtag)
    report += compare(f"{name} distance3d values", np.load(out), dval, dtag)

    widened = []  # the distance function the flows read after a closing beyond the band
    sval0, stag = tag_fn(dval, dtag, mesh, 1.0 if first else 0.0, widened)
    flow_val, flow_tag = widened if widened else (dval, dtag)
    band = dtag != TAG_FAR
    inside = int(np.sum(band & ((stag == TAG_INSIDE) | ((stag == TAG_TRIAL) & np.signbit(sval0)))))
    counts = f"inside band nodes : {inside}\noutside band nodes : {int(np.sum(band)) - inside}\n"
    vel = None
    cli_out = {}
    for steps, reinit in runs:
        sval = sval0
        if steps:
            if vel is None:
                vel = vel_fn(flow_val, flow_tag, mesh)
            for _ in range(steps):
                sval = evolve_fn(sval, vel, mesh, cfl)
        if reinit:
            sval = reinitialize(sval, mesh)
        extra = (["--evolve", str(steps)] if steps else []) + (["--reinit"] if reinit else [])
        extra += FIRST_OPTIONS if first else []
        out, tags = os.path.join(tmp, "s.npy"), os.path.join(tmp, "st.npy")
        ply = os.path.join(tmp, "s.ply")
        stdout = run_cli(cli, ["levelset3d", "--points", path] + grid + extra +
                         ["--out", out, "--tags", tags, "--surface", ply])
        label = f"{name} levelset3d {' '.join(extra) or '(tagging only)'}"
        if not re.fullmatch(r"time for dist : -?\d+\ntime for tagging : -?\d+\n" + re.escape(counts), stdout):
            report += f"{label}: the timing and count lines are {stdout!r}, expected the counts {counts!r}\n"
        report += compare(label + " tags", np.load(tags), stag)
        report += compare(label + " values", np.load(out), sval, stag)
        report += surface_follows(label, sval, mesh, ply, closed=name in CLOSED_SHAPES)
        cli_out[(steps, reinit)] = np.load(out)
    if name in CLOSED_SHAPES and (0, False) in cli_out and (0, True) in cli_out:
        report += surface_kept(name, cli_out[(0, False)], dtag, cli_out[(0, True)])
    return report


def edge_pairs(a):
    for axis in range(3):
        lo = [slice(None)] * 3
        hi = [slice(None)] * 3
        lo[axis] = slice(0, -1)
        hi[axis] = slice(1, None)
        yield a[tuple(lo)], a[tuple(hi)], (tuple(lo), tuple(hi))


def surface_kept(name, tagged, dtag, reinit):
    """Reinitialize right after the tagging keeps the zero isosurface: the same grid edges
    change sign (a new one only next to an exact zero), each crossing moves by less than a
    quarter of its edge, and the tagged function has no sign change on an edge with a far
    end (no crossing at the rims of the band)."""
    report = ""
    t = tagged.astype(np.float64)
    r = reinit.astype(np.float64)
    for axis, ((a, b, (lo, hi)), (c, d, _)) in enumerate(zip(edge_pairs(t), edge_pairs(r))):
        before = a * b < 0
        after = c * d < 0
        if np.any(before & ~after):
            report += f"{name}: {int(np.sum(before & ~after))} sign changes along axis {axis} lost\n"
        new = after & ~before & (a != 0) & (b != 0)
        if np.any(new):
            report += f"{name}: {int(np.sum(new))} new sign changes along axis {axis}\n"
        keep = before & after
        moved = np.abs(a[keep] / (a[keep] - b[keep]) - c[keep] / (c[keep] - d[keep]))
        if moved.size and moved.max() >= 0.25:
            report += f"{name}: a crossing along axis {axis} moved by {moved.max():.3f} of its edge\n"
        far = (dtag[lo] == TAG_FAR) | (dtag[hi] == TAG_FAR)
        if np.any(before & far):
            report += f"{name}: {int(np.sum(before & far))} sign changes at the rim of the band along axis {axis}\n"
    return report


def read_ply(path):
    """Vertices (float32, n x 3) and triangles (int, m x 3) of a binary little-endian PLY
    with float x, y, z first among the vertex properties and uchar/int face lists."""
    data = open(path, "rb").read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    nv = nf = 0
    props = 0
    element = None
    for line in data[:end].decode("ascii").splitlines():
        w = line.split()
        if w[:1] == ["element"]:
            element = w[1]
            if element == "vertex":
                nv = int(w[2])
            elif element == "face":
                nf = int(w[2])
        elif w[:1] == ["property"] and element == "vertex":
            props += 1
    verts = np.frombuffer(data, "<f4", nv * props, end).reshape(nv, props)[:, :3]
    faces = np.frombuffer(data, np.dtype([("n", "u1"), ("i", "<i4", 3)]), nf, end + 4 * nv * props)
    if nf and not np.all(faces["n"] == 3):
        raise ValueError(f"{path}: a face that is not a triangle")
    return verts, faces["i"].astype(np.int64)


def edge_vertices(phi, mesh):
    """Where the zero level crosses the grid's edges, computed as the export does: from
    the lower node p to the upper q, p itself when |phi(p)| < 1e-5 (or the two values are
    within 1e-5), q when |phi(q)| < 1e-5, otherwise p + mu (q - p), mu = -phi(p) / (phi(q) -
    phi(p)), every operation in float32. An edge is crossed when exactly one end is below 0
    and both are finite. Returns {position as float32 bit triple: whether it snapped onto
    a node}."""
    found = {}
    coords = [np.array(mesh.c[a], dtype=F) for a in range(3)]
    for axis in range(3):
        lo = [slice(None)] * 3
        hi = [slice(None)] * 3
        lo[axis], hi[axis] = slice(0, -1), slice(1, None)
        a, b = phi[tuple(lo)], phi[tuple(hi)]
        cut = np.isfinite(a) & np.isfinite(b) & ((a < 0) != (b < 0))
        for idx in np.argwhere(cut):
            i = tuple(int(v) for v in idx)
            vp, vq = a[i], b[i]
            p = [coords[d][i[d]] for d in range(3)]
            q = [coords[d][i[d] + (d == axis)] for d in range(3)]
            snapped = True
            if abs(float(vp)) < 1e-5 or abs(float(vp) - float(vq)) < 1e-5:
                pos = p
            elif abs(float(vq)) < 1e-5:
                pos = q
            else:
                mu = (F(0) - vp) / (vq - vp)
                pos = [p[d] + mu * (q[d] - p[d]) for d in range(3)]
                snapped = False
            key = tuple(int(np.array(c, dtype=F).view(np.uint32)) for c in pos)
            found[key] = snapped or found.get(key, False)
    return found


def trilinear(phi, mesh, pts):
    """phi at points (n x 3, float64) by trilinear interpolation, clamped to the grid."""
    cell, frac = [], []
    for a in range(3):
        t = (pts[:, a] - float(mesh.frm[a])) / float(mesh.d[a])
        i = np.clip(np.floor(t).astype(np.int64), 0, mesh.n[a] - 2)
        cell.append(i)
        frac.append(np.clip(t - i, 0.0, 1.0))
    out = np.zeros(len(pts))
    for dx in (0, 1):
        for dy in (0, 1):
            for dz in (0, 1):
                w = ((frac[0] if dx else 1 - frac[0]) * (frac[1] if dy else 1 - frac[1]) *
                     (frac[2] if dz else 1 - frac[2]))
                out += w * phi[cell[0] + dx, cell[1] + dy, cell[2] + dz].astype(np.float64)
    return out


def surface_follows(label, phi, mesh, ply, closed):
    """The --surface of the run against its own signed function: every vertex is a
    crossing of the zero level with a grid edge (or a node within 1e-5 of zero), bit for
    bit, each once, and the crossings off the nodes are all used but for a few whose faces
    the snapping collapsed; no face has a repeated vertex; every edge joins at most two
    faces, wound the same way, and only edges on the grid's border end the surface; the
    surface of a closed shape faces the positive values and encloses a positive volume."""
    if min(mesh.n) < 2:
        return ""
    verts, faces = read_ply(ply)
    report = ""
    want = edge_vertices(phi, mesh)
    got = [tuple(int(c) for c in v) for v in np.ascontiguousarray(verts).view(np.uint32)]
    if len(set(got)) != len(got):
        report += f"{label} surface: {len(got) - len(set(got))} vertices listed twice\n"
    stray = [g for g in got if g not in want]
    if stray:
        report += f"{label} surface: {len(stray)} of {len(got)} vertices are no crossing of the zero level\n"
    free = [k for k, snapped in want.items() if not snapped]
    missing = len(set(free) - set(got))
    if missing > 3 + 0.02 * len(free):
        report += f"{label} surface: {missing} of {len(free)} crossings off the nodes unused\n"
    if len(faces) == 0:
        return report
    if np.any((faces[:, 0] == faces[:, 1]) | (faces[:, 1] == faces[:, 2]) | (faces[:, 0] == faces[:, 2])):
        report += f"{label} surface: faces with a repeated vertex\n"
    directed = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    key = lambda e: e[:, 0] * (len(verts) + 1) + e[:, 1]
    _, dcount = np.unique(key(directed), return_counts=True)
    undirected = np.sort(directed, axis=1)
    ukeys, first, ucount = np.unique(key(undirected), return_index=True, return_counts=True)
    if np.any(dcount > 1):
        report += f"{label} surface: {int(np.sum(dcount > 1))} edges wound the same way by two faces\n"
    if np.any(ucount > 2):
        report += f"{label} surface: {int(np.sum(ucount > 2))} edges joining more than two faces\n"
    v = verts.astype(np.float64)
    # A boundary edge must lie on a face of the grid's box.
    ends = undirected[first[ucount == 1]]
    box_lo = np.array([float(mesh.c[a][0]) for a in range(3)])
    box_hi = np.array([float(mesh.c[a][-1]) for a in range(3)])
    on_box = np.zeros(len(ends), dtype=bool)
    for a in range(3):
        for side in (box_lo[a], box_hi[a]):
            on_box |= (v[ends[:, 0], a] == side) & (v[ends[:, 1], a] == side)
    if np.any(~on_box):
        report += f"{label} surface: {int(np.sum(~on_box))} boundary edges inside the grid\n"
    if closed and not np.any(ucount == 1):
        # A closed shape: the faces look toward the positive values (phi, trilinear, grows
        # along nearly every face's normal) and enclose a positive volume.
        a, b, c = v[faces[:, 0]], v[faces[:, 1]], v[faces[:, 2]]
        n = np.cross(b - a, c - a)
        length = np.linalg.norm(n, axis=1)
        ok = length > 0
        step = 0.25 * min(float(d) for d in mesh.d)
        centre = (a + b + c)[ok] / 3
        unit = n[ok] / length[ok, None]
        rises = trilinear(phi, mesh, centre + step * unit) > trilinear(phi, mesh, centre - step * unit)
        if np.mean(rises) < 0.95:
            report += f"{label} surface: only {np.mean(rises):.3f} of the faces face the positive values\n"
        volume = np.sum(np.einsum("ij,ij->i", a, np.cross(b, c))) / 6
        if not volume > 0:
            report += f"{label} surface: signed volume {volume:.4g} of a closed shape\n"
    return report


def run_case(cli, name, tmp, first=False):
    raw, axes = case_points(name)
    return check_pipeline(cli, name, raw, axes, CASES[name], tmp, fast=name in LARGE_CASES, first=first)


def random_grid(seed):
    """A small random grid (dyadic, coarse or plain axes, 2 to 9 nodes each) with points
    on nodes, midway between nodes, duplicated, outside the box and inside it, sometimes
    around a sphere."""
    rng = np.random.default_rng(seed)
    spans = []
    for _ in range(3):
        n = int(rng.integers(2, 10))
        kind = rng.integers(0, 4)
        if kind == 0:
            d = 2.0 ** int(rng.integers(-3, 1))
            f = d * int(rng.integers(-4, 2))
            t = f + d * (n - 1)
        elif kind == 1:  # coarse two-decimal ends (reversed axes are refused: REFUSED_GRIDS)
            f = round(float(rng.uniform(-1.5, 0.1)), 2)
            t = round(float(rng.uniform(0.2, 1.5)), 2)
        else:
            f = round(float(rng.uniform(-1.5, 0.3)), 3)
            t = round(float(f + rng.uniform(0.3, 2.5)), 3)
        spans.append((f, t, n))
    axes = tuple(f"{f!r}:{t!r}:{n}" for f, t, n in spans)
    m = make_mesh(axes)
    lo = np.array([min(m.frm[a], m.to[a]) for a in range(3)], dtype=np.float64)
    hi = np.array([max(m.frm[a], m.to[a]) for a in range(3)], dtype=np.float64)
    pts = []
    npts = int(rng.integers(0, 40))
    if rng.integers(0, 3) == 0:
        pts = list(sphere_points(rng, npts * 4, (lo + hi) / 2, float(rng.uniform(0.2, 0.5)) * float((hi - lo).min())))
    for _ in range(npts):
        w = rng.integers(0, 6)
        if w == 0:
            pts.append([m.c[a][int(rng.integers(0, m.n[a]))] for a in range(3)])
        elif w == 1:
            pts.append([m.c[a][0] + m.d[a] * F(int(rng.integers(0, m.n[a])) + 0.5) for a in range(3)])
        elif w == 2 and pts:
            pts.append(list(pts[int(rng.integers(0, len(pts)))]))
        elif w == 3:
            pts.append(list(rng.uniform(lo - (hi - lo) * 0.3, hi + (hi - lo) * 0.3)))
        else:
            pts.append(list(rng.uniform(lo, hi)))
    return pts, axes, [(int(seed % 4), seed % 3 != 0)]


def run_random_grids(cli, tmp, first=False):
    report = ""
    for seed in RANDOM_GRID_SEEDS:
        raw, axes, runs = random_grid(seed)
        report += check_pipeline(cli, f"random grid {seed} {' '.join(axes)}", raw, axes, runs, tmp, first=first)
    return report


def run_nonfinite(cli, tmp):
    """A point with a NaN coordinate must not turn into band nodes that carry no distance:
    the CLI either refuses the file or leaves every band value finite and below 100000."""
    path = os.path.join(tmp, "nan.pts")
    write_pts(path, [(0.5, 0.5, 0.5), (float("nan"), 0.1, 0.9), (0.2, float("inf"), 0.3)])
    grid = ["--x", "0:1:6", "--y", "0:1:5", "--z", "0:1:7"]
    report = ""
    for cmd, extra in (("distance3d", []), ("levelset3d", ["--evolve", "2"])):
        out, tags = os.path.join(tmp, cmd + ".npy"), os.path.join(tmp, cmd + "_t.npy")
        r = subprocess.run([cli, cmd, "--points", path] + grid + extra + ["--out", out, "--tags", tags],
                           capture_output=True, text=True, timeout=120)
        if r.returncode == 1:
            if os.path.exists(out) or not r.stderr.strip():
                report += f"{cmd}: refused without a message or with output written\n"
            continue
        if r.returncode != 0:
            report += f"{cmd}: exit {r.returncode}: {r.stderr}\n"
            continue
        v, t = np.load(out), np.load(tags)
        band = t > 0
        if not np.all(np.isfinite(v)) or np.any(np.abs(v[band]) >= BIG):
            bad = np.argwhere(band & (np.abs(v) >= BIG)).tolist()[:4]
            report += (f"{cmd} {' '.join(extra)}: band nodes {bad} hold |value| >= 100000 "
                       f"(value range {v.min()} .. {v.max()})\n")
    return report


def run_refusals(cli, tmp):
    path = os.path.join(tmp, "few.pts")
    write_pts(path, [(0.5, 0.5, 0.5), (0.25, 0.75, 0.5)])
    report = ""
    for axes in REFUSED_GRIDS:
        for cmd in ("distance3d", "levelset3d"):
            out = os.path.join(tmp, "refused.npy")
            args = [cmd, "--points", path, "--x", axes[0], "--y", axes[1], "--z", axes[2], "--out", out]
            r = subprocess.run([cli] + args, capture_output=True, text=True, timeout=120)
            malformed = any(a.split(":")[2] == "0" or "nan" in a for a in axes)
            want = 2 if malformed else 1
            if r.returncode != want or os.path.exists(out) or not r.stderr.strip():
                report += (f"{' '.join(args[3:9])}: {cmd} exit {r.returncode}, output written "
                           f"{os.path.exists(out)}, stderr {r.stderr.strip()!r}; want exit {want}, a message, "
                           "no output\n")
            if os.path.exists(out):
                os.remove(out)
    return report


FIRST_SUFFIX = "__first"


def run_check(cli, name, tmp):
    first = name.endswith(FIRST_SUFFIX)
    if first:
        name = name[:-len(FIRST_SUFFIX)]
    if name == "random_grids":
        return run_random_grids(cli, tmp, first)
    if name == "refused_grids":
        return run_refusals(cli, tmp)
    if name == "nonfinite_points":
        return run_nonfinite(cli, tmp)
    return run_case(cli, name, tmp, first)


def main(argv):
    # every case and the random grids twice: with the defaults and as first described
    names = list(CASES) + list(EXTRA_CHECKS) + [c + FIRST_SUFFIX for c in list(CASES) + ["random_grids"]]
    if len(argv) >= 2 and argv[1] == "--list":
        print("\n".join(names))
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cli, which = argv[1], argv[2]
    usage = subprocess.run([cli, "--help"], capture_output=True, text=True).stdout
    if "distance3d" not in usage or "levelset3d" not in usage:
        print("skipped: this lumenfold-cli has no distance3d/levelset3d command yet")
        return 77
    if which != "all" and which not in names:
        print(f"unknown case {which}", file=sys.stderr)
        return 2
    failed = skipped = False
    with tempfile.TemporaryDirectory() as tmp:
        for name in names if which == "all" else [which]:
            report = run_check(cli, name, tmp)
            fault = KNOWN_FAULTS.get(name)
            if report and fault:
                skipped = True
                print(f"skipped {name}: known fault: {fault}\n{report}")
            elif report:
                failed = True
                print(f"FAIL {name}\n{report}")
            elif fault:
                failed = True
                print(f"FAIL {name}: the check passes now; remove its KNOWN_FAULTS entry ({fault})")
            else:
                print(f"ok {name}")
    return 1 if failed else (77 if skipped else 0)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
