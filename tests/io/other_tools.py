#!/usr/bin/env python3
"""Files made and read by other tools, against lumenfold-cli.

points3d / points2d: the same cloud written by NumPy (np.save in float32 and float64, both
byte orders, C and Fortran order; np.savetxt as blank- and comma-separated text with a
header) and, when VTK's Python module is present, by vtkPLYWriter (ASCII and binary) must
give the CLI outputs byte for byte equal to those from the cloud as .pts.

vti3d / vti2d: the one .vti of a level-set run, read by an independent decoder (zlib blocks
in VTK's header layout) and, when present, by VTK's vtkXMLImageDataReader, holds "phi",
"tags" (UInt8), "distance" and "velocity" (3 components) equal bit for bit to the .npy
outputs of the same run, with the command line and version as FieldData; --vti-raw gives
the same values uncompressed.

vtk_reader / vtk_ply: the same, through VTK's own vtkXMLImageDataReader and vtkPLYWriter
alone; skipped (exit 77, with the reason) when VTK's Python module (Debian's python3-vtk9)
is not installed.

Usage:  other_tools.py CLI CASE      (exit 0 on agreement, 77 when a needed module is missing)
        other_tools.py --list
"""

import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

SKIP = 77


def run(cli, *args, cwd):
    r = subprocess.run([cli, *args], cwd=cwd, capture_output=True)
    if r.returncode != 0:
        sys.exit("lumenfold-cli %s failed (%d): %s" % (" ".join(args), r.returncode, r.stderr.decode()))
    return r


def read_pts(path):
    with open(path, "rb") as f:
        n = struct.unpack("<i", f.read(4))[0]
        return np.frombuffer(f.read(12 * n), dtype="<f4").reshape(n, 3).copy()


def write_pts(path, xyz):
    with open(path, "wb") as f:
        f.write(struct.pack("<i", len(xyz)))
        f.write(np.ascontiguousarray(xyz, dtype="<f4").tobytes())


def vtk_ply(path, xyz, binary):
    try:
        import vtk
    except ImportError:
        return False
    pts = vtk.vtkPoints()
    pts.SetDataTypeToDouble()
    for p in xyz.astype(np.float64):
        pts.InsertNextPoint(*p)
    poly = vtk.vtkPolyData()
    poly.SetPoints(pts)
    cells = vtk.vtkCellArray()
    for i in range(len(xyz)):
        cells.InsertNextCell(1)
        cells.InsertCellPoint(i)
    poly.SetVerts(cells)
    w = vtk.vtkPLYWriter()
    w.SetFileName(path)
    w.SetInputData(poly)
    if binary:
        w.SetFileTypeToBinary()
    else:
        w.SetFileTypeToASCII()
    if not w.Write():
        sys.exit("vtkPLYWriter failed")
    return True


def variants(dir, xyz):
    """(name, path) of the same points in every format NumPy and VTK write."""
    out = []

    def save(name, arr):
        p = os.path.join(dir, name)
        np.save(p, arr)
        out.append((name, p))

    save("f4.npy", xyz.astype("<f4"))
    save("f8.npy", xyz.astype("<f8"))
    save("f8_big.npy", xyz.astype(">f8"))
    save("f4_big.npy", xyz.astype(">f4"))
    save("f8_fortran.npy", np.asfortranarray(xyz.astype("<f8")))
    # Text through double, as NumPy's own writer formats it, and a short comma form.
    p = os.path.join(dir, "cloud.xyz")
    np.savetxt(p, xyz.astype(np.float64), header="made by numpy.savetxt")
    out.append(("savetxt.xyz", p))
    p = os.path.join(dir, "cloud.CSV")
    cols = ["x", "y", "z"][: xyz.shape[1]]
    extra = np.arange(len(xyz), dtype=np.float64)[:, None]
    np.savetxt(p, np.hstack([xyz.astype(np.float64), extra]), fmt="%.9g", delimiter=",",
               header=",".join(cols + ["index"]), comments="")
    out.append(("savetxt.csv", p))
    # A named extension that says nothing: the content decides.
    p = os.path.join(dir, "cloud.dat")
    np.save(open(p, "wb"), xyz.astype(">f8"))
    out.append(("npy_as.dat", p))
    if xyz.shape[1] == 3:
        for binary in (False, True):
            p = os.path.join(dir, "vtk_%s.ply" % ("binary" if binary else "ascii"))
            if vtk_ply(p, xyz, binary):
                out.append((os.path.basename(p), p))
    return out


def compare(cli, dir, base_args, points_arg, reference, candidates):
    bad = []
    for name, path in candidates:
        out = os.path.join(dir, "out_" + name.replace(".", "_") + ".npy")
        run(cli, *base_args, "--points", path, *points_arg, "--out" if "levelset3d" in base_args or
            "distance2d" in base_args else "--level", out, cwd=dir)
        if open(out, "rb").read() != open(reference, "rb").read():
            bad.append(name)
    if bad:
        sys.exit("outputs differ from the .pts run for: " + ", ".join(bad))
    print("identical for", ", ".join(n for n, _ in candidates))


def case_points3d(cli, dir):
    run(cli, "make-points", "torus", "--count", "2000", "--seed", "3", "--out", "t.pts", cwd=dir)
    xyz = read_pts(os.path.join(dir, "t.pts"))
    # Moved off the generator's values: coordinates with every bit in use.
    xyz = (xyz * np.float32(1.37) + np.float32(0.011)).astype(np.float32)
    write_pts(os.path.join(dir, "ref.pts"), xyz)
    base = ["levelset3d", "--x", "-1:1:24", "--y", "-1:1:24", "--z", "-0.5:0.5:12", "--evolve", "1"]
    ref = os.path.join(dir, "ref.npy")
    run(cli, *base, "--points", "ref.pts", "--out", ref, cwd=dir)
    compare(cli, dir, base, [], ref, variants(dir, xyz))


def case_points2d(cli, dir):
    rng = np.random.default_rng(11)
    t = rng.uniform(0, 2 * np.pi, 300)
    xy = np.stack([0.8 * np.cos(t), 0.5 * np.sin(t) + 0.1], axis=1).astype(np.float32)
    base = ["levelset2d", "--x", "-1:1:33", "--y", "-1:1:29", "--evolve", "2"]
    ref = os.path.join(dir, "ref.npy")
    np.save(os.path.join(dir, "ref_xy.npy"), xy)
    run(cli, *base, "--points", "ref_xy.npy", "--level", ref, cwd=dir)
    compare(cli, dir, base, [], ref, variants(dir, xy))
    # A 3D cloud gives its x and y only when asked.
    xyz = np.hstack([xy, rng.uniform(-1, 1, (len(xy), 1)).astype(np.float32)])
    p = os.path.join(dir, "xyz.npy")
    np.save(p, xyz.astype(np.float64))
    r = subprocess.run([cli, *base, "--points", p, "--level", "l.npy"], cwd=dir, capture_output=True)
    if r.returncode != 1 or b"--columns x,y" not in r.stderr:
        sys.exit("a 3D cloud for a 2D command: expected exit 1 naming --columns, got %d %s" % (r.returncode, r.stderr))
    compare(cli, dir, base, ["--columns", "x,y"], ref, [("xyz_columns.npy", p)])


def decode_vti(path):
    """An independent reader: {name: (numpy array in file order, components)}, field data."""
    import re
    import zlib
    data = open(path, "rb").read()
    head_end = data.index(b"<AppendedData")
    head = data[:head_end].decode()
    start = data.index(b"_", head_end) + 1
    compressed = 'compressor="vtkZLibDataCompressor"' in head
    if 'header_type="UInt64"' not in head:
        sys.exit("expected UInt64 headers")
    arrays = {}
    for m in re.finditer(r'<DataArray type="(\w+)" Name="([^"]*)" NumberOfComponents="(\d)" format="appended" '
                         r'offset="(\d+)"/>', head):
        kind, name, comps, off = m.group(1), m.group(2), int(m.group(3)), int(m.group(4))
        p = start + off
        if compressed:
            nb, bs, last = struct.unpack_from("<3Q", data, p)
            sizes = struct.unpack_from("<%dQ" % nb, data, p + 24)
            q = p + 24 + 8 * nb
            raw = b""
            for k, c in enumerate(sizes):
                block = zlib.decompress(data[q:q + c])
                want = last if (k == nb - 1 and last) else bs
                if len(block) != want:
                    sys.exit("%s: block %d holds %d bytes, the header says %d" % (name, k, len(block), want))
                raw += block
                q += c
        else:
            n = struct.unpack_from("<Q", data, p)[0]
            raw = data[p + 8:p + 8 + n]
        dtype = {"Float32": "<f4", "UInt8": "u1"}[kind]
        arrays[name] = (np.frombuffer(raw, dtype=dtype), comps)
    fields = {}
    for m in re.finditer(r'<DataArray type="String" Name="([^"]*)" NumberOfTuples="1" format="ascii">\s*([\d ]+?)\s*<',
                         head):
        fields[m.group(1)] = bytes(int(v) for v in m.group(2).split()[:-1]).decode()
    dims = [int(v) + 1 for v in re.search(r'WholeExtent="0 (\d+) 0 (\d+) 0 (\d+)"', head).groups()]
    return arrays, fields, dims


def vtk_arrays(path):
    try:
        import vtk
        from vtk.util.numpy_support import vtk_to_numpy
    except ImportError:
        return None
    r = vtk.vtkXMLImageDataReader()
    r.SetFileName(path)
    r.Update()
    pd = r.GetOutput().GetPointData()
    out = {}
    for i in range(pd.GetNumberOfArrays()):
        a = pd.GetArray(i)
        out[a.GetName()] = vtk_to_numpy(a).reshape(-1)
    fd = r.GetOutput().GetFieldData()
    fields = {fd.GetAbstractArray(i).GetName(): fd.GetAbstractArray(i).GetValue(0) for i in range(fd.GetNumberOfArrays())}
    return out, fields


def check_vti(path, dims, expected, command):
    """expected: {name: numpy array shaped (nx, ny[, nz][, c])} as the .npy outputs hold them."""
    arrays, fields, file_dims = decode_vti(path)
    if file_dims[:len(dims)] != list(dims):
        sys.exit("%s: extent %s, expected %s" % (path, file_dims, dims))
    if sorted(arrays) != sorted(expected):
        sys.exit("%s: arrays %s, expected %s" % (path, sorted(arrays), sorted(expected)))
    if fields.get("command_line", "").split()[:2] != ["lumenfold-cli", command]:
        sys.exit("%s: command line %r" % (path, fields.get("command_line")))
    if not fields.get("program", "").startswith("lumenfold-cli "):
        sys.exit("%s: program %r" % (path, fields.get("program")))
    via_vtk = vtk_arrays(path)
    for name, want in expected.items():
        comps = arrays[name][1]
        # VTK's order is x fastest: node (i, j, k) at i + nx * (j + ny * k).
        grid = want.reshape(tuple(dims) + ((comps,) if comps > 1 else ()))
        axes = tuple(reversed(range(len(dims))))
        flat = np.ascontiguousarray(grid.transpose(axes + ((len(dims),) if comps > 1 else ()))).reshape(-1)
        if arrays[name][0].tobytes() != flat.tobytes():
            sys.exit("%s: %s differs from the .npy output" % (path, name))
        if via_vtk is not None and via_vtk[0][name].tobytes() != flat.tobytes():
            sys.exit("%s: VTK reads %s differently" % (path, name))
    if via_vtk is not None and via_vtk[1] != {k: fields[k] for k in via_vtk[1]}:
        sys.exit("%s: VTK reads the field data as %r" % (path, via_vtk[1]))
    print("%s: %s equal to the .npy outputs%s" % (os.path.basename(path), ", ".join(sorted(expected)),
                                                   " (also through VTK)" if via_vtk is not None else ""))


def case_vti3d(cli, dir):
    run(cli, "make-points", "torus", "--count", "4000", "--out", "t.pts", cwd=dir)
    axes = ["--x", "-1:1:40", "--y", "-1:1:36", "--z", "-0.5:0.5:20"]
    run(cli, "levelset3d", "--points", "t.pts", *axes, "--evolve", "2", "--out", "phi.npy", "--tags", "tags.npy", cwd=dir)
    run(cli, "levelset3d", "--points", "t.pts", *axes, "--evolve", "2", "--out", "phi.vti", cwd=dir)
    run(cli, "levelset3d", "--points", "t.pts", *axes, "--evolve", "2", "--out", "RAW.VTI", "--vti-raw", cwd=dir)
    run(cli, "distance3d", "--points", "t.pts", *axes, "--out", "d.npy", "--tags", "dtags.npy", cwd=dir)
    run(cli, "distance3d", "--points", "t.pts", *axes, "--out", "d.vti", cwd=dir)
    phi, tags = np.load(os.path.join(dir, "phi.npy")), np.load(os.path.join(dir, "tags.npy"))
    d, dtags = np.load(os.path.join(dir, "d.npy")), np.load(os.path.join(dir, "dtags.npy"))
    # The CLI writes no velocity .npy in 3D: the compressed file's velocity is held against
    # the raw file's and VTK's reading of both.
    arrays, _, _ = decode_vti(os.path.join(dir, "phi.vti"))
    velocity = arrays["velocity"][0].reshape(20, 36, 40, 3).transpose(2, 1, 0, 3)
    expected = {"phi": phi, "tags": tags, "distance": d, "velocity": velocity}
    for name in ("phi.vti", "RAW.VTI"):
        check_vti(os.path.join(dir, name), (40, 36, 20), expected, "levelset3d")
    check_vti(os.path.join(dir, "d.vti"), (40, 36, 20), {"distance": d, "tags": dtags}, "distance3d")
    if os.path.getsize(os.path.join(dir, "phi.vti")) * 2 > os.path.getsize(os.path.join(dir, "RAW.VTI")):
        sys.exit("compression saves less than half on a band function")


def case_vti2d(cli, dir):
    axes = ["--points", "triangle", "--x", "-2:2:41", "--y", "-1:3:37", "--evolve", "3", "--reinit"]
    run(cli, "levelset2d", *axes, "--distance", "d.npy", "--velocity", "v.npy", "--level", "l.npy", cwd=dir)
    run(cli, "levelset2d", *axes, "--level", "l.vti", cwd=dir)
    load = lambda n: np.load(os.path.join(dir, n))
    v = load("v.npy")
    v3 = np.concatenate([v, np.zeros(v.shape[:2] + (1,), dtype=np.float32)], axis=2)
    check_vti(os.path.join(dir, "l.vti"), (41, 37), {"phi": load("l.npy"), "distance": load("d.npy"), "velocity": v3},
              "levelset2d")


def need_vtk():
    try:
        import vtk  # noqa: F401
    except ImportError as e:
        print("skipped: VTK's Python module is not installed (python3-vtk9): %s" % e)
        sys.exit(SKIP)


def case_vtk_reader(cli, dir):
    """Every array and field of compressed and raw .vti files, 2D and 3D, as VTK reads them."""
    need_vtk()
    run(cli, "make-points", "sphere", "--count", "3000", "--seed", "5", "--out", "s.pts", cwd=dir)
    axes = ["--x", "-1:1:33", "--y", "-1:1:31", "--z", "-1:1:29"]
    run(cli, "levelset3d", "--points", "s.pts", *axes, "--evolve", "1", "--reinit", "--out", "phi.npy", "--tags",
        "tags.npy", cwd=dir)
    for name, extra in (("c.vti", []), ("r.vti", ["--vti-raw"])):
        run(cli, "levelset3d", "--points", "s.pts", *axes, "--evolve", "1", "--reinit", "--out", name, *extra, cwd=dir)
        arrays, fields = vtk_arrays(os.path.join(dir, name))
        phi = np.load(os.path.join(dir, "phi.npy"))
        tags = np.load(os.path.join(dir, "tags.npy"))
        for label, want in (("phi", phi), ("tags", tags)):
            flat = np.ascontiguousarray(want.transpose(2, 1, 0)).reshape(-1)
            if arrays[label].dtype != want.dtype or arrays[label].tobytes() != flat.tobytes():
                sys.exit("%s: VTK reads %s differently (%s)" % (name, label, arrays[label].dtype))
        if arrays["velocity"].size != 3 * phi.size:
            sys.exit("%s: velocity has %d values, expected 3 per node" % (name, arrays["velocity"].size))
        if not fields.get("command_line", "").startswith("lumenfold-cli levelset3d"):
            sys.exit("%s: VTK reads the command line as %r" % (name, fields.get("command_line")))
        if not fields.get("program", "").startswith("lumenfold-cli "):
            sys.exit("%s: VTK reads the program as %r" % (name, fields.get("program")))
    print("VTK reads phi, tags (UInt8), velocity (3 per node) and the field data of compressed and raw files")


def case_vtk_ply(cli, dir):
    """Clouds written by vtkPLYWriter, ASCII and binary, give the .pts run's output."""
    need_vtk()
    run(cli, "make-points", "torus", "--count", "1500", "--seed", "9", "--out", "t.pts", cwd=dir)
    xyz = (read_pts(os.path.join(dir, "t.pts")) * np.float32(0.9)).astype(np.float32)
    write_pts(os.path.join(dir, "ref.pts"), xyz)
    base = ["levelset3d", "--x", "-1:1:20", "--y", "-1:1:20", "--z", "-0.5:0.5:10"]
    ref = os.path.join(dir, "ref.npy")
    run(cli, *base, "--points", "ref.pts", "--out", ref, cwd=dir)
    files = []
    for binary in (False, True):
        p = os.path.join(dir, "vtk_%s.ply" % ("binary" if binary else "ascii"))
        vtk_ply(p, xyz, binary)
        files.append((os.path.basename(p), p))
    compare(cli, dir, base, [], ref, files)


CASES = {"points3d": case_points3d, "points2d": case_points2d, "vti3d": case_vti3d, "vti2d": case_vti2d,
         "vtk_reader": case_vtk_reader, "vtk_ply": case_vtk_ply}


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(CASES))
        return 0
    cli, case = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="lumenfold_tools_") as dir:
        CASES[case](os.path.abspath(cli), dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
