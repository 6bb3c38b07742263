#pragma once
// Library of the module finishing tool: generates the module record and the build's metadata
// entries for a linked driver object, checks a finished object against the module conventions,
// and signs it by appending the signature trailer. Every routine returns false with a message
// in `error` on failure and writes nothing it has not finished.

#include <string>
#include <vector>

namespace modsign {

struct source_options {
    std::string name;                  // module name, the record's name field
    std::string depends;               // comma-separated module names, may be empty
    std::string vermagic;              // the version magic to record
    std::vector<std::string> sources;  // the module's source files, for srcversion
    unsigned info_align = 1;           // alignment of the first generated .modinfo entry
};

// Reads the linked driver object `object` and returns the C++ source that defines
// `__this_module` and the generated .modinfo entries (srcversion when the driver declares a
// version, depends, intree, vermagic).
bool make_record_source(const std::string& object, const source_options& opt, std::string& out,
                        std::string& error);

// Rewrites, in a linked module object, every relocation against a local named symbol of the
// module into one against its section's symbol, with the symbol's offset added to the addend
// stored in the field: references inside a module go through section symbols, whichever way
// the source defined the target. Writes the result to `output`.
bool rebase_local_relocations(const std::string& input, const std::string& output,
                              std::string& error);

// Checks a linked module object: the object format, only the known sections, globals limited to
// the record and the two entries besides undefined imports, the record's size, name and entry
// relocations, the .modinfo entries and the version magic.
bool check_module(const std::string& object, const std::string& name, const std::string& vermagic,
                  std::string& error);

// Signs `input` with the PEM private key and the X.509 certificate (PEM or DER) and writes the
// signed module to `output`.
bool sign_module(const std::string& input, const std::string& key, const std::string& cert,
                 const std::string& output, std::string& error);

bool read_file(const std::string& path, std::string& out, std::string& error);
bool write_file(const std::string& path, const std::string& data, std::string& error);

}  // namespace modsign
