# The check that the payload maker and the loader use the same zlib inflate
# (tools/payload/zlib_version.cmake). Run as a script:
#   cmake -DSOURCE_DIR=<source tree> -DWORK=<scratch folder> -DMAKER_ZLIB=<host zlib>
#         -DLOADER_ZLIB=<32-bit zlib> -P zlib_version_test.cmake
# It runs the check on library files made here that carry inflate copyright lines, as a script
# of its own for each pair (a stopped check ends the script that runs it), on the real pair, and
# once through a configuration of the whole tree given a loader zlib of another version.
# With CHECK_MAKER and CHECK_LOADER set it only runs the check on that pair.

include(${SOURCE_DIR}/tools/payload/zlib_version.cmake)

if(DEFINED CHECK_MAKER)
  payload_require_same_inflate("${CHECK_MAKER}" "${CHECK_LOADER}")
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../../support/script_checks.cmake)
set(failures "")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# A file like a library: other strings around the copyright lines that zlib carries.
function(fake_zlib name inflate_version)
  set(text "\x7fELF\n deflate 1.2.13 Copyright 1995-2022 Jean-loup Gailly and Mark Adler \n")
  if(inflate_version)
    string(APPEND text " inflate ${inflate_version} Copyright 1995-2022 Mark Adler \n")
  endif()
  file(WRITE ${WORK}/${name} "${text}inflate_copyright\n")
endfunction()
fake_zlib(z1213.a 1.2.13)
fake_zlib(z1213.so 1.2.13)
fake_zlib(z1211.a 1.2.11)
fake_zlib(z13.a 1.3)
fake_zlib(none.a "")

# name; maker; loader; expected: "pass" or a text the stopped check must print
set(cases
  "same version|${WORK}/z1213.so|${WORK}/z1213.a|pass"
  "older loader zlib|${WORK}/z1213.so|${WORK}/z1211.a|has inflate 1.2.13, the loader's ${WORK}/z1211.a has inflate 1.2.11"
  "newer loader zlib|${WORK}/z1213.so|${WORK}/z13.a|has inflate 1.3"
  "no version line|${WORK}/z1213.so|${WORK}/none.a|cannot read the inflate version"
  "no loader zlib|${WORK}/z1213.so|${WORK}/missing.a|missing.a is missing"
  "the real pair|${MAKER_ZLIB}|${LOADER_ZLIB}|pass")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 maker)
  list(GET f 2 loader)
  list(GET f 3 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR}
                          -DCHECK_MAKER=${maker} -DCHECK_LOADER=${loader}
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "pass")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${name}: the check stopped: ${said}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failures "${name}: the check passed")
  else()
    expect_said("${name}: the check stopped" "${said}" "${expected}")
  endif()
endforeach()

payload_inflate_version("${LOADER_ZLIB}" loader_version)
if(NOT loader_version MATCHES "^[0-9]+\\.[0-9]")
  list(APPEND failures "no inflate version read from ${LOADER_ZLIB}: '${loader_version}'")
endif()

# The configuration itself stops when the loader's zlib is not the maker's.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/configure
                        -DBOOT_LOADER_ZLIB=${WORK}/z1211.a
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
if(rc EQUAL 0)
  list(APPEND failures "configuration with a 1.2.11 loader zlib went on: ${said}")
endif()
expect_said("configuration with a 1.2.11 loader zlib" "${said}"
            "the loader's ${WORK}/z1211.a has inflate 1.2.11")
file(REMOVE_RECURSE ${WORK}/configure)

report_failures("zlib version check")
