#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/file_status.h"
#include "data/float3.h"

namespace varnek {

class MPUTree;

// An oriented point cloud. Entry i of `points`, `normals` and `marks` describe
// one sample; everything that reorders entries moves all three together.
// Normals are stored negated from the file, so for a file whose normals point
// out of the object the stored normals point inward.
class PointSet {
 public:
  std::vector<Float3> points;
  std::vector<Float3> normals;
  std::vector<unsigned char> marks;  // 0 = unmarked
  int count = 0;                     // entries in use; never above points.size()
  // readOrder[i]: where entry i stood when the set was made (read, or its
  // count last changed), for putting it back in that order (restoreReadOrder).
  // Filled when a function's tree first reorders the set; empty while the set
  // is still in that order.
  std::vector<int> readOrder;
  MPUTree* tree = nullptr;  // the tree last built over this set, not owned
  // World position of the set's (0, 0, 0): point i lies at origin + points[i].
  // Zero for every cloud near zero for its size; see keepOwnOrigin.
  Double3 origin;

  // Sets `count` to n and sizes the three arrays to n entries, all marks 0
  // (and readOrder to none).
  void allocate(int n);
  void setPoint(int i, float x, float y, float z) { points[i] = {x, y, z}; }
  void setNormal(int i, float x, float y, float z) { normals[i] = {x, y, z}; }
  // Axis-aligned box of the first `count` points. An empty set gives
  // min = (1e10, 1e10, 1e10) and max = (-1e10, -1e10, -1e10).
  void boundingBox(Float3& min, Float3& max) const;
};

// Where a freshly read cloud keeps its coordinates. `world` holds the points'
// positions as read, in double precision, 3 per point in the order of
// set.points, which hold the same positions rounded to single precision. A
// cloud whose box centre lies more than kFarFromZero diagonals from zero
// (survey and georeferenced coordinates) gets its box centre (rounded to a
// power of ten below kFarFromZero diagonals) as origin and
// points relative to it, so that its precision depends on its size, not on
// its distance from zero; any other cloud keeps origin zero and its points as
// they are, bit for bit.
inline constexpr float kFarFromZero = 64;
void keepOwnOrigin(PointSet& set, const std::vector<double>& world);
// The origin keepOwnOrigin gives a cloud whose positions, rounded to floats,
// have the box lo..hi, and as read (double) the box worldLo..worldHi, with
// the rule of its local coordinates: for a reader that does not keep the
// points.
struct OwnOrigin {
  Double3 origin;  // zero unless far
  bool far = false;
  int p = 0;                      // the origin is k x 10^p on each axis
  std::int64_t k[3] = {0, 0, 0};  // 0 where beyond whole doubles
  // A position as read, in the set's coordinates: the float a reader keeps.
  Float3 local(const double* position) const;
};
OwnOrigin ownOrigin(const Float3& lo, const Float3& hi, const double worldLo[3],
                    const double worldHi[3]);

// Makes the set's points relative to `origin` instead (the same world
// positions, rounded to single precision in the new frame).
void rebase(PointSet& set, const Double3& origin);

// Puts the set's entries back in the order they had when it was made, moving
// points, normals and marks together, so that a function built afterwards
// sees the set as a freshly made one. Does nothing while a tree refers into
// the set (its cells are ranges of the present order). In place, no allocation.
void restoreReadOrder(PointSet& set);

// Reads a .pwn file (a count, the points, then one normal per point) into an
// empty set. Points with a zero normal are dropped, keeping the order of the rest.
// On failure the set is left empty and the status says what was wrong and where.
FileStatus readPwn(PointSet& set, const std::string& path);
// Reads a .pwn file without keeping it: its positions and its normals, a
// block each, from two streams side by side (the file is read once first to
// find where the normals start). Each point readPwn would keep goes to
// `sink` in the file's order: its position as read in double and in single
// precision (a set's coordinates before its origin is chosen), and its
// normal as a set stores it. A sink that returns false stops the read (a
// failure). Regular files only.
using PwnPointSink =
    std::function<bool(const double* position, const Float3& single, const Float3& storedNormal)>;
FileStatus streamPwnPoints(const std::string& path, const PwnPointSink& sink);

// The same reader over a file already in memory (`size` bytes at `data`);
// `name` stands for the file in messages.
FileStatus readPwnFromMemory(PointSet& set, const char* data, std::size_t size,
                             const std::string& name);

// Writes the set at exactly `path` (no extension added), normals negated back
// to the file's direction, six decimals per value.
FileStatus writePwn(const PointSet& set, const std::string& path);

}  // namespace varnek
