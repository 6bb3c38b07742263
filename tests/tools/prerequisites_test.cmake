# The build's prerequisites and partial builds (cmake/prerequisites.cmake), on configurations of the
# whole tree. Run as a script:
#   cmake -DSOURCE_DIR=<source tree> -DWORK=<scratch folder> -DCTEST=<ctest> -P prerequisites_test.cmake
# A configuration with one prerequisite missing stops, naming the Debian package to install and
# the LEAVE_OUT piece that would do without it; an unknown piece is refused. A configuration
# that leaves the piece out succeeds, says so, and its tests of that piece still exist and
# report themselves skipped, by name, with the reason.

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_checks.cmake)
set(failures "")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# configure(<folder> <result var> <output var> <settings>...)
function(configure dir rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/${dir} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${out_var} "${said}" PARENT_SCOPE)
endfunction()

# name | setting | what the stopped configuration must say | ...
set(missing
  "no OVMF|-DOVMF32_CODE=${WORK}/none/OVMF32_CODE.fd|install the Debian package ovmf-ia32|-DLEAVE_OUT=ovmf"
  "no gnu-efi|-DGNU_EFI_LIB32=${WORK}/none|install the Debian package gnu-efi|-DLEAVE_OUT=gnu-efi"
  "no qemu|-DQEMU_I386=${WORK}/none/qemu-system-i386|install the Debian package qemu-system-x86|-DLEAVE_OUT=qemu"
  "unknown piece|-DLEAVE_OUT=floppy|LEAVE_OUT: unknown piece 'floppy'"
  # Prerequisites that cannot be left out.
  "no libdeflate|-DLIBDEFLATE_INCLUDE_DIR=${WORK}/none|install the Debian package libdeflate-dev"
  "no zopfli|-DZOPFLI_LIBRARY=${WORK}/none/libzopfli.a|install the Debian package libzopfli-dev"
  "no zlib|-DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON|install the Debian package zlib1g-dev"
  "no 32-bit zlib|-DBOOT_LOADER_ZLIB=${WORK}/none/libz.a|install the Debian package lib32z1-dev"
  "no libcrypto|-DOPENSSL_CRYPTO_LIBRARY=${WORK}/none/libcrypto.so|install the Debian package libssl-dev ("
  "no 32-bit libcrypto|-DMODHOST_CRYPTO32=${WORK}/none/libcrypto.so|install the Debian package libssl-dev:i386"
  "no openssl|-DOPENSSL_PROGRAM=${WORK}/none/openssl|install the Debian package openssl ("
  "no objcopy|-DMODULE_OBJCOPY=${WORK}/none/objcopy|install the Debian package binutils")
foreach(c IN LISTS missing)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 setting)
  list(SUBLIST f 2 -1 expected)
  configure(missing rc said ${setting})
  if(rc EQUAL 0)
    list(APPEND failures "${name}: configuration succeeded")
  endif()
  expect_said("${name}" "${said}" ${expected})
  file(REMOVE_RECURSE ${WORK}/missing)
endforeach()

# The same missing firmware, left out: configuration succeeds and names the skipped tests.
set(skipped e2e_uefi_pe_initrd_and_cmdline e2e_uefi_pe_two_initrds_chunked
            e2e_uefi_pe_missing_initrd e2e_uefi_handover_in_place e2e_uefi_handover_moved)
configure(partial rc said -DOVMF32_CODE=${WORK}/none/OVMF32_CODE.fd -DLEAVE_OUT=ovmf)
if(NOT rc EQUAL 0)
  list(APPEND failures "LEAVE_OUT=ovmf: configuration failed: ${said}")
else()
  expect_said("LEAVE_OUT=ovmf: configuration" "${said}" "partial build: leaves out ovmf" ${skipped})
  # Every UEFI test is there and reports itself skipped by name, with the reason.
  execute_process(COMMAND ${CTEST} -R "^e2e_uefi_" --output-on-failure -V
                  WORKING_DIRECTORY ${WORK}/partial
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n\t]+" " " said "${out}${err}")
  if(NOT rc EQUAL 0)
    list(APPEND failures "LEAVE_OUT=ovmf: ctest status ${rc}: ${said}")
  endif()
  foreach(test IN LISTS skipped)
    expect_said("LEAVE_OUT=ovmf: ctest" "${said}"
                "${test} (Skipped)" "${test}: skipped: this build leaves out ovmf")
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK})

report_failures(prerequisites)
