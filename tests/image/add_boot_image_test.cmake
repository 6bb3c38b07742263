# add_boot_image (cmake/bootimage.cmake) with one of its three stage functions not defined: the
# configuration stops and names the function and the file that defines it. Run as a script:
#   cmake -DSOURCE_DIR=<source tree> -P add_boot_image_test.cmake
# Each case runs as a script of its own (a stopped configuration ends the script that runs it),
# with CASE_MISSING set to the stage left out ("none": every stage defined, as stand-ins).

if(DEFINED CASE_MISSING)
  include(${SOURCE_DIR}/cmake/bootimage.cmake)
  foreach(stage boot_make_payload boot_link_pm_part boot_join_image)
    if(NOT stage STREQUAL CASE_MISSING)
      # A stand-in stage: says it ran.
      cmake_language(EVAL CODE "function(${stage} name)\n  message(STATUS \"stage ${stage} ran\")\nendfunction()")
    endif()
  endforeach()
  add_boot_image(img KERNEL_ELF kernel.elf OUTPUT img.out)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_checks.cmake)
set(failures "")
# stage left out; expected: "pass" or the text the stopped configuration must print
set(cases
  "none|pass"
  "boot_make_payload|add_boot_image(img): image chain incomplete, not defined: boot_make_payload (tools/payload.cmake)"
  "boot_link_pm_part|not defined: boot_link_pm_part (boot/loader/pm_part.cmake)"
  "boot_join_image|not defined: boot_join_image (boot/image/join.cmake)")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 missing)
  list(GET f 1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DCASE_MISSING=${missing}
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "pass")
    if(NOT rc EQUAL 0)
      list(APPEND failures "${missing} left out: status ${rc}: ${said}")
    endif()
    expect_said("${missing} left out: the chain did not run through" "${said}"
                "stage boot_join_image ran")
  elseif(rc EQUAL 0)
    list(APPEND failures "${missing} left out: the configuration went on: ${said}")
  else()
    expect_said("${missing} left out: stopped" "${said}" "${expected}")
  endif()
endforeach()

report_failures("add_boot_image with a stage missing")
