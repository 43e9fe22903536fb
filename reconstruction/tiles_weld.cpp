/*
 * Joins the mesh pieces of the tiles into one mesh file, working through spill files so that
 * neither the positions nor the triangles need be in memory at once. Tiles hand their pieces to a
 * PieceStore, which appends each one, vertices sorted by key, to a single file. The weld then
 * merges the sorted key lists to number the vertices, rewrites the triangles from keys to those
 * numbers, drops noise droplets and streams what is left to the writer. If two vertices of a
 * welding format share one place, the mesh is built in memory and given to writeMesh instead. The
 * puts must be finished before the weld starts, because the store's readers take no lock.
 */
#include "reconstruction/tiles_weld.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "data/polygon_mesh.h"
#include "polygonizer/dual_mesher.h"
#include "reconstruction/noise_floor.h"
#include "reconstruction/tiles_layout.h"

namespace varnek {

namespace {

// A read that stops at the end of a file sets no errno, so a zero errno is reported as EIO rather
// than as success.
std::string why() { return std::strerror(errno ? errno : EIO); }

// True only when the whole range was read. The offset is passed with each call and the
// descriptor's own position is not used, so callers can share one descriptor. A size of 0 succeeds
// without touching the file.
bool readAt(int fd, void* data, std::size_t size, std::int64_t offset) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, off_t(offset));
    // A signal arrived before any byte was moved: the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the file, so a range that was never fully written counts as a failure.
    if (n <= 0) return false;
    p += n, size -= std::size_t(n), offset += n;
  }
  return true;
}

// The counterpart of readAt. Writing beyond the current end extends the file, so regions laid out
// in advance can be filled in any order.
bool writeAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, size -= std::size_t(n), offset += n;
  }
  return true;
}

// A spill file of the weld, read and written at offsets.
class Spill {
 public:
  Spill() = default;
  // Not copyable, since two owners of one descriptor would close it twice.
  Spill(const Spill&) = delete;
  Spill& operator=(const Spill&) = delete;
  ~Spill() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Records appended to a spill file through a buffer.
template <class T>
class Appender {
 public:
  // The capacity is in records, not bytes: the default is 16384 records, about 196 KB of Float3.
  explicit Appender(std::size_t buffer = 1 << 14) : capacity_(buffer) {}
  void start(int fd, std::int64_t offset) { fd_ = fd, at_ = offset; }
  // True may mean that the value is merely buffered, so a writer must end with flush() or the last
  // records never reach the file.
  bool add(const T& value) {
    buffer_.push_back(value);
    return buffer_.size() < capacity_ || flush();
  }
  // The offset moves on and the buffer is emptied even when the write fails, so a failed flush
  // cannot be repeated; callers give up on false.
  bool flush() {
    const bool ok =
        buffer_.empty() || writeAt(fd_, buffer_.data(), buffer_.size() * sizeof(T), at_);
    at_ += std::int64_t(buffer_.size() * sizeof(T));
    buffer_.clear();
    return ok;
  }

 private:
  std::size_t capacity_;
  int fd_ = -1;
  std::int64_t at_ = 0;
  std::vector<T> buffer_;
};

using Triangle = std::array<int, 3>;

// The bits of a position as writeMesh's weld compares them (-0 is 0).
std::array<std::uint32_t, 3> placeOf(const Float3& v) {
  // Adding +0 turns -0 into +0 and leaves other numbers unchanged, so equal coordinates have equal
  // bits.
  const float c[3] = {v.x + 0.0f, v.y + 0.0f, v.z + 0.0f};
  std::array<std::uint32_t, 3> bits;
  std::memcpy(bits.data(), c, 12);
  return bits;
}

}  // namespace

// === The store

PieceStore::~PieceStore() {
  if (fd_ >= 0) ::close(fd_);
}

// Must succeed before the first put. On failure `problem` holds the reason.
bool PieceStore::open(const std::string& under, std::string& problem) {
  if (!directory_.make(under, problem, "varnek-weld-")) return false;
  fd_ = ::open(directory_.file("pieces").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    problem = "Cannot make a spill file of the weld: " + why();
    return false;
  }
  return true;
}

// Stores a piece as one block: n sorted keys (8 bytes each), the n positions in the same order (12
// each), then m triangles of three keys (24 each). With n = 2 and m = 1 that is 64 bytes,
// positions starting at 16 and the triangle at 40. Triangles name their corners by key, so sorting
// the vertices does not disturb them. The piece is emptied on success and left as it was on
// failure.
bool PieceStore::put(int tile, TilePiece& piece, std::string& problem) {
  const std::size_t n = piece.vertexKeys.size(), m = piece.triangles.size() / 3;
  if (piece.vertices.size() != n) {
    problem = "A tile's vertices and keys differ in number.";
    return false;
  }
  // Sorting a list of indices gives one permutation to apply to both keys and positions, which
  // keeps each pair together.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return piece.vertexKeys[a] < piece.vertexKeys[b];
  });
  std::vector<char> bytes(n * 20 + m * 24);
  for (std::size_t k = 0; k < n; ++k) {
    std::memcpy(bytes.data() + 8 * k, &piece.vertexKeys[order[k]], 8);
    std::memcpy(bytes.data() + 8 * n + 12 * k, &piece.vertices[order[k]], 12);
  }
  if (m > 0) std::memcpy(bytes.data() + 20 * n, piece.triangles.data(), m * 24);
  std::int64_t offset;
  {
    // The lock is held just long enough to reserve a byte range. The slow write happens outside
    // it, and tiles writing at the same time fill ranges that do not overlap.
    std::lock_guard<std::mutex> hold(lock_);
    offset = end_;
    end_ += std::int64_t(bytes.size());
  }
  if (!writeAt(fd_, bytes.data(), bytes.size(), offset)) {
    problem = "Cannot write a spill file of the weld: " + why();
    return false;
  }
  {
    // The entry is set after the bytes are written, so a failed put never leaves an entry pointing
    // at a partial block.
    std::lock_guard<std::mutex> hold(lock_);
    entries_[std::size_t(tile)] = {offset, std::int64_t(n), std::int64_t(m)};
  }
  piece.vertexKeys = {};
  piece.vertices = {};
  piece.triangles = {};
  return true;
}

// `from` and `count` are in vertices and must lie within the piece: nothing checks them here, and
// a range too long would run on into the positions.
bool PieceStore::keys(int tile, std::int64_t from, std::int64_t count, std::int64_t* out) const {
  const Entry& e = entries_[std::size_t(tile)];
  return readAt(fd_, out, std::size_t(count) * 8, e.offset + 8 * from);
}

// Positions start behind the piece's keys: with 100 vertices, position 10 lies 800 + 120 = 920
// bytes into the block.
bool PieceStore::positions(int tile, std::int64_t from, std::int64_t count, Float3* out) const {
  const Entry& e = entries_[std::size_t(tile)];
  return readAt(fd_, out, std::size_t(count) * 12, e.offset + 8 * e.vertices + 12 * from);
}

// Reads the whole list, so `out` needs room for three keys per triangle.
bool PieceStore::triangleKeys(int tile, std::int64_t* out) const {
  const Entry& e = entries_[std::size_t(tile)];
  return readAt(fd_, out, std::size_t(e.triangles) * 24, e.offset + 20 * e.vertices);
}

// === The weld

RunStatus weldTilesToFile(const TilePlan& plan, const PieceStore& store, const TileMeshFile& file,
                          Progress* progress, long long& vertexTotal, long long& triangleTotal,
                          std::string& message) {
  // Failures of the spill files and of the writer also end as badInput; the message tells them
  // apart.
  const auto bad = [&](std::string text) {
    message = std::move(text);
    return RunStatus::badInput;
  };
  // Reads errno, so it must be called right after the failing operation.
  const auto spillFailed = [&] { return bad("Cannot use a spill file of the weld: " + why()); };
  if (!MeshStreamWriter::streams(file.format, false))
    return bad(file.path + ": ." + std::string(formatName(file.format)) +
               " is not written as the tiles are welded");
  const int tiles = tileCount(plan);
  const TileLayout layout(plan);
  const SpillDirectory& directory = store.directory();
  std::int64_t allVertices = 0, allTriangles = 0;
  for (int t = 0; t < tiles; ++t)
    allVertices += store.vertices(t), allTriangles += store.triangles(t);
  // Vertices and triangles are numbered with int from here on, so the 64-bit totals are checked
  // before they are narrowed.
  if (allVertices > std::numeric_limits<int>::max() ||
      allTriangles > std::numeric_limits<int>::max())
    return bad("The mesh has more than " + std::to_string(std::numeric_limits<int>::max()) +
               " vertices or triangles.");
  const int vertexCount = int(allVertices);
  // One step per tile plus the six calls of advance() outside the tile loop. A new call elsewhere
  // needs this count raised.
  const int steps = tiles + 6;
  int step = 0;
  // False when the progress asks to stop; the callers then return RunStatus::stopped.
  const auto advance = [&] { return !progress || progress->update(++step, steps, "weld steps"); };

  // === The vertices of every piece in key order: positions to a spill
  // file, each vertex's index beside its piece, and each position's place to
  // one of a few buckets, where vertices at one place would meet.
  Spill positions, indices, places;
  if (!positions.open(directory.file("positions")) || !indices.open(directory.file("indices")) ||
      !places.open(directory.file("places")))
    return spillFailed();
  const bool welds = MeshStreamWriter::welds(file.format);
  // About one bucket per 262144 vertices, from 1 to 64: 3,000,000 vertices give 11 buckets of some
  // 3 MB each, small enough to load and sort one at a time. Formats that do not weld need none.
  const int placeBuckets = welds ? int(std::clamp<std::int64_t>(allVertices >> 18, 1, 64)) : 0;
  // Byte offsets into the indices file: one int per vertex, the tiles one after another.
  std::vector<std::int64_t> indexOffset(std::size_t(tiles) + 1, 0);
  for (int t = 0; t < tiles; ++t)
    indexOffset[std::size_t(t) + 1] = indexOffset[std::size_t(t)] + 4 * store.vertices(t);
  std::vector<std::int64_t> placeCount(std::size_t(std::max(placeBuckets, 1)), 0);
  {
    // The places spill file holds each bucket in a region of its own, sized
    // after counting, so a first pass counts the places of each bucket.
    struct Cursor {
      int tile = 0;
      std::int64_t next = 0;  // the next vertex of the piece to read
      // Counts within the loaded block, not within the piece.
      std::size_t at = 0;
      std::vector<std::int64_t> keys;
      std::vector<Float3> points;
      Appender<int> indices{1};
    };
    // Shares about 32 MB among the tiles at 24 bytes a vertex (key, position, index): 1000 tiles
    // get 1398 vertices each, 10 tiles are held to 16384, and very many tiles still get 64.
    const std::size_t perCursor = std::size_t(
        std::clamp<std::int64_t>((std::int64_t(1) << 25) / 24 / std::max(1, tiles), 64, 1 << 14));
    // Depends on the bits of placeOf alone, so vertices at one place land in one bucket, and both
    // passes agree on the bucket of a vertex. It divides by placeBuckets and so may be called only
    // when `welds` is true.
    const auto bucketOf = [&](const Float3& v) {
      const std::array<std::uint32_t, 3> b = placeOf(v);
      std::uint64_t h = b[0] * 0x9E3779B97F4A7C15ull;
      h = (h ^ (h >> 29) ^ b[1]) * 0xBF58476D1CE4E5B9ull;
      h = (h ^ (h >> 31) ^ b[2]) * 0x94D049BB133111EBull;
      return int((h ^ (h >> 32)) % std::uint64_t(placeBuckets));
    };
    // Pass 0 counts places and pass 1 writes. Both run the same merge, so the counts fit the
    // regions exactly. Without welding there is nothing to count and pass 0 is skipped.
    for (int pass = welds ? 0 : 1; pass < 2; ++pass) {
      std::vector<Cursor> cursors;
      using Head = std::pair<std::int64_t, int>;
      // std::greater puts the smallest key on top. Each unfinished cursor has one entry, its next
      // unread key.
      std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heap;
      // Loads the cursor's next block and resets its position.
      const auto refill = [&](Cursor& c) {
        const std::int64_t count =
            std::min<std::int64_t>(std::int64_t(perCursor), store.vertices(c.tile) - c.next);
        c.keys.resize(std::size_t(count));
        c.points.resize(std::size_t(count));
        c.at = 0;
        const bool ok = count == 0 || (store.keys(c.tile, c.next, count, c.keys.data()) &&
                                       store.positions(c.tile, c.next, count, c.points.data()));
        c.next += count;
        return ok;
      };
      for (int t = 0; t < tiles; ++t)
        if (store.vertices(t) > 0) {
          Cursor c;
          c.tile = t;
          c.indices = Appender<int>(perCursor);
          c.indices.start(indices.fd(), indexOffset[std::size_t(t)]);
          cursors.push_back(std::move(c));
        }
      // Cursors exist only for tiles with vertices, so the first block has a key 0.
      for (std::size_t k = 0; k < cursors.size(); ++k) {
        if (!refill(cursors[k])) return spillFailed();
        heap.push({cursors[k].keys[0], int(k)});
      }
      // Running sums of the counts at 12 bytes a place: counts of 5 and 3 put bucket 1 at byte 60
      // and bucket 2 at byte 96. In pass 0 the counts are still zero and nothing is written
      // through these offsets.
      std::vector<std::int64_t> placeAt(placeCount.size(), 0);
      for (std::size_t b = 1; b < placeAt.size(); ++b)
        placeAt[b] = placeAt[b - 1] + 12 * placeCount[b - 1];
      std::vector<Appender<std::array<std::uint32_t, 3>>> placeOut(
          static_cast<std::size_t>(placeBuckets));
      for (int b = 0; b < placeBuckets; ++b)
        placeOut[std::size_t(b)].start(places.fd(), placeAt[std::size_t(b)]);
      Appender<Float3> positionOut;
      positionOut.start(positions.fd(), 0);
      // The rank of a vertex in the merged order is its index in the welded mesh. If tile 0 has
      // keys 10 and 30 and tile 1 has key 20, tile 0 receives indices 0 and 2, and tile 1 receives
      // 1.
      int index = 0;
      std::int64_t last = std::numeric_limits<std::int64_t>::min();
      while (!heap.empty()) {
        const auto [key, k] = heap.top();
        heap.pop();
        Cursor& c = cursors[std::size_t(k)];
        // Keys leave the heap in ascending order, so a repeated key directly follows its twin. The
        // test on `index` keeps the starting value of `last` from matching a real first key.
        if (key == last && index > 0) return bad("Two tiles made the same vertex.");
        last = key;
        const Float3& v = c.points[c.at];
        if (pass == 0) {
          ++placeCount[std::size_t(bucketOf(v))];
        } else {
          // The indices of a tile are written in the order of its sorted keys, so entry k of one
          // belongs to entry k of the other when they are read back below.
          if (!positionOut.add(v) || !c.indices.add(index)) return spillFailed();
          if (welds && !placeOut[std::size_t(bucketOf(v))].add(placeOf(v))) return spillFailed();
        }
        ++index;
        // At the end of a block the next one is loaded, which resets c.at. If c.at is still at the
        // end, the piece is used up: its indices are flushed and the cursor does not go back on
        // the heap.
        if (++c.at == c.keys.size()) {
          if (c.next < store.vertices(c.tile) && !refill(c)) return spillFailed();
          if (c.at == c.keys.size()) {
            if (pass == 1 && !c.indices.flush()) return spillFailed();
            c.keys = {}, c.points = {};
            continue;
          }
        }
        heap.push({c.keys[c.at], k});
      }
      if (pass == 1) {
        if (!positionOut.flush()) return spillFailed();
        for (auto& out : placeOut)
          if (!out.flush()) return spillFailed();
      }
    }
  }
  if (!advance()) return RunStatus::stopped;
  // Vertices at one place: writeMesh's weld would join them.
  bool shared = false;
  // Equal places share a bucket, so sorting each bucket and comparing neighbours finds any pair.
  // One pair is enough to decide, and the search stops there.
  if (welds) {
    std::int64_t at = 0;
    for (int b = 0; b < placeBuckets && !shared; ++b) {
      std::vector<std::array<std::uint32_t, 3>> bucket(
          static_cast<std::size_t>(placeCount[std::size_t(b)]));
      if (!readAt(places.fd(), bucket.data(), bucket.size() * 12, at)) return spillFailed();
      at += std::int64_t(bucket.size() * 12);
      std::sort(bucket.begin(), bucket.end());
      shared = std::adjacent_find(bucket.begin(), bucket.end()) != bucket.end();
    }
  }
  if (!advance()) return RunStatus::stopped;

  // === Each tile's triangles by index, in buckets of their least index.
  const int bucketVertices =
      std::max(1 << 19, int(allVertices / 256) + 1);  // a bucket holds about two triangles a vertex
  // At most 256 buckets: 10,000,000 vertices with 524288 to a bucket give 20. Each covers a range
  // of least indices, so buckets sorted separately and read in turn form one sorted list.
  const int triangleBuckets = vertexCount / bucketVertices + 1;
  // Each tile's triangles go to the first file in a region of its own, then
  // to the second by bucket, each bucket sorted there.
  Spill tileSpill, triangleSpill;
  if (!tileSpill.open(directory.file("tile-triangles")) ||
      !triangleSpill.open(directory.file("triangles")))
    return spillFailed();
  std::vector<std::int64_t> bucketCount(std::size_t(triangleBuckets), 0);
  // A union-find forest over the vertex indices, held in memory. Triangles join their corners, so
  // vertices with the same root belong to one connected piece of the mesh.
  std::vector<int> parent(static_cast<std::size_t>(vertexCount));
  std::iota(parent.begin(), parent.end(), 0);
  // Each step also links the vertex to its grandparent, which shortens later walks.
  const auto root = [&parent](int v) {
    while (parent[std::size_t(v)] != v)
      v = parent[std::size_t(v)] = parent[std::size_t(parent[std::size_t(v)])];
    return v;
  };
  {
    std::vector<std::vector<int>> near(3);
    std::vector<std::int64_t> tileAt(std::size_t(tiles) + 1, 0);
    for (int t = 0; t < tiles; ++t)
      tileAt[std::size_t(t) + 1] = tileAt[std::size_t(t)] + 12 * store.triangles(t);
    for (int t = 0; t < tiles; ++t) {
      if (store.triangles(t) > 0) {
        // The pieces whose cells lie within the tile's window: every vertex
        // its triangles name.
        const int n[3] = {layout.columns(0), layout.columns(1), layout.columns(2)};
        // Undoes tile = x + n[0] * (y + n[1] * z): with 4, 3 and 2 columns, tile 17 is column (1,
        // 1, 1).
        const int column[3] = {t % n[0], (t / n[0]) % n[1], t / (n[0] * n[1])};
        for (int a = 0; a < 3; ++a) {
          near[std::size_t(a)].clear();
          long long lo, hi;
          layout.columnCells(a, column[a], lo, hi);
          lo -= DualMesher::kTileHalo, hi += DualMesher::kTileHalo;
          for (int c = 0; c < n[a]; ++c) {
            long long l, h;
            layout.columnCells(a, c, l, h);
            // Overlap of two half-open ranges; columns that own no cells are passed over.
            if (l < h && l < hi && lo < h) near[std::size_t(a)].push_back(c);
          }
        }
        // Key and index of each vertex in the neighbouring pieces. Each piece is sorted, but their
        // concatenation is not, hence the sort before the search.
        std::vector<std::pair<std::int64_t, int>> known;
        for (int z : near[2])
          for (int y : near[1])
            for (int x : near[0]) {
              const int u = x + n[0] * (y + n[1] * z);
              const std::int64_t count = store.vertices(u);
              if (count == 0) continue;
              std::vector<std::int64_t> keys(static_cast<std::size_t>(count));
              std::vector<int> index(static_cast<std::size_t>(count));
              if (!store.keys(u, 0, count, keys.data()) ||
                  !readAt(indices.fd(), index.data(), index.size() * 4,
                          indexOffset[std::size_t(u)]))
                return spillFailed();
              for (std::size_t k = 0; k < keys.size(); ++k) known.push_back({keys[k], index[k]});
            }
        std::sort(known.begin(), known.end());
        std::vector<std::int64_t> keys(std::size_t(store.triangles(t)) * 3);
        if (!store.triangleKeys(t, keys.data())) return spillFailed();
        std::vector<Triangle> out(static_cast<std::size_t>(store.triangles(t)));
        for (std::size_t k = 0; k < out.size(); ++k) {
          Triangle& index = out[k];
          for (int m = 0; m < 3; ++m) {
            const std::int64_t key = keys[3 * k + std::size_t(m)];
            // The index -1 is below any real one, so the search lands on the entry with this key
            // if there is one.
            const auto at =
                std::lower_bound(known.begin(), known.end(), std::pair<std::int64_t, int>{key, -1});
            if (at == known.end() || at->first != key)
              return bad("A tile's triangle names a vertex no tile made.");
            index[std::size_t(m)] = at->second;
          }
          // Rotated to start at the least index: the orientation is kept.
          const auto first = std::min_element(index.begin(), index.end());
          // For example (7, 2, 5) becomes (2, 5, 7). The first corner then picks the bucket.
          std::rotate(index.begin(), first, index.end());
          ++bucketCount[std::size_t(index[0] / bucketVertices)];
          // Links the roots of the other two corners to that of the first; if they are already
          // joined, this changes nothing.
          for (int m = 1; m < 3; ++m)
            parent[std::size_t(root(index[std::size_t(m)]))] = root(index[0]);
        }
        if (!writeAt(tileSpill.fd(), out.data(), out.size() * 12, tileAt[std::size_t(t)]))
          return spillFailed();
      }
      if (!advance()) return RunStatus::stopped;
    }
    std::vector<std::int64_t> bucketAt(std::size_t(triangleBuckets), 0);
    for (std::size_t b = 1; b < bucketAt.size(); ++b)
      bucketAt[b] = bucketAt[b - 1] + 12 * bucketCount[b - 1];
    // With 4096 triangles to a buffer, 256 buckets take about 12 MB.
    std::vector<Appender<Triangle>> bucketOut(static_cast<std::size_t>(triangleBuckets),
                                              Appender<Triangle>(1 << 12));
    for (int b = 0; b < triangleBuckets; ++b)
      bucketOut[std::size_t(b)].start(triangleSpill.fd(), bucketAt[std::size_t(b)]);
    for (int t = 0; t < tiles; ++t) {
      std::vector<Triangle> in(static_cast<std::size_t>(store.triangles(t)));
      if (!readAt(tileSpill.fd(), in.data(), in.size() * 12, tileAt[std::size_t(t)]))
        return spillFailed();
      for (const Triangle& tri : in)
        if (!bucketOut[std::size_t(tri[0] / bucketVertices)].add(tri)) return spillFailed();
    }
    // The buckets are read back next, so the buffered rest has to be in the file first.
    for (auto& out : bucketOut)
      if (!out.flush()) return spillFailed();
    // The tiles' regions are no longer needed.
    if (::ftruncate(tileSpill.fd(), 0) != 0) return spillFailed();
    for (int b = 0; b < triangleBuckets; ++b) {
      std::vector<Triangle> bucket(static_cast<std::size_t>(bucketCount[std::size_t(b)]));
      if (!readAt(triangleSpill.fd(), bucket.data(), bucket.size() * 12, bucketAt[std::size_t(b)]))
        return spillFailed();
      std::sort(bucket.begin(), bucket.end());
      if (!writeAt(triangleSpill.fd(), bucket.data(), bucket.size() * 12, bucketAt[std::size_t(b)]))
        return spillFailed();
    }
  }
  if (!advance()) return RunStatus::stopped;
  // Visits the triangles in ascending order, one bucket in memory at a time. False means a read
  // failed, perhaps after some visits, so results gathered by `visit` are then incomplete.
  const auto eachTriangle = [&](auto&& visit) {
    std::int64_t at = 0;
    for (int b = 0; b < triangleBuckets; ++b) {
      std::vector<Triangle> bucket(static_cast<std::size_t>(bucketCount[std::size_t(b)]));
      if (!readAt(triangleSpill.fd(), bucket.data(), bucket.size() * 12, at)) return false;
      at += std::int64_t(bucket.size() * 12);
      for (const Triangle& tri : bucket) visit(tri);
    }
    return true;
  };
  // Visits positions by ascending index in blocks of 65536. The loop advances by the size of the
  // block just read, so 100,000 vertices take one block of 65536 and one of 34464.
  const auto eachVertex = [&](auto&& visit) {
    std::vector<Float3> block;
    for (std::int64_t from = 0; from < allVertices; from += std::int64_t(block.size())) {
      block.resize(std::size_t(std::min<std::int64_t>(1 << 16, allVertices - from)));
      if (!readAt(positions.fd(), block.data(), block.size() * 12, 12 * from)) return false;
      for (std::size_t k = 0; k < block.size(); ++k) visit(int(from) + int(k), block[k]);
    }
    return true;
  };

  // === Droplets of noise (removeNoiseDroplets over the welded mesh)
  // Per vertex: in a dropped piece, in a kept triangle, in a kept triangle
  // without a repeated corner.
  enum : std::uint8_t { kDropped = 1, kUsed = 2, kUsedOnce = 4 };
  std::vector<std::uint8_t> flags(std::size_t(vertexCount), 0);
  bool anyDropped = false;
  if (plan.removeDroplets && plan.noise > 0 && allTriangles > 0) {
    std::unordered_map<int, DropletPiece> pieces;
    if (!eachTriangle([&](const Triangle& tri) { ++pieces[root(tri[0])].polygons; }))
      return spillFailed();
    // A piece's box: its vertices, each in one of its triangles.
    if (!eachVertex([&](int v, const Float3& p) {
          // A vertex in no triangle is its own root without an entry, and belongs to no piece.
          const auto at = pieces.find(root(v));
          if (at == pieces.end()) return;
          at->second.add(p);
        }))
      return spillFailed();
    int largest = 0;
    for (const auto& [id, piece] : pieces) largest = std::max(largest, piece.polygons);
    std::unordered_set<int> dropped;
    for (const auto& [id, piece] : pieces)
      if (isNoiseDroplet(piece, largest, plan.noise)) dropped.insert(id);
    anyDropped = !dropped.empty();
    if (anyDropped)
      for (int v = 0; v < vertexCount; ++v)
        if (dropped.count(root(v))) flags[std::size_t(v)] |= kDropped;
  }
  std::int64_t keptTriangles = 0, onceTriangles = 0;
  if (!eachTriangle([&](const Triangle& tri) {
        // One corner is enough to test: the corners of a triangle share a root, so they are
        // dropped or kept together.
        if (flags[std::size_t(tri[0])] & kDropped) return;
        ++keptTriangles;
        const bool once = tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2];
        onceTriangles += once;
        for (int v : tri) flags[std::size_t(v)] |= std::uint8_t(once ? kUsed | kUsedOnce : kUsed);
      }))
    return spillFailed();
  // The mesh in memory (weldTiles): every vertex, or without droplets the
  // vertices of the triangles kept.
  std::int64_t meshVertices = allVertices;
  if (anyDropped)
    meshVertices =
        std::count_if(flags.begin(), flags.end(), [](std::uint8_t f) { return f & kUsed; });
  // These totals describe the mesh as it would be in memory. A welding format's file can hold
  // less, since triangles with a repeated corner and vertices used by no other triangle are left
  // out.
  vertexTotal = meshVertices;
  triangleTotal = keptTriangles;
  if (keptTriangles == 0) return RunStatus::noSurface;
  if (!advance()) return RunStatus::stopped;
  // From here on root() must not be called, as it reads `parent`.
  parent = {};

  // A welding format keeps the vertices of triangles with three distinct corners. Other formats
  // keep every vertex, or, once droplets were dropped, those of the kept triangles.
  const auto keepsVertex = [&](int v) {
    const std::uint8_t f = flags[std::size_t(v)];
    if (welds) return (f & kUsedOnce) != 0;
    return !anyDropped || (f & kUsed) != 0;
  };
  // Must accept exactly as many triangles as fileTriangles counts, because the writer is given
  // that number before it sees the first one.
  const auto keepsTriangle = [&](const Triangle& tri) {
    if (flags[std::size_t(tri[0])] & kDropped) return false;
    return !welds || (tri[0] != tri[1] && tri[1] != tri[2] && tri[0] != tri[2]);
  };
  std::vector<int> index(std::size_t(vertexCount), -1);

  if (shared) {
    // Vertices at one place: writeMesh welds the mesh in memory.
    PolygonMesh mesh;
    mesh.origin = plan.origin;
    mesh.setVertexCount(int(meshVertices));
    int next = 0;
    if (!eachVertex([&](int v, const Float3& p) {
          // The same choice as in the count of meshVertices, so `next` ends at the size given to
          // setVertexCount.
          if (anyDropped && !(flags[std::size_t(v)] & kUsed)) return;
          index[std::size_t(v)] = next;
          mesh.vertices[std::size_t(next++)] = p;
        }))
      return spillFailed();
    mesh.setPolygonCount(int(keptTriangles));
    int q = 0;
    if (!eachTriangle([&](const Triangle& tri) {
          if (flags[std::size_t(tri[0])] & kDropped) return;
          mesh.setPolygon(q, 3);
          // Corners are renumbered through `index`, which the vertex pass above must have filled.
          for (int m = 0; m < 3; ++m) mesh.polygon(q)[m] = index[std::size_t(tri[std::size_t(m)])];
          ++q;
        }))
      return spillFailed();
    if (FileStatus status = writeMesh(mesh, file.path, file.format, file.options); !status)
      return bad(status.message);
    return RunStatus::ok;
  }

  int fileVertices = 0;
  // Numbers the kept vertices in ascending order: if 0, 2 and 3 are kept they become 0, 1 and 2,
  // while vertex 1 stays at -1 and is skipped below.
  for (int v = 0; v < vertexCount; ++v)
    if (keepsVertex(v)) index[std::size_t(v)] = fileVertices++;
  const std::int64_t fileTriangles = welds ? onceTriangles : keptTriangles;
  MeshStreamWriter writer;
  if (FileStatus status = writer.open(file.path, file.format, file.options, fileVertices,
                                      int(fileTriangles), plan.origin);
      !status)
    return bad(status.message);
  // Vertices go out in the order they were numbered, so the corner indices passed to the writer
  // afterwards match their positions in the file.
  if (!eachVertex([&](int v, const Float3& p) {
        if (index[std::size_t(v)] >= 0) writer.vertex(p);
      }))
    return spillFailed();
  if (!advance()) return RunStatus::stopped;
  if (!eachTriangle([&](const Triangle& tri) {
        if (!keepsTriangle(tri)) return;
        const int corners[3] = {index[std::size_t(tri[0])], index[std::size_t(tri[1])],
                                index[std::size_t(tri[2])]};
        writer.triangle(corners);
      }))
    return spillFailed();
  if (!advance()) return RunStatus::stopped;
  if (FileStatus status = writer.close(); !status) return bad(status.message);
  return RunStatus::ok;
}

}  // namespace varnek
