# Prerequisites and partial builds. Included first: everything after it may stop on a missing
# prerequisite the same way.
#
# A missing prerequisite stops configuration with a message that names its Debian package
# (scripts/install-deps.sh installs them all). A partial build leaves pieces out explicitly,
# and says so:
#   LEAVE_OUT   cache list of pieces to leave out, of
#                 qemu     qemu-system-i386 and SeaBIOS: every emulated-machine test
#                 ovmf     32-bit OVMF: the UEFI and EFI hand-over roads
#                 gnu-efi  gnu-efi for IA32: the hand-over test loader and its road
#               Configuration prints what it leaves out and the tests that it turns into
#               skipped ones; those tests still exist and report themselves skipped, with the
#               reason, so the test summary lists them by name.
#   require_prerequisite(<piece> <found> <what> <package>): stops configuration when <found>
#     is false and <piece> is not left out. <piece> "-" for something that cannot be left out.
#   piece_left_out(<piece> <var>): <var> TRUE when LEAVE_OUT names <piece>.
#   files_exist(<var> <file>...): <var> TRUE when every file is there; a find_library or
#     find_path result that is NOTFOUND, empty or names a file that is gone is not.
#   require_library(<name> <library> <header> <package>): a library found with its header,
#     or configuration stops; Prerequisite::<name> links it.
#
# Below them, what the build itself needs (the tests' own prerequisites are checked in
# cmake/testing.cmake, gnu-efi in standin/loaders/efi_handover). Each result is a cache
# variable, so a setting pointed elsewhere stands for a package that is not installed:
#   ZLIB::ZLIB, ZLIB_LIBRARY   zlib for host tools and tests (payload maker, image joiner)
#   BOOT_LOADER_ZLIB           32-bit static zlib that the loader links (its host tests too)
#   Prerequisite::libdeflate, Prerequisite::zopfli   the payload maker's deflate encoders
#   OpenSSL::Crypto            module signing (modsign) and its tests
#   MODHOST_CRYPTO32           32-bit libcrypto for the module host
#   Threads::Threads           the host programs' threads
#   MODULE_LD, MODULE_OBJCOPY, OPENSSL_PROGRAM   tools of the module build and its signing key

set(LEAVE_OUT_PIECES qemu ovmf gnu-efi)
set(LEAVE_OUT "" CACHE STRING
    "Pieces this partial build leaves out (their tests report skipped): ${LEAVE_OUT_PIECES}")
foreach(piece IN LISTS LEAVE_OUT)
  if(NOT piece IN_LIST LEAVE_OUT_PIECES)
    message(FATAL_ERROR "LEAVE_OUT: unknown piece '${piece}' (known: ${LEAVE_OUT_PIECES})")
  endif()
endforeach()
list(JOIN LEAVE_OUT ", " LEAVE_OUT_TEXT)
if(LEAVE_OUT)
  message(STATUS "partial build: leaves out ${LEAVE_OUT_TEXT}; their tests report skipped")
endif()

function(piece_left_out piece var)
  if(piece IN_LIST LEAVE_OUT)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(require_prerequisite piece found what package)
  if(${found})
    return()
  endif()
  if(NOT piece STREQUAL "-")
    if(piece IN_LIST LEAVE_OUT)
      message(STATUS "partial build: ${what} not used (LEAVE_OUT names ${piece})")
      return()
    endif()
    set(hint ", or leave out what needs it with -DLEAVE_OUT=${piece}")
  endif()
  message(FATAL_ERROR "${what} missing: install the Debian package ${package} "
                      "(scripts/install-deps.sh installs every prerequisite)${hint}")
endfunction()

# require_library(<name> <library> <header> <package>): finds the library and the folder of its
# header (cache variables <NAME>_LIBRARY and <NAME>_INCLUDE_DIR), stops when either is missing,
# and makes Prerequisite::<name> to link.
function(require_library name library header package)
  string(TOUPPER ${name} var)
  find_library(${var}_LIBRARY ${library})
  find_path(${var}_INCLUDE_DIR ${header})
  files_exist(${name}_found "${${var}_LIBRARY}" "${${var}_INCLUDE_DIR}/${header}")
  require_prerequisite(- ${name}_found "${name} (library and ${header})" ${package})
  add_library(Prerequisite::${name} UNKNOWN IMPORTED)
  set_target_properties(Prerequisite::${name} PROPERTIES IMPORTED_LOCATION ${${var}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${var}_INCLUDE_DIR})
endfunction()

function(files_exist var)
  set(all TRUE)
  foreach(file IN LISTS ARGN)
    if(NOT file OR NOT EXISTS "${file}")
      set(all FALSE)
    endif()
  endforeach()
  set(${var} ${all} PARENT_SCOPE)
endfunction()

# ---- libraries -------------------------------------------------------------------------------
find_package(ZLIB)
files_exist(zlib_found "${ZLIB_LIBRARY}" "${ZLIB_INCLUDE_DIR}/zlib.h")
require_prerequisite(- zlib_found "zlib (host library and zlib.h)" zlib1g-dev)

set(BOOT_LOADER_ZLIB /usr/lib32/libz.a CACHE FILEPATH "32-bit static zlib linked into the loader")
files_exist(zlib32_found "${BOOT_LOADER_ZLIB}")
require_prerequisite(- zlib32_found "32-bit static zlib (${BOOT_LOADER_ZLIB})" lib32z1-dev)

require_library(libdeflate deflate libdeflate.h libdeflate-dev)
require_library(zopfli zopfli zopfli/zopfli.h libzopfli-dev)

find_package(OpenSSL)
files_exist(openssl_found "${OPENSSL_CRYPTO_LIBRARY}" "${OPENSSL_INCLUDE_DIR}/openssl/evp.h")
require_prerequisite(- openssl_found "OpenSSL's libcrypto (library and headers)" libssl-dev)

# The 32-bit module host compiles against the same headers, with the i386 configuration.
find_library(MODHOST_CRYPTO32 NAMES crypto PATHS /usr/lib/i386-linux-gnu NO_DEFAULT_PATH)
find_path(MODHOST_CRYPTO32_CONFIG_DIR openssl/opensslconf.h
          PATHS /usr/include/i386-linux-gnu NO_DEFAULT_PATH)
files_exist(crypto32_found "${MODHOST_CRYPTO32}"
            "${MODHOST_CRYPTO32_CONFIG_DIR}/openssl/opensslconf.h")
require_prerequisite(- crypto32_found "32-bit libcrypto (i386 library and configuration header)"
                     libssl-dev:i386)

find_package(Threads)
require_prerequisite(- Threads_FOUND "POSIX threads (the C library's)" libc6-dev)

# ---- tools -----------------------------------------------------------------------------------
find_program(MODULE_LD ld)
find_program(MODULE_OBJCOPY objcopy)
files_exist(binutils_found "${MODULE_LD}" "${MODULE_OBJCOPY}")
require_prerequisite(- binutils_found "ld and objcopy" binutils)

find_program(OPENSSL_PROGRAM openssl)
files_exist(openssl_program_found "${OPENSSL_PROGRAM}")
require_prerequisite(- openssl_program_found "openssl (the program)" openssl)
