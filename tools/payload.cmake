# boot_make_payload(<name> KERNEL_ELF <file> DEPENDS <targets>)
#
# Makes the kernel payload of boot image <name> from a kernel proper linked with
# --emit-relocs: the carried ELF file (segments only) followed by the relocation list, in one
# gzip member (libdeflate level 12, or zopfli where that is smaller, for inputs up to 128 KiB).
# Sets in the caller's scope:
#   <name>_PAYLOAD     the gzip file
#   <name>_PAYLOAD_LD  a linker-script fragment: payload_isize = 0x...; payload_max_lead = 0x...;
# and creates target <name>_payload. Included by the root before any subdirectory: defines
# only this function; the payload_make tool is a target of tools/payload/.
function(boot_make_payload name)
  cmake_parse_arguments(P "" "KERNEL_ELF" "DEPENDS" ${ARGN})
  if(NOT P_KERNEL_ELF)
    message(FATAL_ERROR "boot_make_payload(${name}): KERNEL_ELF is required")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.payload)
  set(gz ${dir}/payload.gz)
  set(ld ${dir}/payload.ld)
  add_custom_command(OUTPUT ${gz} ${ld}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND payload_make ${P_KERNEL_ELF} ${gz} ${ld}
    DEPENDS ${P_KERNEL_ELF} ${P_DEPENDS} payload_make
    COMMENT "kernel payload of ${name}" VERBATIM)
  add_custom_target(${name}_payload DEPENDS ${gz} ${ld})
  set(${name}_PAYLOAD ${gz} PARENT_SCOPE)
  set(${name}_PAYLOAD_LD ${ld} PARENT_SCOPE)
endfunction()
