#!/usr/bin/env python3
"""Times the 2D distance march and the reinitialisation against the peers a user would
reach for, on the grids and point sets of bench_levelset2d, and prints the ratios.

  skfmm.distance (scikit-fmm, order 1): fast marching, the same family of method, given
      the same job: distance from the nodes next to the points (distance task), signed
      distance to the zero contour of our own level function (reinitialisation task).
  scipy.ndimage.distance_transform_edt: the exact Euclidean transform, for the distance
      task from the same nodes, and for the reinitialisation task as the two transforms
      of the sign mask a user would combine.

usage: compare_peers.py --bench BUILD/bench/levelset2d/bench_levelset2d --cli BUILD/cli/lumenfold-cli
Needs python3-numpy, python3-scipy and, for the fast-marching peer, python3-scikit-fmm.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy import ndimage

try:
    import skfmm
except ImportError:  # the package may be missing; the script still compares with scipy
    skfmm = None

LO, HI = -2.0, 2.0
SIZES = (512, 1024, 2048)
SETS = ("rectangle", "random")


def random_points(count=10000, seed=12345):
    """The LCG of bench_levelset2d.cpp, in the same float32 arithmetic."""
    s = seed
    mask = (1 << 64) - 1
    out = np.empty((count, 2), np.float32)
    scale = np.float32(1.0 / 16777216.0)
    for n in range(count):
        for c in range(2):
            s = (s * 6364136223846793005 + 1442695040888963407) & mask
            u = np.float32(s >> 40) * scale
            out[n, c] = np.float32(-1.5) + np.float32(3.0) * u
    return out


def point_set(name):
    if name == "rectangle":
        return np.array([[1, 1], [-1, 1], [-1, -1], [1, -1]], np.float32)
    return random_points()


def best_of(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best * 1e3


def seed_mask(points, n):
    """True on the four nodes of every point's cell: the nodes our march seeds."""
    h = (HI - LO) / (n - 1)
    mask = np.zeros((n, n), bool)
    a = np.floor((points[:, 0] - LO) / h).astype(int)
    b = np.floor((points[:, 1] - LO) / h).astype(int)
    for di in (0, 1):
        for dj in (0, 1):
            i, j = a + di, b + dj
            ok = (i >= 0) & (i < n) & (j >= 0) & (j < n)
            mask[i[ok], j[ok]] = True
    return mask, h


def our_times(bench):
    res = subprocess.run([bench, "--benchmark_filter=^(Distance|Reinitialize|Evolve|Streaming)/",
                          "--benchmark_format=json", "--benchmark_min_time=0.2"],
                         check=True, capture_output=True, text=True)
    times = {}
    for b in json.loads(res.stdout)["benchmarks"]:
        times[b["name"].replace("/real_time", "")] = b["real_time"]  # milliseconds
    return times


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", required=True, help="the bench_levelset2d binary")
    ap.add_argument("--cli", required=True, help="the lumenfold-cli binary (makes the level functions)")
    ap.add_argument("--repeats", type=int, default=3)
    args = ap.parse_args()
    if skfmm is None:
        print("scikit-fmm is not installed (python3-scikit-fmm): comparing with scipy only", file=sys.stderr)

    ours = our_times(args.bench)
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for si, name in enumerate(SETS):
            pts = point_set(name)
            pts_path = os.path.join(tmp, name + ".npy")
            np.save(pts_path, pts)
            for n in SIZES:
                mask, h = seed_mask(pts, n)
                phi_pts = np.where(mask, -1.0, 1.0)
                level_path = os.path.join(tmp, "level.npy")
                axis = "%g:%g:%d" % (LO, HI, n)
                subprocess.run([args.cli, "levelset2d", "--points", pts_path, "--x", axis, "--y", axis,
                                "--level", level_path], check=True)
                level = np.load(level_path).astype(np.float64)
                inside = level >= 0

                def fmm_dist():
                    skfmm.distance(phi_pts, dx=h, order=1)

                def fmm_reinit():
                    skfmm.distance(level, dx=h, order=1)

                def edt_dist():
                    ndimage.distance_transform_edt(~mask, sampling=h)

                def edt_reinit():
                    ndimage.distance_transform_edt(inside, sampling=h) - ndimage.distance_transform_edt(~inside, sampling=h)

                r = {"set": name, "n": n,
                     "ours_dist": ours["Distance/n:%d/set:%d" % (n, si)],
                     "ours_reinit": ours["Reinitialize/n:%d/set:%d" % (n, si)],
                     "edt_dist": best_of(edt_dist, args.repeats),
                     "edt_reinit": best_of(edt_reinit, args.repeats)}
                if skfmm is not None:
                    r["fmm_dist"] = best_of(fmm_dist, args.repeats)
                    r["fmm_reinit"] = best_of(fmm_reinit, args.repeats)
                rows.append(r)

    print("times in ms; ratio = peer / ours (above 1: we are faster)")
    print("%-9s %5s | %9s %9s %6s %9s %6s | %9s %9s %6s %9s %6s" % (
        "set", "n", "distance", "skfmm", "ratio", "edt", "ratio", "reinit", "skfmm", "ratio", "edt x2", "ratio"))
    for r in rows:
        f = r.get("fmm_dist", float("nan"))
        g = r.get("fmm_reinit", float("nan"))
        print("%-9s %5d | %9.1f %9.1f %6.2f %9.1f %6.2f | %9.1f %9.1f %6.2f %9.1f %6.2f" % (
            r["set"], r["n"], r["ours_dist"], f, f / r["ours_dist"], r["edt_dist"], r["edt_dist"] / r["ours_dist"],
            r["ours_reinit"], g, g / r["ours_reinit"], r["edt_reinit"], r["edt_reinit"] / r["ours_reinit"]))
    print()
    print("evolve against one streaming pass (read phi and V, write phi); target below 2")
    for n in SIZES:
        e, s = ours["Evolve/n:%d" % n], ours["Streaming/n:%d" % n]
        print("  %4d^2: evolve %.3f ms, streaming %.3f ms, ratio %.2f" % (n, e, s, e / s))


if __name__ == "__main__":
    main()
