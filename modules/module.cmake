# add_kernel_module(<name> SOURCES s... [DEPENDS_MODULES m...] [INCLUDES d...] [DEFINES d...]
#                   [INFO_ALIGN n] [VERMAGIC text] [OUTPUT_DIR dir] [DRIVER_OBJECT])
#
# Builds the signed module file <OUTPUT_DIR>/<name>.ko (default ${CMAKE_BINARY_DIR}/modules):
#   1. the sources, freestanding i386 C++ with the host's calling convention, into objects;
#   2. `ld -r` of those into the driver object;
#   3. modsign writes <name>.mod.cpp: `__this_module` (name, init_module, cleanup_module) and
#      the generated .modinfo entries (srcversion when the driver has a version, depends from
#      DEPENDS_MODULES, intree, vermagic); compiled like the sources;
#   4. `ld -r --build-id` of both, every defined global except the record and the two entries
#      made local, relocations against local symbols rebased onto section symbols (as the
#      assembler does for internal ones), then `modsign check` (sections, relocation types 1 and 2 only, record,
#      metadata): the build fails on any departure;
#   5. `modsign sign` appends the signature trailer with the build's signing key.
# Target <name> builds the file; its property MODULE_FILE holds the path, UNSIGNED_FILE the
# object before signing. INFO_ALIGN aligns the first generated .modinfo entry in its section
# (default 1: no NUL bytes between the driver's entries and the generated ones). VERMAGIC
# exists for test modules that must carry a wrong one; without it modsign records and checks
# the host build's version magic (module/vermagic.h).
#
# DRIVER_OBJECT also builds <name>_driver_object: the same sources, made the same way, with
# DRIVER_LINKED_IN defined, for host programs that link the driver straight in together with
# its record <name>_record (link_driver_object() in standin/host).

# Global (cache) so that test folders outside modules/ can build modules too.
set(MODULE_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR}/include CACHE INTERNAL "")
set(MODULE_FORMAT_DIR ${CMAKE_CURRENT_LIST_DIR}/format CACHE INTERNAL "")
set(MODULE_FORMAT_SOURCES ${MODULE_FORMAT_DIR}/module_file.cpp CACHE INTERNAL "")
set(MODULE_OUTPUT_DIR ${CMAKE_BINARY_DIR}/modules CACHE INTERNAL "")
# Makes a signing key and certificate quietly (cmake -P; its tests run it too).
set(MODULE_SIGNING_KEY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/signing_key.cmake CACHE INTERNAL "")
# Checks a key and certificate of the user's own: check_module_signing_key(), or cmake -P.
set(MODULE_CHECK_SIGNING_KEY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_signing_key.cmake
    CACHE INTERNAL "")
include(${MODULE_CHECK_SIGNING_KEY_SCRIPT})

set(MODULE_COMPILE_FLAGS
  -m32 -march=i686 -mregparm=3 -mno-mmx -mno-sse -mno-sse2
  -ffreestanding -fno-pic -fno-pie -fno-common -O2 -g0
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-stack-protector -fno-threadsafe-statics -fno-use-cxa-atexit -nostdinc++
  -fno-toplevel-reorder             # .modinfo entries keep their source order
  -fno-reorder-blocks-and-partition # no .text.unlikely
  -fno-jump-tables
  -Wall -Wextra CACHE INTERNAL "")

set(MODULE_SIGNING_KEY "" CACHE FILEPATH
    "PEM private key (4096-bit RSA) that signs modules; the build makes one when empty")
set(MODULE_SIGNING_CERT "" CACHE FILEPATH
    "X.509 certificate (PEM or DER) of MODULE_SIGNING_KEY, with a subject key identifier")

# Sets MODULE_KEY and MODULE_CERT (global) to the signing key and certificate, making them once
# per build tree when no paths are given; MODULE_KEY_TARGET is the target that makes them, or
# empty for a given key. A given pair that modsign would refuse stops the configuration.
function(module_signing_key)
  if(NOT MODULE_SIGNING_KEY STREQUAL "" OR NOT MODULE_SIGNING_CERT STREQUAL "")
    check_module_signing_key("${MODULE_SIGNING_KEY}" "${MODULE_SIGNING_CERT}" ${OPENSSL_PROGRAM})
    # A pair replaced after configuration is checked again before the build signs with it.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${MODULE_SIGNING_KEY} ${MODULE_SIGNING_CERT})
    set(MODULE_KEY ${MODULE_SIGNING_KEY} CACHE INTERNAL "")
    set(MODULE_CERT ${MODULE_SIGNING_CERT} CACHE INTERNAL "")
    set(MODULE_KEY_TARGET "" CACHE INTERNAL "")
    return()
  endif()
  set(key ${MODULE_OUTPUT_DIR}/signing_key.pem)
  set(cert ${MODULE_OUTPUT_DIR}/signing_key.x509)
  add_custom_command(OUTPUT ${key} ${cert}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MODULE_OUTPUT_DIR}
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL_PROGRAM} -DKEY=${key} -DCERT=${cert}
            -P ${MODULE_SIGNING_KEY_SCRIPT}
    DEPENDS ${MODULE_SIGNING_KEY_SCRIPT}
    COMMENT "module signing key" VERBATIM)
  add_custom_target(module_signing_key DEPENDS ${key} ${cert})
  set(MODULE_KEY ${key} CACHE INTERNAL "")
  set(MODULE_CERT ${cert} CACHE INTERNAL "")
  set(MODULE_KEY_TARGET module_signing_key CACHE INTERNAL "")
endfunction()

# Compile options of module code, for object libraries of modules and test modules.
function(module_freestanding target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${MODULE_COMPILE_FLAGS}>)
  target_include_directories(${target} PRIVATE ${MODULE_INCLUDE_DIR})
endfunction()

# add_module_objects(<target> SOURCES s... [INCLUDES d...] [DEFINES d...]): an object library
# of module code, compiled as module_freestanding() says, against modules/include and the
# given folders.
function(add_module_objects target)
  cmake_parse_arguments(O "" "" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  add_library(${target} OBJECT ${O_SOURCES})
  module_freestanding(${target})
  target_include_directories(${target} PRIVATE ${O_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${O_DEFINES})
endfunction()

function(add_kernel_module name)
  cmake_parse_arguments(M "DRIVER_OBJECT" "VERMAGIC;OUTPUT_DIR;INFO_ALIGN"
                        "SOURCES;DEPENDS_MODULES;INCLUDES;DEFINES" ${ARGN})
  if(NOT M_SOURCES)
    message(FATAL_ERROR "add_kernel_module(${name}): no SOURCES")
  endif()
  # modsign's own version magic (module/vermagic.h) unless the module must carry another.
  set(vermagic_args)
  if(DEFINED M_VERMAGIC)
    set(vermagic_args --vermagic "${M_VERMAGIC}")
  endif()
  if(NOT M_INFO_ALIGN)
    set(M_INFO_ALIGN 1)
  endif()
  if(NOT M_OUTPUT_DIR)
    set(M_OUTPUT_DIR ${MODULE_OUTPUT_DIR})
  endif()
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.module)
  set(sources)
  foreach(s ${M_SOURCES})
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  string(REPLACE ";" "," depends "${M_DEPENDS_MODULES}")

  add_module_objects(${name}_objects SOURCES ${sources} INCLUDES ${M_INCLUDES} DEFINES ${M_DEFINES})
  if(M_DRIVER_OBJECT)
    add_module_objects(${name}_driver_object SOURCES ${sources} INCLUDES ${M_INCLUDES}
                       DEFINES ${M_DEFINES} DRIVER_LINKED_IN)
  endif()

  add_custom_command(OUTPUT ${work}/driver.o
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work}
    COMMAND ${MODULE_LD} -m elf_i386 -r -o ${work}/driver.o $<TARGET_OBJECTS:${name}_objects>
    DEPENDS ${name}_objects $<TARGET_OBJECTS:${name}_objects>
    COMMENT "module ${name}: driver object" COMMAND_EXPAND_LISTS VERBATIM)

  set(source_args)
  foreach(s ${sources})
    list(APPEND source_args --source ${s})
  endforeach()
  add_custom_command(OUTPUT ${work}/${name}.mod.cpp
    COMMAND modsign source --name ${name} --object ${work}/driver.o
            --output ${work}/${name}.mod.cpp --depends "${depends}" ${vermagic_args}
            --info-align ${M_INFO_ALIGN} ${source_args}
    DEPENDS modsign ${work}/driver.o ${sources}
    COMMENT "module ${name}: record and metadata" VERBATIM)
  add_library(${name}_record OBJECT ${work}/${name}.mod.cpp)
  module_freestanding(${name}_record)

  set(unsigned ${work}/${name}.o)
  add_custom_command(OUTPUT ${unsigned}
    COMMAND ${MODULE_LD} -m elf_i386 -r --build-id=sha1 --strip-debug -o ${work}/linked.o
            ${work}/driver.o $<TARGET_OBJECTS:${name}_record>
    COMMAND ${MODULE_OBJCOPY} --keep-global-symbol=__this_module
            --keep-global-symbol=init_module --keep-global-symbol=cleanup_module
            ${work}/linked.o ${work}/localized.o
    COMMAND modsign rebase ${work}/localized.o ${work}/checked.o
    COMMAND modsign check --name ${name} ${vermagic_args} ${work}/checked.o
    COMMAND ${CMAKE_COMMAND} -E rename ${work}/checked.o ${unsigned}
    DEPENDS modsign ${work}/driver.o ${name}_record $<TARGET_OBJECTS:${name}_record>
    COMMENT "module ${name}: link and check" COMMAND_EXPAND_LISTS VERBATIM)

  set(signed ${M_OUTPUT_DIR}/${name}.ko)
  add_custom_command(OUTPUT ${signed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${M_OUTPUT_DIR}
    COMMAND modsign sign --key ${MODULE_KEY} --cert ${MODULE_CERT} ${unsigned} ${signed}
    DEPENDS modsign ${unsigned} ${MODULE_KEY} ${MODULE_CERT} ${MODULE_KEY_TARGET}
    COMMENT "module ${name}: sign" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${signed})
  set_target_properties(${name} PROPERTIES MODULE_FILE ${signed} UNSIGNED_FILE ${unsigned})
endfunction()
