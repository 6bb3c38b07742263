/*
 * Loads one host certificate and checks module signature trailers against it.
 * load_host_certificate reads the file, tries PEM and then DER, and checks that the subject has an
 * organisation name and a common name, that there is a subject key identifier and that the key is
 * RSA. Only then does it replace the stored certificate. check_signature takes the same cert_lock,
 * so a load and a check never interleave. It rejects in a fixed order: no key, an unsupported
 * algorithm, an unknown signer or key identifier, and only then the cryptographic verification of
 * the ELF bytes.
 */
#include "signature.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "read_file.h"

namespace {

// `signer` is built as "<O>: <CN>" and `key_id` holds the raw subject key identifier bytes. Both
// are compared exactly with a trailer's fields. `key` is owned here and freed when a later load
// replaces it.
struct certificate {
    std::string signer;
    std::string key_id;
    EVP_PKEY* key = nullptr;
};

std::mutex cert_lock;
certificate host_cert;

}  // namespace

int load_host_certificate(const std::string& path, std::string& error) {
    std::string bytes;
    if (int err = read_regular_file(path, bytes, error)) {
        error = path + ": certificate " + error;
        return err;
    }
    // The BIO reads `bytes` in place, so `bytes` must outlive it, which it does within this scope.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), int(bytes.size())),
                                                  BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!x509) {
        // Clears the queue of the failed PEM attempt, so its error does not show up in a later
        // OpenSSL call.
        ERR_clear_error();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        x509.reset(d2i_X509(nullptr, &p, long(bytes.size())));
    }
    if (!x509) {
        error = path + ": not an X.509 certificate";
        return -EINVAL;
    }
    // Every part the signer name and key identifier of a module's trailer are checked against,
    // and the key type the signature check needs; each missing one is named.
    char org[256] = {}, common[256] = {};
    X509_NAME* subject = X509_get_subject_name(x509.get());
    const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x509.get());
    // X509_get_pubkey hands back a new reference owned here: it is freed on the refusal path or
    // kept in host_cert.
    EVP_PKEY* key = X509_get_pubkey(x509.get());
    ERR_clear_error();
    std::string missing;
    // Gathers every problem into one message. For example, a certificate without a CN and without
    // an identifier yields "has no common name (CN=), has no subject key identifier".
    auto lacks = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
    // The lookup returns the text length or -1, so both -1 and an empty value count as missing.
    // Longer values are cut to 255 bytes.
    if (X509_NAME_get_text_by_NID(subject, NID_organizationName, org, sizeof org) <= 0)
        lacks("has no organisation name (O=)");
    if (X509_NAME_get_text_by_NID(subject, NID_commonName, common, sizeof common) <= 0)
        lacks("has no common name (CN=)");
    if (!ski) lacks("has no subject key identifier");
    if (!key)
        lacks("has a public key that cannot be read");
    else if (EVP_PKEY_get_id(key) != EVP_PKEY_RSA)
        lacks(std::string("has a key of type ") +
              (EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "?") +
              ", not an RSA key");
    if (!missing.empty()) {
        EVP_PKEY_free(key);
        error = path + ": certificate " + missing;
        return -EINVAL;
    }
    // Only the replacement is locked. A refused certificate leaves the previously loaded one in
    // force, and the old key is freed before the new one takes its place.
    std::lock_guard<std::mutex> guard(cert_lock);
    EVP_PKEY_free(host_cert.key);
    host_cert.signer = std::string(org) + ": " + common;
    host_cert.key_id.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                            size_t(ASN1_STRING_length(ski)));
    host_cert.key = key;
    return 0;
}

int check_signature(std::string_view elf, const modfile::signature_trailer& t, std::string& error) {
    std::lock_guard<std::mutex> guard(cert_lock);
    // Without a loaded certificate every module is refused with -ENOKEY, the same number as an
    // unknown signer.
    if (!host_cert.key) {
        error = "no certificate to check signatures with";
        return -ENOKEY;
    }
    if (t.algorithm != modfile::algorithm_rsa || t.hash != modfile::hash_sha256 ||
        t.key_id_type != modfile::key_id_x509) {
        error = "unsupported signature algorithm, hash or key identifier type";
        return -ENOKEY;
    }
    // Signer and key identifier must both match byte for byte. The message shows only the
    // trailer's signer.
    if (t.signer != host_cert.signer || t.key_id != host_cert.key_id) {
        error = "signed by an unknown key (\"" + std::string(t.signer) + "\")";
        return -ENOKEY;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    // The && chain stops at the first step that fails. The key context pctx belongs to the digest
    // context and is freed with it.
    int ok = EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, host_cert.key) == 1 &&
             EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(t.signature.data()),
                              t.signature.size(),
                              reinterpret_cast<const unsigned char*>(elf.data()), elf.size()) == 1;
    // The error queue is cleared on both outcomes. A failure in initialisation, in setting the
    // padding or in verification is reported alike as a mismatch.
    ERR_clear_error();
    if (!ok) {
        error = "signature does not match the module";
        return -EKEYREJECTED;
    }
    return 0;
}
