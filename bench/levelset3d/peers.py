#!/usr/bin/env python3
"""Python peers of the 3D level-set benchmarks, on the same points and grids.

  peers.py CLI [N ...]     (default N: 128 256)

For each N it makes our torus of 100000 points (lumenfold-cli make-points), computes the
band distance and the signed function with lumenfold-cli, and times
  - scipy.ndimage.label flood signing: the fast tagging's flood done as connected-component
    labelling of the enterable band nodes (trial nodes, and accepted nodes at least one
    spacing h from the data), then the band signed by the seed's component;
  - skfmm.distance order 1 on the whole grid from the signed function, the peer of the
    reinitialisation.
Peers that are not installed are reported as missing.
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def run(cli, *args):
    subprocess.run([cli, *args], check=True, capture_output=True)


def best_of(fn, repeat):
    best = None
    for _ in range(repeat):
        t = time.perf_counter()
        out = fn()
        dt = time.perf_counter() - t
        best = dt if best is None or dt < best else best
    return best * 1000.0, out


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    cli = argv[1]
    sizes = [int(a) for a in argv[2:]] or [128, 256]
    try:
        from scipy import ndimage
    except ImportError:
        ndimage = None
        print("scipy: not installed (apt-get install python3-scipy)")
    try:
        import skfmm
    except ImportError:
        skfmm = None
        print("skfmm: not installed (apt-get install python3-scikit-fmm)")

    with tempfile.TemporaryDirectory() as tmp:
        pts = os.path.join(tmp, "torus.pts")
        run(cli, "make-points", "torus", "--count", "100000", "--out", pts)
        for n in sizes:
            axis = f"-1:1:{n}"
            grid = ["--x", axis, "--y", axis, "--z", axis]
            d_path, t_path, s_path = (os.path.join(tmp, f) for f in ("d.npy", "t.npy", "s.npy"))
            run(cli, "distance3d", "--points", pts, *grid, "--out", d_path, "--tags", t_path)
            run(cli, "levelset3d", "--points", pts, *grid, "--out", s_path)
            d, tags, s = np.load(d_path), np.load(t_path), np.load(s_path)
            h = np.float32(2.0) / np.float32(n - 1)

            if ndimage is not None:
                def flood():
                    enter = (tags == 1) | ((tags == 2) & (d >= h))
                    labels, _ = ndimage.label(enter)
                    band = np.argwhere(tags[1:, 1:, 1:] > 0)
                    # the seed: the last band node in x, y, z order with no index 0
                    seed = tuple(band[-1] + 1) if len(band) else (0, 0, 0)
                    outside = labels == labels[seed]
                    return np.where(tags > 0, np.where(outside, d, -d), np.float32(0))
                ms, _ = best_of(flood, 3)
                print(f"scipy.ndimage.label flood signing, torus100k {n}^3: {ms:.1f} ms")

            if skfmm is not None:
                ms, _ = best_of(lambda: skfmm.distance(s, dx=float(h), order=1), 1)
                print(f"skfmm.distance order 1, torus100k {n}^3: {ms:.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
