#!/usr/bin/env python3
"""An independent float32 transcription of the 2D level-set pipeline in NumPy and plain
Python (distance march with its exact heap, central-difference gradient, border flood,
zero contour, reinitialisation, upwind step), run against `lumenfold-cli levelset2d` on a
few meshes and point sets; every output must agree bit for bit.

usage: crosscheck_levelset2d.py BUILD/cli/lumenfold-cli      (needs python3-numpy)
"""
import subprocess
import sys
import tempfile

import numpy as np

TMP = tempfile.mkdtemp(prefix="lumenfold_crosscheck_")
f32 = np.float32
FAILED = []

class Mesh:
    def __init__(s, nx, ny, x0, x1, y0, y1):
        s.nx, s.ny = nx, ny
        s.x0, s.y0 = f32(x0), f32(y0)
        s.dx = f32(f32(f32(x1) - f32(x0)) / f32(nx - 1))
        s.dy = f32(f32(f32(y1) - f32(y0)) / f32(ny - 1))
    def cx(s, i): return f32(s.x0 + f32(s.dx * f32(i)))
    def cy(s, j): return f32(s.y0 + f32(s.dy * f32(j)))
    def ix(s, x):
        t = f32(f32(f32(x) - s.x0) / s.dx); return int(t)  # trunc toward zero
    def iy(s, y):
        t = f32(f32(f32(y) - s.y0) / s.dy); return int(t)

class Heap:
    def __init__(s, minheap): s.b = []; s.min = minheap
    def above(s, a, b): return a > b if s.min else a < b
    def pref(s, r, l): return r <= l if s.min else r >= l
    def push(s, e):
        s.b.append(e); n = len(s.b) - 1
        while n > 0:
            p = (n - 1) // 2
            if not s.above(s.b[p][2], e[2]): break
            s.b[n] = s.b[p]; n = p
        s.b[n] = e
    def pop(s):
        top = s.b[0]; mv = s.b[-1]; s.b.pop(); L = len(s.b)
        i, c = 0, 1
        while c < L:
            if c + 1 < L and s.pref(s.b[c + 1][2], s.b[c][2]): c += 1
            if not s.above(mv[2], s.b[c][2]): break
            s.b[i] = s.b[c]; i = c; c = 2 * i + 1
        if L > 0: s.b[i] = mv
        return top

def sq(X, Y, p):
    a = f32(X - p[0]); b = f32(Y - p[1]); return f32(f32(a * a) + f32(b * b))

def distance(pts, m, out):
    nx, ny = m.nx, m.ny
    state = np.full((nx, ny), 2, np.int8); closest = np.full((nx, ny), -1, np.int64)
    for n, p in enumerate(pts):
        a, b = m.ix(p[0]), m.iy(p[1])
        for i in (a, a + 1):
            for j in (b, b + 1):
                if not (0 <= i < nx and 0 <= j < ny): continue
                d = f32(np.sqrt(sq(m.cx(i), m.cy(j), p)))
                if state[i, j] == 2 or not (d > out[i, j]):
                    out[i, j] = d; state[i, j] = 0; closest[i, j] = n
    heap = Heap(True)
    nb = ((-1, 0), (1, 0), (0, -1), (0, 1))
    def upd(i, j):
        if state[i, j] == 0: return
        best = -1; bs = f32(0)
        for di, dj in nb:
            a, b = i + di, j + dj
            if 0 <= a < nx and 0 <= b < ny and closest[a, b] != -1:
                s2 = sq(m.cx(i), m.cy(j), pts[closest[a, b]])
                if best < 0 or s2 < bs: best = closest[a, b]; bs = s2
        if best < 0: return
        closest[i, j] = best; out[i, j] = f32(np.sqrt(bs))
        if state[i, j] == 2:
            state[i, j] = 1; heap.push((i, j, out[i, j]))
    for i in range(nx):
        for j in range(ny):
            if any(0 <= i + di < nx and 0 <= j + dj < ny and state[i + di, j + dj] == 0 for di, dj in nb): upd(i, j)
    while heap.b:
        i, j, _ = heap.pop()
        for di, dj in nb:
            a, b = i + di, j + dj
            if 0 <= a < nx and 0 <= b < ny and state[a, b] != 0: upd(a, b)
        state[i, j] = 0

def ghosted(v):  # one ghost layer, linear
    nx, ny = v.shape
    g = np.zeros((nx + 2, ny + 2), np.float32); g[1:-1, 1:-1] = v
    g[0, 1:-1] = f32(2) * v[0] - v[1]; g[-1, 1:-1] = f32(2) * v[-1] - v[-2]
    g[1:-1, 0] = f32(2) * v[:, 0] - v[:, 1]; g[1:-1, -1] = f32(2) * v[:, -1] - v[:, -2]
    return g

def gradient(d, m):
    g = ghosted(d)
    gx = ((g[2:, 1:-1] - g[:-2, 1:-1]) / m.dx * f32(0.5)).astype(np.float32)
    gy = ((g[1:-1, 2:] - g[1:-1, :-2]) / m.dy * f32(0.5)).astype(np.float32)
    return gx, gy

def flood(d, m):
    nx, ny = m.nx, m.ny
    tag = np.zeros((nx, ny), np.int8); heap = Heap(False)
    for j in (0, ny - 1):
        for i in range(nx): tag[i, j] = 1; heap.push((i, j, d[i, j]))
    for i in (0, nx - 1):
        for j in range(1, ny): tag[i, j] = 1; heap.push((i, j, d[i, j]))
    h = max(m.dx, m.dy)
    while heap.b:
        i, j, f = heap.pop()
        if not (f > h): break
        tag[i, j] = 2
        stop = False
        for di, dj in ((-1, 0), (1, 0), (0, -1), (0, 1)):
            a, b = i + di, j + dj
            if 0 <= a < nx and 0 <= b < ny and tag[a, b] == 0:
                if not (d[a, b] < f): stop = True; break
                tag[a, b] = 1; heap.push((a, b, d[a, b]))
        if stop: break
    return np.where(tag == 2, f32(-1), f32(1)).astype(np.float32)

def reinit(phi, m):
    nx, ny = m.nx, m.ny
    mask = (phi >= 0) | np.isnan(phi)
    for i in range(nx):
        for j in range(ny):
            if phi[i, j] == 0:
                if i < nx - 1 and phi[i + 1, j] != 0: phi[i, j] = f32(0.2) * phi[i + 1, j]
                elif j < ny - 1 and phi[i, j + 1] != 0: phi[i, j] = f32(0.2) * phi[i, j + 1]
    pts = []
    for i in range(nx - 1):
        for j in range(ny - 1):
            x0, x1, y0, y1 = m.cx(i), m.cx(i + 1), m.cy(j), m.cy(j + 1)
            a, b, c, d = phi[i, j], phi[i + 1, j], phi[i, j + 1], phi[i + 1, j + 1]
            q = []
            if f32(a * b) < 0: q.append((f32(x0 - f32(f32(a * f32(x1 - x0)) / f32(b - a))), y0))
            if f32(a * c) < 0: q.append((x0, f32(y0 - f32(f32(a * f32(y1 - y0)) / f32(c - a)))))
            if f32(b * d) < 0: q.append((x1, f32(y0 - f32(f32(b * f32(y1 - y0)) / f32(d - b)))))
            if f32(c * d) < 0: q.append((f32(x0 - f32(f32(c * f32(x1 - x0)) / f32(d - c))), y1))
            if len(q) == 2: pts += q
    distance(pts, m, phi)
    phi[~mask] = phi[~mask] * f32(-1)

def evolve(phi, u, v, m):
    h = m.dy if m.dy < m.dx else m.dx
    g = ghosted(phi); c = g[1:-1, 1:-1]
    Dx = np.where(u > 0, c - g[:-2, 1:-1], g[2:, 1:-1] - c).astype(np.float32)
    p = (phi - ((Dx * h) * u) / m.dx).astype(np.float32)
    Dy = np.where(v > 0, c - g[1:-1, :-2], g[1:-1, 2:] - c).astype(np.float32)
    phi[:] = (p - ((Dy * h) * v) / m.dy).astype(np.float32)

def run(cli, name, pts, nx, ny, x0, x1, y0, y1, steps, rein):
    m = Mesh(nx, ny, x0, x1, y0, y1)
    pts = [(f32(a), f32(b)) for a, b in pts]
    d = np.zeros((nx, ny), np.float32); distance(pts, m, d)
    gx, gy = gradient(d, m); u, v = (gx * f32(-1)).astype(np.float32), (gy * f32(-1)).astype(np.float32)
    phi = flood(d, m); reinit(phi, m)
    for _ in range(steps): evolve(phi, u, v, m)
    if rein: reinit(phi, m)
    args = [cli, "levelset2d", "--points", name, "--x", "%r:%r:%d" % (x0, x1, nx), "--y", "%r:%r:%d" % (y0, y1, ny),
            "--distance", TMP + "/d.npy", "--velocity", TMP + "/v.npy", "--level", TMP + "/l.npy",
            "--evolve", str(steps)] + (["--reinit"] if rein else [])
    subprocess.run(args, check=True)
    D, V, Lv = np.load(TMP + "/d.npy"), np.load(TMP + "/v.npy"), np.load(TMP + "/l.npy")
    ok = (D.view(np.uint32) == d.view(np.uint32)).all() and (V[..., 0].view(np.uint32) == u.view(np.uint32)).all() \
         and (V[..., 1].view(np.uint32) == v.view(np.uint32)).all() and (Lv.view(np.uint32) == phi.view(np.uint32)).all()
    if not ok:
        FAILED.append(name)
    print(name, nx, ny, steps, rein, "bitwise equal" if ok else "DIFFER",
          np.abs(D - d).max(), np.abs(Lv - phi).max(), int((Lv != phi).sum()))

cli = sys.argv[1]
tri = [(1, 0), (-1, 0), (0, 1.732)]
rect = [(1, 1), (-1, 1), (-1, -1), (1, -1)]
run(cli, "triangle", tri, 21, 21, -2.0, 2.0, -2.0, 2.0, 3, True)
run(cli, "rectangle", rect, 25, 19, -2.0, 2.0, -1.5, 2.0, 2, False)
run(cli, "triangle", tri, 33, 40, -2.5, 2.2, -1.3, 3.1, 5, True)
rng = np.random.default_rng(7)
P = rng.uniform(-1.2, 1.4, (40, 2)).astype(np.float32); np.save(TMP + "/p.npy", P)
run(cli, TMP + "/p.npy", [tuple(p) for p in P], 30, 26, -1.5, 1.6, -1.4, 1.7, 4, True)
sys.exit(1 if FAILED else 0)
