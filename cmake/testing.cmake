# Test helpers and what the tests need.
#
# Labels: unit, e2e, modules, fuzz; host32 besides for every test that starts a 32-bit host
# program (cmake/host32.cmake), so `ctest -L host32` runs just those.
#   add_unit_test(<name> [M32] [LABELS l...] SOURCES s... [LIBS l...] [INCLUDES d...])
#     GoogleTest program; M32 builds it as a 32-bit host program (pointers are 32 bits, as in
#     the boot code it tests).
#   add_fuzz_target(<name> [M32] [SECONDS n] SOURCES s... [INCLUDES d...] [DEFINES d...])
#     libFuzzer program built with clang; CTest runs it for n seconds (default 20) under label
#     fuzz, starting from tests' corpus folder <name>.corpus when it exists.
#   add_case_script(<prefix> <script> [LABELS l...] [TIMEOUT s] [WORKDIR d] [NEEDS piece...]
#                   [ARGS a...])
#     One CTest test <prefix><case> for every case that `<script> --list` names (read at
#     configure time, ';'-separated), running `<script> ARGS... [--workdir d/<case>] <case>`
#     with tests/support (the emulated-machine package bootqemu) and tools/elf32 (the ELF
#     reader) on PYTHONPATH and the record layout in BOOT_LAYOUT. Every script with cases goes
#     through it: the emulated machine's and the module host's.
#
# The tests' prerequisites go through require_prerequisite (cmake/prerequisites.cmake); those
# of a piece that LEAVE_OUT names turn its tests into skipped ones.

find_package(Python3 COMPONENTS Interpreter)
require_prerequisite(- Python3_FOUND "python3" python3)

find_package(GTest)
set(GTEST_SOURCE_DIR /usr/src/googletest/googletest)
set(gtest_found FALSE)
if(GTest_FOUND AND EXISTS ${GTEST_SOURCE_DIR}/src/gtest-all.cc)
  set(gtest_found TRUE)
endif()
require_prerequisite(- gtest_found "GoogleTest (with its sources, for the 32-bit build)"
                     "googletest libgtest-dev")

find_program(CLANGXX clang++)
require_prerequisite(- CLANGXX "clang++ (libFuzzer targets)" "clang libclang-rt-14-dev")

find_program(QEMU_I386 qemu-system-i386)
set(qemu_found FALSE)
if(QEMU_I386 AND EXISTS "${QEMU_I386}")
  set(qemu_found TRUE)
endif()
require_prerequisite(qemu qemu_found "qemu-system-i386 (the emulated machine, with SeaBIOS)"
                     qemu-system-x86)

set(OVMF32_CODE /usr/share/OVMF/OVMF32_CODE_4M.secboot.fd CACHE FILEPATH "32-bit OVMF code")
set(OVMF32_VARS /usr/share/OVMF/OVMF32_VARS_4M.fd CACHE FILEPATH "32-bit OVMF variables")
set(ovmf_found FALSE)
if(EXISTS ${OVMF32_CODE} AND EXISTS ${OVMF32_VARS})
  set(ovmf_found TRUE)
endif()
require_prerequisite(ovmf ovmf_found
                     "32-bit OVMF (${OVMF32_CODE}, ${OVMF32_VARS})" ovmf-ia32)

add_library(gtest32 STATIC ${GTEST_SOURCE_DIR}/src/gtest-all.cc)
target_include_directories(gtest32 PUBLIC ${GTEST_SOURCE_DIR}/include PRIVATE ${GTEST_SOURCE_DIR})
target_link_libraries(gtest32 PUBLIC host32 Threads::Threads)
add_library(gtest32_main STATIC ${GTEST_SOURCE_DIR}/src/gtest_main.cc)
target_link_libraries(gtest32_main PUBLIC gtest32)

include(GoogleTest)

function(add_unit_test name)
  cmake_parse_arguments(T "M32" "" "LABELS;SOURCES;LIBS;INCLUDES;DEFINES" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${BOOT_INCLUDE_DIR} ${BOOT_COMMON_DIR}
                             ${PROJECT_SOURCE_DIR}/tests/support ${T_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  if(T_M32)
    target_link_libraries(${name} PRIVATE ${T_LIBS} gtest32_main)
    host32_program(${name})
    list(APPEND T_LABELS host32)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  endif()
  # NO_PRETTY_VALUES: a parameterized case is named by its name alone, without a dump of its
  # parameter's bytes (pointers among them), so names stay short and the same in every build.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  # Labels go on the discovered tests after their list is read (a list of labels given to the
  # discovery itself comes apart on the way).
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

function(add_fuzz_target name)
  cmake_parse_arguments(F "M32" "SECONDS" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(arch_flag -m64)
  set(runner "")
  if(F_M32)
    set(arch_flag ${HOST32_FLAGS})
    set(runner "${HOST32_RUNNER_ARG}")
  endif()
  # IMPLICIT_DEPENDS takes a language before each file whose included headers it scans.
  set(srcs)
  set(scanned)
  foreach(s ${F_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
    list(APPEND scanned CXX ${abs})
  endforeach()
  set(incs -I${BOOT_INCLUDE_DIR} -I${BOOT_COMMON_DIR})
  foreach(i ${F_INCLUDES})
    list(APPEND incs -I${i})
  endforeach()
  set(defs)
  foreach(d ${F_DEFINES})
    list(APPEND defs -D${d})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CLANGXX} ${arch_flag} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            ${incs} ${defs} ${srcs} -o ${out}
    DEPENDS ${srcs} IMPLICIT_DEPENDS ${scanned}
    COMMENT "fuzz target ${name}" VERBATIM)
  add_custom_target(${name}_build ALL DEPENDS ${out})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
  set(seed ${CMAKE_CURRENT_SOURCE_DIR}/${name}.corpus)
  add_test(NAME ${name}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/run_fuzzer.py --runner "${runner}"
            --seconds ${F_SECONDS} --corpus ${corpus} --seed ${seed} ${out})
  set(labels fuzz)
  if(F_M32)
    list(APPEND labels host32)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

set(TEST_SUPPORT_DIR ${CMAKE_SOURCE_DIR}/tests/support)
set(BOOT_LAYOUT_FILE ${CMAKE_BINARY_DIR}/tests/support/boot_layout.json)
set(CASE_SCRIPT_ENVIRONMENT PYTHONPATH=${TEST_SUPPORT_DIR}:${CMAKE_SOURCE_DIR}/tools/elf32
                            BOOT_LAYOUT=${BOOT_LAYOUT_FILE})
set(LEFT_OUT_STATUS 77)

function(add_case_script prefix script)
  cmake_parse_arguments(C "" "TIMEOUT;WORKDIR" "LABELS;NEEDS;ARGS" ${ARGN})
  get_filename_component(script ${script} ABSOLUTE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${CASE_SCRIPT_ENVIRONMENT}
                          ${Python3_EXECUTABLE} ${script} --list
                  OUTPUT_VARIABLE cases OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT cases)
    message(FATAL_ERROR "add_case_script: ${script} --list names no case")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  if(NOT C_TIMEOUT)
    set(C_TIMEOUT 1500)
  endif()
  set(left_out)
  foreach(piece IN LISTS C_NEEDS)
    if(piece IN_LIST LEAVE_OUT)
      list(APPEND left_out ${piece})
    endif()
  endforeach()
  foreach(case IN LISTS cases)
    set(name ${prefix}${case})
    if(left_out)
      # The test stays, and says why it did not run.
      add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${TEST_SUPPORT_DIR}/left_out.py
                                    ${name} ${left_out})
      set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${LEFT_OUT_STATUS})
      set_property(GLOBAL APPEND PROPERTY LEFT_OUT_TESTS ${name})
    else()
      set(args ${C_ARGS})
      if(C_WORKDIR)
        list(APPEND args --workdir ${C_WORKDIR}/${case})
      endif()
      add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script} ${args} ${case})
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${CASE_SCRIPT_ENVIRONMENT}"
                                              TIMEOUT ${C_TIMEOUT})
    endif()
    if(C_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${C_LABELS}")
    endif()
  endforeach()
endfunction()

# left_out_summary(): at the end of configuration, names the tests a partial build turned into
# skipped ones.
function(left_out_summary)
  get_property(names GLOBAL PROPERTY LEFT_OUT_TESTS)
  if(names)
    list(LENGTH names count)
    list(JOIN names " " text)
    message(STATUS "partial build: leaves out ${LEAVE_OUT_TEXT}: ${count} tests report skipped: ${text}")
  endif()
endfunction()
