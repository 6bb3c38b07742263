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
  execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 -print-libgcc-file-name
                  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

  # The EFI stub (boot/efistub) brings pe_entry and handover_entry.
  if(NOT TARGET efistub32)
    message(FATAL_ERROR "boot_link_pm_part(${name}): the EFI stub (target efistub32) is missing")
  endif()
  set(efi_lib efistub32)

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_pm)
  set(elf ${dir}/${name}_pm.elf)
  set(bin ${dir}/${name}_pm.bin)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/payload.S
    "    .section .payload, \"a\", @progbits\n    .incbin \"${P_PAYLOAD}\"\n"
    "    .section .note.GNU-stack, \"\", @progbits\n")

  add_custom_command(OUTPUT ${dir}/payload.o
    COMMAND ${CMAKE_C_COMPILER} -m32 -c ${dir}/payload.S -o ${dir}/payload.o
    DEPENDS ${P_PAYLOAD} ${dir}/payload.S ${P_DEPENDS}
    COMMENT "payload object for ${name}" VERBATIM)

  add_custom_command(OUTPUT ${elf} ${bin}
    COMMAND ${CMAKE_LINKER} -m elf_i386 -nostdlib --orphan-handling=error --no-warn-rwx-segments
            -T ${BOOT_LOADER_DIR}/pm_part.ld ${P_PAYLOAD_LD}
            -Map ${dir}/${name}_pm.map -o ${elf}
            ${dir}/payload.o
            --whole-archive $<TARGET_FILE:loader32> $<TARGET_FILE:${efi_lib}> --no-whole-archive
            ${BOOT_LOADER_ZLIB} ${libgcc}
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${bin}
    DEPENDS ${dir}/payload.o ${P_PAYLOAD_LD} ${BOOT_LOADER_DIR}/pm_part.ld loader32 ${efi_lib}
    COMMENT "linking protected-mode part ${name}" VERBATIM)

  add_custom_target(${name}_pm DEPENDS ${elf} ${bin})
  set(${name}_PM_ELF ${elf} PARENT_SCOPE)
  set(${name}_PM_BIN ${bin} PARENT_SCOPE)
endfunction()
