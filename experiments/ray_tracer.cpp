#include "experiments/ray_tracer.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "data/parallel_for.h"
#include "data/text_file.h"
#include "experiments/level_report.h"

namespace varnek {

namespace {

Float3 times(Float3 a, Float3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Float3 along(Float3 origin, float t, Float3 direction) { return origin + t * direction; }

void clampToOne(Float3& c) {
  if (c.x > 1) c.x = 1;
  if (c.y > 1) c.y = 1;
  if (c.z > 1) c.z = 1;
}

// Where (tLo, vLo) and (tHi, vHi) interpolate to zero.
float falsePosition(float tLo, float vLo, float tHi, float vHi) {
  // Values 3 at t = 1 and -1 at t = 2 give (1 + 6) / 4 = 1.75, nearer the smaller value. The sum
  // below the line is not zero because callers pass values of opposite sign.
  return (std::fabs(vHi) * tLo + std::fabs(vLo) * tHi) / (std::fabs(vHi) + std::fabs(vLo));
}

// The march runs inside the sphere inscribed in the root cube, but a point
// computed on it can land a rounding step outside the cube where it touches
// a face, and the value there (the far-outside constant) would throw the march
// past the sphere. Points are kept in the closed cube.
Float3 intoCube(Float3 p, const OctreeCell& root) {
  const float h = root.halfSize;
  const Float3 c = root.centre;
  p.x = std::fmin(std::fmax(p.x, c.x - h), c.x + h);
  p.y = std::fmin(std::fmax(p.y, c.y - h), c.y + h);
  p.z = std::fmin(std::fmax(p.z, c.z - h), c.z + h);
  return p;
}

constexpr float kHitTolerance = 0.001f;
constexpr int kRefineSteps = 20;

}  // namespace

// Each copy gets five times the error of the one before: 0.001 leads to 0.005, then 0.025.
void RayTracer::setThresholds(float e0) {
  float e = e0;
  for (int k = 0; k < kMaxInstances; ++k) {
    instanceThresholds[k] = e;
    e = e * 5.0f;
  }
}

RayTracer::Trace RayTracer::begin() const { return {function->maxError, surfaceColor, false}; }

void RayTracer::end(const Trace& t) {
  function->maxError = t.maxError;
  surfaceColor = t.surfaceColor;
}

bool RayTracer::intersect(const Float3& origin, const Float3& direction, Float3& hit,
                          Float3& unitGradient) {
  Trace t = begin();
  const bool found = intersect(t, origin, direction, hit, unitGradient);
  end(t);
  return found;
}

bool RayTracer::intersect(Trace& trace, const Float3& origin, const Float3& direction, Float3& hit,
                          Float3& unitGradient) {
  const OctreeCell& root = *function->tree->root;
  const Float3 oc = origin - root.centre;
  const float r = root.halfSize;
  // An empty set's root cube is inverted (half size below 0): it holds no
  // surface, and marching its huge sphere would take hours.
  if (!(r > 0)) return false;
  const float b = dot(direction, oc);
  const float q = b * b - (dot(oc, oc) - r * r);
  if (!(q > 0)) return false;
  float tNear = -b - std::sqrt(q);
  const float tFar = std::sqrt(q) - b;
  if (tNear < 0) {
    if (tFar < 0) return false;
    tNear = 0;
  }

  Float3 point, gradient;
  bool found = false;
  const Float3 first = intoCube(along(origin, tNear, direction), root);
  float vPrev = function->valueWith(trace.maxError, first.x, first.y, first.z);
  if (!std::isfinite(vPrev)) return false;
  float t = tNear + std::fabs(vPrev);
  while (t < tFar) {
    const Float3 p = intoCube(along(origin, t, direction), root);
    const float v = function->valueWith(trace.maxError, p.x, p.y, p.z);
    // A value that is not a number says nothing about where the surface is.
    if (!std::isfinite(v)) return false;
    if (v * vPrev < 0) {
      refineRoot(trace, origin, direction, t - std::fabs(vPrev), vPrev, t, v, point, gradient);
      found = true;
      break;
    }
    // Far from the origin a step below the spacing of floats near t leaves t
    // where it is: the surface is nearer than the ray can resolve, so the
    // march ends here as on a value within the tolerance.
    const float next = t + std::fabs(v);
    if (std::fabs(v) < kHitTolerance || !(next > t)) {
      point = p;
      function->valueAndGradientWith(trace.maxError, gradient, p.x, p.y, p.z);
      found = true;
      break;
    }
    vPrev = v;
    t = next;
  }
  if (!found) return false;
  const float g = length(gradient);
  if (!(g > 0) || !std::isfinite(g)) return false;
  hit = point;
  unitGradient = (1.0f / g) * gradient;
  return true;
}

void RayTracer::refineRoot(const Float3& origin, const Float3& direction, float tLo, float vLo,
                           float tHi, float vHi, Float3& point, Float3& gradient) {
  Trace t = begin();
  refineRoot(t, origin, direction, tLo, vLo, tHi, vHi, point, gradient);
  end(t);
}

void RayTracer::refineRoot(Trace& trace, const Float3& origin, const Float3& direction, float tLo,
                           float vLo, float tHi, float vHi, Float3& point, Float3& gradient) {
  float t = falsePosition(tLo, vLo, tHi, vHi);
  for (int iteration = 0; iteration < kRefineSteps; ++iteration) {
    point = intoCube(along(origin, t, direction), *function->tree->root);
    const float v =
        function->valueAndGradientWith(trace.maxError, gradient, point.x, point.y, point.z);
    if (std::fabs(v) < kHitTolerance || !std::isfinite(v)) return;
    if (v * vLo < 0) {
      tHi = t, vHi = v;
    } else {
      tLo = t, vLo = v;
    }
    const float slope = dot(gradient, direction);
    float next = slope != 0 ? t - v / slope : 0;
    if (slope == 0 || !(next >= tLo && next <= tHi)) next = falsePosition(tLo, vLo, tHi, vHi);
    t = next;
  }
}

bool RayTracer::intersectPlane(const Float3& direction, Float3& point) const {
  const float nd = dot(planeNormal, direction);
  // A ray almost parallel to the plane counts as missing it, which also keeps the division below
  // bounded away from zero.
  if (std::fabs(nd) < 0.00001f) return false;
  const float t = (planeOffset - dot(planeNormal, eye)) / nd;
  if (t < 0) return false;
  point = along(eye, t, direction);
  return true;
}

bool RayTracer::shadowed(const Float3& from, const Float3& direction, int first, int last) {
  Trace t = begin();
  const bool blocked = shadowed(t, from, direction, first, last);
  end(t);
  return blocked;
}

bool RayTracer::shadowed(Trace& trace, const Float3& from, const Float3& direction, int first,
                         int last) {
  const int step = last >= first ? 1 : -1;
  Float3 hit, gradient;
  for (int m = first;; m += step) {
    trace.maxError = instanceThresholds[m];
    if (intersect(trace, from - instanceOffsets[m], direction, hit, gradient)) return true;
    if (m == last) return false;
  }
}

Float3 RayTracer::rampColour(float v) {
  // This grey remains only when v is not a number, since every comparison below is then false. The
  // pieces join without jumps: at 0.25 both neighbours give (1, 1, 0.5).
  Float3 c{0.5f, 0.5f, 0.5f};
  if (v < 0) {
    c = {1, 0.5f, 0.5f};
  } else if (v < 0.25f) {
    c = {1, 2 * v + 0.5f, 0.5f};
  } else if (v < 0.5f) {
    c = {1.5f - 2 * v, 1, 0.5f};
  } else if (v < 0.75f) {
    c = {0.5f, 1, 2 * v - 0.5f};
  } else if (v < 1) {
    c = {0.5f, 2.5f - 2 * v, 1};
  } else if (v >= 1) {
    c = {0.5f, 0.5f, 1};
  }
  return c;
}

Float3 RayTracer::shadeSurface(int copy, const Float3& p, const Float3& g,
                               const Float3& direction) {
  Trace t = begin();
  const Float3 c = shadeSurface(t, copy, p, g, direction);
  end(t);
  return c;
}

Float3 RayTracer::shadeSurface(Trace& trace, int copy, const Float3& p, const Float3& g,
                               const Float3& direction) {
  if (copy == 0 && p.x < 0) {
    MPUFunction& f = *function;
    ++f.evaluationCount;
    // The copies' coarser thresholds may use a cell this walk finds refined:
    // its fit stays.
    const float level = levelAt(*f.tree, p.x, p.y, p.z, f.maxLevel, trace.maxError, true);
    trace.surfaceColor = rampColour((levelReference - level + 1) * 0.5f);
  } else {
    trace.surfaceColor = {0.5f, 1, 0.5f};
  }
  trace.coloured = true;
  const Float3 s = p - 0.005f * direction + instanceOffsets[copy];
  const Float3 nrm = -1.0f * g;  // values grow inwards
  return shade(trace, s, nrm, trace.surfaceColor, surfaceSpecular, copy, 0);
}

Float3 RayTracer::shadePlane(const Float3& P) {
  Trace t = begin();
  const Float3 c = shade(t, P, planeNormal, planeColor, planeSpecular, 0, instanceCount - 1);
  end(t);
  return c;
}

Float3 RayTracer::shade(const Float3& s, const Float3& nrm, const Float3& diffuse,
                        const Float3& specular, int first, int last) {
  Trace t = begin();
  const Float3 c = shade(t, s, nrm, diffuse, specular, first, last);
  end(t);
  return c;
}

Float3 RayTracer::shade(Trace& trace, const Float3& s, const Float3& nrm, const Float3& diffuse,
                        const Float3& specular, int first, int last) {
  Float3 c{0, 0, 0};
  if (!shadowed(trace, s, lightDirection, first, last)) {
    const float delta = dot(nrm, lightDirection);
    if (delta > 0) c = c + delta * times(lightColor, diffuse);
    if (delta > 0.1f)
      c = c + std::pow(2 * delta * nrm.z - lightDirection.z, 40.0f) * times(specular, lightColor);
  }
  const Float3 w = pointLightPosition - s;
  const float dist = length(w);
  if (dist > 0) {
    const Float3 L = (1.0f / dist) * w;
    if (!shadowed(trace, s, L, first, last)) {
      const float delta = dot(nrm, L);
      if (delta > 0) c = c + (delta / (dist + 1)) * times(pointLightColor, diffuse);
      if (delta > 0.1f)
        c = c + std::pow(2 * delta * nrm.z - L.z, 40.0f) * times(specular, pointLightColor);
    }
  }
  c = c + times(diffuse, ambientColor);
  clampToOne(c);
  return c;
}

Float3 RayTracer::tracePixel(int i, int j) {
  Trace t = begin();
  const Float3 c = tracePixel(t, i, j);
  end(t);
  return c;
}

Float3 RayTracer::tracePixel(Trace& trace, int i, int j) {
  const float s = pixelSize;
  Float3 D{j * s - imageWidth * s / 2 - eye.x, i * s - imageHeight * s / 2 - eye.y, -eye.z};
  D = (1.0f / length(D)) * D;

  int copy = -1;
  Float3 hit, gradient;
  for (int k = 0; k < instanceCount; ++k) {
    trace.maxError = instanceThresholds[k];
    if (intersect(trace, eye - instanceOffsets[k], D, hit, gradient)) {
      copy = k;
      break;
    }
  }
  Float3 planePoint;
  const bool onPlane = intersectPlane(D, planePoint);
  if (copy >= 0) {
    const bool planeNearer =
        onPlane && length(hit + instanceOffsets[copy] - eye) > length(planePoint - eye);
    if (!planeNearer) return shadeSurface(trace, copy, hit, gradient, D);
  }
  if (onPlane)
    return shade(trace, planePoint, planeNormal, planeColor, planeSpecular, 0, instanceCount - 1);
  return backgroundColor;
}

RunStatus RayTracer::render(Progress* progress) {
  image.assign(std::size_t(imageHeight) * imageWidth, backgroundColor);
  // Readied whatever the thread count, so that the set's order after the
  // render does not depend on it.
  const bool concurrent = function->prepareConcurrentEvaluation(threads);
  if (!concurrent || threadCount(threads) == 1) {
    Trace t = begin();
    for (int i = 0; i < imageHeight; ++i) {
      if (progress && !progress->update(i, imageHeight, "rows")) {
        end(t);
        return RunStatus::stopped;
      }
      for (int j = 0; j < imageWidth; ++j)
        image[std::size_t(i) * imageWidth + j] = tracePixel(t, i, j);
    }
    end(t);
    if (progress) progress->update(imageHeight, imageHeight, "rows");
    return RunStatus::ok;
  }
  // A pixel's colour depends on nothing traced before it: rows on the
  // pool's threads, each with its own state, and afterwards the state the
  // last pixel in row order leaves (the last surface colour set).
  std::vector<Trace> rows(std::size_t(imageHeight), begin());
  std::atomic<int> done{0};
  bool stopped = false;
  ThreadPool pool(threads);
  pool.run(
      imageHeight, 1,
      [&](std::int64_t b, std::int64_t) {
        Trace& t = rows[std::size_t(b)];
        for (int j = 0; j < imageWidth; ++j)
          image[std::size_t(b) * imageWidth + j] = tracePixel(t, int(b), j);
        done.fetch_add(1, std::memory_order_relaxed);
      },
      [&] {
        if (progress && !progress->update(done.load(), imageHeight, "rows")) stopped = true;
        return !stopped;
      });
  Trace last = rows.back();
  for (auto row = rows.rbegin(); row != rows.rend(); ++row)
    if (row->coloured) {
      last.surfaceColor = row->surfaceColor;
      break;
    }
  end(last);
  if (stopped) return RunStatus::stopped;
  if (progress) progress->update(imageHeight, imageHeight, "rows");
  return RunStatus::ok;
}

int RayTracer::channelByte(float value) {
  // Colours are clamped to 1 when shaded and never negative; a value that is
  // not a number (a degenerate gradient) comes out black.
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  // Truncates: 0.5 becomes 127.
  return int(value * 255);
}

FileStatus RayTracer::writePpm(const std::string& path) const {
  if (image.size() != std::size_t(imageHeight) * imageWidth)
    return FileStatus::failure(path + ": no rendered image to write");
  TextFileWriter out;
  if (FileStatus status = out.open(path); !status.ok) return status;
  out.writeText("P3\n");
  out.writeInt(imageWidth, ' ');
  out.writeInt(imageHeight, '\n');
  out.writeText("255\n");
  // Rows and columns both run backwards, so row 0, the lowest y, ends up at the bottom and column
  // 0 at the right.
  for (int i = imageHeight - 1; i >= 0; --i) {
    for (int j = imageWidth - 1; j >= 0; --j) {
      const Float3& c = image[std::size_t(i) * imageWidth + j];
      out.writeInt(channelByte(c.x), ' ');
      out.writeInt(channelByte(c.y), ' ');
      out.writeInt(channelByte(c.z), ' ');
    }
    out.writeChar('\n');
  }
  return out.close();
}

}  // namespace varnek
