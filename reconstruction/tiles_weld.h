#pragma once

// The pieces of a tiled run kept on disk as the tiles finish, and the weld
// that writes the mesh file from them without holding the mesh: the
// vertices of all pieces merged in key order (their positions to a spill
// file, each vertex's index beside its piece), each tile's triangles named
// by index through the keys of its own and its neighbours' pieces and
// sorted in buckets of their least index, the droplets found over a
// component per vertex, and the file written from the spill files.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "reconstruction/spill_directory.h"
#include "reconstruction/tiles.h"

namespace varnek {

class PieceStore {
 public:
  explicit PieceStore(int tiles) : entries_(std::size_t(tiles)) {}
  ~PieceStore();
  PieceStore(const PieceStore&) = delete;
  PieceStore& operator=(const PieceStore&) = delete;

  bool open(const std::string& under, std::string& problem);
  // Keeps the piece's vertices (in key order) and triangles on disk in place
  // of the tile's earlier piece, and drops them from `piece`. Thread-safe.
  bool put(int tile, TilePiece& piece, std::string& problem);

  std::int64_t vertices(int tile) const { return entries_[std::size_t(tile)].vertices; }
  std::int64_t triangles(int tile) const { return entries_[std::size_t(tile)].triangles; }
  // Part of a piece: keys or positions from vertex `from` on, or all its
  // triangles (three keys each).
  bool keys(int tile, std::int64_t from, std::int64_t count, std::int64_t* out) const;
  bool positions(int tile, std::int64_t from, std::int64_t count, Float3* out) const;
  bool triangleKeys(int tile, std::int64_t* out) const;
  const SpillDirectory& directory() const { return directory_; }

 private:
  struct Entry {
    std::int64_t offset = 0, vertices = 0, triangles = 0;
  };
  SpillDirectory directory_;
  int fd_ = -1;
  std::mutex lock_;
  std::int64_t end_ = 0;
  std::vector<Entry> entries_;
};

// Welds the pieces of `store` into the file `file` (MeshStreamWriter::streams):
// the bytes writeMesh writes for the mesh weldTiles makes of them. `vertices`
// and `triangles` receive that mesh's counts. noSurface when it has no
// triangle (nothing is written); stopped when `progress` says so; badInput
// with a message when a piece is inconsistent or the file cannot be written.
// Throws std::bad_alloc when out of memory.
RunStatus weldTilesToFile(const TilePlan& plan, const PieceStore& store, const TileMeshFile& file,
                          Progress* progress, long long& vertices, long long& triangles,
                          std::string& message);

}  // namespace varnek
