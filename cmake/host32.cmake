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
#   host32_launcher(<path> <target> [RUNNER cmd...])   a command at <path> that starts the
#                                 target through the runner, for people at a shell (see below)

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

# _host32_sh_word(<var> <text>): <text> as one single-quoted shell word.
function(_host32_sh_word var text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${var} "'${text}'" PARENT_SCOPE)
endfunction()

# host32_launcher(<path> <target> [RUNNER <command>...]): writes an executable shell script at
# <path> that starts the 32-bit program <target> as this build does (HOST32_RUNNER, or the
# RUNNER given), so the same command line works on hosts that run 32-bit programs and on hosts
# that refuse them. It execs the program: arguments, standard input and output and the exit
# status are the program's own. When the runner has gone missing it says in one line which
# package to install and exits with status 127 (the kernel's "Exec format error" tells nobody
# what to do).
function(host32_launcher path target)
  cmake_parse_arguments(L "" "" "RUNNER" ${ARGN})
  if("RUNNER" IN_LIST ARGN)
    set(runner ${L_RUNNER})
  else()
    set(runner ${HOST32_RUNNER})
  endif()
  set(words)
  foreach(word ${runner})
    _host32_sh_word(word "${word}")
    string(APPEND words "${word} ")
  endforeach()
  set(script "#!/bin/sh\n# Starts ${target}, a 32-bit program, ")
  if(runner)
    list(GET runner 0 emulator)
    _host32_sh_word(emulator_word "${emulator}")
    _host32_sh_word(message "${target}: this host runs 32-bit programs through ${emulator}, \
which is missing: install the Debian package qemu-user-static")
    string(APPEND script "through user-mode emulation (written by the build).\n"
      "if [ ! -x \"$(command -v ${emulator_word})\" ]; then\n"
      "  printf '%s\\n' ${message} >&2\n"
      "  exit 127\n"
      "fi\n")
  else()
    string(APPEND script "which this host runs natively (written by the build).\n")
  endif()
  # The program's path is known only when the build is generated, too late to quote it here:
  # a here-document whose end word is quoted takes it as it is, quotes and all.
  string(APPEND script "IFS= read -r program <<'PROGRAM'\n$<TARGET_FILE:${target}>\nPROGRAM\n"
                       "exec ${words}\"$program\" \"$@\"\n")
  file(GENERATE OUTPUT ${path} CONTENT "${script}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endfunction()
