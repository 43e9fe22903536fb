#pragma once

// The document's parameter records. Each record is both the store of its values
// and what a host's dialog edits: commands read the fields directly, whether or
// not the dialog was ever shown, and a new document starts with the defaults
// below. The hosts build the real dialogs (kTemplate, kCaption and the label
// constants are there for them); a host edits a copy and writes it back only on
// OK, so Cancel leaves every field as it was.

namespace varnek {

class CVarnekDoc;

// Statistics of the last run, shown by "Time"; display only.
struct CTimeEvaluationDlg {
  static constexpr int kTemplate = 130;
  static constexpr const char* kCaption = "Time & Evaluation";
  static constexpr const char* kTimeLabel = "Time (sec.)";
  static constexpr const char* kFunctionCallsLabel = "# function calls";
  static constexpr const char* kCellsLabel = "# cells";

  float m_time = 0;               // whole seconds of the last run
  long long m_functionCalls = 0;  // evaluations of set A's function during that run
  int m_cells = 0;                // cells of set A's tree after it
};

// Evaluation and polygonization parameters. Grid size, maximum error and
// isovalue are fractions of the point set's bounding-box diagonal in Polygonize
// ("times Object Size"); the box is in world units.
struct CPolygonizationDlg {
  static constexpr int kTemplate = 131;
  static constexpr const char* kCaption = "Polygonization";
  static constexpr const char* kGridSizeLabel = "Grid_Size";
  static constexpr const char* kMaxErrorLabel = "Max_Error";
  static constexpr const char* kMaxLevelLabel = "Max_Level";
  static constexpr const char* kIsovalueLabel = "Isovalue";
  static constexpr const char* kObjectSizeSuffix = "times Object Size";
  static constexpr const char* kBoxGroupTitle = "Polygonization Bounding Box";

  float m_gridSize = 0.01f;
  float m_maxError = 0.005f;
  int m_maxLevel = 20;
  float m_isovalue = 0;
  float m_xMin = 0;
  float m_xMax = 0;
  float m_yMin = 0;
  float m_yMax = 0;
  float m_zMin = 0;
  float m_zMax = 0;
};

// Boolean combination of the two functions or point sets, with optional blending.
struct CBooleanOperationDlg {
  static constexpr int kTemplate = 132;
  static constexpr const char* kCaption = "Boolean Operation";
  static constexpr const char* kOperationGroupTitle = "Operation";
  static constexpr const char* kOperationLabels[3] = {"Union", "Intersection", "Difference"};
  static constexpr const char* kBlendingLabel = "Blending";
  static constexpr const char* kA0Label = "a0";
  static constexpr const char* kA1Label = "a1";
  static constexpr const char* kA2Label = "a2";
  static constexpr const char* kSupportLabel = "Support";

  int m_operation = 0;  // 0 union, 1 intersection, 2 difference
  int m_blending = 0;   // check box: 0 or 1
  float m_a0 = 0.25f;
  float m_a1 = 1;
  float m_a2 = 1;
  float m_support = 1;
};

// Morph parameter: 0 gives set A's surface, 1 set B's; other values extrapolate.
struct CMorphingDlg {
  static constexpr int kTemplate = 133;
  static constexpr const char* kCaption = "Morphing";
  static constexpr const char* kTimeLabel = "Time";

  float m_time = 0;
};

// Octree level and threshold of boundary detection and normal smoothing.
struct CBoundaryDetectionDlg {
  static constexpr int kTemplate = 134;
  static constexpr const char* kCaption = "Boundary Detection";
  static constexpr const char* kLevelLabel = "Level";
  static constexpr const char* kTLabel = "T";

  int m_level = 7;
  float m_t = 0.9f;
};

// The modeless movement tool for set B: scale, then rotations about x, y and z
// (degrees), then a shift.
struct CMovementDlg {
  static constexpr int kTemplate = 135;
  static constexpr const char* kCaption = "Movement";
  static constexpr const char* kRotateGroupTitle = "Rotate";
  static constexpr const char* kScaleGroupTitle = "Scale";
  static constexpr const char* kShiftGroupTitle = "Shift";
  static constexpr const char* kApplyLabel = "APPLY";
  static constexpr const char* kOkLabel = "OK";

  CVarnekDoc* m_doc = nullptr;  // the owning document, set by it at construction
  bool m_applied = false;       // true from the first APPLY for the document's life
  float m_rotateX = 0;
  float m_rotateY = 0;
  float m_rotateZ = 0;
  float m_scale = 1;
  float m_shiftX = 0;
  float m_shiftY = 0;
  float m_shiftZ = 0;
};

// Construction parameters of the MPU function ("MPU settings").
struct CFunctionPropertiesDlg {
  static constexpr int kTemplate = 136;
  static constexpr const char* kCaption = "Function Properties";
  static constexpr const char* kAlphaLabel = "Support Size \n (alpha)";
  static constexpr const char* kBoundingBoxSizeLabel = "Bounding \nBox Size";
  static constexpr const char* kObjectSizeSuffix = "times Object Size";
  static constexpr const char* kCornerLabel = "Corner";
  static constexpr const char* kEdgeLabel = "Edge";
  static constexpr const char* kLambdaLabel = "Lambda";
  static constexpr const char* kNminLabel = "Nmin";
  static constexpr const char* kUseSharpFeaturesLabel = "Use Sharp Feature Functions";
  static constexpr const char* kSharpGroupTitle = "Sharp Features";

  float m_alpha = 0.75f;
  float m_boundingBoxSize = 1.2f;  // root cube: largest extent x this
  float m_corner = 0.7f;
  float m_edge = 0.9f;
  float m_lambda = 0.1f;
  int m_nmin = 15;
  int m_useSharpFeatures = 1;  // check box: 0 or 1
};

// Normal estimation for set A ("Estimate normals"): the neighbourhood of each
// plane fit, how the signs are chosen, and whether the set's own normals keep
// their directions (only their signs change).
struct CNormalEstimationDlg {
  static constexpr int kTemplate = 137;
  static constexpr const char* kCaption = "Estimate Normals";
  static constexpr const char* kNeighbourhoodGroupTitle = "Neighbourhood";
  static constexpr const char* kNearestLabel = "Nearest points";
  static constexpr const char* kRadiusLabel = "Within radius";
  static constexpr const char* kObjectSizeSuffix = "times Object Size";
  static constexpr const char* kOrientationGroupTitle = "Orientation";
  static constexpr const char* kOrientationLabels[3] = {
      "Consistent (spanning tree)", "Towards the viewpoint", "Away from the centroid"};
  static constexpr const char* kViewpointLabel = "Viewpoint";
  static constexpr const char* kSharpEdgesLabel = "Keep sharp edges";
  static constexpr const char* kPlaneFitLabel = "Fit planes (the earlier estimate)";
  static constexpr const char* kKeepDirectionsLabel =
      "Keep the normals' directions, fix only their signs";

  int m_useRadius = 0;     // 0: the k nearest points, 1: the points within the radius
  int m_k = 20;            // neighbours per point, the point itself included
  float m_radius = 0.01f;  // a fraction of the points' bounding-box diagonal
  int m_orientation = 0;   // 0 spanning tree, 1 towards the viewpoint, 2 away from the centroid
  float m_viewX = 0;       // viewpoint, world units
  float m_viewY = 0;
  float m_viewZ = 0;
  int m_keepDirections = 0;  // check box: 0 or 1
  int m_sharpEdges = 0;      // check box: 0 or 1; estimation only
  int m_planeFit = 0;        // check box: 0 or 1; estimation only
  int m_threads = 0;         // not in the dialog: threads to use, 0 for one per core
};

}  // namespace varnek
