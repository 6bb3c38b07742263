# 32-bit host programs: the unit tests of the boot code (pointers are 32 bits there, as in the
# boot code), the module host and the benchmarks that drive it.
#
# Some x86-64 kernels refuse 32-bit programs. Configuration tries one; where it does not run (or
# HOST32_EMULATE is ON) every 32-bit host program runs through qemu-i386-static, user-mode
# emulation of one process, without any change to the machine (no binfmt registration).
#
#   host32            INTERFACE library: -m32 and the 64-bit file-offset and time ABI
#   HOST32_RUNNER     list to put before a 32-bit program's path on a command line (empty when
#                     the host runs them natively); scripts take it as one word in HOST32_RUNNER_ARG
#   HOST32_MODE       "native" or "emulated", for messages and test summaries
#   host32_program(<target>...)   links host32 and makes CTest, test discovery and custom
#                                 commands that name the target start it through the runner

option(HOST32_EMULATE
  "Run 32-bit host programs through qemu-i386-static even where the host runs them natively" OFF)

set(HOST32_FLAGS -m32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)

add_library(host32 INTERFACE)
target_compile_options(host32 INTERFACE ${HOST32_FLAGS})
target_link_options(host32 INTERFACE -m32)

# Does a 32-bit program run here? Built and started once per configuration.
function(_host32_probe result)
  set(dir ${CMAKE_BINARY_DIR}/host32-probe)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/probe.c "int main(void) { return sizeof(void *) == 4 ? 42 : 1; }\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} ${HOST32_FLAGS} ${dir}/probe.c -o ${dir}/probe
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "host32: cannot build a 32-bit program (install gcc-multilib "
                        "g++-multilib):\n${out}")
  endif()
  execute_process(COMMAND ${dir}/probe RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 42)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

_host32_probe(host32_native)
if(host32_native AND NOT HOST32_EMULATE)
  set(HOST32_MODE native)
  set(HOST32_RUNNER "")
  message(STATUS "host32: this host runs 32-bit programs natively")
else()
  find_program(HOST32_QEMU NAMES qemu-i386-static qemu-i386)
  if(NOT HOST32_QEMU)
    message(FATAL_ERROR "host32: this host does not run 32-bit programs and qemu-i386-static is "
                        "missing (install qemu-user-static)")
  endif()
  set(HOST32_MODE emulated)
  set(HOST32_RUNNER ${HOST32_QEMU})
  execute_process(COMMAND ${HOST32_QEMU} ${CMAKE_BINARY_DIR}/host32-probe/probe
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 42)
    message(FATAL_ERROR "host32: ${HOST32_QEMU} does not run a 32-bit program (status ${rc})")
  endif()
  if(host32_native)
    message(STATUS "host32: 32-bit programs run through ${HOST32_QEMU} (HOST32_EMULATE is ON)")
  else()
    message(STATUS "host32: this host refuses 32-bit programs; they run through ${HOST32_QEMU}")
  endif()
endif()
set(HOST32_MODE ${HOST32_MODE} CACHE INTERNAL "how 32-bit host programs run: native or emulated")
# One word for scripts that take the runner as an option ("" natively).
string(JOIN " " HOST32_RUNNER_ARG ${HOST32_RUNNER})

function(host32_program)
  foreach(target ${ARGN})
    target_link_libraries(${target} PRIVATE host32)
    if(HOST32_RUNNER)
      set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${HOST32_RUNNER})
    endif()
  endforeach()
endfunction()
