# Compile options for freestanding boot code. Targets pick the mode; linking is done by each
# part with its own linker script (no C runtime, no libgcc unless a part asks for it).

set(BOOT_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/boot/include)
set(BOOT_COMMON_DIR ${CMAKE_SOURCE_DIR}/boot/common)

# zlib's inflate as the loader links it (32-bit, position-independent objects); the loader's host
# tests and benchmark link the same file.
set(BOOT_LOADER_ZLIB /usr/lib32/libz.a CACHE FILEPATH "32-bit static zlib linked into the loader")
if(NOT EXISTS ${BOOT_LOADER_ZLIB})
  message(FATAL_ERROR "${BOOT_LOADER_ZLIB} missing (install lib32z1-dev)")
endif()

set(BOOT_FREESTANDING_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-stack-protector -fno-builtin -fno-tree-loop-distribute-patterns
  -fno-threadsafe-statics -fno-use-cxa-atexit -nostdinc++
  -Wall -Wextra -Os)

# boot_freestanding(<target> 16|32): freestanding options for one mode on a target's sources.
# 16-bit code also gets GCC's call graph with every function's stack use beside each object
# (X.o: X.ci), from which the setup's stack bound is computed (tools/stack_bound); the code is
# the same with or without it.
function(boot_freestanding target mode)
  if(mode STREQUAL "16")
    target_compile_options(${target} PRIVATE -m16 -march=i386 -DBOOT_CODE16
      $<$<COMPILE_LANGUAGE:C,CXX>:${BOOT_FREESTANDING_FLAGS} -mregparm=3 -fno-pic -fno-pie
                                   -fcallgraph-info=su>)
  elseif(mode STREQUAL "32")
    target_compile_options(${target} PRIVATE -m32
      $<$<COMPILE_LANGUAGE:C,CXX>:${BOOT_FREESTANDING_FLAGS}>)
  else()
    message(FATAL_ERROR "boot_freestanding: mode must be 16 or 32, not ${mode}")
  endif()
  target_include_directories(${target} PRIVATE ${BOOT_INCLUDE_DIR} ${BOOT_COMMON_DIR})
endfunction()

# add_freestanding_executable(<target> 16|32 LINKER_SCRIPT <file> SOURCES <sources or objects>...
#                             [OUTPUT_NAME <file name>] [LINK_OPTIONS <options>...] [BINARY])
# A program for the bare machine: its sources built freestanding for the mode, linked alone by
# its linker script (no C runtime, static, no build id). OUTPUT_NAME names the ELF file
# (default <target>.elf). BINARY also writes its memory image (objcopy -O binary) as
# <file name without .elf>.bin beside it, built with everything by target <target>_bin, and
# sets <target>_BIN to its path in the caller's scope.
function(add_freestanding_executable target mode)
  cmake_parse_arguments(F "BINARY" "LINKER_SCRIPT;OUTPUT_NAME" "SOURCES;LINK_OPTIONS" ${ARGN})
  if(NOT F_LINKER_SCRIPT OR NOT F_SOURCES)
    message(FATAL_ERROR "add_freestanding_executable(${target}): LINKER_SCRIPT and SOURCES are required")
  endif()
  if(NOT F_OUTPUT_NAME)
    set(F_OUTPUT_NAME ${target}.elf)
  endif()
  get_filename_component(script ${F_LINKER_SCRIPT} ABSOLUTE)
  add_executable(${target} ${F_SOURCES})
  boot_freestanding(${target} ${mode})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${F_OUTPUT_NAME} SUFFIX ""
    LINKER_LANGUAGE CXX LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE -m32 -nostdlib -static -no-pie -Wl,-T,${script}
    -Wl,--build-id=none -Wl,--no-warn-rwx-segments ${F_LINK_OPTIONS})
  if(F_BINARY)
    string(REGEX REPLACE "\\.elf$" "" stem ${F_OUTPUT_NAME})
    set(bin ${CMAKE_CURRENT_BINARY_DIR}/${stem}.bin)
    add_custom_command(OUTPUT ${bin}
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${bin}
      DEPENDS ${target}
      COMMENT "${target}: memory image ${stem}.bin" VERBATIM)
    add_custom_target(${target}_bin ALL DEPENDS ${bin})
    set(${target}_BIN ${bin} PARENT_SCOPE)
  endif()
endfunction()
