"""varnek.distributed: the tiles of varnek.reconstruct_tiled as tasks of a
dask.distributed cluster.

    from dask.distributed import Client
    import varnek

    client = Client("tcp://scheduler-host:8786")   # or Client(LocalCluster(...))
    vertices, faces, stats = varnek.distributed.reconstruct(
        "scan.ply", client, grid_size=0.002, tile_level=3)

The client reads the cloud (a path) or takes the arrays, makes the plan and
sorts the points to tiles; each tile is one task calling the library on its
points; the weld is the last task. The mesh is the one varnek.reconstruct_tiled
gives with the same settings, array for array. The tasks carry their points,
so a task lost with its worker is run again elsewhere (the scheduler holds
what it needs), and the result is the same.
"""

import os
import uuid
import warnings

import numpy as np

import varnek


def _run_tile(plan, tile, points, normals, read_order, margin, seeds):
    return varnek._run_tile(plan, tile, points, normals, read_order, margin, seeds)


def _summary(piece):
    # What the client needs of a piece; the piece itself stays on its worker.
    return piece["needed_margin"], piece["band"]


def _weld(plan, *pieces):
    return varnek._weld_tiles(plan, list(pieces))


def reconstruct(points, client, normals=None, *, tile_level=None, min_level=None, retries=2,
                _after_round=None, **options):
    """Reconstructs `points` (a point-cloud path, or an (N, 3) array with
    `normals`) in tiles on the dask.distributed `client`.

    tile_level, min_level  as for varnek.reconstruct_tiled (None: from the
                           count; tile_level + 3)
    retries                times a task that raised is tried again
    options                those of varnek.reconstruct_tiled (grid_size,
                           max_error, ...), but progress and jobs

    Returns (vertices, faces, stats) as varnek.reconstruct does; stats adds
    "tiles" (tiles with lattice cells) and "tile_runs" (tasks that made a
    piece, a tile run again counting again).
    """
    if isinstance(points, (str, os.PathLike)):
        if normals is not None:
            raise ValueError("normals come from the file when points is a path")
        points, normals = varnek.read_points(os.fspath(points))
    elif normals is None:
        raise ValueError("normals are needed with an array of points")
    plan, tile_points, tile_normals = varnek._tile_plan(
        points, normals, tile_level=tile_level, min_level=min_level, **options)
    count = varnek._tile_count(plan)
    tiles = [t for t in range(count) if varnek._tile_has_cells(plan, t)]
    margins = {t: varnek._tile_margin(plan) for t in tiles}
    seeds = {t: np.zeros(0, dtype=np.int64) for t in tiles}
    members = dict(zip(tiles, varnek._tile_members(plan, tile_points, tiles,
                                                   [margins[t] for t in tiles])))
    run = uuid.uuid4().hex
    pieces, bands = {}, {}
    runs = 0
    pending = [t for t in tiles if len(members[t]) > 0]
    round_ = 0
    while pending:
        futures = {}
        with warnings.catch_warnings():
            # The points go in the tasks on purpose: the scheduler keeps them, so
            # a task lost with its worker can run again elsewhere.
            warnings.filterwarnings("ignore", message="Large object")
            for t in pending:
                index = members[t]
                futures[t] = client.submit(
                    _run_tile, plan, t, tile_points[index], tile_normals[index], index,
                    margins[t], seeds[t], key=f"varnek-tile-{run}-{t}-{round_}",
                    retries=retries, pure=False)
        summaries = client.gather([client.submit(_summary, f, pure=False, retries=retries)
                                   for f in futures.values()])
        wider = []
        for (t, future), (needed, band) in zip(futures.items(), summaries):
            if needed > 0:
                margins[t] = needed
                wider.append(t)
            else:
                pieces[t] = future
                bands[t] = band
                runs += 1
        round_ += 1
        if _after_round is not None:
            _after_round(round_)
        if wider:
            members.update(zip(wider, varnek._tile_members(plan, tile_points, wider,
                                                            [margins[t] for t in wider])))
            pending = wider
            continue
        # The walks matched across the tiles' faces.
        changed, added = varnek._tile_incoming(plan, [bands.get(t) for t in range(count)],
                                               [seeds.get(t) for t in range(count)])
        pending = []
        if changed:
            for t in tiles:
                if len(added[t]) != len(seeds[t]):
                    seeds[t] = added[t]
                    pending.append(t)
    welded = client.submit(_weld, plan, *[pieces[t] for t in sorted(pieces)],
                           key=f"varnek-weld-{run}", retries=retries, pure=False)
    vertices, faces, stats = welded.result()
    stats["tiles"] = len(tiles)
    stats["tile_runs"] = runs
    return vertices, faces, stats
