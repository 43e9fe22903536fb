# Run by `cmake --install`: copies the core's headers to
# VARNEK_INCLUDE_DESTINATION/<directory>/, with their project includes
# ("mpu/octree_cell.h") rewritten to the installed names
# ("varnek/mpu/octree_cell.h"), and writes the umbrella header varnek.h.
string(REPLACE ";" "|" alternatives "${VARNEK_CORE_DIRECTORIES}")
foreach(directory ${VARNEK_CORE_DIRECTORIES})
  file(GLOB headers "${VARNEK_SOURCE_DIR}/${directory}/*.h")
  foreach(header ${headers})
    file(READ "${header}" text)
    string(REGEX REPLACE "#include \"(${alternatives})/" "#include \"varnek/\\1/" text "${text}")
    get_filename_component(name "${header}" NAME)
    set(target "${VARNEK_INCLUDE_DESTINATION}/${directory}/${name}")
    message(STATUS "Installing: ${target}")
    file(WRITE "${target}" "${text}")
  endforeach()
endforeach()
set(umbrella "${VARNEK_INCLUDE_DESTINATION}/varnek.h")
message(STATUS "Installing: ${umbrella}")
file(WRITE "${umbrella}" "#pragma once

// Varnek: MPU implicit surfaces from oriented point clouds. reconstruct() is
// the one-call entry point, Surface the object for repeated work on one cloud.

#include \"varnek/data/point_set.h\"
#include \"varnek/data/polygon_mesh.h\"
#include \"varnek/reconstruction/combine.h\"
#include \"varnek/reconstruction/reconstruct.h\"
#include \"varnek/reconstruction/surface.h\"
")
