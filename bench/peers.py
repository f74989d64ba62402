#!/usr/bin/env python3
"""Runs our benchmarks and the installed peers side by side and prints one table of
ratios (peer time / our time: above 1 we are faster).

  peers.py --build BUILD [--rounds 5] [--cpu 2] [--threads one|all|both] [--sizes 128,256]
           [--only REGEX] [--cli CLI]

BUILD is a Release build with -DLUMENFOLD_BENCH=ON (its bench/*/ binaries and
cli/lumenfold-cli). Each job pairs one of our benchmarks with its peers; in every round
each of them runs once, in turn (the order rotates from round to round), so a drift of
the machine's speed touches all alike; the table gives the median real time of each over
the rounds and the ratio of the medians.

"one": every run pinned to one core with taskset and OMP_NUM_THREADS=1 (our benchmarks'
one-thread variant); "all": no pin, every core (our all-thread variant). A peer that is
not installed, or a benchmark this build does not have, is reported as missing.

Peers (Debian packages, scripts/install-deps.sh bench): numexpr and muparser for the
sampler, a hand-written loop with the same rounding; one streaming pass for Evolve;
exact stamping and OpenVDB's particlesToSdf for band distance + tagging;
scipy.ndimage.label signing for the tagging; skfmm.distance for the reinitialisation
and the 2D march; skimage's marching_cubes and vtkFlyingEdges3D for the isosurface;
np.save for the .npy export.

The peers written in Python run in a child process of this script: `peers.py --peer
NAME N [FILES]` prints the milliseconds of one call, timed after one untimed warm-up.
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's numpy, scipy and friends live beside the system interpreter.
PY = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


# --- peers in Python: one timed call after a warm-up, milliseconds on stdout ------------

def timed(fn):
    fn()
    t = time.perf_counter()
    fn()
    return (time.perf_counter() - t) * 1e3


def numexpr_of(text):
    def peer(n):
        import numpy as np
        import numexpr as ne
        ne.set_num_threads(int(os.environ.get("OMP_NUM_THREADS", "0")) or os.cpu_count())
        c = np.linspace(-1, 1, n, dtype=np.float32)
        x, y, z = np.meshgrid(c, c, c, indexing="ij")
        vars = {"x": x, "y": y, "z": z}
        return timed(lambda: ne.evaluate(text, local_dict=vars))
    return peer


peer_numexpr = numexpr_of("sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z)")
# the formulas of BM_SamplerMore/1 and /2
MORE_FORMULAS = {1: "sqrt(x*x+y*y+z*z)-0.5", 2: "exp(x*y-z)*sin(3*x)+y*z"}


def peer_np_save(n, shape=None):
    import numpy as np
    dims = tuple(int(v) for v in shape.split("x")) if shape else (n, n, n)
    a = np.arange(dims[0] * dims[1] * dims[2], dtype=np.float32).reshape(dims)
    path = os.path.join(tempfile.gettempdir(), f"lumenfold_peer_save.{os.getpid()}.npy")
    # A new file each time, as our benchmark does; one untimed call first, then the mean
    # of the timed ones, as our benchmark reports the mean of its iterations.
    times = []
    for i in range(4):
        t = time.perf_counter()
        np.save(path, a)
        dt = (time.perf_counter() - t) * 1e3
        os.remove(path)
        if i > 0:
            times.append(dt)
    return sum(times) / len(times)


def peer_scipy_label(n, d_path, t_path):
    import numpy as np
    from scipy import ndimage
    d, tags = np.load(d_path), np.load(t_path)
    h = np.float32(2.0) / np.float32(n - 1)

    def flood():
        enter = (tags == 1) | ((tags == 2) & (d >= h))
        labels, _ = ndimage.label(enter)
        band = np.argwhere(tags[1:, 1:, 1:] > 0)
        seed = tuple(band[-1] + 1) if len(band) else (0, 0, 0)
        outside = labels == labels[seed]
        return np.where(tags > 0, np.where(outside, d, -d), np.float32(0))
    return timed(flood)


def peer_skfmm3d(n, s_path):
    import numpy as np
    import skfmm
    s = np.load(s_path)
    h = 2.0 / (n - 1)
    return timed(lambda: skfmm.distance(s, dx=h, order=1))


def sphere(n):
    import numpy as np
    d = np.float32(2.0) / np.float32(n - 1)
    c = (np.float32(-1.0) + d * np.arange(n, dtype=np.float32)).astype(np.float32)
    x, y, z = np.meshgrid(c, c, c, indexing="ij")
    return (np.sqrt(x * x + y * y + z * z) - np.float32(0.7)).astype(np.float32), float(d)


def peer_skimage(n):
    from skimage import measure
    vol, d = sphere(n)
    return timed(lambda: measure.marching_cubes(vol, 0.0, spacing=(d, d, d)))


def peer_flying_edges(n):
    import numpy as np
    import vtk
    from vtk.util import numpy_support
    if os.environ.get("OMP_NUM_THREADS") == "1":
        vtk.vtkSMPTools.SetBackend("Sequential")
    vol, d = sphere(n)
    img = vtk.vtkImageData()
    img.SetDimensions(n, n, n)
    img.SetOrigin(-1.0, -1.0, -1.0)
    img.SetSpacing(d, d, d)
    arr = numpy_support.numpy_to_vtk(np.ascontiguousarray(vol.transpose(2, 1, 0)).ravel(), deep=True)
    img.GetPointData().SetScalars(arr)

    def once():
        f = vtk.vtkFlyingEdges3D()
        f.SetInputData(img)
        f.SetValue(0, 0.0)
        f.ComputeNormalsOn()
        f.Update()
    return timed(once)


def peer_skfmm2d(n):
    import numpy as np
    import skfmm
    sys.path.insert(0, os.path.join(HERE, "levelset2d"))
    import compare_peers
    mask, h = compare_peers.seed_mask(compare_peers.point_set("rectangle"), n)
    phi = np.where(mask, -1.0, 1.0)
    return timed(lambda: skfmm.distance(phi, dx=h, order=1))


PEERS = {
    "numexpr": (peer_numexpr, "numexpr"),
    "numexpr1": (numexpr_of(MORE_FORMULAS[1]), "numexpr"),
    "numexpr2": (numexpr_of(MORE_FORMULAS[2]), "numexpr"),
    "np.save": (peer_np_save, "numpy"),
    "scipy.label": (peer_scipy_label, "scipy"),
    "skfmm3d": (peer_skfmm3d, "skfmm"),
    "skimage": (peer_skimage, "skimage"),
    "flyingedges": (peer_flying_edges, "vtk"),
    "skfmm2d": (peer_skfmm2d, "skfmm"),
}


# --- the runner --------------------------------------------------------------------------

class Missing(Exception):
    pass


class Env:
    def __init__(self, args):
        self.build = args.build
        self.cli = args.cli or os.path.join(args.build, "cli", "lumenfold-cli")
        self.cpu = args.cpu
        self.tmp = tempfile.mkdtemp(prefix="lumenfold_peers_")
        self.lists = {}
        self.data = {}

    def bench_path(self, rel):
        return os.path.join(self.build, "bench", rel)

    def names(self, rel):
        if rel not in self.lists:
            path = self.bench_path(rel)
            if not os.access(path, os.X_OK):
                raise Missing(f"{rel} not built")
            out = subprocess.run([path, "--benchmark_list_tests"], capture_output=True, text=True, check=True)
            self.lists[rel] = out.stdout.split()
        return self.lists[rel]

    def prefix(self, mode):
        return ["taskset", "-c", str(self.cpu)] if mode == "one" else []

    def environ(self, mode):
        e = dict(os.environ)
        if mode == "one":
            e["OMP_NUM_THREADS"] = "1"
        else:
            e.pop("OMP_NUM_THREADS", None)
        return e

    def clouds(self, which, n):
        """Distance, tags and signed function of our cloud from the CLI, made once."""
        key = (which, n)
        if key not in self.data:
            pts = os.path.join(self.tmp, which + ".pts")
            if not os.path.exists(pts):
                count = ["--count", "100000"] if which == "torus" else ["--count", "40000"]
                subprocess.run([self.cli, "make-points", which, *count, "--out", pts], check=True, capture_output=True)
            axis = f"-1:1:{n}"
            grid = ["--x", axis, "--y", axis, "--z", axis]
            d, t, s = (os.path.join(self.tmp, f"{which}{n}{x}.npy") for x in ("d", "t", "s"))
            subprocess.run([self.cli, "distance3d", "--points", pts, *grid, "--out", d, "--tags", t],
                           check=True, capture_output=True)
            subprocess.run([self.cli, "levelset3d", "--points", pts, *grid, "--out", s],
                           check=True, capture_output=True)
            self.data[key] = (d, t, s)
        return self.data[key]


def bench(rel, *patterns):
    """One of our (or a C++ peer's) benchmarks: the first pattern naming exactly one
    benchmark of the binary wins; {T} stands for 1 (one thread) or 0 (all threads)."""
    def run(env, mode):
        names = env.names(rel)
        t = "1" if mode == "one" else "0"
        for p in patterns:
            rx = re.compile("^" + p.replace("{T}", t) + "(/real_time)?$")
            hits = [nm for nm in names if rx.match(nm)]
            if len(hits) == 1:
                break
        else:
            raise Missing(f"{rel}: no benchmark {patterns[0]}")
        res = subprocess.run(env.prefix(mode) + [env.bench_path(rel), "--benchmark_filter=^" + re.escape(hits[0]) + "$",
                              "--benchmark_format=json", "--benchmark_min_time=0.3"],
                             capture_output=True, text=True, env=env.environ(mode))
        if res.returncode != 0:
            raise Missing(f"{hits[0]} failed: {res.stderr.strip()[-200:]}")
        b = json.loads(res.stdout)["benchmarks"][0]
        if b.get("error_occurred"):
            raise Missing(f"{hits[0]}: {b.get('error_message')}")
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        return b["real_time"] * scale
    return run


def py(name, n, data=None):
    """A Python peer in a child process; data(env) gives its input files."""
    def run(env, mode):
        files = data(env) if data else []
        res = subprocess.run(env.prefix(mode) + [PY, os.path.abspath(__file__), "--peer", name, str(n), *files],
                             capture_output=True, text=True, env=env.environ(mode))
        if res.returncode != 0:
            last = (res.stderr.strip().splitlines() or ["failed"])[-1]
            raise Missing(f"{name}: {last}")
        return float(res.stdout.split()[-1])
    return run


def jobs(n, modes):
    """(title, ours, [(peer name, runner)]) for one size."""
    one_only = modes == "one"
    sets = [("dinosaur", 0), ("torus", 1)]
    out = [
        (f"sample sin(x*y)*cos(z)+sqrt(x*x+y*y+z*z) {n}^3", bench("expr/bench_expr", f"BM_Sampler/{n}/{{T}}"),
         [("numexpr", py("numexpr", n)), ("muparser bulk", bench("expr/bench_expr", f"BM_MuparserBulk/{n}/{{T}}")),
          ("hand-written loop", bench("expr/bench_expr", f"BM_HandWritten/{n}(/{{T}})?(/real_time)?"))]),
    ]
    for f, text in MORE_FORMULAS.items():
        out.append((f"sample {text} {n}^3", bench("expr/bench_expr", f"BM_SamplerMore/{f}/{n}/{{T}}"),
                    [("numexpr", py(f"numexpr{f}", n)),
                     ("hand-written loop", bench("expr/bench_expr", f"BM_HandWrittenMore/{f}/{n}(/real_time)?"))]))
    out += [
        (f"Evolve one update pass {n}^3",
         bench("levelset3d/bench_levelset3d", f"BM_Evolve/{n}/{{T}}(/real_time)?", f"BM_Evolve/{n}(/real_time)?"),
         [("one streaming pass", bench("levelset3d/bench_levelset3d", f"BM_EvolveStreamingPass/{n}/{{T}}(/real_time)?",
                                       f"BM_EvolveStreamingPass/{n}(/real_time)?"))]),
    ]
    for name, w in sets:
        b3 = "levelset3d/bench_levelset3d"
        out.append((f"band distance + fast tagging, {name} {n}^3",
                    bench(b3, f"BM_DistanceAndTagging/{w}/{n}/{{T}}(/real_time)?", f"BM_DistanceAndTagging/{w}/{n}(/real_time)?"),
                    [("exact stamping (1 thread)", bench(b3, f"BM_StampingReference/{w}/{n}(/real_time)?")),
                     ("OpenVDB particlesToSdf", bench(b3, f"BM_OpenVdbParticlesToLevelSet/{w}/{n}/{{T}}/real_time"))]))
        out.append((f"fast tagging alone, {name} {n}^3",
                    bench(b3, f"BM_FastTagger3D/{w}/{n}/{{T}}(/real_time)?", f"BM_FastTagger3D/{w}/{n}(/real_time)?"),
                    [("scipy.ndimage.label signing", py("scipy.label", n, lambda env, nm=name: [str(x) for x in env.clouds(nm, n)[:2]]))]))
    out += [
        (f"reinitialisation torus {n}^3",
         bench("levelset3d/bench_levelset3d", f"BM_Reinitialize/{n}/{{T}}(/[a-z_:0-9]+)*", f"BM_Reinitialize/{n}(/[a-z_:0-9]+)*"),
         [("skfmm.distance", py("skfmm3d", n, lambda env: [env.clouds("torus", n)[2]]))]),
        (f"zero isosurface, sphere {n}^3",
         bench("scene/lumenfold_scene_bench", f"BM_BuildSceneSphere/{n}/{{T}}(/real_time)?", f"BM_BuildSceneSphere/{n}(/real_time)?"),
         [("skimage marching_cubes", py("skimage", n)), ("vtkFlyingEdges3D", py("flyingedges", n))]),
        (f"export .npy {n}^3", bench("io/bench_io", f"BM_ExportNpy/{n}/1(/real_time)?", f"BM_ExportNpy/{n}(/real_time)?"), [("np.save", py("np.save", n))]),
    ]
    return out


def jobs_2d(n):
    return [(f"2D march rectangle {n}^2",
             bench("levelset2d/bench_levelset2d", f"Distance/n:{n}/set:0(/threads:{{T}})?/real_time",
                   f"Distance/n:{n}/set:0/real_time"),
             [("skfmm.distance", py("skfmm2d", n))])]


def median_or_none(xs):
    return statistics.median(xs) if xs else None


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        fn, module = PEERS[sys.argv[2]]
        try:
            __import__(module)
        except ImportError:
            print(f"{module} not installed", file=sys.stderr)
            return 3
        print(f"{fn(int(sys.argv[3]), *sys.argv[4:]):.3f}")
        return 0
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--cli")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=2, help="the core of the one-thread runs")
    ap.add_argument("--threads", choices=["one", "all", "both"], default="both")
    ap.add_argument("--sizes", default="128,256")
    ap.add_argument("--size2d", type=int, default=2048)
    ap.add_argument("--only", help="run the jobs whose title matches this regular expression")
    args = ap.parse_args()
    if shutil.which("taskset") is None and args.threads != "all":
        print("taskset (util-linux) is needed for the one-thread runs", file=sys.stderr)
        return 2
    env = Env(args)
    modes = ["one", "all"] if args.threads == "both" else [args.threads]
    todo = []
    for n in [int(s) for s in args.sizes.split(",") if s]:
        todo += jobs(n, args.threads)
    todo += jobs_2d(args.size2d)
    # The export on shapes off every tile and line edge (the benchmark's two odd shapes).
    for w, shape in enumerate(["97x130x61", "301x250x199"]):
        todo.append((f"export .npy {shape}", bench("io/bench_io", f"BM_ExportNpyOdd/{w}/1"),
                     [("np.save", py("np.save", 0, lambda env, s=shape: [s]))]))
    if args.only:
        todo = [j for j in todo if re.search(args.only, j[0])]
    rows = []
    try:
        for mode in modes:
            for title, ours, peers in todo:
                runners = [("ours", ours)] + peers
                times = {name: [] for name, _ in runners}
                missing = {}
                for r in range(args.rounds):
                    order = runners[r % len(runners):] + runners[:r % len(runners)]
                    for name, run in order:
                        if name in missing:
                            continue
                        try:
                            times[name].append(run(env, mode))
                        except Missing as e:
                            missing[name] = str(e)
                        except subprocess.CalledProcessError as e:
                            missing[name] = f"{' '.join(e.cmd[:2])} failed"
                mine = median_or_none(times["ours"])
                for name, _ in peers:
                    theirs = median_or_none(times[name])
                    rows.append((mode, title, mine, name, theirs, missing.get(name) or missing.get("ours")))
                print(f"[{mode}] {title}: done", file=sys.stderr, flush=True)
    finally:
        shutil.rmtree(env.tmp, ignore_errors=True)

    print(f"{'threads':7}  {'job':52} {'ours ms':>9}  {'peer':30} {'peer ms':>9} {'peer/ours':>9}")
    for mode, title, mine, name, theirs, why in rows:
        if mine is None or theirs is None:
            print(f"{mode:7}  {title:52} {'-' if mine is None else f'{mine:9.1f}':>9}  {name:30} {'missing':>9}  {why or ''}")
        else:
            print(f"{mode:7}  {title:52} {mine:9.1f}  {name:30} {theirs:9.1f} {theirs / mine:9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
