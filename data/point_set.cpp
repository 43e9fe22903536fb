#include "data/point_set.h"

#include <cstdio>

namespace varnek {

void PointSet::allocate(int n) {
  count = n;
  points.assign(n, Float3{});
  normals.assign(n, Float3{});
  marks.assign(n, 0);
}

void PointSet::boundingBox(Float3& min, Float3& max) const {
  min = {1e10f, 1e10f, 1e10f};
  max = {-1e10f, -1e10f, -1e10f};
  for (int i = 0; i < count; ++i) {
    const Float3& p = points[i];
    if (p.x < min.x) min.x = p.x;
    if (p.x > max.x) max.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.y > max.y) max.y = p.y;
    if (p.z < min.z) min.z = p.z;
    if (p.z > max.z) max.z = p.z;
  }
}

// Provisional reader and writer; replaced by the checked, locale-independent ones.
FileStatus readPwn(PointSet& set, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return FileStatus::failure(path + ": cannot open for reading");
  int n = 0;
  if (std::fscanf(f, "%d", &n) != 1 || n < 0) {
    std::fclose(f);
    return FileStatus::failure(path + ": bad point count");
  }
  set.allocate(n);
  for (int i = 0; i < n; ++i) {
    Float3& p = set.points[i];
    if (std::fscanf(f, "%f %f %f", &p.x, &p.y, &p.z) != 3) {
      std::fclose(f);
      set = PointSet{};
      return FileStatus::failure(path + ": bad point record");
    }
  }
  int j = 0;
  for (int i = 0; i < n; ++i) {
    float x, y, z;
    if (std::fscanf(f, "%f %f %f", &x, &y, &z) != 3) {
      std::fclose(f);
      set = PointSet{};
      return FileStatus::failure(path + ": bad normal record");
    }
    if (x != 0 || y != 0 || z != 0) {
      set.points[j] = set.points[i];
      set.setNormal(j, -x, -y, -z);
      ++j;
    }
  }
  set.count = j;
  std::fclose(f);
  return FileStatus::success();
}

FileStatus writePwn(const PointSet& set, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return FileStatus::failure(path + ": cannot create");
  std::fprintf(f, "%d\n", set.count);
  for (int i = 0; i < set.count; ++i)
    std::fprintf(f, "%f %f %f \n", set.points[i].x, set.points[i].y, set.points[i].z);
  for (int i = 0; i < set.count; ++i)
    std::fprintf(f, "%f %f %f \n", -set.normals[i].x, -set.normals[i].y, -set.normals[i].z);
  std::fclose(f);
  return FileStatus::success();
}

}  // namespace varnek
