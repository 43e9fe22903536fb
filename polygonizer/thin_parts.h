#pragma once

#include <array>
#include <vector>

namespace varnek {

class ImplicitFunction;
class PolygonMesh;
class TrustRegion;

// Pieces (triangles joined through shared vertices) and edges on one triangle
// of a triangle mesh.
struct MeshShape {
  int pieces = 0;
  long long openEdges = 0;
};
MeshShape meshShape(const PolygonMesh& mesh);

// Where a mesh traced on a lattice missed a part thinner than a cube: a slit
// the lattice closed (the opening of an ear's cup, which leaves the cup's
// inside a closed pocket of its own) or a neck it cut. A point of the region
// that lies on the zero set (the function within a quarter of a cube of zero)
// but more than half a cube from every triangle of `mesh`, in a cube whose
// eight corners are all of one sign, marks one. Returns the corners of those
// cubes (indices, sorted, each once): a trace that takes them of the other
// sign keeps the slit open or the neck whole. Empty unless one of them lies
// within a few cubes of a piece other than the largest, which it may join.
//   origin, size  lattice corner (i, j, k) lies at origin + (i, j, k) size;
//                 cube (i, j, k) has the corners i..i+1, j..j+1, k..k+1
//   threads       the points are asked on this many threads (0: one per
//                 core) where the function takes concurrent evaluations;
//                 the corners are the same for any count
std::vector<std::array<int, 3>> thinPartCorners(const PolygonMesh& mesh, const TrustRegion& region,
                                                ImplicitFunction& function, const double origin[3],
                                                double size, int threads = 1);

// The value a corner of thinPartCorners() takes, evaluated as `value`: the
// other sign, a twentieth of a cube (small, so that the surface hugs it).
inline double thinCornerValue(double value, double size) {
  return value > 0 ? -0.05 * size : 0.05 * size;
}

}  // namespace varnek
