"""varnek.reconstruct_tiled and varnek.distributed: the tiles give the
untiled dual mesh with the same minimum level, on one machine and on a
dask.distributed cluster, also when a worker dies during the run."""

import os
import signal

import numpy as np
import pytest

import varnek


def sphere(n=4000, radius=1.0):
    i = np.arange(n) + 0.5
    z = 1 - 2 * i / n
    r = np.sqrt(1 - z * z)
    phi = np.pi * (3 - np.sqrt(5)) * np.arange(n)
    normals = np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1).astype(np.float32)
    return (radius * normals).astype(np.float32), normals


def canonical(vertices, faces):
    order = np.lexsort((vertices[:, 2], vertices[:, 1], vertices[:, 0]))
    rank = np.empty(len(order), dtype=np.int64)
    rank[order] = np.arange(len(order))
    t = rank[faces]
    first = np.argmin(t, axis=1)
    t = t[np.arange(len(t))[:, None], (first[:, None] + np.arange(3)) % 3]
    return vertices[order], t[np.lexsort((t[:, 2], t[:, 1], t[:, 0]))]


OPTIONS = dict(grid_size=0.03, max_error=0.002, min_level=4)


def test_tiled_mesh_is_the_untiled_dual_mesh_with_the_same_minimum_level():
    points, normals = sphere()
    v, f, stats = varnek.reconstruct_tiled(points, normals, tile_level=1, **OPTIONS)
    assert stats["tiles"] == 8 and len(f) > 100
    w, g, _ = varnek.reconstruct(points, normals, mesher="dual", **OPTIONS)
    a, b = canonical(v, f), canonical(w, g)
    assert np.array_equal(a[0], b[0]) and np.array_equal(a[1], b[1])


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=None)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_distributed_tiles_give_the_mesh_of_the_tiles_on_one_machine(client):
    points, normals = sphere()
    v, f, _ = varnek.reconstruct_tiled(points, normals, tile_level=2, **OPTIONS)
    w, g, stats = varnek.distributed.reconstruct(points, client, normals, tile_level=2, **OPTIONS)
    assert np.array_equal(v, w) and np.array_equal(f, g)
    assert stats["tiles"] == 27 and stats["tile_runs"] >= 8


def test_a_worker_killed_during_the_run_loses_nothing(client):
    points, normals = sphere()
    v, f, _ = varnek.reconstruct_tiled(points, normals, tile_level=2, **OPTIONS)
    killed = []

    def kill_the_busiest_worker(round_):
        if killed:
            return
        held = client.has_what()
        pids = client.run(os.getpid)
        busiest = max(held, key=lambda address: len(held[address]))
        assert held[busiest], "the pieces should wait on the workers for the weld"
        os.kill(pids[busiest], signal.SIGKILL)
        killed.append(busiest)

    w, g, _ = varnek.distributed.reconstruct(points, client, normals, tile_level=2,
                                             _after_round=kill_the_busiest_worker, **OPTIONS)
    assert killed
    assert np.array_equal(v, w) and np.array_equal(f, g)


def write_ply(path, points, normals):
    header = ("ply\nformat binary_little_endian 1.0\nelement vertex %d\n"
              "property float x\nproperty float y\nproperty float z\n"
              "property float nx\nproperty float ny\nproperty float nz\nend_header\n"
              % len(points))
    with open(path, "wb") as out:
        out.write(header.encode("ascii"))
        out.write(np.hstack([points, normals]).astype("<f4").tobytes())


def test_distributed_reads_a_path_on_the_client(client, tmp_path):
    points, normals = sphere(3000)
    path = str(tmp_path / "sphere.ply")
    write_ply(path, points, normals)
    v, f, _ = varnek.reconstruct_tiled(points, normals, tile_level=1, **OPTIONS)
    w, g, _ = varnek.distributed.reconstruct(path, client, tile_level=1, **OPTIONS)
    assert np.array_equal(v, w) and np.array_equal(f, g)
