#pragma once

namespace varnek {

class CVarnekDoc;

// The extent of everything a document can show: set A, set B (or its movement
// preview) and the mesh. World units.
struct SceneBounds {
  bool empty = true;
  double min[3] = {0, 0, 0};
  double max[3] = {0, 0, 0};
  // Centre of the box, and the largest distance of a point or vertex from it:
  // the sphere that holds the objects whatever way they are turned.
  double centre[3] = {0, 0, 0};
  double radius = 0;
};

// Non-finite coordinates are left out.
SceneBounds documentBounds(const CVarnekDoc& doc);

}  // namespace varnek
