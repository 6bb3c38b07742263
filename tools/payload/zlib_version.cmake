# The payload maker measures how far in-place inflation runs ahead of its input with the host's
# zlib, and the loader inflates with the 32-bit zlib it links: the measure is known to hold for
# the image only while both are the same inflate. Each zlib library file carries the version of
# its inflate in a copyright line (" inflate 1.2.13 Copyright ..."); these functions read it.
#
#   payload_inflate_version(<library file> <var>)
#     <var> = the inflate version built into the file (static archive or shared library), or
#     empty when the file carries none.
#   payload_require_same_inflate(<maker's zlib> <loader's zlib>)
#     Stops the configuration unless both files carry the same inflate version.

function(payload_inflate_version file var)
  set(version "")
  if(EXISTS "${file}")
    file(STRINGS "${file}" lines REGEX " inflate [0-9][0-9.]* Copyright")
    foreach(line IN LISTS lines)
      if(line MATCHES " inflate ([0-9][0-9.]*) Copyright")
        set(version ${CMAKE_MATCH_1})
        break()
      endif()
    endforeach()
  endif()
  set(${var} "${version}" PARENT_SCOPE)
endfunction()

function(payload_require_same_inflate maker_zlib loader_zlib)
  foreach(file IN ITEMS "${maker_zlib}" "${loader_zlib}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "payload: zlib library ${file} is missing")
    endif()
  endforeach()
  payload_inflate_version("${maker_zlib}" maker)
  payload_inflate_version("${loader_zlib}" loader)
  if(NOT maker OR NOT loader)
    message(FATAL_ERROR "payload: cannot read the inflate version of "
                        "${maker_zlib} ('${maker}') and ${loader_zlib} ('${loader}')")
  endif()
  if(NOT maker STREQUAL loader)
    message(FATAL_ERROR "payload: the payload maker's zlib ${maker_zlib} has inflate ${maker}, "
                        "the loader's ${loader_zlib} has inflate ${loader}: the extract offset "
                        "is measured with the first and must hold for the second; install "
                        "the same zlib version for both")
  endif()
  message(STATUS "payload: payload maker and loader both use zlib inflate ${maker}")
endfunction()
