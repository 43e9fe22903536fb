// Commands that combine the two point sets or their functions.
#include "document/varnek_doc.h"

namespace varnek {

void CVarnekDoc::OnBooleanOperation() {}
void CVarnekDoc::OnMorphing() {}
void CVarnekDoc::OnBooleanPointSets() {}

}  // namespace varnek
