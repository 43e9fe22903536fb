"""Varnek's point and mesh files checked against Open3D, the program most of
our users bring their clouds from and take their meshes to."""
import os
import subprocess

import numpy as np
import open3d as o3d
import pytest

CLI = os.environ.get("VARNEK_CLI", "build/release/cli/varnek-cli")
SAMPLES = os.path.join(os.environ.get("VARNEK_SOURCE_DIR", "."), "samples")


def varnek(*arguments):
    proc = subprocess.run([CLI, *arguments, *(["--no-progress"] if arguments[0] == "polygonize" else [])],
                          capture_output=True, text=True)
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def sphere_cloud(n=2000):
    rng = np.random.default_rng(3)
    normals = rng.normal(size=(n, 3))
    normals /= np.linalg.norm(normals, axis=1, keepdims=True)
    points = 2.5 * normals + np.array([1.0, -2.0, 0.5])
    return points, normals


def read_xyzn(path):
    """Varnek's xyzn: the shortest text of each float, so every bit survives."""
    values = np.loadtxt(path, dtype=np.float64).reshape(-1, 6)
    return values[:, :3].astype(np.float32), values[:, 3:].astype(np.float32)


@pytest.mark.parametrize("name,ascii", [("cloud.ply", False), ("cloud_ascii.ply", True),
                                        ("cloud.xyzn", True)])
def test_clouds_open3d_writes_read_with_the_same_points_and_normals(tmp_path, name, ascii):
    points, normals = sphere_cloud()
    cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(points))
    cloud.normals = o3d.utility.Vector3dVector(normals)
    cloud.colors = o3d.utility.Vector3dVector(np.full_like(points, 0.5))
    path = str(tmp_path / name)
    assert o3d.io.write_point_cloud(path, cloud, write_ascii=ascii)
    # What Open3D itself reads back is the reference (its text keeps fewer digits).
    reference = o3d.io.read_point_cloud(path)
    varnek("convert", path, "-o", str(tmp_path / "back.xyzn"))
    got_points, got_normals = read_xyzn(tmp_path / "back.xyzn")
    np.testing.assert_array_equal(got_points, np.asarray(reference.points, dtype=np.float32))
    np.testing.assert_array_equal(got_normals, np.asarray(reference.normals, dtype=np.float32))


def test_a_big_endian_ply_with_doubles_colours_and_faces(tmp_path):
    """Another writer's conventions: big-endian, double coordinates, uchar
    colours between them, normals in another order and a face element first."""
    points, normals = sphere_cloud(500)
    normals[7] = 0  # a zero normal drops its point
    header = ("ply\nformat binary_big_endian 1.0\ncomment made by a test\n"
              "element face 1\nproperty list uchar int vertex_indices\n"
              "element vertex %d\nproperty double x\nproperty double y\nproperty double z\n"
              "property uchar red\nproperty uchar green\nproperty uchar blue\n"
              "property float nz\nproperty float ny\nproperty float nx\nend_header\n" % len(points))
    face = np.zeros(1, dtype=[("n", "u1"), ("i", ">i4", (3,))])
    face["n"], face["i"] = 3, [0, 1, 2]
    vertex = np.zeros(len(points), dtype=[("x", ">f8"), ("y", ">f8"), ("z", ">f8"), ("rgb", "u1", (3,)),
                                          ("nz", ">f4"), ("ny", ">f4"), ("nx", ">f4")])
    vertex["x"], vertex["y"], vertex["z"] = points.T
    vertex["rgb"] = 200
    vertex["nx"], vertex["ny"], vertex["nz"] = normals.T
    path = tmp_path / "other.ply"
    path.write_bytes(header.encode() + face.tobytes() + vertex.tobytes())
    varnek("convert", str(path), "-o", str(tmp_path / "back.xyzn"))
    got_points, got_normals = read_xyzn(tmp_path / "back.xyzn")
    keep = np.arange(len(points)) != 7
    np.testing.assert_array_equal(got_points, points[keep].astype(np.float32))
    np.testing.assert_array_equal(got_normals, normals[keep].astype(np.float32))


@pytest.fixture(scope="module")
def meshes(tmp_path_factory):
    work = tmp_path_factory.mktemp("meshes")
    common = [os.path.join(SAMPLES, "torus.pwn"), "--grid-size", "0.03"]
    files = {}
    for name, extra in [("mesh.ply", ["--normals"]), ("ascii.ply", ["--ascii"]), ("mesh.obj", ["--normals"]),
                        ("plain.obj", []), ("mesh.off", ["--normals"]), ("mesh.stl", [])]:
        files[name] = str(work / name)
        varnek("polygonize", *common, "-o", files[name], *extra)
    files["reference"] = str(work / "mesh.xyzn")
    # The mesh's vertices as Varnek wrote them: the PLY read back as a cloud.
    varnek("convert", files["mesh.ply"], "-o", files["reference"])
    return files


def test_every_mesh_format_reads_back_in_open3d_with_the_same_mesh(meshes):
    vertices, _ = read_xyzn(meshes["reference"])
    reference = o3d.io.read_triangle_mesh(meshes["mesh.ply"])
    triangles = np.asarray(reference.triangles)
    assert len(vertices) > 100 and len(triangles) > 100
    np.testing.assert_array_equal(np.asarray(reference.vertices, dtype=np.float32), vertices)
    for name in ["ascii.ply", "mesh.obj", "plain.obj", "mesh.off"]:
        mesh = o3d.io.read_triangle_mesh(meshes[name])
        assert len(mesh.vertices) == len(vertices), name
        assert len(mesh.triangles) == len(triangles), name
        # Open3D may renumber the vertices (OBJ with normals): compare the
        # corners of each triangle.
        corners = np.asarray(mesh.vertices, dtype=np.float32)[np.asarray(mesh.triangles)]
        if name.endswith(".obj"):
            # Open3D's OBJ reader rounds some numbers a unit in the last place off.
            np.testing.assert_allclose(corners, vertices[triangles], rtol=3e-7, atol=0, err_msg=name)
        else:
            np.testing.assert_array_equal(corners, vertices[triangles], err_msg=name)
    for name in ["mesh.ply", "mesh.obj", "mesh.off"]:
        mesh = o3d.io.read_triangle_mesh(meshes[name])
        assert mesh.has_vertex_normals(), name
        lengths = np.linalg.norm(np.asarray(mesh.vertex_normals), axis=1)
        np.testing.assert_allclose(lengths, 1, atol=1e-5, err_msg=name)
    # STL keeps no shared vertices: the same corners, triangle by triangle.
    stl = o3d.io.read_triangle_mesh(meshes["mesh.stl"])
    corners = np.asarray(stl.vertices, dtype=np.float32)[np.asarray(stl.triangles)]
    np.testing.assert_array_equal(corners, vertices[triangles])


def test_meshes_face_outwards(meshes):
    mesh = o3d.io.read_triangle_mesh(meshes["mesh.ply"])
    v, t = np.asarray(mesh.vertices), np.asarray(mesh.triangles)
    volume = np.einsum("ij,ij->", v[t[:, 0]], np.cross(v[t[:, 1]], v[t[:, 2]])) / 6
    assert volume > 0
    assert mesh.is_watertight()
