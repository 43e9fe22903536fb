# Install rules of the computational core: the static libraries, the public
# headers under include/varnek/ and a CMake package exporting Varnek::varnek.
# The hosts install themselves (cli/, workbench/, python/).
#
#   cmake --install build/release --prefix /opt/varnek
#   find_package(Varnek 1.0 REQUIRED)   # with CMAKE_PREFIX_PATH=/opt/varnek
#   target_link_libraries(app PRIVATE Varnek::varnek)
#   #include <varnek/varnek.h>
#
# In the source tree the headers include each other from the project root
# ("data/point_set.h"); installed, those names would collide with a program's
# own data/ or mpu/, so the headers go under include/varnek/ and their includes
# are rewritten to match ("varnek/data/point_set.h") as they are copied.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VARNEK_CORE_DIRECTORIES data linalg mpu polygonizer experiments normals reconstruction)
set(VARNEK_CORE_LIBRARIES)
foreach(directory ${VARNEK_CORE_DIRECTORIES})
  list(APPEND VARNEK_CORE_LIBRARIES varnek_${directory})
endforeach()

# One target for users, Varnek::varnek, that brings every core library and
# the language its headers are written in, so a program need not set it.
add_library(varnek_core INTERFACE)
target_link_libraries(varnek_core INTERFACE ${VARNEK_CORE_LIBRARIES})
target_compile_features(varnek_core INTERFACE cxx_std_20)
set_target_properties(varnek_core PROPERTIES EXPORT_NAME varnek)
add_library(Varnek::varnek ALIAS varnek_core)

install(TARGETS varnek_core ${VARNEK_CORE_LIBRARIES}
  EXPORT VarnekTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT VarnekTargets
  NAMESPACE Varnek::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Varnek)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VarnekConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VarnekConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Varnek)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VarnekConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VarnekConfig.cmake ${PROJECT_BINARY_DIR}/VarnekConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Varnek)

# The headers are read at install time, so an edit after configuring is installed as it stands.
install(CODE "
  set(VARNEK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(VARNEK_CORE_DIRECTORIES \"${VARNEK_CORE_DIRECTORIES}\")
  set(VARNEK_INCLUDE_DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/varnek\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/VarnekInstallHeaders.cmake\")
")

# Where the Python module goes, under the prefix: Debian's python3 searches
# /usr/lib/python3/dist-packages; under another prefix the same path goes on PYTHONPATH.
set(VARNEK_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
    "Install directory of the Python module, relative to the prefix")
