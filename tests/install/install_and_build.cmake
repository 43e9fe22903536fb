# cmake -P script of the test install.outside_project.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(step name)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

step("install" ${CMAKE_COMMAND} --install "${BINARY_DIR}" --prefix "${prefix}")

# Only the core is installed, its headers under include/varnek/ alone.
foreach(expected include/varnek/varnek.h include/varnek/reconstruction/reconstruct.h
                 include/varnek/mpu/mpu_function.h lib/cmake/Varnek/VarnekConfig.cmake
                 lib/cmake/Varnek/VarnekConfigVersion.cmake)
  if(NOT EXISTS "${prefix}/${expected}")
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
file(GLOB top RELATIVE "${prefix}/include" "${prefix}/include/*")
if(NOT top STREQUAL "varnek")
  message(FATAL_ERROR "include/ holds more than varnek/: ${top}")
endif()
if(EXISTS "${prefix}/include/varnek/document" OR EXISTS "${prefix}/include/varnek/cli")
  message(FATAL_ERROR "the document layer or a host was installed")
endif()

step("configure" ${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
     -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_PREFIX_PATH=${prefix}")
step("build" ${CMAKE_COMMAND} --build "${WORK_DIR}/build")
step("run" "${WORK_DIR}/build/sphere_mesh")
if(NOT output MATCHES "closed mesh of [0-9]+ triangles")
  message(FATAL_ERROR "unexpected output: ${output}")
endif()
message(STATUS "${output}")
file(REMOVE_RECURSE "${WORK_DIR}")
