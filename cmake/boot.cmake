# Compile options for freestanding boot code. Targets pick the mode; linking is done by each
# part with its own linker script (no C runtime, no libgcc unless a part asks for it).

set(BOOT_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/boot/include)
set(BOOT_COMMON_DIR ${CMAKE_SOURCE_DIR}/boot/common)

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

# linker_option_with_path(<var> <option> <path>): in <var>, a link option that hands the linker
# <option><path> whole (-Map=, for example), whatever the path holds: -Wl, would split it at its
# commas, and a bare -Xlinker pair could be merged with another by the option de-duplication.
function(linker_option_with_path var option path)
  string(REPLACE "\\" "\\\\" path "${path}")
  string(REPLACE "\"" "\\\"" path "${path}")
  set(${var} "SHELL:-Xlinker \"${option}${path}\"" PARENT_SCOPE)
endfunction()

# add_freestanding_executable(<target> 16|32 LINKER_SCRIPT <file> SOURCES <sources or objects>...
#                             [LINKER_FRAGMENTS <files>...] [WHOLE_ARCHIVES <targets>...]
#                             [LIBRARIES <targets or files>...] [LIBGCC]
#                             [OUTPUT_NAME <file name>] [OUTPUT_DIRECTORY <folder>]
#                             [LINK_OPTIONS <options>...] [BINARY])
# A program for the bare machine: its sources built freestanding for the mode, linked alone by
# its linker script (no C runtime, static, no build id). Object files among SOURCES are linked
# as they are. LINKER_FRAGMENTS are more linker-script files read after LINKER_SCRIPT (symbol
# definitions, for example); the program relinks when any script changes. After the objects
# come WHOLE_ARCHIVES (static libraries linked whole, every member kept), then LIBRARIES, then
# libgcc with LIBGCC. OUTPUT_NAME names the ELF file (default <target>.elf), written to
# OUTPUT_DIRECTORY (default the current build folder). BINARY also writes its memory image
# (objcopy -O binary) as <file name without .elf>.bin beside it, built with everything by
# target <target>_bin, and sets <target>_BIN to its path in the caller's scope.
function(add_freestanding_executable target mode)
  cmake_parse_arguments(F "BINARY;LIBGCC" "LINKER_SCRIPT;OUTPUT_NAME;OUTPUT_DIRECTORY"
                        "SOURCES;LINKER_FRAGMENTS;WHOLE_ARCHIVES;LIBRARIES;LINK_OPTIONS" ${ARGN})
  if(NOT F_LINKER_SCRIPT OR NOT F_SOURCES)
    message(FATAL_ERROR "add_freestanding_executable(${target}): LINKER_SCRIPT and SOURCES are required")
  endif()
  if(NOT F_OUTPUT_NAME)
    set(F_OUTPUT_NAME ${target}.elf)
  endif()
  if(NOT F_OUTPUT_DIRECTORY)
    set(F_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_filename_component(script ${F_LINKER_SCRIPT} ABSOLUTE)
  set(scripts ${script})
  set(fragment_options)
  foreach(fragment IN LISTS F_LINKER_FRAGMENTS)
    get_filename_component(fragment ${fragment} ABSOLUTE)
    list(APPEND scripts ${fragment})
    list(APPEND fragment_options ${fragment})
  endforeach()
  add_executable(${target} ${F_SOURCES})
  boot_freestanding(${target} ${mode})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${F_OUTPUT_NAME} SUFFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${F_OUTPUT_DIRECTORY} LINKER_LANGUAGE CXX LINK_DEPENDS "${scripts}")
  target_link_options(${target} PRIVATE -m32 -nostdlib -static -no-pie -T${script}
    ${fragment_options} -Wl,--build-id=none -Wl,--no-warn-rwx-segments ${F_LINK_OPTIONS})
  if(F_WHOLE_ARCHIVES)
    list(JOIN F_WHOLE_ARCHIVES "," whole)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${whole}>")
  endif()
  target_link_libraries(${target} PRIVATE ${F_LIBRARIES})
  if(F_LIBGCC)
    target_link_libraries(${target} PRIVATE gcc)
  endif()
  if(F_BINARY)
    string(REGEX REPLACE "\\.elf$" "" stem ${F_OUTPUT_NAME})
    set(bin ${F_OUTPUT_DIRECTORY}/${stem}.bin)
    add_custom_command(OUTPUT ${bin}
      COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${bin}
      DEPENDS ${target}
      COMMENT "${target}: memory image ${stem}.bin" VERBATIM)
    add_custom_target(${target}_bin ALL DEPENDS ${bin})
    set(${target}_BIN ${bin} PARENT_SCOPE)
  endif()
endfunction()
