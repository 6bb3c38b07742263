# boot_link_pm_part(<name> PAYLOAD <gzip file> PAYLOAD_LD <linker-script fragment>
#                   [DEPENDS <targets>...])
#
# Links the protected-mode part at offset 0: entries, start-up code, the payload (brought in
# with .incbin), the loader, zlib's inflate, read-only data, GOT, data; then the zeroed area
# (heap, stack, globals) in memory only. PAYLOAD_LD defines payload_isize and
# payload_max_lead; the loader's linker script derives extract_offset from them.
# Sets in the caller's scope:
#   <name>_PM_ELF  the linked ELF; its symbols (entry32, pe_entry, handover_entry,
#                  relocate_self, payload_start, payload_end, relocated_continue,
#                  extract_offset, payload_isize, zeroed_start, zeroed_end, pm_file_end)
#                  give the layout to the image joiner
#   <name>_PM_BIN  the part's file bytes from offset 0, padded so that its length plus the
#                  4-byte CRC trailer is a multiple of 16 (the trailer itself is not in it)
# and creates the target <name>_pm.

set(BOOT_LOADER_DIR ${CMAKE_CURRENT_LIST_DIR})

function(boot_link_pm_part name)
  cmake_parse_arguments(P "" "PAYLOAD;PAYLOAD_LD" "DEPENDS" ${ARGN})
  if(NOT P_PAYLOAD OR NOT P_PAYLOAD_LD)
    message(FATAL_ERROR "boot_link_pm_part(${name}): PAYLOAD and PAYLOAD_LD are required")
  endif()
  # The EFI stub (boot/efistub) brings pe_entry and handover_entry.
  if(NOT TARGET efistub32)
    message(FATAL_ERROR "boot_link_pm_part(${name}): the EFI stub (target efistub32) is missing")
  endif()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_pm)
  file(MAKE_DIRECTORY ${dir})
  # Rewritten only when its text changes: a new time stamp alone would relink the part and
  # join the image again after every configuration.
  file(CONFIGURE OUTPUT ${dir}/payload.S CONTENT
    "    .section .payload, \"a\", @progbits\n    .incbin \"${P_PAYLOAD}\"\n    .section .note.GNU-stack, \"\", @progbits\n")
  # Assembled on its own, so that a new payload file reassembles it.
  add_custom_command(OUTPUT ${dir}/payload.o
    COMMAND ${CMAKE_C_COMPILER} -m32 -c ${dir}/payload.S -o ${dir}/payload.o
    DEPENDS ${P_PAYLOAD} ${dir}/payload.S ${P_DEPENDS}
    COMMENT "payload object for ${name}" VERBATIM)

  linker_option_with_path(map_option -Map= ${dir}/${name}_pm.map)
  # Every loader and stub object is kept: the entries are reached only through the script.
  add_freestanding_executable(${name}_pm_elf 32 BINARY
    LINKER_SCRIPT ${BOOT_LOADER_DIR}/pm_part.ld LINKER_FRAGMENTS ${P_PAYLOAD_LD}
    OUTPUT_NAME ${name}_pm.elf OUTPUT_DIRECTORY ${dir}
    SOURCES ${dir}/payload.o
    WHOLE_ARCHIVES loader32 efistub32 LIBRARIES ${BOOT_LOADER_ZLIB} LIBGCC
    LINK_OPTIONS -Wl,--orphan-handling=error ${map_option})

  add_custom_target(${name}_pm)
  add_dependencies(${name}_pm ${name}_pm_elf_bin)
  set(${name}_PM_ELF ${dir}/${name}_pm.elf PARENT_SCOPE)
  set(${name}_PM_BIN ${${name}_pm_elf_BIN} PARENT_SCOPE)
endfunction()
