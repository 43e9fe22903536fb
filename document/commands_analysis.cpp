// Commands that analyse or render set A's function.
#include "document/varnek_doc.h"

namespace varnek {

void CVarnekDoc::OnBoundaryDetection() {}
void CVarnekDoc::OnSmoothNormals() {}
void CVarnekDoc::OnRayTrace() {}
void CVarnekDoc::OnLevelReport() {}

}  // namespace varnek
