#include "reconstruction/reconstruct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "data/point_set.h"
#include "reconstruction/surface.h"
#include "tests/fixtures/mesh_checks.h"
#include "tests/fixtures/progress.h"
#include "tests/fixtures/sampled_shapes.h"

namespace varnek {
namespace {

// A sampled unit sphere as a library user has it: normals pointing out.
struct Cloud {
  // Parallel arrays: normals[i] belongs to points[i], so an entry added to or removed from one
  // needs the same change in the other.
  std::vector<Float3> points, normals;
};

Cloud sphereCloud(int n = 2000) {
  const PointSet set = fixtures::sampleSphere(n, 1.0f);
  Cloud cloud;
  cloud.points = set.points;
  // The sampler's normals point inward while reconstruct() is given outward ones here; without the
  // sign change the winding number test below would not see +1.
  for (const Float3& inward : set.normals)
    cloud.normals.push_back({-inward.x, -inward.y, -inward.z});
  return cloud;
}

// Both lengths are fractions of the object size, the diagonal of the cloud's box. For the unit
// sphere that is about 3.46, so the grid is about 0.14 wide and the error bound about 0.035.
ReconstructOptions coarse() {
  ReconstructOptions options;
  options.polygonization.gridSize = 0.04f;
  options.polygonization.maxError = 0.01f;
  return options;
}

TEST(Reconstruct, SphereGivesAClosedOutwardMeshNearTheRadius) {
  const Cloud cloud = sphereCloud();
  const ReconstructResult result = reconstruct(cloud.points, cloud.normals, coarse());
  ASSERT_TRUE(result.ok()) << result.message;
  ASSERT_TRUE(result.mesh);
  EXPECT_TRUE(fixtures::isClosed(*result.mesh));
  for (const Float3& v : result.mesh->vertices)
    EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0, 0.05);  // max error 0.035
  // Outward triangles: the centre is inside, winding number +1.
  EXPECT_NEAR(fixtures::windingNumber(*result.mesh, {0, 0, 0}), 1.0, 1e-6);
  // Every sample has a nonzero normal, so none is dropped and the count equals the number sampled.
  EXPECT_EQ(result.statistics.points, 2000);
  EXPECT_GT(result.statistics.evaluations, 0);
  EXPECT_GE(result.statistics.cells, 1);  // a sphere is one quadric: the root may do
  EXPECT_GE(result.statistics.seconds, 0);
}

// A closed cloud sampled unevenly: a band where three points in four are
// missing, and a gap of four spacings at a pole. Trimmed, either mesher
// keeps it closed, every vertex near the sphere.
TEST(Reconstruct, UnevenlySampledSphereStaysClosed) {
  const Cloud even = sphereCloud(12000);
  Cloud cloud;
  const double spacing = std::sqrt(4 * 3.14159265 / 12000);
  for (std::size_t i = 0; i < even.points.size(); ++i) {
    const Float3& p = even.points[i];
    if (p.z > 0.3f && p.z < 0.7f && i % 4 != 0) continue;
    if (p.x * p.x + p.y * p.y < 4 * spacing * spacing && p.z < 0) continue;
    cloud.points.push_back(p);
    cloud.normals.push_back(even.normals[i]);
  }
  ReconstructOptions options;
  options.polygonization.gridSize = 0.01f;
  options.polygonization.maxError = 0.0025f;
  for (Mesher mesher : {Mesher::continuation, Mesher::dual}) {
    SCOPED_TRACE(mesher == Mesher::dual ? "dual" : "continuation");
    options.polygonization.mesher = mesher;
    const ReconstructResult result = reconstruct(cloud.points, cloud.normals, options);
    ASSERT_TRUE(result.ok()) << result.message;
    const fixtures::MeshDefects d = fixtures::meshDefects(*result.mesh);
    EXPECT_EQ(d.openEdges, 0);
    EXPECT_EQ(d.nonManifoldEdges, 0);
    EXPECT_EQ(d.misorientedEdges, 0);
    for (const Float3& v : result.mesh->vertices)
      EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1.0, 0.05);
  }
}

// An open patch, trimmed to the cells the points back or not: the dual
// mesher's mesh ends in an open rim near z = 0 and stays manifold there.
TEST(Reconstruct, DualMesherOnAnOpenPatchHasARimAndStaysManifold) {
  const PointSet set = fixtures::sampleHemisphere(3000, 1.0f);
  Cloud cloud;
  cloud.points = set.points;
  for (const Float3& inward : set.normals)
    cloud.normals.push_back({-inward.x, -inward.y, -inward.z});
  ReconstructOptions options = coarse();
  options.polygonization.mesher = Mesher::dual;
  for (bool trim : {true, false}) {
    SCOPED_TRACE(trim ? "trimmed" : "untrimmed");
    options.polygonization.trim = trim;
    const ReconstructResult result = reconstruct(cloud.points, cloud.normals, options);
    ASSERT_TRUE(result.ok()) << result.message;
    const fixtures::MeshDefects d = fixtures::meshDefects(*result.mesh);
    EXPECT_EQ(d.nonManifoldEdges, 0);
    EXPECT_EQ(d.nonManifoldVertices, 0);
    EXPECT_EQ(d.misorientedEdges, 0);
    EXPECT_EQ(d.zeroAreaTriangles, 0);
    EXPECT_EQ(d.duplicateVertices, 0);
    // The defect counts above would also be zero for a closed mesh; this check shows that the
    // patch was left open.
    EXPECT_GT(d.openEdges, 0);
    // The hemisphere's box is about 2 x 2 x 1 with diagonal 3, so a grid step is about 0.12. The
    // bound lets the rim overshoot z = 0 by a little more than one step, but not continue into the
    // missing half.
    for (const Float3& v : result.mesh->vertices) EXPECT_GT(v.z, -0.15f);
  }
}

TEST(Reconstruct, DoubleFortranAndInterleavedInputsGiveTheFloatMesh) {
  const Cloud cloud = sphereCloud(1000);
  const std::size_t n = cloud.points.size();
  // Column-major doubles, and records of seven floats (x y z nx ny nz w).
  std::vector<double> columns(3 * n), normalColumns(3 * n);
  // The seventh float of each record stays 0 and belongs to no view; it is there so that the row
  // stride differs from the six floats in use.
  std::vector<float> records(7 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const float p[3] = {cloud.points[i].x, cloud.points[i].y, cloud.points[i].z};
    const float q[3] = {cloud.normals[i].x, cloud.normals[i].y, cloud.normals[i].z};
    for (int k = 0; k < 3; ++k) {
      // Column-major: all x, then all y, then all z. With n = 1000, the y of point 2 is at 1 *
      // 1000 + 2 = 1002.
      columns[k * n + i] = p[k];
      normalColumns[k * n + i] = q[k];
      records[7 * i + k] = p[k];
      // The normal follows the position within the record: ny of point 2 is at 7 * 2 + 3 + 1 = 18.
      records[7 * i + 3 + k] = q[k];
    }
  }
  // Strides are in bytes. The next point is one double on (8 bytes) and the next coordinate of the
  // same point a whole column on (8000 bytes for n = 1000). The view only points into the vector,
  // which must outlive the call.
  auto columnView = [n](const std::vector<double>& c) {
    PointArray a;
    a.data = c.data(), a.count = n, a.isDouble = true;
    a.rowStride = sizeof(double), a.columnStride = std::ptrdiff_t(n * sizeof(double));
    return a;
  };
  // The offset counts floats from the start of a record: 0 selects the positions, 3 the normals.
  // Both views step 28 bytes from point to point.
  auto recordView = [n, &records](int offset) {
    PointArray a;
    a.data = records.data() + offset, a.count = n;
    a.rowStride = 7 * sizeof(float), a.columnStride = sizeof(float);
    return a;
  };
  const ReconstructResult plain = reconstruct(cloud.points, cloud.normals, coarse());
  const ReconstructResult fromColumns =
      reconstruct(columnView(columns), columnView(normalColumns), coarse());
  const ReconstructResult fromRecords = reconstruct(recordView(0), recordView(3), coarse());
  ASSERT_TRUE(plain.ok() && fromColumns.ok() && fromRecords.ok());
  // Exact agreement is possible because every float converts to double and back without loss.
  EXPECT_TRUE(fixtures::sameMesh(*plain.mesh, *fromColumns.mesh));
  EXPECT_TRUE(fixtures::sameMesh(*plain.mesh, *fromRecords.mesh));
}

// Survey coordinates given in double: the cloud is fitted about an origin of
// its own, so the moved sphere gives the unmoved one's mesh with that origin;
// a box given in world units is taken in them.
TEST(Reconstruct, FarCloudInDoubleGivesTheMeshOfTheUnmovedOne) {
  const Cloud cloud = sphereCloud(1000);
  const std::size_t n = cloud.points.size();
  // The box is fixed explicitly so that the near and far runs trace the same region, each in its
  // own world coordinates.
  ReconstructOptions boxed = coarse();
  boxed.polygonization.box = Box{{-1.5f, -1.5f, -1.5f}, {1.5f, 1.5f, 1.5f}};
  const ReconstructResult near = reconstruct(cloud.points, cloud.normals, boxed);
  ASSERT_TRUE(near.ok()) << near.message;
  EXPECT_TRUE(isZero(near.mesh->origin));
  // At 5e6 neighbouring floats are 0.5 apart, so a unit sphere stored there in float would
  // collapse to a few steps. The offsets cover each axis alone, then all three together with a
  // negative one.
  const Double3 offsets[] = {{1e5, 0, 0}, {0, 1e6, 0}, {0, 0, 5e6}, {5e6, -5e6, 1e6}};
  for (const Double3& offset : offsets) {
    SCOPED_TRACE(std::to_string(offset.x) + " " + std::to_string(offset.y) + " " +
                 std::to_string(offset.z));
    std::vector<double> moved(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
      moved[3 * i] = cloud.points[i].x + offset.x;
      moved[3 * i + 1] = cloud.points[i].y + offset.y;
      moved[3 * i + 2] = cloud.points[i].z + offset.z;
    }
    ReconstructOptions options = coarse();
    // The box is stored in float, yet nothing is lost here: 5e6 + 1.5 is a multiple of the float
    // step of 0.5, and the smaller offsets have finer steps.
    options.polygonization.box =
        Box{{float(offset.x - 1.5), float(offset.y - 1.5), float(offset.z - 1.5)},
            {float(offset.x + 1.5), float(offset.y + 1.5), float(offset.z + 1.5)}};
    // Double positions go together with the unmoved float normals, since a shift leaves directions
    // as they are.
    const ReconstructResult far = reconstruct(PointArray(moved.data(), n), cloud.normals, options);
    ASSERT_TRUE(far.ok()) << far.message;
    // The origin has to equal the offset exactly: any remainder would shift the local coordinates,
    // and with them the cells and vertices compared below.
    EXPECT_EQ(far.mesh->origin.x, offset.x);
    EXPECT_EQ(far.mesh->origin.y, offset.y);
    EXPECT_EQ(far.mesh->origin.z, offset.z);
    EXPECT_TRUE(fixtures::sameMesh(*near.mesh, *far.mesh));

    // A Surface takes world positions and gives the unmoved values there.
    SurfaceBuild nearSurface = Surface::create(cloud.points, cloud.normals);
    SurfaceBuild farSurface = Surface::create(PointArray(moved.data(), n), cloud.normals);
    ASSERT_TRUE(nearSurface.ok() && farSurface.ok());
    // Each nonzero coordinate is at least 0.1, where floats step by 2^-27. Doubles near 5e6 step
    // by 2^-30, so adding the offset and taking it off again gives back the same float, and the
    // values can be compared exactly.
    const std::vector<Float3> at = {{0.9f, 0.1f, 0.2f}, {0, 0, 1.1f}, {-0.3f, 0.5f, -0.7f}};
    std::vector<double> movedAt;
    for (const Float3& p : at)
      movedAt.insert(movedAt.end(), {p.x + offset.x, p.y + offset.y, p.z + offset.z});
    std::vector<float> nearValues(at.size()), farValues(at.size());
    ASSERT_EQ(nearSurface.surface->values(at, nearValues), RunStatus::ok);
    ASSERT_EQ(farSurface.surface->values(PointArray(movedAt.data(), at.size()), farValues),
              RunStatus::ok);
    EXPECT_TRUE(nearValues == farValues);
    // The far box is reported in world units as floats, so the expected value is summed in double
    // and rounded once at the end.
    EXPECT_EQ(farSurface.surface->boundingBox().min.x,
              float(offset.x + nearSurface.surface->boundingBox().min.x));
  }
}

TEST(Reconstruct, WorldUnitsAreObjectSizeFractionsTimesTheDiagonal) {
  const Cloud cloud = sphereCloud(1000);
  // This set exists only to ask objectSize() for the diagonal, which gives the factor between the
  // two units.
  PointSet set;
  set.allocate(int(cloud.points.size()));
  set.points = cloud.points;
  const float diagonal = objectSize(set);
  ReconstructOptions world = coarse();
  world.polygonization.unit = LengthUnit::world;
  // Both lengths must be scaled, as the unit applies to both: a grid of 0.04 becomes about 0.14
  // and an error of 0.01 about 0.035.
  world.polygonization.gridSize = diagonal * coarse().polygonization.gridSize;
  world.polygonization.maxError = diagonal * coarse().polygonization.maxError;
  const ReconstructResult a = reconstruct(cloud.points, cloud.normals, coarse());
  const ReconstructResult b = reconstruct(cloud.points, cloud.normals, world);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(fixtures::sameMesh(*a.mesh, *b.mesh));
}

TEST(Reconstruct, ZeroNormalsAreDroppedAsTheReaderDropsThem) {
  Cloud cloud = sphereCloud(1000);
  Cloud padded = cloud;
  // The extra point goes in front, so every later index moves by one and a point dropped without
  // its normal would mismatch all pairs. It also lies far outside the sphere: if it counted
  // towards the box, the diagonal would grow and the grid with it.
  padded.points.insert(padded.points.begin(), Float3{5, 5, 5});
  padded.normals.insert(padded.normals.begin(), Float3{0, 0, 0});
  const ReconstructResult a = reconstruct(cloud.points, cloud.normals, coarse());
  const ReconstructResult b = reconstruct(padded.points, padded.normals, coarse());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(b.statistics.points, 1000);
  EXPECT_TRUE(fixtures::sameMesh(*a.mesh, *b.mesh));
}

TEST(Reconstruct, TetrahedraGiveAClosedMeshOfMoreTriangles) {
  const Cloud cloud = sphereCloud(1000);
  ReconstructOptions tetrahedra = coarse();
  tetrahedra.polygonization.mode = PolygonizerMode::tetrahedra;
  const ReconstructResult cubes = reconstruct(cloud.points, cloud.normals, coarse());
  const ReconstructResult tets = reconstruct(cloud.points, cloud.normals, tetrahedra);
  ASSERT_TRUE(cubes.ok() && tets.ok());
  EXPECT_TRUE(fixtures::isClosed(*tets.mesh));
  // The strict comparison also shows that the mode took effect; an ignored option would give equal
  // counts.
  EXPECT_GT(tets.mesh->polygonCount, cubes.mesh->polygonCount);
}

TEST(Reconstruct, BadInputIsRefusedWithItsReason) {
  const Cloud cloud = sphereCloud(500);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Float3> points, normals;
    ReconstructOptions options;
    const char* mentions;
  };
  Cloud withNan = cloud, withNanNormal = cloud;
  withNan.points[7].y = nan;
  withNanNormal.normals[9].z = nan;
  std::vector<Float3> onePlace(20, Float3{1, 2, 3});
  std::vector<Float3> someNormals(20, Float3{0, 0, 1});
  auto with = [](auto edit) {
    ReconstructOptions o = coarse();
    edit(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"no points", {}, {}, coarse(), "no points"},
      {"fewer normals",
       cloud.points,
       {cloud.normals.begin(), cloud.normals.end() - 1},
       coarse(),
       "499 normals"},
      {"NaN point", withNan.points, withNan.normals, coarse(), "Point 7"},
      {"NaN normal", withNanNormal.points, withNanNormal.normals, coarse(), "Normal 9"},
      {"all at one place", onePlace, someNormals, coarse(), "no extent"},
      {"all normals zero", cloud.points, std::vector<Float3>(500), coarse(), "no points"},
      {"zero grid", cloud.points, cloud.normals,
       with([](auto& o) { o.polygonization.gridSize = 0; }), "gridSize"},
      {"NaN error", cloud.points, cloud.normals,
       with([nan](auto& o) { o.polygonization.maxError = nan; }), "maxError"},
      {"zero alpha", cloud.points, cloud.normals, with([](auto& o) { o.function.alpha = 0; }),
       "alpha"},
      {"zero root cube", cloud.points, cloud.normals,
       with([](auto& o) { o.function.boundingBoxSize = 0; }), "boundingBoxSize"},
      {"box min above max", cloud.points, cloud.normals, with([](auto& o) {
         o.polygonization.box = Box{{0, 1, 0}, {1, 0, 1}};
       }),
       "y min"},
      {"negative threads", cloud.points, cloud.normals,
       with([](auto& o) { o.polygonization.threads = -1; }), "threads"},
  };
  for (const Case& c : cases) {
    const ReconstructResult r = reconstruct(c.points, c.normals, c.options);
    EXPECT_EQ(r.status, RunStatus::badInput) << c.name;
    EXPECT_NE(r.message.find(c.mentions), std::string::npos) << c.name << ": " << r.message;
  }
}

TEST(Reconstruct, ABoxThatHoldsNoSurfaceIsNoSurfaceNotAnEmptyMesh) {
  // The unit sphere's cloud, traced only in a box beside it (the untrimmed
  // trace keeps what it always made there: a fragment on the box's face).
  const Cloud cloud = sphereCloud(500);
  ReconstructOptions options = coarse();
  // The box's nearest corner is 1.5 * sqrt(3) = 2.6 from the centre, well off the sphere of radius
  // 1.
  options.polygonization.box = Box{{1.5f, 1.5f, 1.5f}, {2.5f, 2.5f, 2.5f}};
  const ReconstructResult r = reconstruct(cloud.points, cloud.normals, options);
  EXPECT_EQ(r.status, ReconstructStatus::noSurface);
  EXPECT_NE(r.message.find("No surface"), std::string::npos) << r.message;
}

// A plate 0.5 % of the diagonal thick, sampled on both faces, with an error
// above its thickness (fits that merge its faces): the untrimmed trace from a
// point on a face closes after its first cells, a speck far smaller than the
// data. That is no surface, said as the trimmed trace's empty result is, not
// two triangles reported as success.
TEST(Reconstruct, AnUntrimmedTraceThatClosesInItsFirstCellsIsNoSurface) {
  Cloud cloud;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> unit(0, 1);
  const float thickness = 0.005f * std::sqrt(2.0f);
  for (int i = 0; i < 100000; ++i) {
    const float side = i % 2 ? 1.0f : -1.0f;
    cloud.points.push_back({unit(random), unit(random), side * thickness / 2});
    cloud.normals.push_back({0, 0, side});
  }
  ReconstructOptions options;
  options.polygonization.gridSize = 0.00125f;
  options.polygonization.maxError = 0.008f;
  options.polygonization.trim = false;
  const ReconstructResult r = reconstruct(cloud.points, cloud.normals, options);
  EXPECT_EQ(r.status, RunStatus::noSurface);
  ASSERT_TRUE(r.mesh);
  EXPECT_EQ(r.mesh->polygonCount, 0);
  EXPECT_NE(r.message.find("closed within its first cells"), std::string::npos) << r.message;
}

TEST(Reconstruct, AFieldNegativeEverywhereHasNoSurface) {
  const Cloud cloud = sphereCloud(500);
  ReconstructOptions options = coarse();
  options.polygonization.isovalue = -10;
  const ReconstructResult r = reconstruct(cloud.points, cloud.normals, options);
  EXPECT_EQ(r.status, RunStatus::noSurface);
  // With this status the mesh is still present, just without polygons.
  ASSERT_TRUE(r.mesh);
  EXPECT_EQ(r.mesh->polygonCount, 0);
  EXPECT_NE(r.message.find("No surface"), std::string::npos);
}

// Fits of most of the set cannot follow the surface and ran for minutes:
// refused before any fit, saying how long and which nMin is quick. Up to 70 %
// of the points, or where the estimate is seconds, a run goes ahead (and a
// large nMin gathers ahead: 1,400 of 2,000 takes a tenth of a second, where
// it took minutes round by round).
TEST(Reconstruct, FitsOfMostOfTheSetAreRefusedBeforeAnyFit) {
  struct Case {
    int points, nMin;
    float gridSize;
    const char* duration;  // in the refusal; null: the run goes ahead
  };
  const Case cases[] = {
      {1000, 100, 0.05f, nullptr},         {2000, 1400, 0.05f, nullptr},
      {1000, 701, 0.05f, nullptr},  // estimated at a tenth of a second
      {2000, 1600, 0.01f, "15 seconds"},   {2000, 2000, 0.01f, "24 seconds"},
      {20000, 16000, 0.01f, "25 minutes"}, {20000, 20000, 0.001f, "64 hours"},
  };
  for (const Case& c : cases) {
    const Cloud cloud = sphereCloud(c.points);
    FunctionOptions function;
    function.nMin = c.nMin;
    SurfaceBuild build = Surface::create(cloud.points, cloud.normals, function);
    ASSERT_TRUE(build.ok()) << build.message;
    PolygonizationOptions polygonization;
    polygonization.gridSize = c.gridSize;
    const ReconstructResult r = build.surface->polygonize(polygonization);
    const std::string what = std::to_string(c.points) + " points, nMin " + std::to_string(c.nMin);
    if (!c.duration) {
      EXPECT_EQ(r.status, RunStatus::ok) << what << ": " << r.message;
      continue;
    }
    EXPECT_EQ(r.status, RunStatus::badInput) << what;
    EXPECT_EQ(build.surface->cellCount(), 1) << what;  // nothing was fitted
    EXPECT_NE(r.message.find("about " + std::string(c.duration)), std::string::npos) << r.message;
    const std::string quick = std::to_string(c.points * 7 / 10) + " or less is quick";
    EXPECT_NE(r.message.find(quick), std::string::npos) << r.message;
  }
}

// With a large nMin a fit gathers for a while: it shows its
// gathered points and a stop reaches into it; the surface can go on later.
TEST(Reconstruct, ALongFitShowsItsProgressAndCanBeStopped) {
  const Cloud cloud = sphereCloud(2000);
  FunctionOptions function;
  function.nMin = 1400;  // 70 % of the points, the most a run takes
  SurfaceBuild build = Surface::create(cloud.points, cloud.normals, function);
  ASSERT_TRUE(build.ok()) << build.message;
  fixtures::StopAfter stop(0);
  const ReconstructResult r = build.surface->polygonize({}, &stop);
  EXPECT_EQ(r.status, RunStatus::stopped);
  ASSERT_TRUE(r.mesh);
  EXPECT_EQ(r.mesh->polygonCount, 0);
  EXPECT_EQ(stop.calls, 1);
  ASSERT_TRUE(stop.unit);
  EXPECT_EQ(std::string(stop.unit), "points gathered by a fit");
  EXPECT_EQ(stop.lastTotal, 1401);
  EXPECT_GT(stop.lastDone, 0);
  EXPECT_LE(stop.lastDone, 2000);  // a shell gathered ahead may pass nMin
  // The stopped cell is fitted again when next needed: values go on.
  std::vector<float> value(1);
  const std::vector<Float3> at = {{0, 0, 0}};
  EXPECT_EQ(build.surface->values(at, value, {}, nullptr), RunStatus::ok);
  EXPECT_GT(value[0], 0);
}

TEST(Reconstruct, StoppingThroughTheProgressLeavesAnEmptyMesh) {
  const Cloud cloud = sphereCloud(2000);
  ReconstructOptions options;
  // A grid eight times finer than coarse() gives a trace long enough to report at least three
  // times.
  options.polygonization.gridSize = 0.005f;
  fixtures::StopAfter stop(2);
  const ReconstructResult r = reconstruct(cloud.points, cloud.normals, options, &stop);
  EXPECT_EQ(r.status, RunStatus::stopped);
  ASSERT_TRUE(r.mesh);
  EXPECT_EQ(r.mesh->polygonCount, 0);
  // Two calls are let through and the third asks for the stop; a fourth would mean that the run
  // went on after it.
  EXPECT_EQ(stop.calls, 3);
}

// The unit sphere with each point moved along its normal by up to `noise`
// (a fixed sequence): noisy enough for the noise floor's fits of many points.
Cloud noisySphereCloud(int n, float noise) {
  Cloud cloud = sphereCloud(n);
  unsigned state = 12345;
  for (std::size_t i = 0; i < cloud.points.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const float t = noise * (float(state >> 8) / float(1 << 24) * 2 - 1);
    const Float3 n = cloud.normals[i];
    cloud.points[i] = {cloud.points[i].x + t * n.x, cloud.points[i].y + t * n.y,
                       cloud.points[i].z + t * n.z};
  }
  return cloud;
}

Cloud hemisphereCloud(int n) {
  const PointSet set = fixtures::sampleHemisphere(n, 1.0f);
  Cloud cloud;
  cloud.points = set.points;
  for (const Float3& inward : set.normals)
    cloud.normals.push_back({-inward.x, -inward.y, -inward.z});
  return cloud;
}

// Two balls apart: a trimmed mesh of two pieces, which the search for thin
// parts the lattice missed goes through point by point.
Cloud twoBallsCloud(int n) {
  Cloud cloud = sphereCloud(n);
  const PointSet small = fixtures::sampleSphere(n / 4, 0.3f, Float3{1.6f, 0, 0});
  cloud.points.insert(cloud.points.end(), small.points.begin(), small.points.end());
  for (const Float3& inward : small.normals)
    cloud.normals.push_back({-inward.x, -inward.y, -inward.z});
  return cloud;
}

// fixtures::sampledCubes with outward normals: creases and corners.
Cloud cubesCloud(int k, int g) {
  const PointSet set = fixtures::sampledCubes(k, g);
  Cloud cloud;
  cloud.points = set.points;
  for (const Float3& inward : set.normals)
    cloud.normals.push_back({-inward.x, -inward.y, -inward.z});
  return cloud;
}

struct ThreadsCase {
  const char* name;
  Cloud (*make)();
  Mesher mesher;
  float gridSize;
};
void PrintTo(const ThreadsCase& c, std::ostream* os) { *os << c.name; }

class ThreadsSameBytes : public ::testing::TestWithParam<ThreadsCase> {};

// Every thread count gives the one-thread mesh, byte for byte, and the same
// work: the fits do not depend on which thread makes them, or when.
TEST_P(ThreadsSameBytes, EveryThreadCountGivesTheOneThreadMesh) {
  const ThreadsCase& c = GetParam();
  const Cloud cloud = c.make();
  ReconstructOptions options;
  options.polygonization.gridSize = c.gridSize;
  options.polygonization.maxError = 0.002f;
  options.polygonization.mesher = c.mesher;
  options.polygonization.threads = 1;
  const ReconstructResult one = reconstruct(cloud.points, cloud.normals, options);
  ASSERT_TRUE(one.ok()) << one.message;
  ASSERT_GT(one.mesh->polygonCount, 500);
  for (int threads : {2, 7}) {
    options.polygonization.threads = threads;
    const ReconstructResult many = reconstruct(cloud.points, cloud.normals, options);
    ASSERT_TRUE(many.ok()) << many.message;
    EXPECT_TRUE(fixtures::sameMesh(*many.mesh, *one.mesh)) << threads << " threads";
    EXPECT_EQ(many.statistics.evaluations, one.statistics.evaluations) << threads;
    EXPECT_EQ(many.statistics.cells, one.statistics.cells) << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ThreadsSameBytes,
    ::testing::Values(
        ThreadsCase{"SphereContinuation", [] { return sphereCloud(3000); }, Mesher::continuation,
                    0.02f},
        ThreadsCase{"SphereDual", [] { return sphereCloud(3000); }, Mesher::dual, 0.02f},
        ThreadsCase{"OpenPatchContinuation", [] { return hemisphereCloud(3000); },
                    Mesher::continuation, 0.02f},
        ThreadsCase{"OpenPatchDual", [] { return hemisphereCloud(3000); }, Mesher::dual, 0.02f},
        ThreadsCase{"NoisyContinuation", [] { return noisySphereCloud(6000, 0.03f); },
                    Mesher::continuation, 0.015f},
        ThreadsCase{"NoisyDual", [] { return noisySphereCloud(6000, 0.03f); }, Mesher::dual,
                    0.015f},
        ThreadsCase{"CornersContinuation", [] { return cubesCloud(3, 8); }, Mesher::continuation,
                    0.015f},
        ThreadsCase{"CornersDual", [] { return cubesCloud(3, 8); }, Mesher::dual, 0.015f},
        ThreadsCase{"TwoPiecesContinuation", [] { return twoBallsCloud(3000); },
                    Mesher::continuation, 0.02f},
        ThreadsCase{"TwoPiecesDual", [] { return twoBallsCloud(3000); }, Mesher::dual, 0.02f}),
    [](const ::testing::TestParamInfo<ThreadsCase>& info) { return info.param.name; });

// A stop asked for while the threads work ends the run soon, with an empty
// mesh, both meshers, in the trace and in a long fit.
TEST(ThreadsStop, AStopEndsTheRunWithAnEmptyMesh) {
  const Cloud cloud = sphereCloud(2000);
  for (Mesher mesher : {Mesher::continuation, Mesher::dual}) {
    ReconstructOptions options;
    options.polygonization.gridSize = 0.005f;
    options.polygonization.mesher = mesher;
    options.polygonization.threads = 4;
    fixtures::StopAfter stop(2);
    const ReconstructResult r = reconstruct(cloud.points, cloud.normals, options, &stop);
    EXPECT_EQ(r.status, RunStatus::stopped);
    ASSERT_TRUE(r.mesh);
    EXPECT_EQ(r.mesh->polygonCount, 0);
    // The first "stop" ends the run; the calling thread may poll a few times
    // more while it waits for the fits under way to end, but does not go on.
    EXPECT_GE(stop.calls, 3);
    EXPECT_LE(stop.calls, 6);
  }
  // Fits of 1400 points each (70 %, the most a run takes): the first poll asks
  // the threads to stop.
  FunctionOptions function;
  function.nMin = 1400;
  SurfaceBuild build = Surface::create(cloud.points, cloud.normals, function);
  ASSERT_TRUE(build.ok()) << build.message;
  PolygonizationOptions polygonization;
  polygonization.threads = 4;
  fixtures::StopAfter stop(0);
  const ReconstructResult r = build.surface->polygonize(polygonization, &stop);
  EXPECT_EQ(r.status, RunStatus::stopped);
  ASSERT_TRUE(r.mesh);
  EXPECT_EQ(r.mesh->polygonCount, 0);
  std::vector<float> value(1);
  const std::vector<Float3> at = {{0, 0, 0}};
  EXPECT_EQ(build.surface->values(at, value, {}, nullptr), RunStatus::ok);
  EXPECT_GT(value[0], 0);
}

}  // namespace
}  // namespace varnek
