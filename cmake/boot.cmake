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
function(boot_freestanding target mode)
  if(mode STREQUAL "16")
    target_compile_options(${target} PRIVATE -m16 -march=i386 -DBOOT_CODE16
      $<$<COMPILE_LANGUAGE:C,CXX>:${BOOT_FREESTANDING_FLAGS} -mregparm=3 -fno-pic -fno-pie>)
  elseif(mode STREQUAL "32")
    target_compile_options(${target} PRIVATE -m32
      $<$<COMPILE_LANGUAGE:C,CXX>:${BOOT_FREESTANDING_FLAGS}>)
  else()
    message(FATAL_ERROR "boot_freestanding: mode must be 16 or 32, not ${mode}")
  endif()
  target_include_directories(${target} PRIVATE ${BOOT_INCLUDE_DIR} ${BOOT_COMMON_DIR})
endfunction()
