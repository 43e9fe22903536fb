// Throughput of the .pwn reader and writer on a 1,000,000-point file, beside a
// plain fscanf / fprintf loop over the same file (what the format was first
// read and written with). Figures are in bytes of .pwn text per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "data/point_set.h"

namespace {

constexpr int kPoints = 1'000'000;

// One file for all benchmarks, written on first use and removed at exit.
struct BenchFile {
  BenchFile() {
    // The process id in the name keeps benchmark processes running at the same time from
    // overwriting each other's file.
    path = (std::filesystem::temp_directory_path() /
            ("varnek_pwn_io_bench_" + std::to_string(::getpid()) + ".pwn"))
               .string();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> coord(-10.0f, 10.0f);
    std::normal_distribution<float> gauss;
    set.allocate(kPoints);
    for (int i = 0; i < kPoints; ++i) {
      set.setPoint(i, coord(rng), coord(rng), coord(rng));
      float x = gauss(rng), y = gauss(rng), z = gauss(rng);
      // The small term keeps the division finite should all three components be zero. At ordinary
      // lengths it is lost in float rounding.
      const float len = std::sqrt(x * x + y * y + z * z) + 1e-12f;
      set.setNormal(i, x / len, y / len, z / len);
    }
    varnek::writePwn(set, path);
    bytes = std::int64_t(std::filesystem::file_size(path));
  }
  ~BenchFile() { std::filesystem::remove(path); }

  std::string path;
  varnek::PointSet set;
  std::int64_t bytes = 0;
};

BenchFile& benchFile() {
  static BenchFile file;
  return file;
}

// A separate file, so that the write benchmarks leave the input of the read benchmarks intact.
std::string outputPath() { return benchFile().path + ".out"; }

void BM_ReadPwn(benchmark::State& state) {
  BenchFile& file = benchFile();
  for (auto _ : state) {
    // Constructed inside the loop, so every iteration reads into an empty set and pays for its
    // storage.
    varnek::PointSet set;
    if (!varnek::readPwn(set, file.path)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(set.points.data());
  }
  state.SetBytesProcessed(state.iterations() * file.bytes);
}

void BM_ReadFscanf(benchmark::State& state) {
  BenchFile& file = benchFile();
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.path.c_str(), "r");
    int n = 0;
    if (!f || std::fscanf(f, "%d", &n) != 1) {
      state.SkipWithError("fscanf failed");
      // The test above fails either on opening or on reading the count, and only in the second
      // case is there a stream to close.
      if (f) std::fclose(f);
      break;
    }
    std::vector<varnek::Float3> points(n), normals(n);
    for (auto& p : points) std::fscanf(f, "%f %f %f", &p.x, &p.y, &p.z);
    // All normals follow all points in the file. They are kept here with the file's sign, without
    // the negation that BM_WriteFprintf applies when writing.
    for (auto& p : normals) std::fscanf(f, "%f %f %f", &p.x, &p.y, &p.z);
    std::fclose(f);
    benchmark::DoNotOptimize(points.data());
    benchmark::DoNotOptimize(normals.data());
  }
  state.SetBytesProcessed(state.iterations() * file.bytes);
}

void BM_WritePwn(benchmark::State& state) {
  BenchFile& file = benchFile();
  const std::string out = outputPath();
  for (auto _ : state)
    if (!varnek::writePwn(file.set, out)) state.SkipWithError("write failed");
  // The rate uses the size of the shared input file, not of the output, so both write benchmarks
  // are measured against the same number of bytes.
  state.SetBytesProcessed(state.iterations() * file.bytes);
  std::filesystem::remove(out);
}

void BM_WriteFprintf(benchmark::State& state) {
  BenchFile& file = benchFile();
  const std::string out = outputPath();
  const varnek::PointSet& set = file.set;
  for (auto _ : state) {
    // Mode "w" truncates the file, so each iteration writes it from the start.
    std::FILE* f = std::fopen(out.c_str(), "w");
    if (!f) {
      state.SkipWithError("fopen failed");
      break;
    }
    std::fprintf(f, "%d\n", set.count);
    for (int i = 0; i < set.count; ++i)
      std::fprintf(f, "%f %f %f \n", set.points[i].x, set.points[i].y, set.points[i].z);
    // Normals are negated on output: a stored (0, 0, -1) is written as -0.000000 -0.000000
    // 1.000000.
    for (int i = 0; i < set.count; ++i)
      std::fprintf(f, "%f %f %f \n", -set.normals[i].x, -set.normals[i].y, -set.normals[i].z);
    // Closing flushes what stdio still buffers, so that last write is part of the measured time.
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * file.bytes);
  std::filesystem::remove(out);
}

BENCHMARK(BM_ReadPwn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFscanf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePwn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFprintf)->Unit(benchmark::kMillisecond);

}  // namespace
