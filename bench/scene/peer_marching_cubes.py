#!/usr/bin/env python3
"""Times scikit-image's marching_cubes and VTK's vtkMarchingCubes / vtkFlyingEdges3D,
single-threaded, on the field of lumenfold_scene_bench: the signed distance to a sphere
of radius 0.7 sampled on an n^3 node mesh over [-1, 1]^3, in float32, iso value 0.

Usage: peer_marching_cubes.py [n ...]   (default 128 256)
Needs the Debian packages python3-skimage and python3-vtk9; a missing one is skipped.
"""
import os
import sys
import time

os.environ.setdefault("OMP_NUM_THREADS", "1")
import numpy as np  # noqa: E402


def sphere(n):
    d = np.float32(2.0) / np.float32(n - 1)
    c = (np.float32(-1.0) + d * np.arange(n, dtype=np.float32)).astype(np.float32)
    x, y, z = np.meshgrid(c, c, c, indexing="ij")
    return (np.sqrt(x * x + y * y + z * z) - np.float32(0.7)).astype(np.float32), float(d)


def best_of(fn, repeats=5):
    best, out = None, None
    for _ in range(repeats):
        t = time.perf_counter()
        out = fn()
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best * 1e3, out


def run_skimage(vol, d):
    try:
        from skimage import measure
    except ImportError:
        print("  skimage: not installed")
        return
    ms, (verts, faces, _, _) = best_of(lambda: measure.marching_cubes(vol, 0.0, spacing=(d, d, d)))
    print(f"  skimage.measure.marching_cubes: {ms:8.1f} ms  {len(faces)} triangles")


def run_vtk(vol, d):
    try:
        import vtk
        from vtk.util import numpy_support
    except ImportError:
        print("  vtk: not installed")
        return
    try:
        vtk.vtkSMPTools.SetBackend("Sequential")
    except Exception:
        pass
    n = vol.shape[0]
    img = vtk.vtkImageData()
    img.SetDimensions(n, n, n)
    img.SetOrigin(-1.0, -1.0, -1.0)
    img.SetSpacing(d, d, d)
    # VTK runs x fastest: node (i, j, k) at i + n (j + n k), i.e. the transpose of [i][j][k].
    arr = numpy_support.numpy_to_vtk(np.ascontiguousarray(vol.transpose(2, 1, 0)).ravel(), deep=True)
    img.GetPointData().SetScalars(arr)
    for name in ("vtkMarchingCubes", "vtkFlyingEdges3D"):
        def once():
            f = getattr(vtk, name)()
            f.SetInputData(img)
            f.SetValue(0, 0.0)
            f.ComputeNormalsOn()
            f.Update()
            return f.GetOutput().GetNumberOfPolys()
        ms, tris = best_of(once)
        print(f"  {name}: {ms:8.1f} ms  {tris} triangles (normals on)")


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [128, 256]
    for n in sizes:
        vol, d = sphere(n)
        print(f"{n}^3 nodes:")
        run_skimage(vol, d)
        run_vtk(vol, d)


if __name__ == "__main__":
    main()
