#pragma once

#include <cmath>

namespace varnek {

// Three single-precision values: a position, a normal, a gradient or a colour.
struct Float3 {
  float x = 0, y = 0, z = 0;
};

// A world position in double precision: the origin that the single-precision
// coordinates of a point set or a mesh are relative to.
struct Double3 {
  double x = 0, y = 0, z = 0;
};
inline bool isZero(const Double3& d) { return d.x == 0 && d.y == 0 && d.z == 0; }

// The vector arithmetic the core shares, all in single precision.
inline Float3 operator+(const Float3& a, const Float3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Float3 operator-(const Float3& a, const Float3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Float3 operator*(float s, const Float3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline float dot(const Float3& a, const Float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Float3 cross(const Float3& a, const Float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const Float3& a) { return std::sqrt(dot(a, a)); }

// The diagonal of the box from lo to hi: the object size that grid sizes,
// errors and isovalues are fractions of.
inline float boxDiagonal(const Float3& lo, const Float3& hi) { return length(hi - lo); }

}  // namespace varnek
