# The module build's signing-key step (modules/signing_key.cmake), run as the build runs it.
#   cmake -DSCRIPT=<signing_key.cmake> -DOPENSSL=<openssl> -DWORK=<scratch folder>
#         -P signing_key_test.cmake
# It makes a 4096-bit key and its certificate without a word of output; when openssl fails,
# the step fails showing what openssl said, and leaves no key without its certificate.

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_checks.cmake)
set(failures "")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# make_key(<key> <cert> <result var> <output var>)
function(make_key key cert rc_var out_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL} -DKEY=${key} -DCERT=${cert}
                          -P ${SCRIPT}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \n]+" " " out "${out}")
  set(${rc_var} ${rc} PARENT_SCOPE)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

make_key(${WORK}/key.pem ${WORK}/key.x509 rc said)
if(NOT rc EQUAL 0)
  list(APPEND failures "key not made (status ${rc}): ${said}")
elseif(NOT said STREQUAL "")
  list(APPEND failures "the step printed: ${said}")
else()
  execute_process(COMMAND ${OPENSSL} x509 -inform DER -in ${WORK}/key.x509 -noout -text
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  if(NOT rc EQUAL 0 OR NOT text MATCHES "Public-Key: \\(4096 bit\\)" OR NOT EXISTS ${WORK}/key.pem)
    list(APPEND failures "no 4096-bit key and DER certificate: ${text}")
  endif()
endif()

# The key is made, the certificate cannot be written: openssl's complaint names the file, and
# the key goes too, so that the next build makes both again.
make_key(${WORK}/lone.pem ${WORK}/missing/lone.x509 rc said)
if(rc EQUAL 0)
  list(APPEND failures "unwritable certificate: the step succeeded")
endif()
expect_said("unwritable certificate" "${said}" "openssl req failed" "${WORK}/missing/lone.x509")
if(EXISTS ${WORK}/lone.pem)
  list(APPEND failures "unwritable certificate: the key stayed behind")
endif()
file(REMOVE_RECURSE ${WORK})

report_failures("signing key")
