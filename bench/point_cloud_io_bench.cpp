// Reading a 1,000,000-point cloud with normals as binary .ply, .xyzn text
// (Varnek's shortest round-trip numbers, and six decimals as in .pwn) and .pwn, its positions
// alone as binary .ply and as LAS 1.4 (point format 6, 30-byte records), and writing a
// 2,000,000-triangle mesh as binary .ply. bench/io_compare runs this beside Open3D on the same
// files: with VARNEK_IO_BENCH_DIR set, the files are made there (once) and kept; otherwise in a
// temporary directory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "data/file_formats.h"
#include "data/text_file.h"

namespace {

constexpr int kPoints = 1'000'000;
constexpr int kGrid = 1001;  // vertices per side: 2 x 1000 x 1000 triangles

struct BenchFiles {
  BenchFiles() {
    const char* given = std::getenv("VARNEK_IO_BENCH_DIR");
    keep = given != nullptr;
    dir = keep ? std::filesystem::path(given)
               : std::filesystem::temp_directory_path() /
                     ("varnek_io_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    bool made = true;
    for (const char* name :
         {"cloud.ply", "cloud.xyzn", "cloud.pwn", "cloud6.xyzn", "cloud_xyz.ply", "cloud.las"})
      made = made && std::filesystem::exists(path(name));
    if (!made) {
      // Points on a noisy sphere with unit normals, as a scan gives them.
      std::mt19937 rng(1);
      std::normal_distribution<float> gauss;
      varnek::PointSet set;
      set.allocate(kPoints);
      for (int i = 0; i < kPoints; ++i) {
        float x = gauss(rng), y = gauss(rng), z = gauss(rng);
        const float len = std::sqrt(x * x + y * y + z * z) + 1e-12f;
        x /= len, y /= len, z /= len;
        const float r = 10.0f + 0.01f * gauss(rng);
        set.setPoint(i, r * x, r * y, r * z);
        set.setNormal(i, -x, -y, -z);  // stored inward: the files get outward normals
      }
      varnek::writePointSet(set, path("cloud.ply"), varnek::FileFormat::ply);
      varnek::writePointSet(set, path("cloud.xyzn"), varnek::FileFormat::xyzn);
      varnek::writePointSet(set, path("cloud.pwn"), varnek::FileFormat::pwn);
      // The .pwn's own text ("%f", six decimals) as x y z nx ny nz lines, as
      // other programs write XYZ.
      varnek::TextFileWriter out;
      out.open(path("cloud6.xyzn"));
      char line[6 * 49 + 1];
      for (int i = 0; i < kPoints; ++i) {
        const varnek::Float3& p = set.points[i];
        const varnek::Float3& n = set.normals[i];
        char* q = line;
        for (float v : {p.x, p.y, p.z, -n.x, -n.y, -n.z}) {
          q = varnek::formatFixed6(q, v);
          *q++ = ' ';
        }
        q[-1] = '\n';
        out.writeBytes(line, std::size_t(q - line));
      }
      out.close();
      writePositions(set);
    }
    // A height field over a grid.
    mesh.setVertexCount(kGrid * kGrid);
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i)
        mesh.vertices[std::size_t(j) * kGrid + i] = {float(i), float(j),
                                                     std::sin(0.01f * float(i * j))};
    const int cells = kGrid - 1;
    mesh.setPolygonCount(2 * cells * cells);
    int t = 0;
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        const int a = j * kGrid + i, b = a + 1, c = a + kGrid, d = c + 1;
        const int corners[2][3] = {{a, b, d}, {a, d, c}};
        for (const auto& tri : corners) {
          mesh.setPolygon(t, 3);
          std::copy(tri, tri + 3, mesh.polygon(t));
          ++t;
        }
      }
  }
  // The positions alone, as a binary .ply of float x y z and as LAS 1.4
  // point format 6 in tenths of a millimetre, the scan's usual resolution.
  void writePositions(const varnek::PointSet& set) const {
    auto little = [](std::string& b, std::size_t at, auto value) {
      static_assert(std::endian::native == std::endian::little);
      std::memcpy(&b[at], &value, sizeof value);
    };
    std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " +
                      std::to_string(kPoints) +
                      "\nproperty float x\nproperty float y\nproperty float z\nend_header\n";
    const std::size_t plyHeader = ply.size();
    ply.resize(plyHeader + 12 * std::size_t(kPoints));
    constexpr std::size_t kHeader = 375, kRecord = 30;
    std::string las(kHeader + kRecord * std::size_t(kPoints), '\0');
    std::memcpy(&las[0], "LASF", 4);
    las[24] = 1;
    las[25] = 4;
    little(las, 94, std::uint16_t(kHeader));
    little(las, 96, std::uint32_t(kHeader));
    las[104] = 6;
    little(las, 105, std::uint16_t(kRecord));
    for (std::size_t k = 0; k < 3; ++k) little(las, 131 + 8 * k, 1e-4);
    little(las, 247, std::uint64_t(kPoints));
    for (int i = 0; i < kPoints; ++i) {
      const varnek::Float3& p = set.points[i];
      std::memcpy(&ply[plyHeader + 12 * std::size_t(i)], &p, 12);
      const float v[3] = {p.x, p.y, p.z};
      for (std::size_t k = 0; k < 3; ++k)
        little(las, kHeader + kRecord * std::size_t(i) + 4 * k,
               std::int32_t(std::lround(double(v[k]) * 1e4)));
    }
    for (const auto& [name, bytes] : {std::pair{"cloud_xyz.ply", &ply}, {"cloud.las", &las}}) {
      std::FILE* file = std::fopen(path(name).c_str(), "wb");
      if (!file || std::fwrite(bytes->data(), 1, bytes->size(), file) != bytes->size())
        std::abort();
      std::fclose(file);
    }
  }

  ~BenchFiles() {
    if (!keep) std::filesystem::remove_all(dir);
  }

  std::string path(const char* name) const { return (dir / name).string(); }
  std::int64_t bytes(const char* name) const {
    return std::int64_t(std::filesystem::file_size(path(name)));
  }

  std::filesystem::path dir;
  bool keep = false;
  varnek::PolygonMesh mesh;
};

BenchFiles& files() {
  static BenchFiles f;
  return f;
}

void readCloud(benchmark::State& state, const char* name) {
  BenchFiles& f = files();
  const std::string file = f.path(name);
  for (auto _ : state) {
    varnek::PointSet set;
    if (!varnek::readPointCloud(set, file)) state.SkipWithError("read failed");
    if (set.count != kPoints) state.SkipWithError("wrong point count");
    benchmark::DoNotOptimize(set.points.data());
  }
  state.SetBytesProcessed(state.iterations() * f.bytes(name));
  state.counters["points"] = kPoints;
}

void BM_ReadPlyBinary(benchmark::State& state) { readCloud(state, "cloud.ply"); }
void BM_ReadXyzn(benchmark::State& state) { readCloud(state, "cloud.xyzn"); }
void BM_ReadXyznSixDecimals(benchmark::State& state) { readCloud(state, "cloud6.xyzn"); }
void BM_ReadPwn(benchmark::State& state) { readCloud(state, "cloud.pwn"); }
void BM_ReadPlyPositions(benchmark::State& state) { readCloud(state, "cloud_xyz.ply"); }
void BM_ReadLas(benchmark::State& state) { readCloud(state, "cloud.las"); }

void BM_WriteMeshPlyBinary(benchmark::State& state) {
  BenchFiles& f = files();
  const std::string out = f.path("mesh_varnek.ply");
  for (auto _ : state)
    if (!varnek::writeMesh(f.mesh, out, varnek::FileFormat::ply))
      state.SkipWithError("write failed");
  state.SetBytesProcessed(state.iterations() * f.bytes("mesh_varnek.ply"));
  state.counters["triangles"] = f.mesh.polygonCount;
}

BENCHMARK(BM_ReadPlyBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXyzn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadXyznSixDecimals)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPwn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPlyPositions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMeshPlyBinary)->Unit(benchmark::kMillisecond);

}  // namespace
