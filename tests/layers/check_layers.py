#!/usr/bin/env python3
"""Checks every #include of src/ and cli/ against the layers each part may see.

Usage: check_layers.py ROOT   (ROOT holds src/ and cli/; exit 1 and one line per fault)

A quoted include names a header as "layer/file.h" (or a file of the including file's own
folder); it may name only the layers below the includer's, as the table says. Qt headers
(<Q...>, <Qt.../...>) appear only in the window's layers, OpenGL and EGL only where GL is
drawn. The build enforces the same table by the include paths of the libraries; this
check also covers headers that no target compiles and states the rule in one place.
"""
import os
import re
import sys

# Each layer and the layers it may include besides itself (lowest first).
BELOW = {
    "model": [],
    "expr": ["model"],
    "io": ["model", "expr"],
    "levelset2d": ["model", "expr"],
    "levelset3d": ["model", "expr"],
    "scene": ["model", "expr", "io", "levelset2d", "levelset3d"],
    "view": ["model", "expr", "io", "levelset2d", "levelset3d", "scene"],
    "render": ["model", "expr", "io", "levelset2d", "levelset3d", "scene", "view"],
    # The panels use the shell's services (MainFrame, Profile, the dialog layout); the
    # shell reaches the panels only through create_processor_panel (app/control_panel.h).
    "processors": ["model", "expr", "io", "levelset2d", "levelset3d", "scene", "view", "app"],
    # The shell also saves pictures with the offscreen renderer, as the command line does.
    "app": ["model", "expr", "io", "levelset2d", "levelset3d", "scene", "view", "render"],
    # The command line: every layer without Qt, and the offscreen renderer.
    "cli": ["model", "expr", "io", "levelset2d", "levelset3d", "scene", "render"],
}
QT_LAYERS = {"view", "processors", "app"}
GL_LAYERS = {"view", "render", "app"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT = re.compile(r"^Q[A-Za-z]|^Qt[A-Za-z]*/")
GL = re.compile(r"^(GL|EGL|KHR)/")


def faults(root):
    out = []
    for top in ("src", "cli"):
        base = os.path.join(root, top)
        for folder, _, files in sorted(os.walk(base)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, root)
                layer = "cli" if top == "cli" else os.path.relpath(folder, base).split(os.sep)[0]
                if layer not in BELOW:
                    out.append(f"{rel}: folder '{layer}' is not a layer; add it to the table")
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, target = m.groups()
                        where = f"{rel}:{n}"
                        if kind == "<":
                            if QT.match(target) and layer not in QT_LAYERS:
                                out.append(f"{where}: <{target}>: Qt only in {', '.join(sorted(QT_LAYERS))}")
                            if GL.match(target) and layer not in GL_LAYERS:
                                out.append(f"{where}: <{target}>: OpenGL only in {', '.join(sorted(GL_LAYERS))}")
                            continue
                        parts = target.split("/")
                        if ".." in parts:
                            out.append(f'{where}: "{target}": name headers as "layer/file.h", not by a relative path')
                        elif len(parts) == 1:
                            if not os.path.exists(os.path.join(folder, target)):
                                out.append(f'{where}: "{target}": no such file beside it; name it as "layer/file.h"')
                        elif parts[0] != layer and parts[0] not in BELOW[layer]:
                            out.append(f'{where}: "{target}": {layer} may not include {parts[0]} '
                                       f"(it sees {', '.join(BELOW[layer]) or 'nothing below it'})")
    return out


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    found = faults(sys.argv[1])
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) across a layer boundary", file=sys.stderr)
        return 1
    print("every include stays within its layer's table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
