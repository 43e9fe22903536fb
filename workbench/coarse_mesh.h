#pragma once

#include <vector>

#include "data/float3.h"

namespace varnek {

class PolygonMesh;

// The set polygons of `mesh` as a list of triangles (three unshared corners
// each) after merging its vertices on a grid whose cells are sized so that
// about `target` triangles remain: much the look of a mesh whose triangles
// are smaller than a pixel, for a fraction of the drawing. Positions are the
// means of the merged vertices; normals are the remaining triangles' own
// (flat), or the merged vertex normals (`smooth`, which needs vertexNormals).
// Appends nothing when the mesh has no area.
void appendCoarseTriangles(const PolygonMesh& mesh, int target, bool smooth,
                           std::vector<Float3>& positions, std::vector<Float3>& normals);

// The same coarser mesh as a wireframe, for DrawWireframe while the view
// moves: each of its edges once as a pair of `lines` entries, and its
// triangles (three unshared corners each, face normals) pushed back along the
// merged vertex normals by `pushBack` world units. Needs vertexNormals.
void appendCoarseWireframe(const PolygonMesh& mesh, int target, float pushBack,
                           std::vector<Float3>& lines, std::vector<Float3>& positions,
                           std::vector<Float3>& normals);

}  // namespace varnek
