#pragma once

#include "data/point_set.h"
#include "document/parameter_dialogs.h"

namespace varnek {

// The movement tool's buttons, after the host has stored the entered values
// into `dialog`. APPLY marks the tool as applied (for the rest of the
// document's life) and previews set B moved; OK moves set B itself once APPLY
// has ever been used, and otherwise does nothing. The host hides the tool on OK.
void movementApply(CMovementDlg& dialog);
void movementOk(CMovementDlg& dialog);

// Rotates every point and normal by ax about x, then ay about y, then az about
// z (degrees, converted to single-precision radians; an angle that is then 0
// is skipped). A positive angle turns clockwise seen from the axis's positive
// end: about z, (1, 0, 0) goes to (0, -1, 0).
void rotate(PointSet& set, float ax, float ay, float az);

// The movement of `dialog` applied in place: scale the points by m_scale,
// rotate points and normals, shift the points. p' = R (s p) + t, n' = R n.
void transformPoints(PointSet& set, const CMovementDlg& dialog);

// A copy of the first `count` points and normals of `set`, all marks 0, no tree.
PointSet duplicate(const PointSet& set);

}  // namespace varnek
