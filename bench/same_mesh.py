#!/usr/bin/python3
"""Whether two meshes are the same, vertex for vertex and triangle for triangle,
after a canonical ordering: vertices by position, each triangle rotated to
start at its least vertex (its orientation kept), triangles sorted.

    bench/same_mesh.py a.ply b.ply     exit status 0 when they are
"""
import sys

import numpy as np
import open3d as o3d


def canonical(path):
    mesh = o3d.io.read_triangle_mesh(path)
    v = np.asarray(mesh.vertices, dtype=np.float32)
    t = np.asarray(mesh.triangles, dtype=np.int64)
    order = np.lexsort((v[:, 2], v[:, 1], v[:, 0]))
    rank = np.empty(len(order), dtype=np.int64)
    rank[order] = np.arange(len(order))
    t = rank[t]
    first = np.argmin(t, axis=1)
    rows = np.arange(len(t))[:, None]
    t = t[rows, (first[:, None] + np.arange(3)[None, :]) % 3]
    t = t[np.lexsort((t[:, 2], t[:, 1], t[:, 0]))]
    return v[order], t


def main():
    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    (va, ta), (vb, tb) = canonical(sys.argv[1]), canonical(sys.argv[2])
    same = va.shape == vb.shape and ta.shape == tb.shape and np.array_equal(va, vb) and \
        np.array_equal(ta, tb)
    print(f"{len(va)} / {len(vb)} vertices, {len(ta)} / {len(tb)} triangles: "
          f"{'the same' if same else 'different'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
