#pragma once

#include <string>
#include <vector>

#include "data/file_status.h"
#include "data/float3.h"
#include "data/progress.h"
#include "data/run_status.h"
#include "mpu/mpu_function.h"

namespace varnek {

// Ray casting of an MPU surface into a fixed scene: five copies of the surface
// at growing distance from the eye, each evaluated with an error threshold five
// times coarser than the one before, above the ground plane y = -10, lit by a
// directional and a point light with shadows from both. The left half (x < 0)
// of the nearest copy is coloured by the local octree depth. World units are
// those of the point set; the scene suits a shape a few units across centred
// near the origin.
class RayTracer {
 public:
  Float3 ambientColor{0.2f, 0.2f, 0.2f};
  Float3 backgroundColor{1, 1, 1};
  Float3 lightDirection{0.19245009f, 0.19245009f, 0.96225045f};  // unit, towards the light
  Float3 lightColor{0.6f, 0.6f, 0.6f};
  Float3 pointLightPosition{25, 10, 25};
  Float3 pointLightColor{10, 10, 10};
  Float3 surfaceColor{0.5f, 1, 0.5f};  // rewritten at every surface hit
  Float3 surfaceSpecular{0.2f, 0.2f, 0.2f};
  Float3 planeColor{0.9f, 0.9f, 0.9f};
  Float3 planeSpecular{0, 0, 0};
  MPUFunction* function = nullptr;  // not owned; its maxError is switched per copy
  int imageHeight = 800;
  int imageWidth = 550;
  Float3 eye{0, 0, 40};
  float pixelSize = 3.0f / 110.0f;  // pixel spacing on the screen plane z = 0
  Float3 planeNormal{0, 1, 0};
  float planeOffset = -10;  // the plane is planeNormal . p = planeOffset
  float levelReference = 9.5f;
  static constexpr int kMaxInstances = 5;
  Float3 instanceOffsets[kMaxInstances] = {
      {0, 0, 0}, {6, 0, -30}, {-12, 0, -60}, {18, 0, -90}, {-24, 0, -120}};
  int instanceCount = 5;
  float instanceThresholds[kMaxInstances] = {0, 0, 0, 0, 0};

  // Threads of render() (0: one per core), where the function takes
  // concurrent values; the image is the same for any number.
  int threads = 1;

  // row-major, imageHeight rows of imageWidth colours; row 0 is the lowest
  std::vector<Float3> image;

  // Sets the thresholds e0, 5 e0, 25 e0, ... (each the previous times 5).
  void setThresholds(float e0);

  // Renders every pixel, rows 0 up, polling `progress` once per row ("rows");
  // ok, or stopped when cancelled (the image is then incomplete). May throw
  // std::bad_alloc.
  RunStatus render(Progress* progress = nullptr);
  // The colour of pixel (row i, column j).
  Float3 tracePixel(int i, int j);
  // Writes the image as plain PPM: top row first, columns from the largest x
  // down, "r g b " per pixel, channels 0 to 255 truncated.
  FileStatus writePpm(const std::string& path) const;
  // The 8-bit value a channel is written with.
  static int channelByte(float value);

  // Intersects the ray O + tD (local coordinates, D unit) with the surface
  // under the function's current maxError, inside the root cube's inscribed
  // sphere. On a hit gives the point and the unit gradient there. The march
  // also ends at a point where its step is too small to move the ray
  // parameter (far from the origin), so it always terminates.
  bool intersect(const Float3& origin, const Float3& direction, Float3& hit, Float3& unitGradient);
  // Refines a root bracketed by (tLo, vLo) and (tHi, vHi) with up to 20
  // Newton or regula-falsi steps; gives the last point evaluated and its gradient.
  void refineRoot(const Float3& origin, const Float3& direction, float tLo, float vLo, float tHi,
                  float vHi, Float3& point, Float3& gradient);
  // Where the ray from the eye meets the ground plane, if it does.
  bool intersectPlane(const Float3& direction, Float3& point) const;
  // True when some copy 0..last (in the order given) blocks the ray from the
  // world point `from` along `direction`.
  bool shadowed(const Float3& from, const Float3& direction, int first, int last);
  Float3 shadeSurface(int copy, const Float3& point, const Float3& unitGradient,
                      const Float3& direction);
  Float3 shadePlane(const Float3& point);
  // The colour at world point s with outward unit normal nrm of a surface
  // coloured (diffuse, specular): each light unless a copy first..last (in
  // that order) blocks it, then the ambient term, each channel at most 1.
  Float3 shade(const Float3& s, const Float3& nrm, const Float3& diffuse, const Float3& specular,
               int first, int last);
  // The depth colour ramp: v < 0 red ... v >= 1 blue.
  static Float3 rampColour(float v);

 private:
  // What tracing one pixel changes: the threshold the copy at hand is
  // evaluated with (the function's maxError, for the public calls) and the
  // last surface colour. Each thread of a render keeps its own.
  struct Trace {
    float maxError;
    Float3 surfaceColor;
    bool coloured;  // surfaceColor set by this trace
  };
  Trace begin() const;
  void end(const Trace& trace);
  bool intersect(Trace& trace, const Float3& origin, const Float3& direction, Float3& hit,
                 Float3& unitGradient);
  void refineRoot(Trace& trace, const Float3& origin, const Float3& direction, float tLo, float vLo,
                  float tHi, float vHi, Float3& point, Float3& gradient);
  bool shadowed(Trace& trace, const Float3& from, const Float3& direction, int first, int last);
  Float3 shadeSurface(Trace& trace, int copy, const Float3& point, const Float3& unitGradient,
                      const Float3& direction);
  Float3 shade(Trace& trace, const Float3& s, const Float3& nrm, const Float3& diffuse,
               const Float3& specular, int first, int last);
  Float3 tracePixel(Trace& trace, int i, int j);
};

}  // namespace varnek
