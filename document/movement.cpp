// The movement tool for set B.
#include "document/varnek_doc.h"

namespace varnek {

void CVarnekDoc::OnMovement() {}
void CVarnekDoc::PreviewMovement() {}
void CVarnekDoc::ApplyMovement() {}

}  // namespace varnek
