# boot_join_image(<name> PM_ELF <file> PM_BIN <file> KERNEL_ELF <file> OUTPUT <file>
#                 [DEPENDS <targets or files>...])
#
# Creates target <name>_image (built by default; not <name>, which is often the file's own name) that writes the image file OUTPUT with image_join
# from the real-mode part of boot/image (setup.elf for its symbols, setup.bin for its bytes),
# the protected-mode part (PM_ELF for its symbols, PM_BIN for its bytes, linked at 0) and the
# kernel proper's ELF file (for its memory span). Records the three paths in the global
# properties BOOT_IMAGE_<name>_FILE, _PM_ELF and _KERNEL_ELF.
function(boot_join_image name)
  cmake_parse_arguments(J "" "PM_ELF;PM_BIN;KERNEL_ELF;OUTPUT" "DEPENDS" ${ARGN})
  foreach(arg PM_ELF PM_BIN KERNEL_ELF OUTPUT)
    if(NOT J_${arg})
      message(FATAL_ERROR "boot_join_image(${name}): ${arg} is required")
    endif()
  endforeach()
  set(setup_dir ${CMAKE_BINARY_DIR}/boot/image)
  add_custom_command(OUTPUT ${J_OUTPUT}
    COMMAND image_join
            --setup-elf ${setup_dir}/setup.elf --setup-bin ${setup_dir}/setup.bin
            --pm-elf ${J_PM_ELF} --pm-bin ${J_PM_BIN}
            --kernel-elf ${J_KERNEL_ELF} -o ${J_OUTPUT}
    DEPENDS image_join setup_part setup_part_bin ${setup_dir}/setup.bin
            ${J_PM_ELF} ${J_PM_BIN} ${J_KERNEL_ELF} ${J_DEPENDS}
    COMMENT "joining ${name}" VERBATIM)
  add_custom_target(${name}_image ALL DEPENDS ${J_OUTPUT})
  # What the image was joined from, for tests of the built file.
  set_property(GLOBAL PROPERTY BOOT_IMAGE_${name}_FILE ${J_OUTPUT})
  set_property(GLOBAL PROPERTY BOOT_IMAGE_${name}_PM_ELF ${J_PM_ELF})
  set_property(GLOBAL PROPERTY BOOT_IMAGE_${name}_KERNEL_ELF ${J_KERNEL_ELF})
endfunction()
