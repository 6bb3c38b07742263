# The check of a signing key and certificate of the user's own (modules/check_signing_key.cmake).
#   cmake -DSCRIPT=<check_signing_key.cmake> -DOPENSSL=<openssl> -DSOURCE_DIR=<source tree>
#         -DWORK=<scratch folder> -DKEY=<the build's key> -DCERT=<its certificate>
#         -DOTHER_CERT=<a certificate of another 4096-bit key> -DLEAVE_OUT=<pieces, ','-separated>
#         -P check_signing_key_test.cmake
# Every pair that modsign would refuse stops the check with one message naming the setting, the
# file and the fault, and writes nothing; fitting pairs pass. One bad pair goes through a
# configuration of the whole tree, which must stop before it writes a build system.

cmake_minimum_required(VERSION 3.20)  # a table row keeps its empty fields
include(${CMAKE_CURRENT_LIST_DIR}/../support/script_checks.cmake)
set(failures "")
foreach(file ${KEY} ${CERT} ${OTHER_CERT})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: build the tree before running its tests")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(W ${WORK})

function(openssl)
  execute_process(COMMAND ${OPENSSL} ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGV0} failed: ${err}")
  endif()
endfunction()

# certificate(<key> <file> <subject> [<extension setting>]): a PEM certificate of <key>.
function(certificate key file subject)
  set(ext subjectKeyIdentifier=hash)
  if(ARGC GREATER 3)
    set(ext ${ARGV3})
  endif()
  openssl(req -new -x509 -key ${key} -sha256 -days 30 -config /dev/null -subj ${subject}
          -addext ${ext} -out ${file})
endfunction()

# Only small keys are made here; the 4096-bit ones are the build's (KEY) and the fixtures'.
openssl(genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out ${W}/rsa2048.pem)
certificate(${W}/rsa2048.pem ${W}/rsa2048.crt /O=Us/CN=small)
openssl(genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ${W}/ec.pem)
certificate(${W}/ec.pem ${W}/ec.crt /O=Us/CN=curve)
openssl(genpkey -quiet -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out ${W}/pss.pem)
certificate(${W}/pss.pem ${W}/pss.crt /O=Us/CN=pss)
openssl(pkey -in ${KEY} -aes256 -passout pass:phrase -out ${W}/phrase.pem)
openssl(rsa -in ${KEY} -traditional -aes256 -passout pass:phrase -out ${W}/phrase_old.pem)
openssl(pkey -in ${KEY} -outform DER -out ${W}/key.der)
openssl(x509 -in ${CERT} -outform DER -out ${W}/cert.der)
openssl(x509 -in ${CERT} -outform PEM -out ${W}/cert.pem)
certificate(${KEY} ${W}/no_o.crt /CN=nameless)
certificate(${KEY} ${W}/no_cn.crt /O=Us)
certificate(${KEY} ${W}/no_ski.crt /O=Us/CN=unmarked subjectKeyIdentifier=none)
file(WRITE ${W}/garbage "not a key\n")

set(K "MODULE_SIGNING_KEY")
set(C "MODULE_SIGNING_CERT")
set(rsa4096 "modules are signed with a 4096-bit RSA key")
# name | key | certificate | "pass", or what the one message must say | ...
set(cases
  "certificate in DER|${KEY}|${W}/cert.der|pass"
  "certificate in PEM|${KEY}|${W}/cert.pem|pass"
  "2048-bit key|${W}/rsa2048.pem|${W}/rsa2048.crt|${K} ${W}/rsa2048.pem: a 2048-bit RSA key|${rsa4096}"
  "EC key|${W}/ec.pem|${W}/ec.crt|${K} ${W}/ec.pem: an EC key|${rsa4096}"
  "RSA-PSS key|${W}/pss.pem|${W}/pss.crt|${K} ${W}/pss.pem: an RSA-PSS key|${rsa4096}"
  "pass phrase|${W}/phrase.pem|${CERT}|${K} ${W}/phrase.pem: protected by a pass phrase"
  "pass phrase, old PEM form|${W}/phrase_old.pem|${CERT}|${K} ${W}/phrase_old.pem: protected by a pass phrase"
  "key in DER|${W}/key.der|${CERT}|${K} ${W}/key.der: not a private key in PEM"
  "garbage key|${W}/garbage|${CERT}|${K} ${W}/garbage: not a private key in PEM"
  "missing key|${W}/none.pem|${CERT}|${K} ${W}/none.pem: no such file"
  "garbage certificate|${KEY}|${W}/garbage|${C} ${W}/garbage: not an X.509 certificate in PEM or DER"
  "missing certificate|${KEY}|${W}/none.crt|${C} ${W}/none.crt: no such file"
  "no organisation|${KEY}|${W}/no_o.crt|${C} ${W}/no_o.crt: the subject has no organisation (O)"
  "no common name|${KEY}|${W}/no_cn.crt|${C} ${W}/no_cn.crt: the subject has no common name (CN)"
  "no key identifier|${KEY}|${W}/no_ski.crt|${C} ${W}/no_ski.crt: no subject key identifier"
  "pair of two keys|${KEY}|${OTHER_CERT}|${C} ${OTHER_CERT}: certifies another key than ${K} ${KEY}"
  "key alone|${KEY}||${K} (${KEY}) is set but ${C} is not"
  "certificate alone||${CERT}|${C} (${CERT}) is set but ${K} is not")

# expect_one_message(<case> <status> <said> <text>...): <said> is one error holding the texts.
function(expect_one_message case rc said)
  string(REGEX MATCHALL "CMake Error" errors "${said}")
  list(LENGTH errors count)
  if(rc EQUAL 0)
    list(APPEND failures "${case}: not refused: ${said}")
  elseif(NOT count EQUAL 1)
    list(APPEND failures "${case}: ${count} errors: ${said}")
  else()
    expect_said("${case}" "${said}" ${ARGN})
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE before LIST_DIRECTORIES true ${W}/*)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" f "${c}")
  list(GET f 0 name)
  list(GET f 1 key)
  list(GET f 2 cert)
  list(SUBLIST f 3 -1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL} -DKEY=${key} -DCERT=${cert}
                          -P ${SCRIPT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
  if(expected STREQUAL "pass")
    if(NOT rc EQUAL 0 OR NOT said STREQUAL "")
      list(APPEND failures "${name}: refused (status ${rc}): ${said}")
    endif()
  else()
    expect_one_message("${name}" "${rc}" "${said}" ${expected})
  endif()
  file(GLOB_RECURSE after LIST_DIRECTORIES true ${W}/*)
  if(NOT after STREQUAL before)
    list(APPEND failures "${name}: the check wrote files: ${after}")
    set(before "${after}")
  endif()
endforeach()

# The configuration of the tree runs the same check, before it generates anything to build.
set(tree ${W}/configure)
string(REPLACE "," ";" leave_out "${LEAVE_OUT}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} "-DLEAVE_OUT=${leave_out}"
                        -DMODULE_SIGNING_KEY=${W}/rsa2048.pem -DMODULE_SIGNING_CERT=${W}/rsa2048.crt
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
expect_one_message("configuration with a 2048-bit key" "${rc}" "${said}"
                   "${K} ${W}/rsa2048.pem: a 2048-bit RSA key" "${rsa4096}")
file(GLOB made ${tree}/Makefile ${tree}/build.ninja ${tree}/modules/signing_key.*)
if(made)
  list(APPEND failures "configuration with a 2048-bit key: made ${made}")
endif()
file(REMOVE_RECURSE ${W})

report_failures("signing key check")
