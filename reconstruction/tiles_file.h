#pragma once

// A tiled run over a cloud file that is never held whole (.ply, .pwn, .xyz,
// .xyzn: streamPointCloud): the file is read as a stream, once to bound and count the points (and,
// for the noise floor or the automatic error, once more for their positions alone), and once to
// sort each point into the spill file of every tile whose box holds it. The
// tiles then read only their own file, a few at a time within the memory
// bound; a tile whose fits reach past its points is sorted again from the
// file with a wider margin.

#include <optional>
#include <string>

#include "reconstruction/tiles.h"

namespace varnek {

// The tiled run of the cloud at `path` (reconstructTiled's mesh; the format
// as pointFormatOf(path, format) says), with
// spill files in a fresh directory under `spillDirectory` (removed at the
// end, whatever the outcome; empty: the system's temporary directory).
// The box (options.polygonization.box) is in world units. Progress counts
// points read in the passes ("points read"), then tiles.
// With `file`, the mesh is written as it is welded (runTilePlan). Never throws.
ReconstructResult reconstructTiledFile(const std::string& path, const ReconstructOptions& options,
                                       const TileOptions& tiles,
                                       const std::string& spillDirectory = {},
                                       Progress* progress = nullptr,
                                       const TileMeshFile* file = nullptr,
                                       std::optional<FileFormat> format = std::nullopt);

}  // namespace varnek
