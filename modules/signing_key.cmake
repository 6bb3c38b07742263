# Makes the build's module signing key (4096-bit RSA) and its certificate (DER, SHA-256, with a
# subject key identifier), saying nothing: no key-generation progress in the build's output.
# When openssl fails, what it said is the error, and no half-made pair stays behind.
#   cmake -DOPENSSL=<openssl program> -DKEY=<PEM key file> -DCERT=<certificate file>
#         -P signing_key.cmake

function(openssl_step)
  execute_process(COMMAND ${OPENSSL} ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE said)
  if(NOT rc EQUAL 0)
    file(REMOVE ${KEY} ${CERT})
    message(FATAL_ERROR "module signing key: ${OPENSSL} ${ARGV0} failed (${rc}):\n${said}")
  endif()
endfunction()

openssl_step(genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out ${KEY})
openssl_step(req -new -x509 -key ${KEY} -sha256 -days 36500 -config /dev/null
             -subj "/O=Corvane/CN=5.1.4 signing key" -addext "subjectKeyIdentifier=hash"
             -outform DER -out ${CERT})
