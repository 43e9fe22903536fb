// Display-mode commands of the "Visualization" menu.
#include "document/varnek_doc.h"

namespace varnek {

void CVarnekDoc::OnPoint() {}
void CVarnekDoc::OnFlatShading() {}
void CVarnekDoc::OnWireframe() {}
void CVarnekDoc::OnSmoothShadingByGradient() {}
void CVarnekDoc::OnFlatShadingByGradient() {}

}  // namespace varnek
