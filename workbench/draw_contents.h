#pragma once

namespace varnek {

class CVarnekDoc;
class CVarnekView;

// Emits the geometry of the document's display mode into `view`, inside its
// model-view transformation. Normal arrays the mode needs are computed here
// when the mesh has none, and stay in the mesh. `firstViewFieldOfView` is the
// field of view (degrees) of the document's first view, which sets how far the
// wireframe's surfaces sit behind its lines. `colourSetB` draws set B (or its
// movement preview) in a warm material colour of its own instead of set A's white.
void DrawContents(CVarnekDoc& doc, CVarnekView& view, float firstViewFieldOfView,
                  bool colourSetB = false);

}  // namespace varnek
