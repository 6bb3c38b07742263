# The boot image does not depend on the build type. A second build tree of another type builds
# just the image's targets; its image must equal this build's byte for byte, and nothing it
# compiles may warn. The other type differs from this one in debug information (Release where
# this build has it, RelWithDebInfo where it has not), so a build step that works only with the
# compiler's debug sections, or only without them, fails here. Run as a script:
#   cmake -DSOURCE_DIR=<source tree> -DWORK=<second build tree> -DBUILD_TYPE=<this build's type>
#         -DGENERATOR=<generator> -DC_COMPILER=<cc> -DCXX_COMPILER=<c++>
#         -DLEAVE_OUT=<pieces, comma-separated> -DTARGET=<image target>
#         -DIMAGE=<this build's image> -DIMAGE_PATH=<its path in the tree>
#         -P build_type_test.cmake
# The second tree is kept, so that a later run rebuilds only what changed.

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_checks.cmake)
set(failures "")

string(REPLACE "," ";" LEAVE_OUT "${LEAVE_OUT}")
if(BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(other RelWithDebInfo)
else()
  set(other Release)
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK} -G ${GENERATOR}
                        -DCMAKE_BUILD_TYPE=${other} -DCMAKE_C_COMPILER=${C_COMPILER}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DLEAVE_OUT=${LEAVE_OUT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message("${out}")
  message(FATAL_ERROR "${other} build: configuration failed (its output above)")
endif()

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target ${TARGET} --parallel ${jobs}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message("${out}")
  message(FATAL_ERROR "${other} build of ${TARGET} failed (its output above)")
endif()
string(REGEX MATCHALL "[^\n]*warning:[^\n]*" warnings "${out}")
foreach(warning IN LISTS warnings)
  list(APPEND failures "${other} build: ${warning}")
endforeach()

set(second ${WORK}/${IMAGE_PATH})
file(SIZE ${IMAGE} size)
file(SIZE ${second} second_size)
file(SHA256 ${IMAGE} sum)
file(SHA256 ${second} second_sum)
if(NOT sum STREQUAL second_sum)
  list(APPEND failures
       "different images: ${IMAGE} (${size} bytes) and ${second} (${second_size} bytes)")
endif()

report_failures("${IMAGE_PATH} in ${BUILD_TYPE} and ${other} builds")
