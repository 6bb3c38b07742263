# add_boot_image(<name> KERNEL_ELF <file> [KERNEL_TARGET <target>] [OUTPUT <file>])
#
# Builds one boot image carrying <file> (an ELF32 kernel proper with its relocation list
# alongside, see tools/payload.cmake) in three stages:
#   boot_make_payload(<name> KERNEL_ELF .. DEPENDS ..)   tools/payload.cmake
#       -> ${<name>_PAYLOAD} (gzip file), ${<name>_PAYLOAD_LD} (linker-script symbols:
#          payload_isize, payload_max_lead), target <name>_payload
#   boot_link_pm_part(<name> PAYLOAD .. PAYLOAD_LD .. DEPENDS ..)   boot/loader/pm_part.cmake
#       -> ${<name>_PM_ELF} (protected-mode part linked at 0), ${<name>_PM_BIN} (its file
#          bytes, without the CRC trailer), target <name>_pm
#   boot_join_image(<name> PM_ELF .. PM_BIN .. KERNEL_ELF .. OUTPUT .. DEPENDS ..)
#       boot/image/join.cmake -> the image file, target <name>_image
# Each stage sets its result variables in the caller's scope.
function(add_boot_image name)
  cmake_parse_arguments(I "" "KERNEL_ELF;KERNEL_TARGET;OUTPUT" "" ${ARGN})
  if(NOT I_OUTPUT)
    set(I_OUTPUT ${CMAKE_BINARY_DIR}/${name})
  endif()
  # Each stage's function comes from the file named beside it; one that was not included is a
  # configuration error, never an image left out.
  set(missing "")
  foreach(stage "boot_make_payload|tools/payload.cmake" "boot_link_pm_part|boot/loader/pm_part.cmake"
                "boot_join_image|boot/image/join.cmake")
    string(REPLACE "|" ";" stage "${stage}")
    list(GET stage 0 function)
    list(GET stage 1 file)
    if(NOT COMMAND ${function})
      list(APPEND missing "${function} (${file})")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "add_boot_image(${name}): image chain incomplete, not defined: ${missing}")
  endif()
  boot_make_payload(${name} KERNEL_ELF ${I_KERNEL_ELF} DEPENDS ${I_KERNEL_TARGET})
  boot_link_pm_part(${name} PAYLOAD ${${name}_PAYLOAD} PAYLOAD_LD ${${name}_PAYLOAD_LD}
                    DEPENDS ${name}_payload)
  boot_join_image(${name} PM_ELF ${${name}_PM_ELF} PM_BIN ${${name}_PM_BIN}
                  KERNEL_ELF ${I_KERNEL_ELF} OUTPUT ${I_OUTPUT} DEPENDS ${name}_pm ${I_KERNEL_TARGET})
  set(${name}_IMAGE ${I_OUTPUT} PARENT_SCOPE)
  # For benchmarks and tests that look inside an image's parts.
  set_property(GLOBAL PROPERTY BOOT_PAYLOAD_${name} ${${name}_PAYLOAD})
  set_property(GLOBAL PROPERTY BOOT_PM_ELF_${name} ${${name}_PM_ELF})
endfunction()
