"""The Python module varnek: arrays in and out, errors, Ctrl+C, Open3D."""

import json
import os
import signal
import subprocess
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import varnek

SAMPLES = Path(os.environ["VARNEK_SOURCE_DIR"]) / "samples"
CLI = os.environ["VARNEK_CLI"]


def sphere(n=2000, radius=1.0):
    """A Fibonacci-sampled sphere with outward normals, float64."""
    i = np.arange(n) + 0.5
    z = 1.0 - 2.0 * i / n
    r = np.sqrt(1.0 - z * z)
    phi = np.pi * (3.0 - np.sqrt(5.0)) * np.arange(n)
    normals = np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1)
    return radius * normals, normals


def closed(faces):
    """Every directed edge once, and its reverse once."""
    edges = np.concatenate([faces[:, [0, 1]], faces[:, [1, 2]], faces[:, [2, 0]]])
    directed = set(map(tuple, edges))
    return len(directed) == len(edges) and all((b, a) in directed for a, b in directed)


COARSE = dict(grid_size=0.04, max_error=0.01)


def test_reconstruct_returns_float32_vertices_int32_faces_and_the_figures():
    points, normals = sphere()
    vertices, faces, stats = varnek.reconstruct(points, normals, **COARSE)
    assert vertices.dtype == np.float32 and vertices.shape[1] == 3
    assert faces.dtype == np.int32 and faces.shape[1] == 3
    assert faces.min() >= 0 and faces.max() < len(vertices)
    assert closed(faces)
    assert np.allclose(np.linalg.norm(vertices, axis=1), 1.0, atol=0.05)
    assert stats["points"] == 2000
    assert stats["vertices"] == len(vertices) and stats["triangles"] == len(faces)
    assert stats["function_calls"] > 0 and stats["cells"] >= 1 and stats["time_s"] >= 0


def test_the_mesh_file_is_the_command_lines_byte_for_byte(tmp_path):
    flags = ["--grid-size", "0.02", "--max-error", "0.002", "--no-sharp"]
    cli = subprocess.run([CLI, "polygonize", str(SAMPLES / "torus.pwn"), "-o",
                          str(tmp_path / "cli.polyWithN"), "--no-progress", *flags],
                         capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    points, normals = varnek.read_points(str(SAMPLES / "torus.pwn"))
    vertices, faces, _ = varnek.reconstruct(points, normals, grid_size=0.02, max_error=0.002,
                                            sharp=False)
    varnek.write_mesh(str(tmp_path / "library.polyWithN"), vertices, faces)
    assert (tmp_path / "library.polyWithN").read_bytes() == (tmp_path / "cli.polyWithN").read_bytes()


def test_the_dual_mesher_finds_both_of_two_spheres_the_untrimmed_continuation_one():
    a, na = sphere(1500, 0.5)
    points = np.concatenate([a - (1, 0, 0), a + (1, 0, 0)])
    normals = np.concatenate([na, na])
    counts = {}
    for mesher, trim in (("continuation", False), ("dual", False), ("dual", True)):
        vertices, faces, _ = varnek.reconstruct(points, normals, mesher=mesher, trim=trim,
                                                **COARSE)
        assert closed(faces)
        counts[mesher, trim] = int((vertices[:, 0] < 0).any()) + int((vertices[:, 0] > 0).any())
    assert counts == {("continuation", False): 1, ("dual", False): 2, ("dual", True): 2}
    surface = varnek.Surface(points, normals)
    _, faces, _ = surface.polygonize(mesher="dual", **COARSE)
    assert closed(faces)


def test_float64_fortran_and_strided_arrays_give_the_float32_mesh():
    points, normals = sphere(1000)
    reference = varnek.reconstruct(points.astype(np.float32), normals.astype(np.float32), **COARSE)
    records = np.zeros((1000, 8))
    records[:, 0:3], records[:, 4:7] = points, normals
    layouts = {
        "float64": (points, normals),
        "fortran": (np.asfortranarray(points), np.asfortranarray(normals.astype(np.float32))),
        "strided": (records[:, 0:3], records[:, 4:7]),
    }
    for name, (p, n) in layouts.items():
        vertices, faces, _ = varnek.reconstruct(p, n, **COARSE)
        assert np.array_equal(vertices, reference[0]), name
        assert np.array_equal(faces, reference[1]), name
    # Other numeric types are converted (a copy), to the same result.
    integers = np.round(normals * 1000).astype(np.int32)
    assert np.array_equal(varnek.reconstruct(points, integers, **COARSE)[1],
                          varnek.reconstruct(points, integers.astype(np.float64), **COARSE)[1])


@pytest.mark.parametrize("points_change, normals_change, kwargs, mentions", [
    (lambda p: p[:, :2], None, {}, "shape (N, 3)"),
    (lambda p: p.ravel(), None, {}, "shape (N, 3)"),
    (lambda p: p[None], None, {}, "shape (N, 3)"),
    (lambda p: p[:0], lambda n: n[:0], {}, "empty"),
    (lambda p: np.where(np.arange(len(p))[:, None] == 5, np.nan, p), None, {}, "row 5"),
    (None, lambda n: np.where(np.arange(len(n))[:, None] == 8, np.inf, n), {}, "row 8"),
    (None, lambda n: n[:-1], {}, "normals"),
    (lambda p: np.array([["a", "b", "c"]] * len(p)), None, {}, "numbers"),
    (None, None, {"grid_size": 0}, "gridSize"),
    (None, None, {"units": "inches"}, "units"),
    (None, None, {"mode": "spheres"}, "mode"),
    (None, None, {"mesher": "marching"}, "mesher"),
    (None, None, {"mesher": "dual", "mode": "tetrahedra"}, "cubes only"),
    (None, None, {"box": (0, 1, 0, 1, 0)}, "six numbers"),
    (None, None, {"box": (0, 1, 1, 0, 0, 1)}, "y min"),
    (None, None, {"threads": -1}, "threads"),
    (None, None, {"alpha": 0}, "alpha"),
])
def test_bad_input_raises_value_error_with_its_reason(points_change, normals_change, kwargs,
                                                      mentions):
    points, normals = sphere(500)
    if points_change:
        points = points_change(points)
    if normals_change:
        normals = normals_change(normals)
    with pytest.raises(ValueError, match=mentions.replace("(", r"\(").replace(")", r"\)")):
        varnek.reconstruct(points, normals, **{**COARSE, **kwargs})


def test_a_field_negative_everywhere_raises_no_surface():
    points, normals = sphere(500)
    with pytest.raises(varnek.NoSurfaceError, match="No surface"):
        varnek.reconstruct(points, normals, isovalue=-10, **COARSE)


def test_surface_values_gradients_and_signs():
    points, normals = sphere()
    surface = varnek.Surface(points, normals)
    assert surface.point_count == 2000
    assert surface.object_size == pytest.approx(2 * np.sqrt(3), rel=1e-3)
    probes = np.array([[0, 0, 0], [0.9, 0, 0], [1.1, 0, 0], [50, 0, 0]])
    values = surface.value(probes)
    assert values.dtype == np.float32 and values.shape == (4,)
    assert values[0] > 0 and values[1] > 0 and values[2] < 0 and values[3] == -100000
    assert np.array_equal(surface.value(probes, signed_distance=True), -values)
    gradients = surface.gradient(points[:50] * 0.98)
    assert gradients.shape == (50, 3) and gradients.dtype == np.float32
    # Positive inside: the gradient points inwards, along minus the normal.
    assert np.all(np.sum(gradients * normals[:50], axis=1) < 0)
    assert surface.value(np.zeros((0, 3))).shape == (0,)


@pytest.mark.parametrize("offset", [(1e5, 0, 0), (0, 1e6, 0), (0, 0, 5e6), (5e6, -5e6, 1e6)])
def test_a_far_cloud_in_float64_gives_the_unmoved_mesh_moved(offset, tmp_path):
    points, normals = sphere()
    near_vertices, near_faces, _ = varnek.reconstruct(points, normals, **COARSE)
    vertices, faces, _ = varnek.reconstruct(points + offset, normals, **COARSE)
    # World coordinates, which float32 could not hold.
    assert vertices.dtype == np.float64
    assert np.array_equal(faces, near_faces)
    diagonal = 2 * np.sqrt(3)
    assert np.allclose(vertices - offset, near_vertices, rtol=0, atol=1e-6 * diagonal)
    # A far file reads back in world coordinates, as float64.
    path = tmp_path / "far.xyzn"
    np.savetxt(path, np.hstack([points + offset, normals]), fmt="%.9f")
    read, _ = varnek.read_points(str(path))
    assert read.dtype == np.float64
    assert np.allclose(read, points + offset, rtol=0, atol=1e-6)
    # The far mesh is written in world coordinates without losing them to float32.
    varnek.write_mesh(str(tmp_path / "far.obj"), vertices, faces)
    lines = (tmp_path / "far.obj").read_text().splitlines()
    written = np.array([[float(x) for x in line.split()[1:]] for line in lines
                        if line.startswith("v ")])
    assert np.allclose(written, vertices, rtol=0, atol=1e-7 * diagonal)
    surface = varnek.Surface(points + offset, normals)
    probes = np.array([[0.9, 0.1, 0.2], [0, 0, 1.1], [-0.3, 0.5, -0.7]])
    # The moved probes carry the rounding of their double sums.
    assert np.allclose(surface.value(probes + offset),
                       varnek.Surface(points, normals).value(probes), rtol=0, atol=1e-6)


def test_surface_polygonizes_at_several_grid_sizes_reusing_its_fits():
    points, normals = sphere()
    surface = varnek.Surface(points, normals)
    fine = surface.polygonize(grid_size=0.01)
    cells = surface.cell_count
    coarse = surface.polygonize(grid_size=0.04)
    assert len(fine[1]) > 8 * len(coarse[1])
    assert closed(coarse[1])
    assert surface.cell_count == cells == coarse[2]["cells"]


def test_noise_floor_and_automatic_error_as_on_the_command_line(tmp_path):
    points, normals = sphere(8000)
    points = points + np.random.default_rng(5).normal(0, 0.01, points.shape)
    np.savetxt(tmp_path / "noisy.xyzn", np.hstack([points, normals]).astype(np.float32))
    points, normals = varnek.read_points(str(tmp_path / "noisy.xyzn"))
    for flags, kwargs in [([], {}), (["--no-noise-floor"], dict(noise_floor=False)),
                          (["--max-error", "auto"], dict(max_error="auto"))]:
        cli = subprocess.run([CLI, "polygonize", str(tmp_path / "noisy.xyzn"), "-o",
                              str(tmp_path / "cli.ply"), "--grid-size", "0.03", "--no-progress",
                              *flags], capture_output=True, text=True)
        assert cli.returncode == 0, cli.stderr
        vertices, faces, stats = varnek.reconstruct(points, normals, grid_size=0.03, **kwargs)
        varnek.write_mesh(str(tmp_path / "py.ply"), vertices, faces)
        assert (tmp_path / "py.ply").read_bytes() == (tmp_path / "cli.ply").read_bytes(), flags
        if kwargs.get("noise_floor", True):
            assert stats["noise"] == pytest.approx(0.01, rel=0.25)
            assert closed(faces)
        else:
            assert stats["noise"] is None
    surface = varnek.Surface(points, normals)
    noise, spacing = surface.noise
    assert noise == pytest.approx(stats["noise"]) and 0 < spacing < 0.1
    with pytest.raises(ValueError, match="auto"):
        varnek.reconstruct(points, normals, max_error="fast")


def test_automatic_grid_size_as_on_the_command_line(tmp_path):
    points, normals = sphere(8000)
    points = points + np.random.default_rng(5).normal(0, 0.01, points.shape)
    np.savetxt(tmp_path / "noisy.xyzn", np.hstack([points, normals]).astype(np.float32))
    points, normals = varnek.read_points(str(tmp_path / "noisy.xyzn"))
    for flags, kwargs in [([], {}), (["--max-error", "0.002"], dict(max_error=0.002))]:
        cli = subprocess.run([CLI, "polygonize", str(tmp_path / "noisy.xyzn"), "-o",
                              str(tmp_path / "cli.ply"), "--grid-size", "auto", "--no-progress",
                              *flags], capture_output=True, text=True)
        assert cli.returncode == 0, cli.stderr
        vertices, faces, stats = varnek.reconstruct(points, normals, grid_size="auto", **kwargs)
        varnek.write_mesh(str(tmp_path / "py.ply"), vertices, faces)
        assert (tmp_path / "py.ply").read_bytes() == (tmp_path / "cli.ply").read_bytes(), flags
        assert closed(faces)
        assert stats["grid_size"] >= stats["noise"] and stats["grid_size"] > stats["spacing"]
    surface = varnek.Surface(points, normals)
    again = surface.polygonize(grid_size="auto", max_error=0.002)
    assert np.array_equal(again[1], faces) and again[2]["grid_size"] == stats["grid_size"]
    assert varnek.reconstruct(points, normals, grid_size=0.03)[2]["spacing"] is not None
    with pytest.raises(ValueError, match="auto"):
        varnek.reconstruct(points, normals, grid_size="fine")


def test_progress_callable_sees_the_work_and_can_stop_it():
    points, normals = sphere()
    calls = []
    varnek.reconstruct(points, normals, grid_size=0.003,
                       progress=lambda done, total, unit: calls.append((done, total, unit)))
    assert calls and all(unit == "triangles" for _, _, unit in calls)
    with pytest.raises(varnek.StoppedError):
        varnek.reconstruct(points, normals, grid_size=0.003, progress=lambda *_: False)

    def fails(*_):
        raise ZeroDivisionError("from the callable")

    with pytest.raises(ZeroDivisionError, match="from the callable"):
        varnek.reconstruct(points, normals, grid_size=0.003, progress=fails)


def test_ctrl_c_stops_a_running_reconstruction_and_the_surface_survives():
    points, normals = sphere(4000)
    surface = varnek.Surface(points, normals)
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            surface.polygonize(grid_size=0.0005)  # minutes of work if never stopped
    finally:
        timer.cancel()
    _, faces, _ = surface.polygonize(**COARSE)
    assert closed(faces)


def test_the_gil_is_released_while_the_work_runs():
    points, normals = sphere()
    ticks = 0
    seen = []
    finished = threading.Event()

    def work():
        varnek.reconstruct(points, normals, grid_size=0.003,
                           progress=lambda *_: seen.append(ticks))
        finished.set()

    worker = threading.Thread(target=work)
    worker.start()
    while not finished.is_set():
        ticks += 1
        time.sleep(0.001)
    worker.join()
    # Between the first and the last poll the main thread kept running.
    assert len(seen) >= 2 and seen[-1] - seen[0] > 20


@pytest.mark.parametrize("flags, call", [
    (["boolean", "--op", "difference", "--blend", "0.1", "1", "2"],
     lambda a, b: varnek.boolean(*a, *b, operation="difference", blend=(0.1, 1, 2), grid_size=0.06,
                                 max_error=0.01)),
    (["morph", "--time", "0.7"],
     lambda a, b: varnek.morph(*a, *b, time=0.7, grid_size=0.06, max_error=0.01)),
])
def test_boolean_and_morph_write_the_command_lines_bytes(tmp_path, flags, call):
    cli = subprocess.run([CLI, flags[0], str(SAMPLES / "sphere.pwn"), str(SAMPLES / "torus.pwn"),
                          *flags[1:], "--grid-size", "0.06", "--max-error", "0.01", "--no-progress",
                          "-o", str(tmp_path / "cli.poly")], capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    a = varnek.read_points(str(SAMPLES / "sphere.pwn"))
    b = varnek.read_points(str(SAMPLES / "torus.pwn"))
    vertices, faces, stats = call(a, b)
    assert stats["points"] == 8000
    varnek.write_mesh(str(tmp_path / "library.poly"), vertices, faces)
    assert (tmp_path / "library.poly").read_bytes() == (tmp_path / "cli.poly").read_bytes()


def test_every_thread_count_gives_the_same_mesh():
    points, normals = sphere(3000)
    for mesher in ["continuation", "dual"]:
        one = varnek.reconstruct(points, normals, grid_size=0.02, mesher=mesher, threads=1)
        many = varnek.reconstruct(points, normals, grid_size=0.02, mesher=mesher, threads=3)
        assert np.array_equal(one[0], many[0]) and np.array_equal(one[1], many[1]), mesher
    a, b = sphere(400), sphere(300, 0.8)
    one = varnek.boolean(*a, *b, operation="difference", grid_size=0.06, threads=1)
    many = varnek.boolean(*a, *b, operation="difference", grid_size=0.06, threads=3)
    assert np.array_equal(one[0], many[0]) and np.array_equal(one[1], many[1])


def test_surface_values_are_the_same_for_every_thread_count():
    points, normals = sphere(3000)
    probes = np.random.default_rng(3).uniform(-1.3, 1.3, (9000, 3)).astype(np.float32)
    one = varnek.Surface(points, normals).value(probes, threads=1)
    many = varnek.Surface(points, normals).value(probes, threads=3)
    assert np.array_equal(one, many)
    with pytest.raises(ValueError, match="threads"):
        varnek.Surface(points, normals).value(probes, threads=-1)


def test_boolean_of_noisy_clouds_keeps_the_command_lines_noise_floor(tmp_path):
    points, normals = sphere(3000)
    points = points + np.random.default_rng(5).normal(0, 0.01, points.shape)
    np.savetxt(tmp_path / "a.xyzn", np.hstack([points, normals]).astype(np.float32))
    np.savetxt(tmp_path / "b.xyzn", np.hstack([points + [0.8, 0, 0], normals]).astype(np.float32))
    a = varnek.read_points(str(tmp_path / "a.xyzn"))
    b = varnek.read_points(str(tmp_path / "b.xyzn"))
    meshes = {}
    for floor in (True, False):
        cli = subprocess.run([CLI, "boolean", str(tmp_path / "a.xyzn"), str(tmp_path / "b.xyzn"),
                              "--op", "union", "--grid-size", "0.1", "--max-error", "0.002",
                              "--no-progress", "-o", str(tmp_path / "cli.poly"),
                              *([] if floor else ["--no-noise-floor"])],
                             capture_output=True, text=True)
        assert cli.returncode == 0, cli.stderr
        vertices, faces, stats = varnek.boolean(*a, *b, grid_size=0.1, max_error=0.002,
                                                noise_floor=floor)
        varnek.write_mesh(str(tmp_path / "library.poly"), vertices, faces)
        assert (tmp_path / "library.poly").read_bytes() == (tmp_path / "cli.poly").read_bytes()
        meshes[floor] = (len(faces), stats["cells"])
    # Below the noise the floor keeps the cells from multiplying.
    assert meshes[True][1] * 2 < meshes[False][1]


def test_boolean_refuses_an_unknown_operation_and_a_short_blend():
    a, b = sphere(500), sphere(500, radius=0.5)
    with pytest.raises(ValueError, match="operation"):
        varnek.boolean(*a, *b, operation="xor")
    with pytest.raises(ValueError, match="three numbers"):
        varnek.boolean(*a, *b, blend=(1, 2))
    with pytest.raises(ValueError, match="normals_b"):
        varnek.morph(*a, b[0], b[1][:, :2])


def test_a_surface_shared_by_threads_serves_one_call_at_a_time():
    points, normals = sphere()
    surface = varnek.Surface(points, normals)
    reference = varnek.Surface(points, normals).value(points * 0.5)
    results, counts = [], []
    threads = [threading.Thread(target=lambda: results.append(surface.value(points * 0.5)))
               for _ in range(3)]
    threads.append(threading.Thread(target=lambda: surface.polygonize(
        grid_size=0.01, progress=lambda *_: counts.append(surface.cell_count))))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # Equal up to rounding: the order of the lazy fits may change the sums' order.
    assert len(results) == 3 and all(np.allclose(r, reference, atol=1e-6) for r in results)
    assert counts and counts[-1] > 0  # readable from the running call's own callable
    with pytest.raises(varnek.Error, match="busy"):
        surface.polygonize(grid_size=0.005, progress=lambda *_: surface.value(points[:1]))


def test_read_points_and_write_mesh_report_file_errors(tmp_path):
    points, normals = varnek.read_points(str(SAMPLES / "sphere.pwn"))
    assert points.shape == normals.shape == (4000, 3)
    assert np.allclose(np.linalg.norm(normals, axis=1), 1, atol=1e-3)
    assert np.all(np.sum(points * normals, axis=1) > 0)  # pointing out, as in the file
    with pytest.raises(OSError, match="missing.pwn"):
        varnek.read_points(str(tmp_path / "missing.pwn"))
    with pytest.raises(ValueError, match="refers to vertex 7"):
        varnek.write_mesh(str(tmp_path / "bad.poly"), points[:3], np.array([[0, 1, 7]]))
    with pytest.raises(OSError):
        varnek.write_mesh(str(tmp_path / "no" / "such" / "dir.poly"), points[:3],
                          np.array([[0, 1, 2]]))


@pytest.mark.parametrize("extension", ["ply", "obj", "off", "stl"])
def test_mesh_formats_are_written_as_the_command_line_writes_them(tmp_path, extension):
    cli = subprocess.run([CLI, "polygonize", str(SAMPLES / "torus.pwn"), "-o",
                          str(tmp_path / f"cli.{extension}"), "--no-progress"],
                         capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    points, normals = varnek.read_points(str(SAMPLES / "torus.pwn"))
    vertices, faces, _ = varnek.reconstruct(points, normals)
    varnek.write_mesh(str(tmp_path / f"library.{extension.upper()}"), vertices, faces)
    assert (tmp_path / f"cli.{extension}").read_bytes() == \
        (tmp_path / f"library.{extension.upper()}").read_bytes()


def test_point_clouds_are_read_in_every_format(tmp_path):
    reference, normals = varnek.read_points(str(SAMPLES / "sphere.pwn"))
    for extension in ["ply", "xyzn"]:
        out = tmp_path / f"sphere.{extension}"
        done = subprocess.run([CLI, "convert", str(SAMPLES / "sphere.pwn"), "-o", str(out)],
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        points, read_normals = varnek.read_points(str(out))
        assert np.array_equal(points, reference) and np.array_equal(read_normals, normals)
    bare = tmp_path / "bare.data"
    bare.write_text("1 2 3\n4 5 6\n")
    points, read_normals = varnek.read_points(str(bare), format="xyz")
    assert points.tolist() == [[1, 2, 3], [4, 5, 6]] and not read_normals.any()
    with pytest.raises(ValueError, match="format"):
        varnek.read_points(str(bare), format="stl")


def test_a_las_scan_reads_in_survey_coordinates_without_normals(tmp_path):
    """LAS 1.4, point format 6 (30-byte records), millimetres about a UTM offset."""
    import struct
    grid = np.array([(i * 201, (i * 37) % 1000, i * 11) for i in range(20)], dtype="<i4")
    header = bytearray(375)
    header[0:4] = b"LASF"
    header[24:26] = bytes([1, 4])
    struct.pack_into("<HIIBHI", header, 94, 375, 375, 0, 6, 30, 0)
    struct.pack_into("<6d", header, 131, 0.001, 0.001, 0.001, 500000.0, 5000000.0, 100.0)
    struct.pack_into("<Q", header, 247, len(grid))
    records = b"".join(row.tobytes() + bytes(18) for row in grid)
    (tmp_path / "scan.las").write_bytes(bytes(header) + records)
    points, normals = varnek.read_points(str(tmp_path / "scan.las"))
    assert points.dtype == np.float64 and not normals.any()
    expected = grid * 0.001 + np.array([500000.0, 5000000.0, 100.0])
    assert np.abs(points - expected).max() < 1e-5


def test_untrimmed_is_the_command_lines_untrimmed_mesh(tmp_path):
    cli = subprocess.run([CLI, "polygonize", str(SAMPLES / "torus.pwn"), "-o",
                          str(tmp_path / "cli.poly"), "--no-progress", "--untrimmed"],
                         capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    points, normals = varnek.read_points(str(SAMPLES / "torus.pwn"))
    vertices, faces, _ = varnek.reconstruct(points, normals, trim=False)
    varnek.write_mesh(str(tmp_path / "library.poly"), vertices, faces)
    assert (tmp_path / "library.poly").read_bytes() == (tmp_path / "cli.poly").read_bytes()


@pytest.mark.parametrize("mesher", ["continuation", "dual"])
def test_watertight_is_the_command_lines_closed_mesh(tmp_path, mesher):
    cli = subprocess.run([CLI, "polygonize", str(SAMPLES / "bunny.pwn"), "-o",
                          str(tmp_path / "cli.poly"), "--no-progress", "--grid-size", "0.03",
                          "--watertight", "--mesher", mesher, "--json"],
                         capture_output=True, text=True)
    assert cli.returncode == 0, cli.stderr
    reported = json.loads(cli.stdout)
    points, normals = varnek.read_points(str(SAMPLES / "bunny.pwn"))
    vertices, faces, stats = varnek.reconstruct(points, normals, grid_size=0.03, watertight=True,
                                                mesher=mesher)
    varnek.write_mesh(str(tmp_path / "library.poly"), vertices, faces)
    assert (tmp_path / "library.poly").read_bytes() == (tmp_path / "cli.poly").read_bytes()
    assert stats["capped_area"] == reported["capped_area"] and stats["area"] == reported["area"]
    assert 0 <= stats["box_capped_area"] <= stats["capped_area"] < stats["area"]
    edges = np.sort(faces[:, [0, 1, 1, 2, 2, 0]].reshape(-1, 2), axis=1)
    _, counts = np.unique(edges, axis=0, return_counts=True)
    assert (counts == 2).all()
    assert "capped_area" not in varnek.reconstruct(points, normals, grid_size=0.03)[2]


def test_open3d_cloud_to_varnek_mesh_to_open3d_mesh():
    o3d = pytest.importorskip("open3d")
    o3d.utility.set_verbosity_level(o3d.utility.VerbosityLevel.Error)
    points, normals = sphere(3000)
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points))
    cloud.normals = o3d.utility.Vector3dVector(normals)

    vertices, faces, _ = varnek.reconstruct(np.asarray(cloud.points), np.asarray(cloud.normals),
                                            grid_size=0.02)
    mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(vertices),
                                     o3d.utility.Vector3iVector(faces))

    assert mesh.is_watertight() and mesh.is_orientable()
    assert len(mesh.triangles) == len(faces)
    assert mesh.get_volume() == pytest.approx(4 / 3 * np.pi, rel=0.02)
    mesh.compute_triangle_normals()
    centroids = np.asarray(vertices)[faces].mean(axis=1)
    assert np.all(np.sum(np.asarray(mesh.triangle_normals) * centroids, axis=1) > 0)


def test_estimated_normals_are_the_command_lines_and_make_a_closed_surface(tmp_path):
    points, truth = sphere(3000)
    bare = tmp_path / "bare.xyz"
    np.savetxt(bare, points.astype(np.float32), fmt="%.9g")
    done = subprocess.run([CLI, "normals", str(bare), "-o", str(tmp_path / "cli.xyzn"),
                           "--no-progress"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    cloud, cli_normals = varnek.read_points(str(tmp_path / "cli.xyzn"))
    normals = varnek.estimate_normals(cloud)
    assert normals.dtype == np.float32 and normals.shape == (3000, 3)
    assert np.allclose(normals, cli_normals, atol=1e-5)
    assert (np.sum(normals * truth, axis=1) > 0.9).all()
    _, faces, _ = varnek.reconstruct(cloud, normals, **COARSE)
    assert closed(faces)
    # A far cloud, given in float64, gets the same normals.
    far = varnek.estimate_normals(cloud.astype(np.float64) + (1e6, -5e6, 2e5))
    assert np.allclose(far, normals, atol=1e-4)
    # The earlier estimate, as the command line's --plane-fit gives it.
    done = subprocess.run([CLI, "normals", str(bare), "-o", str(tmp_path / "plane.xyzn"),
                           "--plane-fit", "--no-progress"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    _, cli_plane = varnek.read_points(str(tmp_path / "plane.xyzn"))
    plane = varnek.estimate_normals(cloud, plane_fit=True)
    assert np.allclose(plane, cli_plane, atol=1e-5)
    assert not np.allclose(plane, normals, atol=1e-5)


def test_orient_normals_keeps_directions_and_fixes_the_signs():
    points, truth = sphere(2000)
    flips = np.where(np.arange(2000) % 3 == 0, -1.0, 1.0)[:, None]
    for orient, towards, expected in (("mst", None, truth), ("outward", None, truth),
                                      ("towards", (0, 0, 10), truth * np.sign(10 * truth[:, 2:3] - 1))):
        oriented = varnek.orient_normals(points, truth * flips * 2.0, orient=orient,
                                         towards=towards)
        signs = np.sign(np.sum(oriented * expected, axis=1))
        assert np.allclose(np.abs(np.sum(oriented * truth, axis=1)), 1.0, atol=1e-5)
        if orient == "towards":
            # Facing the viewpoint: n . (v - p) = 10 z - 1 on the unit sphere; where
            # it is near 0 either sign faces it.
            signs = signs[np.abs(10 * truth[:, 2] - 1) > 1e-3]
        assert (signs > 0).all(), orient


@pytest.mark.parametrize("call, match", [
    (lambda p: varnek.estimate_normals(p[:2]), "points"),
    (lambda p: varnek.estimate_normals(p, orient="towards"), "towards"),
    (lambda p: varnek.estimate_normals(p, towards=(0, 0, 1)), "towards"),
    (lambda p: varnek.estimate_normals(p, orient="inward"), "orient"),
    (lambda p: varnek.estimate_normals(p, k=2), "k"),
    (lambda p: varnek.orient_normals(p, p[:10]), "one row per point"),
])
def test_bad_normal_settings_raise_value_error(call, match):
    points, _ = sphere(200)
    with pytest.raises(ValueError, match=match):
        call(points)
