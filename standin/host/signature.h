#pragma once
// Checks a module's signature trailer against the host's certificate: the signer name
// (organisation ": " common name) and key identifier (subject key identifier) must be the
// certificate's, the algorithm RSA with SHA-256, and the signature a PKCS #1 v1.5 signature of
// the ELF bytes by the certificate's key.

#include <string>
#include <string_view>

#include "module_file.h"

// Loads the certificate (PEM or DER). Returns 0 or a negative error number with a message.
int load_host_certificate(const std::string& path, std::string& error);

// 0 when the trailer is good; -ENOKEY (no certificate, unknown signer or key, unsupported
// algorithm) or -EKEYREJECTED (signature does not match) with a message.
int check_signature(std::string_view elf, const modfile::signature_trailer& trailer,
                    std::string& error);
