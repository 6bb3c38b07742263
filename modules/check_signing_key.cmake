# Checks a signing key and certificate of the user's own before anything is built with them:
# modsign refuses any other kind when it signs, once per module, well into the build.
#
# check_module_signing_key(<key> <cert> <openssl program>), after include(); or as a script:
#   cmake -DOPENSSL=<openssl program> -DKEY=<key> -DCERT=<certificate> -P check_signing_key.cmake
# <key> and <cert> are the values of MODULE_SIGNING_KEY and MODULE_SIGNING_CERT. Both empty is
# fine (the build makes a pair). Otherwise the key must be a 4096-bit RSA private key in PEM
# without a pass phrase, and the certificate an X.509 certificate of that key, PEM or DER, whose
# subject has an organisation and a common name (the signer name is "O: CN") and which carries a
# subject key identifier. The first fault found stops the configuration with one message that
# names the setting, its file, what is wrong and what is required. Writes no file.

# Stops with the one message about <setting>, which names <file>.
function(signing_key_fault setting file what)
  message(FATAL_ERROR "${setting} ${file}: ${what}")
endfunction()

# Sets <var> to the bytes of <file> (up to the first NUL), or stops when there is no such file or
# it cannot be read; <needed> says what the setting must name.
function(signing_key_read setting file needed var)
  # Not file(READ): on a file this user may not read it stops with an error of CMake's own, and
  # EXISTS calls such a file missing. cat says which it is.
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat "${file}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE bytes ERROR_VARIABLE why)
  if(IS_DIRECTORY "${file}")
    signing_key_fault(${setting} "${file}" "a folder; it must name ${needed}")
  elseif(why MATCHES "no such file")
    signing_key_fault(${setting} "${file}" "no such file; it must name ${needed}")
  elseif(NOT rc EQUAL 0)
    string(STRIP "${why}" why)
    string(REGEX REPLACE "^.*: ([^:]*) \\(ignoring\\)$" "\\1" why "${why}")
    signing_key_fault(${setting} "${file}" "cannot be read (${why}); it must name ${needed}")
  endif()
  set(${var} "${bytes}" PARENT_SCOPE)
endfunction()

# Kinds of public key by the algorithm that openssl asn1parse names, as the messages call them.
set(SIGNING_KEY_KINDS
  "id-ecPublicKey|an EC key" "rsassaPss|an RSA-PSS key" "dsaEncryption|a DSA key"
  "ED25519|an Ed25519 key" "ED448|an Ed448 key")

function(check_module_signing_key key cert openssl)
  if(key STREQUAL "" AND cert STREQUAL "")
    return()
  elseif(key STREQUAL "" OR cert STREQUAL "")
    if(key STREQUAL "")
      set(given "MODULE_SIGNING_CERT (${cert})")
      set(lacking MODULE_SIGNING_KEY)
    else()
      set(given "MODULE_SIGNING_KEY (${key})")
      set(lacking MODULE_SIGNING_CERT)
    endif()
    message(FATAL_ERROR "${given} is set but ${lacking} is not: MODULE_SIGNING_KEY and "
            "MODULE_SIGNING_CERT must both name files, the key and its certificate (or both be "
            "empty, and the build makes a pair)")
  endif()
  set(K MODULE_SIGNING_KEY)
  set(C MODULE_SIGNING_CERT)
  set(rsa4096 "modules are signed with a 4096-bit RSA key")

  signing_key_read(${K} "${key}" "a PEM private key (4096-bit RSA, no pass phrase)" text)
  # PKCS#8 and the older PEM header mark an encrypted key; openssl would ask for the phrase.
  if(text MATCHES "-----BEGIN ENCRYPTED PRIVATE KEY-----|Proc-Type: 4,ENCRYPTED")
    signing_key_fault(${K} "${key}" "protected by a pass phrase; the build signs the modules \
unattended, with a key without one (`openssl pkey -in ${key} -out <new file>` writes it)")
  endif()
  # An empty -passin: never a prompt, whatever the file holds.
  set(pkey ${openssl} pkey -in "${key}" -inform PEM -passin pass: -pubout)
  execute_process(COMMAND ${pkey} -text_pub
                  RESULT_VARIABLE rc OUTPUT_VARIABLE key_text ERROR_QUIET)
  if(NOT rc EQUAL 0)
    signing_key_fault(${K} "${key}" "not a private key in PEM; ${rsa4096} in PEM")
  endif()
  # RSA-PSS keys print just like RSA ones; the algorithm of the public key tells them apart.
  execute_process(COMMAND ${pkey} COMMAND ${openssl} asn1parse
                  RESULTS_VARIABLE rcs OUTPUT_VARIABLE parsed ERROR_QUIET)
  if(NOT parsed MATCHES "OBJECT +:([^\n ]+)")
    signing_key_fault(${K} "${key}" "openssl names no algorithm of its public key (${rcs})")
  endif()
  set(algorithm ${CMAKE_MATCH_1})
  if(NOT algorithm STREQUAL "rsaEncryption")
    set(kind "a key of type ${algorithm}")
    foreach(entry IN LISTS SIGNING_KEY_KINDS)
      if(entry MATCHES "^${algorithm}\\|(.*)$")
        set(kind "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    signing_key_fault(${K} "${key}" "${kind}; ${rsa4096}")
  endif()
  if(NOT key_text MATCHES "Public-Key: \\(([0-9]+) bit\\)")
    signing_key_fault(${K} "${key}" "openssl names no size of the RSA key; ${rsa4096}")
  elseif(NOT CMAKE_MATCH_1 EQUAL 4096)
    signing_key_fault(${K} "${key}" "a ${CMAKE_MATCH_1}-bit RSA key; ${rsa4096}")
  endif()
  string(REGEX MATCH "-----BEGIN PUBLIC KEY-----[^-]*-----END PUBLIC KEY-----" key_public
         "${key_text}")

  signing_key_read(${C} "${cert}" "the X.509 certificate (PEM or DER) of ${K}" text)
  foreach(form PEM DER)
    execute_process(COMMAND ${openssl} x509 -in "${cert}" -inform ${form} -noout
                            -subject -nameopt multiline -ext subjectKeyIdentifier -pubkey
                    RESULT_VARIABLE rc OUTPUT_VARIABLE cert_text ERROR_QUIET)
    if(rc EQUAL 0)
      break()
    endif()
  endforeach()
  if(NOT rc EQUAL 0)
    signing_key_fault(${C} "${cert}"
                      "not an X.509 certificate in PEM or DER; it must be the certificate of ${K}")
  endif()
  set(lacks)
  if(NOT cert_text MATCHES "\n *organizationName *=")
    list(APPEND lacks "no organisation (O)")
  endif()
  if(NOT cert_text MATCHES "\n *commonName *=")
    list(APPEND lacks "no common name (CN)")
  endif()
  if(lacks)
    list(JOIN lacks " and " lacks)
    signing_key_fault(${C} "${cert}" "the subject has ${lacks}; the modules' signer name \
is the subject's \"O: CN\", so it needs both")
  endif()
  if(NOT cert_text MATCHES "(^|\n)X509v3 Subject Key Identifier:")
    signing_key_fault(${C} "${cert}" "no subject key identifier; the module host knows the \
key by it (make the certificate with -addext \"subjectKeyIdentifier=hash\")")
  endif()
  string(REGEX MATCH "-----BEGIN PUBLIC KEY-----[^-]*-----END PUBLIC KEY-----" cert_public
         "${cert_text}")
  if(NOT cert_public STREQUAL key_public)
    signing_key_fault(${C} "${cert}" "certifies another key than ${K} ${key}; it must be \
the certificate of that key")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  check_module_signing_key("${KEY}" "${CERT}" "${OPENSSL}")
endif()
