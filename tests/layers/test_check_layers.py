#!/usr/bin/env python3
"""The include check finds each kind of fault in a small tree made for it, and nothing else:
upward includes, a sibling layer, a relative path, a missing neighbour, Qt and GL where
they do not belong, the command line reaching the window's layers."""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_layers  # noqa: E402

EXPECTED = [
    'cli/cmd_x.cpp:3: "app/main_frame.h": cli may not include app',
    'cli/cmd_x.cpp:4: "view/glview.h": cli may not include view',
    'src/expr/expression.cpp:3: "../scene/scene.h": name headers as "layer/file.h"',
    'src/expr/expression.cpp:4: "missing.h": no such file beside it',
    "src/io/npy.cpp:1: <QString>: Qt only in",
    "src/io/npy.cpp:2: <GL/gl.h>: OpenGL only in",
    'src/levelset2d/point_sets.cpp:2: "scene/marching_cubes.h": levelset2d may not include scene',
    'src/levelset2d/point_sets.cpp:3: "levelset3d/fast_tagger3d.h": levelset2d may not include levelset3d',
    'src/model/signals.h:4: "expr/text.h": model may not include expr',
    "src/scene/scene.cpp:3: <QtCore/QString>: Qt only in",
]


class CheckLayers(unittest.TestCase):
    def test_each_fault_once_and_nothing_else(self):
        found = sorted(check_layers.faults(os.path.join(HERE, "bad_tree")))
        self.assertEqual(len(found), len(EXPECTED), "\n".join(found))
        for line, want in zip(found, EXPECTED):
            self.assertTrue(line.startswith(want), f"{line!r} does not start with {want!r}")


if __name__ == "__main__":
    unittest.main()
