# The Debian package (scripts/package): CPack's DEB generator over the same
# install rules as `cmake --install`, so the package and an install to a
# prefix hold the same files. dpkg-shlibdeps finds the shared libraries the
# programs need; the rest are what the Python module and the CMake package
# need at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnek)
set(CPACK_PACKAGE_VENDOR "Varnek developers")
set(CPACK_PACKAGE_CONTACT "Varnek developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "smooth surfaces from oriented point clouds (MPU)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Varnek turns an oriented point cloud into a smooth implicit surface with
the multi-level partition of unity (MPU) method and traces it into a
triangle mesh. The package holds the command-line tool varnek-cli, the Qt
workbench varnek, the C++ library with its headers and CMake package
(find_package(Varnek)), and the Python module varnek.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module is built for this python3 (its ABI tag is in the file name); the
# workbench needs Qt's platform plugins; the installed headers include Eigen.
execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE python_version OUTPUT_STRIP_TRAILING_WHITESPACE)
set(depends)
if(VARNEK_PYTHON AND python_version)
  string(REGEX REPLACE "\\.([0-9]+)$" "" python_major "${python_version}")
  string(REGEX REPLACE "^[0-9]+\\." "" python_minor "${python_version}")
  math(EXPR python_next "${python_minor} + 1")
  list(APPEND depends "python3 (>= ${python_version})" "python3 (<< ${python_major}.${python_next})"
       python3-numpy)
endif()
if(VARNEK_WORKBENCH)
  list(APPEND depends qt6-qpa-plugins)
endif()
list(APPEND depends libeigen3-dev)
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
