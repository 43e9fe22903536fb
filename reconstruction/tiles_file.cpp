/*
 * Rebuilds a surface from a point file too large to hold in memory, by streaming it several times
 * instead of loading it. The first pass finds the count and the bounding boxes, and a second runs
 * when the noise must be estimated or the cloud lies far from the origin. From these comes the
 * plan, and runTilePlan then drives a source that streams the file again at each gather and sorts
 * the points into one spill file per tile. Every pass must see the same number of points in the
 * same order, since the plan's count and each point's read order rest on it.
 */
#include "reconstruction/tiles_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "data/file_formats.h"
#include "data/point_set.h"
#include "data/polygon_mesh.h"
#include "reconstruction/spill_directory.h"
#include "reconstruction/tiles_layout.h"

namespace varnek {

namespace {

// A spilled point: position and stored normal in the set's coordinates, and
// its index in the file (its read order).
struct SpillRecord {
  Float3 point, normal;
  int index;
};
// Records go to disk and back as raw memory, so the struct must have no padding: two Float3 of 12
// bytes and an int of 4.
static_assert(sizeof(SpillRecord) == 28);

// Bytes of records a tile keeps before appending them to its file.
constexpr std::size_t kSpillBuffer = std::size_t(1) << 18;
// Points between two reports of a pass.
constexpr long long kReadPollInterval = 1 << 20;

ReconstructResult failedFile(RunStatus status, std::string message) {
  ReconstructResult result;
  result.status = status;
  result.message = std::move(message);
  return result;
}

// The points of a .ply file, sorted into spill files by tile.
class FileSource : public TileSource {
 public:
  FileSource(const TilePlan& plan, const OwnOrigin& own, const std::string& path, FileFormat format,
             const SpillDirectory& spill, Progress* progress)
      : plan_(plan),
        own_(own),
        layout_(plan),
        path_(path),
        format_(format),
        spill_(spill),
        progress_(progress) {
    // One count per tile of the plan, zero until a gather lists that tile.
    counts_.assign(std::size_t(tileCount(plan)), 0);
  }

  // Streams the whole file once, whatever the number of tiles listed. Tiles not listed keep their
  // spill files and counts from an earlier gather, so a few tiles can be widened without redoing
  // the others.
  bool gather(const std::vector<int>& tiles, const std::vector<double>& margins) override {
    std::vector<char> listed(counts_.size(), 0);
    std::vector<std::vector<SpillRecord>> buffers(counts_.size());
    for (int t : tiles) {
      listed[std::size_t(t)] = 1;
      counts_[std::size_t(t)] = 0;
      // Opening with "wb" empties what an earlier gather left, because flush appends. It also
      // gives a tile without points a file that load can open.
      if (std::FILE* f = std::fopen(spill_.file(t).c_str(), "wb")) std::fclose(f);
    }
    // The file is opened and closed for each append, so the number of open files does not grow
    // with the number of tiles. The result of fclose counts too, since buffered bytes may fail to
    // reach the disk only then.
    const auto flush = [&](std::size_t t) {
      std::vector<SpillRecord>& b = buffers[t];
      if (b.empty()) return true;
      std::FILE* f = std::fopen(spill_.file(int(t)).c_str(), "ab");
      const bool ok = f && std::fwrite(b.data(), sizeof(SpillRecord), b.size(), f) == b.size();
      if (f && std::fclose(f) != 0 && ok) return fail("cannot write a spill file: " + why());
      if (!ok) return fail("cannot write a spill file: " + why());
      b.clear();
      return true;
    };
    std::vector<int> near;
    int index = 0;
    bool written = true;
    const FileStatus read = streamPointCloud(
        path_, format_, [&](const double* w, const Float3& single, const Float3& normal) {
          // The same choice of coordinates as in the pass that measured the plan's box; the two
          // must agree, or points would be sorted against blocks in another frame.
          const Float3 p = own_.far ? own_.local(w) : single;
          layout_.near(p, margins, near);
          for (int t : near) {
            // The margins cover all tiles, so a point can fall in one that is not being gathered;
            // appending it there would duplicate a record its file already has.
            if (!listed[std::size_t(t)]) continue;
            std::vector<SpillRecord>& b = buffers[std::size_t(t)];
            b.push_back({p, normal, index});
            ++counts_[std::size_t(t)];
            // With 28-byte records a buffer is written out at its 9363rd point: 9362 take 262136
            // bytes, just under the 262144 of kSpillBuffer.
            if (b.size() * sizeof(SpillRecord) >= kSpillBuffer && !flush(std::size_t(t))) {
              written = false;
              return false;
            }
          }
          // Counts points that no listed tile took as well, so a point gets the same index in each
          // gather and the total can be compared with the plan's.
          ++index;
          if (index % kReadPollInterval == 0 && progress_ &&
              !progress_->update(index, plan_.pointCount, "points read")) {
            stopped_ = true;
            return false;
          }
          return true;
        });
    // The callback's own reasons for ending the stream are looked at before the reader's status,
    // so that the message flush stored is not replaced.
    if (stopped_) return fail("stopped");
    if (!written) return false;
    if (!read) return fail(read.message);
    if (index != plan_.pointCount) return fail(path_ + " changed while it was read.");
    // Whatever stayed below the buffer size reaches the disk here; until then counts_ is ahead of
    // the files, and load would come up short.
    for (std::size_t t = 0; t < buffers.size(); ++t)
      if (!flush(t)) return false;
    return true;
  }

  std::int64_t size(int tile) override { return counts_[std::size_t(tile)]; }

  // Reads exactly the records counted by the last gather. Concurrent calls each use their own file
  // handle and output, and share the lock for the message alone; counts_ is read without it, so no
  // gather may run meanwhile.
  bool load(int tile, TilePoints& out) override {
    const std::size_t n = std::size_t(counts_[std::size_t(tile)]);
    std::vector<SpillRecord> records(n);
    std::FILE* f = std::fopen(spill_.file(tile).c_str(), "rb");
    const bool ok = f && std::fread(records.data(), sizeof(SpillRecord), n, f) == n;
    if (f) std::fclose(f);
    if (!ok) {
      std::lock_guard<std::mutex> hold(lock_);
      problem_ = "cannot read a spill file: " + why();
      return false;
    }
    out.points.resize(n);
    out.normals.resize(n);
    out.readOrder.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      out.points[k] = records[k].point;
      out.normals[k] = records[k].normal;
      out.readOrder[k] = records[k].index;
    }
    return true;
  }

  std::string problem() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return problem_;
  }
  // Tells a cancelled gather from a failed one, which both return false.
  bool stopped() const { return stopped_; }

 private:
  // A short read at the end of a file need not set errno, so zero is reported as a general
  // input/output error.
  static std::string why() { return std::strerror(errno ? errno : EIO); }
  bool fail(std::string text) {
    std::lock_guard<std::mutex> hold(lock_);
    problem_ = std::move(text);
    return false;
  }

  // Held by reference, like spill_: both must outlive the source.
  const TilePlan& plan_;
  OwnOrigin own_;
  TileLayout layout_;
  std::string path_;
  FileFormat format_;
  const SpillDirectory& spill_;
  Progress* progress_;
  std::vector<std::int64_t> counts_;
  // Guards problem_; mutable so that the const problem() can take it.
  mutable std::mutex lock_;
  std::string problem_;
  bool stopped_ = false;
};

}  // namespace

ReconstructResult reconstructTiledFile(const std::string& path, const ReconstructOptions& options,
                                       const TileOptions& tiles, const std::string& spillDirectory,
                                       Progress* progress, const TileMeshFile* file,
                                       std::optional<FileFormat> givenFormat) {
  const auto startTime = std::chrono::steady_clock::now();
  try {
    const FileFormat format = pointFormatOf(path, givenFormat);
    if (!streamsPoints(format))
      return failedFile(RunStatus::badInput, path + ": ." + formatName(format) +
                                                 " is not read as a stream: it holds no normals");
    // === Pass 1: the count and the boxes, as read and as floats
    TileCloud cloud;
    // Two boxes are kept, in the doubles as read and in floats, because ownOrigin is given both to
    // settle the cloud's origin.
    double wlo[3] = {INFINITY, INFINITY, INFINITY}, whi[3] = {-INFINITY, -INFINITY, -INFINITY};
    Float3 lo{1e10f, 1e10f, 1e10f}, hi{-1e10f, -1e10f, -1e10f};
    long long count = 0;
    bool stopped = false;
    PointCloudInfo info;
    FileStatus read = streamPointCloud(
        path, format,
        [&](const double* w, const Float3& p, const Float3&) {
          lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
          hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
          for (int a = 0; a < 3; ++a)
            wlo[a] = std::min(wlo[a], w[a]), whi[a] = std::max(whi[a], w[a]);
          ++count;
          // The total is passed as 0 because the count is what this pass is finding out.
          if (count % kReadPollInterval == 0 && progress &&
              !progress->update(count, 0, "points read")) {
            stopped = true;
            return false;
          }
          return true;
        },
        &info);
    if (stopped)
      return failedFile(RunStatus::stopped, "Polygonization stopped before it was complete.");
    if (!read) return failedFile(RunStatus::badInput, read.message);
    if (!info.hasNormals) return failedFile(RunStatus::badInput, path + ": " + kNoNormals + ".");
    if (count == 0)
      return failedFile(
          RunStatus::badInput,
          path + ": the point set holds no points: there is no surface to polygonize");
    cloud.count = count;
    const OwnOrigin own = ownOrigin(lo, hi, wlo, whi);
    cloud.origin = own.origin;
    cloud.lower = lo, cloud.upper = hi;

    // === Pass 2, for the noise (the positions alone) or for a far cloud's
    // box in its own coordinates
    const bool noise = tileNeedsNoise(options);
    if (noise || own.far) {
      // Checked before anything is reserved. For 10 million points the need is put at 520 MB, so a
      // bound of 500 MB refuses the run; a bound of 0 means none.
      if (noise && tiles.memory > 0 && 52.0 * double(count) > tiles.memory)
        return failedFile(RunStatus::badInput,
                          "Estimating the noise of " + std::to_string(count) +
                              " points needs about " + std::to_string(52 * count / 1000000) +
                              " MB, more than the memory bound; --no-noise-floor (with a "
                              "--max-error of your own) does without it.");
      // The normals too: the estimate leaves out a neighbour on the other
      // side of a thin part, as an untiled run's does.
      std::vector<Float3> positions, normals;
      if (noise) positions.reserve(std::size_t(count)), normals.reserve(std::size_t(count));
      Float3 low{1e10f, 1e10f, 1e10f}, high{-1e10f, -1e10f, -1e10f};
      long long seen = 0;
      read = streamPointCloud(
          path, format, [&](const double* w, const Float3& single, const Float3& normal) {
            const Float3 p = own.far ? own.local(w) : single;
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
            // When the pass runs just for a far cloud's box, nothing is stored and memory does not
            // grow with the count.
            if (noise) positions.push_back(p), normals.push_back(normal);
            ++seen;
            if (progress && seen % kReadPollInterval == 0 &&
                !progress->update(seen, count, "points read")) {
              stopped = true;
              return false;
            }
            return true;
          });
      if (stopped)
        return failedFile(RunStatus::stopped, "Polygonization stopped before it was complete.");
      if (!read) return failedFile(RunStatus::badInput, read.message);
      if (seen != count)
        return failedFile(RunStatus::badInput, path + " changed while it was read.");
      // For a far cloud this replaces the box of pass 1 with one in the set's own coordinates,
      // which the plan expects.
      cloud.lower = low, cloud.upper = high;
      if (noise)
        cloud.noise = estimateNoise(positions.data(), int(positions.size()), 0, normals.data());
    }
    // One axis with extent is enough: a box of 2 by 0 by 0 passes, and a single repeated point
    // does not.
    if (!(std::max({cloud.upper.x - cloud.lower.x, cloud.upper.y - cloud.lower.y,
                    cloud.upper.z - cloud.lower.z}) > 0))
      return failedFile(RunStatus::badInput,
                        "The points have no extent (they all lie at one place): there is no "
                        "surface to build.");

    // The box is given in world units; the plan's are the set's.
    ReconstructOptions local = options;
    if (local.polygonization.box && !isZero(cloud.origin)) {
      Box& box = *local.polygonization.box;
      const Double3& o = cloud.origin;
      // Subtracted in double and rounded afterwards: with an origin at 500000, a box edge at
      // 500010 becomes 10.
      box.min = {float(box.min.x - o.x), float(box.min.y - o.y), float(box.min.z - o.z)};
      box.max = {float(box.max.x - o.x), float(box.max.y - o.y), float(box.max.z - o.z)};
    }
    TilePlan plan;
    std::string message;
    if (RunStatus status = makeTilePlan(cloud, local, tiles, plan, message);
        status != RunStatus::ok)
      return failedFile(status, std::move(message));

    // === Pass 3 and the tiles
    SpillDirectory spill;
    if (!spill.make(spillDirectory, message)) return failedFile(RunStatus::badInput, message);
    // The source keeps references to plan and spill, so both are declared before it and are
    // destroyed after it.
    FileSource source(plan, own, path, format, spill, progress);
    ReconstructResult result = runTilePlan(plan, source, tiles, progress, file);
    // runTilePlan sees a cancelled gather as a plain failure, so its result is replaced by a
    // stopped one. A caller without an output file gets an empty mesh to go with it.
    if (source.stopped()) {
      result = failedFile(RunStatus::stopped, "Polygonization stopped before it was complete.");
      if (!file) result.mesh = std::make_unique<PolygonMesh>();
    }
    // Measured from the start of the function, so the passes made before the tiles are included.
    result.statistics.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return result;
  } catch (const std::bad_alloc&) {
    // Reached from the arrays of pass 2 as well as from runTilePlan, which throws when memory runs
    // out.
    return failedFile(RunStatus::outOfMemory, "Out of memory while polygonizing in tiles.");
  }
}

}  // namespace varnek
