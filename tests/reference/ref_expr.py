#!/usr/bin/env python3
"""Independent reference for the expression language, checked against lumenfold-cli.

A plain re-implementation of the delimiter tokenizer, the priority-reduction parser and
the evaluator. Number tokens are read with the C library's atof and rounded to float;
every operation takes float operands, computes in double (the C library's pow, exp,
sin, cos, log through ctypes, so the last bits are the same as the tool's) and rounds
the result to float. `parse`, `eval` and `sample` are compared: the printed tree as
text, values and sampled grids bit for bit (any NaN matches any NaN).

usage: ref_expr.py LUMENFOLD_CLI [CASE ...]      (no case names: run them all)
       ref_expr.py --list                        (the case names, one a line)
A case is "parse<k>" (the k-th group of texts), "sample_<name>" or "vti_<name>". Exit
status 0 when everything matches, 1 on a difference, 77 when the tool has no
parse/eval/sample command or every case asked for waits for a known fault.
"""

import ctypes
import ctypes.util
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

np.seterr(all="ignore")
F = np.float32

_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libc = ctypes.CDLL(ctypes.util.find_library("c"))
for _name in ("pow",):
    getattr(_libm, _name).restype = ctypes.c_double
    getattr(_libm, _name).argtypes = [ctypes.c_double, ctypes.c_double]
for _name in ("exp", "sin", "cos", "log", "sqrt"):
    getattr(_libm, _name).restype = ctypes.c_double
    getattr(_libm, _name).argtypes = [ctypes.c_double]
_libc.atof.restype = ctypes.c_double
_libc.atof.argtypes = [ctypes.c_char_p]


# --------------------------------------------------------------------------- tokenizer

DELIMITERS = [b"exp", b"sin", b"cos", b"log", b"abs", b"heavi", b"sqrt", b"max", b"min",
              b"+", b"-", b"*", b"/", b"^", b"(", b")", b","]
_SPACE = b" \t\n\v\f\r"


def _trim(t):
    i = 0
    while i < len(t) and t[i] in _SPACE:
        i += 1
    t = t[i:]
    k = len(t)
    while k > 0 and t[k - 1] in _SPACE:
        k -= 1
    return t[:k]


class Tokenizer:
    def __init__(self, source):
        # the length is the position of the first zero byte
        z = source.find(b"\0")
        self.src = source if z < 0 else source[:z]
        self.pos = 0

    def has_more(self):
        while self.pos < len(self.src) and self.src[self.pos] == 32:
            self.pos += 1
        return self.pos < len(self.src)

    def next_token(self):
        best_pos, best = -1, None
        for d in DELIMITERS:
            p = self.src.find(d, self.pos) if self.pos <= len(self.src) else -1
            if p >= 0 and (best_pos < 0 or p < best_pos):
                best_pos, best = p, d
        if best_pos == self.pos:
            tok = best
            self.pos += len(best)
        else:
            end = best_pos if best_pos >= 0 else len(self.src)
            tok = self.src[self.pos:end]
            self.pos = end
        tok = _trim(tok)
        if tok == b"" and self.has_more():
            return self.next_token()
        return tok


# --------------------------------------------------------------------------- tree

NUMBER, X, Y, Z, COMMA, CLOSE, ADD, MUL, FUNC2, FUNC1, OPEN = range(11)
_KINDS = {b"x": X, b"y": Y, b"z": Z, b",": COMMA, b")": CLOSE, b"+": ADD, b"-": ADD, b"^": ADD,
          b"*": MUL, b"/": MUL, b"max": FUNC2, b"min": FUNC2, b"exp": FUNC1, b"sin": FUNC1,
          b"cos": FUNC1, b"log": FUNC1, b"abs": FUNC1, b"heavi": FUNC1, b"sqrt": FUNC1, b"(": OPEN}


class Node:
    __slots__ = ("kind", "op", "value", "left", "right")

    def __init__(self, kind, op=None, value=F(0), left=None, right=None):
        self.kind, self.op, self.value, self.left, self.right = kind, op, value, left, right

    def reduced(self):
        return self.left is not None or self.right is not None

    def operand(self):
        return self.reduced() or self.kind in (NUMBER, X, Y, Z)


def _leaf(tok):
    k = _KINDS.get(tok)
    if k is None:
        return Node(NUMBER, value=F(_libc.atof(tok)))
    return Node(k, op=tok if k in (ADD, MUL, FUNC1, FUNC2) else None)


class Malformed(Exception):
    pass


def parse(text):
    """Returns the root Node, or None when the text is malformed (the tool then installs a
    number node 0 and reports the failure)."""
    if isinstance(text, str):
        text = text.encode()
    tz = Tokenizer(text)
    if all(c in _SPACE for c in tz.src):
        return None  # an empty or all-blank text is refused (a lone tab would read as the number 0)
    pending = []
    while tz.has_more():
        pending.append(_leaf(tz.next_token()))
    try:
        if not pending:
            raise Malformed("empty")
        while len(pending) > 1:
            D, B, P = 0, -1, 0
            for idx, e in enumerate(pending):
                if e.reduced():
                    continue
                if e.kind in (X, Y, Z, COMMA):
                    continue
                if e.kind == CLOSE:
                    D -= 10
                    continue
                if e.kind == OPEN:
                    pr = D + 10
                    D += 10
                else:
                    pr = D + e.kind
                if pr > B:
                    B, P = pr, idx
            if B < 0:
                raise Malformed("no candidate")
            pv = pending[P]

            def at(k):
                return pending[k] if 0 <= k < len(pending) else None

            if pv.kind in (ADD, MUL):
                a, b = at(P - 1), at(P + 1)
                if a is None or b is None or not a.operand() or not b.operand():
                    raise Malformed("operand")
                pending[P - 1:P + 2] = [Node(pv.kind, pv.op, left=a, right=b)]
            elif pv.kind == OPEN:
                f = at(P - 1)
                if f is not None and not f.reduced() and f.kind == FUNC2:
                    a, c, b, cl = at(P + 1), at(P + 2), at(P + 3), at(P + 4)
                    if (a is None or not a.operand() or c is None or c.reduced() or c.kind != COMMA
                            or b is None or not b.operand() or cl is None or cl.reduced() or cl.kind != CLOSE):
                        raise Malformed("func2 shape")
                    pending[P - 1:P + 5] = [Node(FUNC2, f.op, left=a, right=b)]
                else:
                    a, cl = at(P + 1), at(P + 2)
                    if a is None or not a.operand() or cl is None or cl.reduced() or cl.kind != CLOSE:
                        raise Malformed("group shape")
                    if f is not None and not f.reduced() and f.kind == FUNC1:
                        pending[P - 1:P + 3] = [Node(FUNC1, f.op, left=a)]
                    else:
                        pending[P:P + 3] = [a]
            else:
                raise Malformed("no reduction")
        if not pending[0].operand():
            raise Malformed("lone operator")
    except Malformed:
        return None
    return pending[0]


def fmt(n):
    if n.kind == NUMBER:
        return "%.9g" % float(n.value)
    if n.kind in (X, Y, Z):
        return "xyz"[n.kind - X]
    if n.kind in (ADD, MUL):
        return "(" + fmt(n.left) + n.op.decode() + fmt(n.right) + ")"
    if n.kind == FUNC1:
        return n.op.decode() + "(" + fmt(n.left) + ")"
    if n.kind == FUNC2:
        return n.op.decode() + "(" + fmt(n.left) + "," + fmt(n.right) + ")"
    raise AssertionError(n.kind)


# --------------------------------------------------------------------------- evaluation

def _r(v):
    """Round a double to float."""
    return F(v)


def _op(name, a, b):
    fa, fb = float(a), float(b)
    if name == b"+":
        return _r(fa + fb)
    if name == b"-":
        return _r(fa - fb)
    if name == b"*":
        return _r(fa * fb)
    if name == b"/":
        if fa == 0 or math.isnan(fa):
            return F(0)
        if fb == 0:
            return F(math.copysign(math.inf, fa) * math.copysign(1.0, fb))
        return _r(fa / fb)
    if name == b"^":
        return _r(_libm.pow(fa, fb))
    if name == b"max":
        return a if a > b else b
    if name == b"min":
        return b if a > b else a
    if name == b"exp":
        return _r(_libm.exp(fa))
    if name == b"sin":
        return _r(_libm.sin(fa))
    if name == b"cos":
        return _r(_libm.cos(fa))
    if name == b"log":
        return _r(_libm.log(fa))
    if name == b"abs":
        return a if a > 0 else -a
    if name == b"heavi":
        return F(1) if a > 0 else F(0)
    if name == b"sqrt":
        return _r(_libm.sqrt(fa))
    raise AssertionError(name)


def evaluate(root, x, y, z):
    x, y, z = F(x), F(y), F(z)

    def ev(n):
        k = n.kind
        if k == NUMBER:
            return n.value
        if k == X:
            return x
        if k == Y:
            return y
        if k == Z:
            return z
        if k == FUNC1:
            return _op(n.op, ev(n.left), F(0))
        a = ev(n.left)
        b = ev(n.right)
        return _op(n.op, a, b)

    if root is None:
        return F(0)
    return ev(root)


def node_coords(frm, to, n):
    frm, to = F(frm), F(to)
    d = F(to - frm) / F(n - 1)
    return [F(frm + d * F(i)) for i in range(n)]


def sample(text, xa, ya=None, za=None):
    """The kind follows the raw text: y or Y -> 2D, z or Z -> 3D."""
    root = parse(text)
    has_y = any(c in text for c in "yY")
    has_z = any(c in text for c in "zZ")
    xs = node_coords(*xa)
    if has_z:
        ys, zs = node_coords(*ya), node_coords(*za)
        out = np.zeros((len(xs), len(ys), len(zs)), dtype=np.float32)
        for i, xv in enumerate(xs):
            for j, yv in enumerate(ys):
                for k, zv in enumerate(zs):
                    out[i, j, k] = evaluate(root, xv, yv, zv)
    elif has_y:
        ys = node_coords(*ya)
        out = np.zeros((len(xs), len(ys)), dtype=np.float32)
        for i, xv in enumerate(xs):
            for j, yv in enumerate(ys):
                out[i, j] = evaluate(root, xv, yv, 0)
    else:
        out = np.zeros((len(xs),), dtype=np.float32)
        for i, xv in enumerate(xs):
            out[i] = evaluate(root, xv, 0, 0)
    return out


# --------------------------------------------------------------------------- cases

# Texts whose tree is compared with `parse` and whose value is compared with `eval` at a
# few points. None as the expected tree marks malformed text.
PARSE_CASES = [
    "x*x+y*y", "x-y-z", "x/y/2", "2*x^2", "x^2*2", "x+y^2", "sqrt(x*x+y*y)-1", "sin(z)", "(z)",
    "z*2", "max(x,y)", "min(sin(x),cos(y))", "max(x+1,y)*2", "((x))", "  x  +  y ", "\tx\t",
    "1e-3", "3x", "X", "Sin(x)", "expo", "1 2", "0.1", "1.5e3*x", "2.5e+2", "heavi(x-1)",
    "abs(x)*log(y)", "exp(x)/cos(y)", "x^0.5", "(0-8)^y", "max(min(x,y),z)", "sin(cos(exp(x)))",
    "(x+y)*(x-y)/(x*y)", "x*(y+(z*(x+1)))", "min(x*2,max(y,z/3))^2", "x+\t", "x^\t",
    "\t", "inf", "nan", "0x10+x", "infinity*x", "sqrt(abs(x-y)+heavi(z))",
    "exp(sin(x)*cos(y))-log(abs(z)+1)", "x - y * z + x / y ^ 2", "abs(x)", "abs(x-y)*1",
    "max(x,0-x)", "min(0-x,x)", "heavi(x)+heavi(0-x)", "x/y", "y/x", "(0-x)/y", "x/(y-y)",
    "log(x-x)", "sqrt(0-x)", "max(x,y)-min(x,y)", "sqrt(x)^2",
    # bytes and numbers the way the C library reads them
    "x+\xa0", "x\x0b+\x0c1", "x+\r", "x\n*\n2", "1e400", "1e-50*x", "0x1p-3*x", "1.5.5", ".5",
    "1e", "INF", "nan(123)", "sin(x)\n",
    # malformed
    "", "   ", "-x", "x+", "(x", "x)", "(x,y)", "x,y", "sin", "sin x", "max(x)", "max(x,y,z)",
    "sin(x,y)", "x y", " \t ", "\t\n", "(x)(y)", "+", "()", "(x)\t", "sin(x)(y)", "max(x,)", "((x)", ")(",
]

# Few points, since every eval is one process (about 30 ms under AddressSanitizer): an
# infinity from x/0, a negative base, non-dyadic rounding and negative zeros. The sampled
# grids below cover many more values.
EVAL_POINTS = [(1, 0, 0), (-2, 0.5, 1), (0.1, -0.3, 2.5), (-0.0, 0.0, -0.0)]

SAMPLE_CASES = {
    "sin_cos_2d": ("sin(x*y)+cos(x-y)", (-1.3, 2.1, 17), (-0.9, 1.6, 11), None),
    "pow_div_2d": ("x^y/(x-y)", (-2, 2, 9), (-1.5, 1.5, 13), None),
    "exp_log_1d": ("exp(x)*log(x)+sqrt(x)", (-0.5, 3.5, 23), None, None),
    "heavi_abs_3d": ("heavi(x*y-z)+abs(z-x)*min(x,max(y,z))", (-1, 1, 7), (-0.75, 1.25, 5),
                     (-2, 1, 6)),
    "z_only_3d": ("z*z-x", (-1, 1, 5), (0, 1, 3), (-1.5, 0.5, 4)),
    "upper_Y_counts_2d": ("x*Y+x", (-1, 1, 6), (0, 2, 4), None),
    # dense grids, so that a float-only library call (sinf, powf, ...) shows in the last bit
    "trig_dense_1d": ("sin(x)*1000+cos(x*3)", (-40, 40.5, 3001), None, None),
    "exp_log_dense_1d": ("exp(x)+log(x*x+1)-sqrt(abs(x))", (-20, 30, 2001), None, None),
    "pow_dense_2d": ("x^y", (0.1, 9.7, 41), (-3.3, 4.1, 37), None),
    "abs_zero_2d": ("abs(x)+abs(y)*0", (-1, 1, 5), (-1, 1, 3), None),
    # large enough for the tool's sampler to share the grid between threads
    "threaded_3d": ("sin(x*y)-z/(x+1)", (-0.9, 1.3, 41), (-1, 1, 30), (0.5, 2.25, 30)),
    # one node on an axis: the spacing divides by zero and the coordinate is not a number
    "one_node_1d": ("x*2+1", (0, 1, 1), None, None),
    "one_node_2d": ("x+y+heavi(x)", (-1, 1, 4), (0.5, 0.5, 1), None),
}


# Sampled grids also written as .vti: the header must be well-formed XML (the array name
# comes from the text) and the values, x varying fastest, must be the same bits.
VTI_CASES = {
    "vti_1d": (("exp(x)*log(x)+sqrt(x)", (-0.5, 3.5, 23), None, None), None),
    "vti_2d": (("sin(x*y)+cos(x-y)", (-1.3, 2.1, 17), (-0.9, 1.6, 11), None), None),
    "vti_3d": (("heavi(x*y-z)+abs(z-x)*min(x,max(y,z))", (-1, 1, 7), (-0.75, 1.25, 5), (-2, 1, 6)), None),
    "vti_1d_markup_in_text": (("x+\"<&", (0, 1, 4), None, None), None),
}


# --------------------------------------------------------------------------- comparison

def _same(a, b):
    a, b = F(a), F(b)
    if np.isnan(a) and np.isnan(b):
        return True
    return a.view(np.uint32) == b.view(np.uint32)


def _run(cli, *args):
    return subprocess.run([cli, *args], capture_output=True, text=True)


def check_parse(cli, text):
    root = parse(text)
    msgs = []
    r = _run(cli, "parse", text)
    if root is None:
        if r.returncode == 0:
            msgs.append(f"parse {text!r}: expected a failure, got '{r.stdout.strip()}'")
    else:
        want = fmt(root)
        if r.returncode != 0:
            msgs.append(f"parse {text!r}: failed ({r.returncode}: {r.stderr.strip()}), expected {want}")
        elif r.stdout.strip() != want:
            msgs.append(f"parse {text!r}: got {r.stdout.strip()}, expected {want}")
    # a refused text must evaluate to 0 (or be refused by eval too): one point is enough
    for (x, y, z) in (EVAL_POINTS if root is not None else EVAL_POINTS[:1]):
        want = evaluate(root, x, y, z)
        r = _run(cli, "eval", text, *(repr(float(F(v))) for v in (x, y, z)))
        if r.returncode != 0:
            if root is None:
                continue  # a refused text may be refused by eval too
            msgs.append(f"eval {text!r} at {(x, y, z)}: failed ({r.returncode}: {r.stderr.strip()})")
            continue
        try:
            got = F(float(r.stdout.strip()))
        except ValueError:
            msgs.append(f"eval {text!r} at {(x, y, z)}: unreadable output {r.stdout!r}")
            continue
        if not _same(got, want):
            msgs.append(f"eval {text!r} at {(x, y, z)}: got {got!r}, expected {want!r}")
    return msgs


def _axis(a):
    # float32 ends written as the shortest decimal of their exact value: strtof reads back
    # the very same float that node_coords starts from
    return f"{float(F(a[0]))!r}:{float(F(a[1]))!r}:{int(a[2])}"


def check_sample(cli, name, case, tmp):
    text, xa, ya, za = case
    want = sample(text, xa, ya, za)
    out = os.path.join(tmp, name + ".npy")
    args = ["sample", text, "--x", _axis(xa)]
    if ya is not None:
        args += ["--y", _axis(ya)]
    if za is not None:
        args += ["--z", _axis(za)]
    r = _run(cli, *args, "--out", out)
    if r.returncode != 0:
        return [f"sample {name}: failed ({r.returncode}): {r.stderr.strip()}"]
    got = np.load(out)
    if got.dtype != np.float32 or got.shape != want.shape:
        return [f"sample {name}: got {got.dtype} {got.shape}, expected float32 {want.shape}"]
    bad = (want.view(np.uint32) != got.view(np.uint32)) & ~(np.isnan(want) & np.isnan(got))
    if not bad.any():
        return []
    idx = np.argwhere(bad)
    msgs = [f"sample {name}: {len(idx)} of {want.size} values differ"]
    for k in idx[:6]:
        t = tuple(int(v) for v in k)
        msgs.append(f"   at {t}: expected {want[t]!r}, got {got[t]!r}")
    return msgs


PARSE_GROUP = 12


def cases():
    names = [f"parse{k}" for k in range((len(PARSE_CASES) + PARSE_GROUP - 1) // PARSE_GROUP)]
    return names + ["sample_" + n for n in SAMPLE_CASES] + list(VTI_CASES)


def run(cli, name, tmp):
    if name.startswith("parse"):
        k = int(name[len("parse"):])
        texts = PARSE_CASES[k * PARSE_GROUP:(k + 1) * PARSE_GROUP]
        return [(f"parse {t!r}", check_parse(cli, t)) for t in texts]
    if name in VTI_CASES:
        return [(f"sample {name}", check_vti(cli, name, VTI_CASES[name], tmp))]
    n = name[len("sample_"):]
    return [(f"sample {n}", check_sample(cli, n, SAMPLE_CASES[n], tmp))]


def check_vti(cli, name, case, tmp):
    import re
    import xml.dom.minidom
    (text, xa, ya, za), _ = case
    want = sample(text, xa, ya, za)
    out = os.path.join(tmp, name + ".vti")
    args = ["sample", text, "--x", _axis(xa)]
    if ya is not None:
        args += ["--y", _axis(ya)]
    if za is not None:
        args += ["--z", _axis(za)]
    r = _run(cli, *args, "--out", out, "--vti-raw")  # raw appended data, read as it is
    if r.returncode != 0:
        return [f"{name}: failed ({r.returncode}): {r.stderr.strip()}"]
    raw = open(out, "rb").read()
    head, sep, data = raw.partition(b"<AppendedData")
    try:
        xml.dom.minidom.parseString(head + b"</VTKFile>")
    except Exception as e:
        return [f"{name}: the .vti header is not well-formed XML ({e})"]
    extent = [int(v) for v in re.search(rb'WholeExtent="([^"]*)"', head).group(1).split()]
    shape = list(want.shape) + [1] * (3 - want.ndim)
    if extent != [0, shape[0] - 1, 0, shape[1] - 1, 0, shape[2] - 1]:
        return [f"{name}: extent {extent}, expected the grid {shape}"]
    start = data.index(b"_") + 1
    nbytes = int(np.frombuffer(data[start:start + 8], dtype="<u8")[0])
    got = np.frombuffer(data[start + 8:start + 8 + nbytes], dtype="<f4")
    ref = want.reshape(shape).transpose(2, 1, 0).reshape(-1)  # x fastest
    if got.size != ref.size:
        return [f"{name}: {got.size} values, expected {ref.size}"]
    bad = (ref.view(np.uint32) != got.view(np.uint32)) & ~(np.isnan(ref) & np.isnan(got))
    return [f"{name}: {int(bad.sum())} of {ref.size} values differ"] if bad.any() else []


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    if argv[1] == "--list":
        print("\n".join(cases()))
        return 0
    cli = argv[1]
    usage = _run(cli).stdout + _run(cli).stderr
    if not all(f"  {c} " in usage for c in ("parse", "eval", "sample")):
        print("skip: the tool has no parse, eval and sample commands yet")
        return 77
    names = argv[2:] or cases()
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name in names:
            if name in VTI_CASES and VTI_CASES[name][1]:
                skipped += 1
                print(f"skip {name}: known fault: {VTI_CASES[name][1]}")
                continue
            for label, msgs in run(cli, name, tmp):
                if msgs:
                    failed += 1
                    print(f"FAIL {label}")
                    for m in msgs:
                        print("  " + m)
                else:
                    passed += 1
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    return 77 if skipped and not passed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
