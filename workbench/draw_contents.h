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

// Builds and sends to the driver everything DrawContents would draw now, and
// the coarse meshes for a movement under `budget`, drawing nothing; returns the
// display mode it was built for. DrawPreparedContents then draws that mode from
// the view's caches alone, without the document, which a command running on
// another thread may be changing meanwhile.
int PrepareContents(CVarnekDoc& doc, CVarnekView& view, float firstViewFieldOfView, int budget);
void DrawPreparedContents(CVarnekView& view, int mode, bool colourSetB = false);

}  // namespace varnek
