// The module host against the test modules: binding, relocation, parameters, init and exit,
// refusals (with nothing of the module run), on-demand loading and module-to-module exports.
#include <gtest/gtest.h>

#include "file_bytes.h"
#include "temp_path.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host_api.h"
#include "module_file.h"
#include "module_linker.h"
#include "signature.h"

namespace {

std::vector<std::pair<int, int>> notes;

extern "C" {
host_abi void modtest_note(int what, int value) { notes.push_back({what, value}); }
host_abi int modtest_gpl_twice(int value) { return 2 * value; }
}

// clang-format off
const host_export test_exports[] = {
    {"modtest_note", (void*)modtest_note, false},
    {"modtest_gpl_twice", (void*)modtest_gpl_twice, true},
};
// clang-format on
host_registration test_registration(test_exports);

using note_list = std::vector<std::pair<int, int>>;

std::string ko(const std::string& name) { return std::string(MODTEST_DIR) + "/" + name + ".ko"; }

void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string write_temp(const std::string& bytes, const std::string& name) {
    std::string path = temp_path(name + ".ko");
    write(path, bytes);
    return path;
}

// Runs `load` (a load or request) and returns its result, with what the host wrote to stderr
// in `messages`.
int capturing_stderr(const std::function<int()>& load, std::string& messages) {
    ::testing::internal::CaptureStderr();
    int result = load();
    messages = ::testing::internal::GetCapturedStderr();
    return result;
}

// The parts of a signed module file: the ELF object and the trailer's signer and key id.
struct signed_parts {
    std::string elf, signer, key_id;
};

signed_parts split_signed(const std::string& file) {
    modfile::signature_trailer t;
    std::string error;
    EXPECT_EQ(modfile::read_trailer(file, t, error), modfile::trailer_status::ok) << error;
    return {file.substr(0, t.elf_size), std::string(t.signer), std::string(t.key_id)};
}

// `elf` signed as the build signs modules (SHA-256, PKCS #1 v1.5) with the PEM private key at
// `key_path`, its trailer naming `signer` and `key_id`.
std::string sign(const std::string& elf, const char* key_path, const std::string& signer,
                 const std::string& key_id) {
    std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(key_path, "r"), std::fclose);
    if (!in) {
        ADD_FAILURE() << key_path << ": cannot open";
        return elf;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* pctx = nullptr;
    std::string signature(key ? size_t(EVP_PKEY_get_size(key.get())) : 0, '\0');
    size_t length = signature.size();
    const auto* data = reinterpret_cast<const unsigned char*>(elf.data());
    if (!key || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                       elf.size()) != 1) {
        ADD_FAILURE() << key_path << ": cannot sign with it";
        return elf;
    }
    signature.resize(length);
    std::string file = elf, error;
    EXPECT_TRUE(modfile::append_trailer(file, signer, key_id, signature, error)) << error;
    return file;
}

// The subject key identifier of the DER certificate at `path`.
std::string certificate_key_id(const char* path) {
    std::string der = read_file(path);
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, long(der.size())),
                                                     X509_free);
    const ASN1_OCTET_STRING* ski = cert ? X509_get0_subject_key_id(cert.get()) : nullptr;
    if (!ski) {
        ADD_FAILURE() << path << ": no certificate with a subject key identifier";
        return {};
    }
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(ski)),
                       size_t(ASN1_STRING_length(ski)));
}

std::string make_dir(const std::string& path) {
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    return path;
}

class module_host : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_EQ(load_host_certificate(MODTEST_CERT, error), 0) << error;
        settings().module_dir = MODTEST_DIR;
        settings().allow_unsigned = false;
        settings().read_hidden_params = false;
        notes.clear();
    }
    void TearDown() override { unload_all_modules(); }
};

TEST_F(module_host, runs_init_with_bound_imports_and_exit_on_unload) {
    std::string name;
    ASSERT_EQ(load_module(ko("modtest"), {}, &name), 0);
    EXPECT_EQ(name, "modtest");
    // count 3 through the GPL-only export; the relocated table: 0 + 1 + 10; "ten"[1].
    EXPECT_EQ(notes, (note_list{{1, 0}, {2, 6}, {3, 11}, {4, 'e'}}));
    ASSERT_EQ(list_modules().size(), 1u);
    EXPECT_EQ(list_modules()[0].state, "live");
    notes.clear();
    ASSERT_EQ(unload_module("modtest"), 0);
    EXPECT_EQ(notes, (note_list{{5, 3}}));
    EXPECT_TRUE(list_modules().empty());
    EXPECT_EQ(unload_module("modtest"), -ENOENT);
}

TEST_F(module_host, sets_parameters_through_their_operations) {
    struct param_case {
        std::vector<std::string> args;
        int result;
        note_list expected;  // notes from init; empty when nothing may run
    };
    // clang-format off
    const param_case cases[] = {
        {{"count=5"}, 0, {{1, 0}, {2, 10}, {3, 11}, {4, 'e'}}},
        {{"count=-0x10", "verbose"}, 0, {{1, 0}, {2, -32}, {3, 111}, {4, 'e'}}},
        {{"verbose=y", "verbose=n"}, 0, {{1, 0}, {2, 6}, {3, 11}, {4, 'e'}}},
        {{"count=abc"}, -EINVAL, {}},
        {{"count=4294967296"}, -ERANGE, {}},
        {{"count"}, -EINVAL, {}},
        {{"verbose=maybe"}, -EINVAL, {}},
        {{"counter=1"}, -ENOENT, {}},
    };
    // clang-format on
    for (const param_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        notes.clear();
        EXPECT_EQ(load_module(ko("modtest"), c.args), c.result);
        EXPECT_EQ(notes, c.expected);
        unload_all_modules();
    }
    ASSERT_EQ(load_module(ko("modtest"), {}), 0);
    settings().read_hidden_params = true;
    std::string value;
    ASSERT_EQ(read_module_param("modtest", "count", value), 0);
    EXPECT_EQ(value, "3");  // not given: keeps its initial value
    ASSERT_EQ(read_module_param("modtest", "verbose", value), 0);
    EXPECT_EQ(value, "N");
}

TEST_F(module_host, reads_a_parameter_only_when_its_permissions_allow_unless_switched) {
    struct read_case {
        const char* param;
        bool read_hidden;
        int result;
        const char* value;  // on success
    };
    // clang-format off
    const read_case cases[] = {
        {"count", false, -EACCES, nullptr},         // permissions 0: set only at load
        {"init_result", false, -EACCES, nullptr},   // 0200: write-only
        {"verbose", false, 0, "Y"},                 // 0444
        {"count", true, 0, "7"},
        {"init_result", true, 0, "0"},
        {"verbose", true, 0, "Y"},
        {"nothing", true, -ENOENT, nullptr},
    };
    // clang-format on
    ASSERT_EQ(load_module(ko("modtest"), {"count=7", "verbose"}), 0);
    for (const read_case& c : cases) {
        SCOPED_TRACE(std::string(c.param) + (c.read_hidden ? " (test switch)" : ""));
        settings().read_hidden_params = c.read_hidden;
        std::string value = "unchanged";
        EXPECT_EQ(read_module_param("modtest", c.param, value), c.result);
        EXPECT_EQ(value, c.value ? c.value : "unchanged");
    }
}

TEST_F(module_host, failed_init_undoes_the_load_without_exit) {
    EXPECT_EQ(load_module(ko("modtest"), {"init_result=-12"}), -12);
    EXPECT_EQ(notes, (note_list{{1, 0}, {2, 6}, {3, 11}, {4, 'e'}}));
    EXPECT_TRUE(list_modules().empty());
    notes.clear();
    unload_all_modules();
    EXPECT_TRUE(notes.empty());                    // no exit entry ran
    ASSERT_EQ(load_module(ko("modtest"), {}), 0);  // gone for good: loads again
    EXPECT_EQ(load_module(ko("modtest"), {}), -EEXIST);
}

// Applies `change` to the signed modtest.ko bytes.
std::string altered(const std::string& module, void (*change)(std::string&)) {
    static int serial;
    std::string bytes = read_file(ko(module));
    change(bytes);
    return write_temp(bytes, module + "_altered" + std::to_string(serial++));
}

size_t text_offset(const std::string& bytes) {
    modfile::signature_trailer t;
    std::string error;
    EXPECT_EQ(modfile::read_trailer(bytes, t, error), modfile::trailer_status::ok);
    modfile::elf_object elf;
    EXPECT_EQ(modfile::parse(std::string_view(bytes).substr(0, t.elf_size), elf, error), 0);
    return elf.sections[elf.find_section(".init.text")].offset;
}

void strip_trailer(std::string& b) {
    modfile::signature_trailer t;
    std::string error;
    modfile::read_trailer(b, t, error);
    b.resize(t.elf_size);
}

TEST_F(module_host, refuses_bad_modules_before_running_any_of_their_code) {
    struct refusal {
        const char* what;
        std::string path;
        int result;
    };
    // clang-format off
    const refusal cases[] = {
        {"vermagic without its final blank", ko("modtest_oldmagic"), -ENOEXEC},
        {"one flipped byte of code",
         altered("modtest", [](std::string& b) { b[text_offset(b)] ^= 0x01; }), -EKEYREJECTED},
        {"one flipped byte of the signature",
         altered("modtest", [](std::string& b) { b[b.size() - 100] ^= 0x80; }), -EKEYREJECTED},
        {"no trailer", altered("modtest", strip_trailer), -ENOKEY},
        {"trailer lengths beyond the file",
         altered("modtest", [](std::string& b) { b[b.size() - 28 - 4] = 0x7f; }),
         -EBADMSG},
        {"only the marker", write_temp("~Module signature appended~\n", "marker"), -EBADMSG},
        {"a missing import", ko("modtest_missing"), -ENOENT},
        {"GPL-only import, other license", ko("modtest_nongpl"), -ENOENT},
        {"import from a module not loaded", ko("modlib_user"), -ENOENT},
        {"no file", ko("no_such_module"), -ENOENT},
    };
    // clang-format on
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        notes.clear();
        EXPECT_EQ(load_module(c.path, {}), c.result);
        EXPECT_TRUE(notes.empty());
        EXPECT_TRUE(list_modules().empty());
    }
}

TEST_F(module_host, unsigned_modules_load_only_when_allowed) {
    std::string path = altered("modtest", strip_trailer);
    EXPECT_EQ(load_module(path, {}), -ENOKEY);
    settings().allow_unsigned = true;
    EXPECT_EQ(load_module(path, {}), 0);
    EXPECT_EQ(notes.size(), 4u);
    // Allowing unsigned modules does not let a wrong version magic through.
    EXPECT_EQ(load_module(ko("modtest_oldmagic"), {}), -ENOEXEC);
}

TEST_F(module_host, loads_on_demand_by_alias_with_dependencies_first) {
    EXPECT_EQ(host_request_module("rtnl-link-modtest"), 0);
    EXPECT_EQ(notes.size(), 4u);
    EXPECT_EQ(host_request_module("rtnl-link-modtest"), 0);  // already there: not loaded twice
    EXPECT_EQ(notes.size(), 4u);
    EXPECT_EQ(host_request_module("rtnl-link-none"), -ENOENT);

    notes.clear();
    ASSERT_EQ(host_request_module("modlib-user-alias"), 0);
    // modlib's init, then its export, bound into modlib_user.
    EXPECT_EQ(notes, (note_list{{8, 0}, {6, 21}}));
    auto mods = list_modules();
    ASSERT_EQ(mods.size(), 3u);
    EXPECT_EQ(mods[1].name, "modlib");
    EXPECT_EQ(mods[1].users, 1);
    EXPECT_EQ(unload_module("modlib"), -EBUSY);
    ASSERT_EQ(unload_module("modlib_user"), 0);
    EXPECT_EQ(unload_module("modlib"), -EBUSY);  // init but no exit entry: stays
}

// A request loads the modules a file's `depends` names only once the file's signature and
// version magic are accepted, and only by plain module names (no path, no '.'), so no other
// module's code runs for a file the host refuses. The module folder holds modlib as modlib.ko and
// l.ko (and at paths a non-plain name would reach), and bad.ko, which is no module; each case
// puts its modlib_user file beside them. A dependency missing or refused is named, with the
// file that needs it.
TEST_F(module_host, loads_depends_only_for_an_accepted_file_and_by_plain_names) {
    const std::string root = make_dir(temp_path("modules"));
    const std::string dir = make_dir(root + "/m");
    make_dir(dir + "/s");
    const std::string modlib = read_file(ko("modlib"));
    for (const char* path : {"/m/modlib.ko", "/m/l.ko", "/l.ko", "/m/s/l.ko", "/m/l.x.ko"})
        write(root + path, modlib);
    write(dir + "/bad.ko", "no module");
    settings().module_dir = dir;

    const std::string built = read_file(MODLIB_USER_KO);
    const signed_parts parts = split_signed(built);
    // modlib_user's object with its "depends=modlib" turned into `depends`, signed by the
    // build's key.
    auto depending_on = [&](const std::string& depends) {
        std::string elf = read_file(MODLIB_USER_UNSIGNED);
        size_t at = elf.find(std::string("depends=modlib") + '\0');
        EXPECT_NE(at, std::string::npos);
        EXPECT_LE(depends.size(), 6u);
        if (at != std::string::npos)
            elf.replace(at + 8, 6, depends + std::string(6 - depends.size(), '\0'));
        return sign(elf, MODULE_KEY, parts.signer, parts.key_id);
    };
    std::string flipped = built;
    flipped[text_offset(flipped)] ^= 0x01;
    // Signed by the build's key, but for another kernel.
    auto with_other_magic = [&] {
        std::string elf = read_file(MODLIB_USER_UNSIGNED);
        size_t at = elf.find("vermagic=");
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) elf[at + 9] ^= 0x01;
        return sign(elf, MODULE_KEY, parts.signer, parts.key_id);
    };

    struct depends_case {
        const char* what;
        std::string file;
        int result;
        std::string message;  // in what the host printed
        note_list expected;
    };
    const note_list both = {{8, 0}, {6, 21}};  // modlib's init, then modlib_user's
    // clang-format off
    const depends_case cases[] = {
        {"as built", built, 0, "", both},
        {"plain name of another file", depending_on("l"), 0, "", both},
        {"one flipped byte of code", flipped, -EKEYREJECTED, "signature does not match", {}},
        {"no signature", read_file(MODLIB_USER_UNSIGNED), -ENOKEY, "module is not signed", {}},
        {"signed by another key", sign(parts.elf, OTHER_KEY, parts.signer,
                                       certificate_key_id(OTHER_CERT)),
         -ENOKEY, "signed by an unknown key", {}},
        {"version magic of another kernel", with_other_magic(), -ENOEXEC, "version magic", {}},
        {"parent folder", depending_on("../l"), -ENOEXEC,
         "depends entry '../l' is not a module name", {}},
        {"subfolder", depending_on("s/l"), -ENOEXEC, "depends entry 's/l' is not", {}},
        {"dot", depending_on("l.x"), -ENOEXEC, "depends entry 'l.x' is not", {}},
        {"empty entry first", depending_on(",l"), -ENOEXEC, "depends entry '' is not", {}},
        {"empty entry last", depending_on("l,"), -ENOEXEC, "depends entry '' is not", {}},
        {"missing dependency", depending_on("gone"), -ENOENT,
         dir + "/modlib_user.ko: needs module gone, which is missing: " + dir + " has no gone.ko",
         {}},
        {"refused dependency", depending_on("bad"), -ENOKEY,
         dir + "/modlib_user.ko: needs module bad, which did not load", {}},
    };
    // clang-format on
    for (const depends_case& c : cases) {
        SCOPED_TRACE(c.what);
        write(dir + "/modlib_user.ko", c.file);
        notes.clear();
        std::string messages;
        EXPECT_EQ(
            capturing_stderr([] { return host_request_module("modlib-user-alias"); }, messages),
            c.result);
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        EXPECT_EQ(notes, c.expected);
        EXPECT_EQ(list_modules().size(), c.result ? 0u : 2u);
        unload_all_modules();
    }
}

struct tamper_case {
    std::string what;
    std::string file;
    int result;
    std::string message;  // in what the host printed
};

// The files made from one signed module: every byte of its trailer's fields flipped (the
// signature's first and last 16 bytes), truncations, a changed version magic, signatures by
// another key. The first two are controls that the host accepts: in this test host, which
// offers neither module's imports, such a file stops at binding ("unknown symbol").
void add_tampered(std::vector<tamper_case>& cases, const std::string& name,
                  const std::string& file) {
    modfile::signature_trailer t;
    std::string error;
    ASSERT_EQ(modfile::read_trailer(file, t, error), modfile::trailer_status::ok) << error;
    const signed_parts parts = split_signed(file);
    const size_t signer_at = t.elf_size;
    const size_t key_id_at = signer_at + t.signer.size();
    const size_t count_at = key_id_at + t.key_id.size();
    const size_t signature_at = count_at + 2;
    const size_t marker_at = file.size() - modfile::signature_marker.size();
    const size_t info_at = marker_at - modfile::signature_info_size;
    const size_t signature_end = info_at;

    cases.push_back({name + " as built", file, -ENOENT, "unknown symbol"});
    cases.push_back({name + " re-signed with the build's key",
                     sign(parts.elf, MODULE_KEY, parts.signer, parts.key_id), -ENOENT,
                     "unknown symbol"});

    auto flips = [&](const char* field, size_t at, size_t count, int result, const char* message) {
        for (size_t i = 0; i < count; ++i) {
            std::string b = file;
            b[at + i] = char(b[at + i] ^ 0xff);
            cases.push_back({name + " " + field + " byte " + std::to_string(i) + " flipped", b,
                             result, message});
        }
    };
    flips("signer name", signer_at, t.signer.size(), -ENOKEY, "signed by an unknown key");
    flips("key id", key_id_at, t.key_id.size(), -ENOKEY, "signed by an unknown key");
    flips("signature byte count", count_at, 2, -EBADMSG, "signature byte count");
    flips("signature (first 16)", signature_at, 16, -EKEYREJECTED, "signature does not match");
    flips("signature (last 16)", signature_end - 16, 16, -EKEYREJECTED, "signature does not match");
    flips("algorithm/hash/id-type", info_at, 3, -ENOKEY, "unsupported signature algorithm");
    flips("signer-name/key-id length", info_at + 3, 2, -ENOKEY, "signed by an unknown key");
    flips("padding", info_at + 5, 3, -EBADMSG, "nonzero padding");
    flips("signature length", info_at + 8, 4, -EBADMSG, "signature ");
    flips("marker", marker_at, modfile::signature_marker.size(), -ENOKEY, "module is not signed");

    for (auto [where, size] : {std::pair<const char*, size_t>{"at the ELF end", t.elf_size},
                               {"inside the info record", info_at + 6},
                               {"inside the signature", signature_at + 256}})
        cases.push_back(
            {name + " cut " + where, file.substr(0, size), -ENOKEY, "module is not signed"});

    std::string elf = parts.elf;
    size_t magic = elf.find("vermagic=3.19.3QZ");
    EXPECT_NE(magic, std::string::npos);
    if (magic != std::string::npos) elf[magic + 14] = '4';  // 3.19.4
    cases.push_back({name + " vermagic changed, old signature", elf + file.substr(t.elf_size),
                     -EKEYREJECTED, "signature does not match"});
    cases.push_back({name + " vermagic changed, re-signed",
                     sign(elf, MODULE_KEY, parts.signer, parts.key_id), -ENOEXEC,
                     "version magic '3.19.4QZ_SMP"});

    cases.push_back({name + " another key with the same subject",
                     sign(parts.elf, OTHER_KEY, parts.signer, certificate_key_id(OTHER_CERT)),
                     -ENOKEY, "signed by an unknown key"});
    cases.push_back({name + " another key with the host's key id",
                     sign(parts.elf, OTHER_KEY, parts.signer, parts.key_id), -EKEYREJECTED,
                     "signature does not match"});
}

// Every file of the tamper matrix of both modules is refused, each with its own error, and
// nothing is loaded.
TEST_F(module_host, refuses_every_file_of_the_tamper_matrix) {
    const std::string dummy = read_file(DUMMY_KO), lumidim = read_file(LUMIDIM_KO);
    std::vector<tamper_case> cases;
    add_tampered(cases, "dummy", dummy);
    add_tampered(cases, "lumidim", lumidim);
    const signed_parts d = split_signed(dummy), l = split_signed(lumidim);
    cases.push_back({"lumidim's trailer on dummy's ELF", d.elf + lumidim.substr(l.elf.size()),
                     -EKEYREJECTED, "signature does not match"});
    cases.push_back({"dummy's trailer on lumidim's ELF", l.elf + dummy.substr(d.elf.size()),
                     -EKEYREJECTED, "signature does not match"});

    const std::string path = temp_path("tampered.ko");
    for (const tamper_case& c : cases) {
        SCOPED_TRACE(c.what);
        write(path, c.file);
        std::string messages;
        EXPECT_EQ(capturing_stderr([&] { return load_module(path, {}); }, messages), c.result);
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        EXPECT_TRUE(list_modules().empty());
        unload_all_modules();
    }
}

}  // namespace
