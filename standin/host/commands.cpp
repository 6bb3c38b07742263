#include "commands.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host_api.h"
#include "module_linker.h"
#include "random_queue.h"

namespace {

std::map<std::string, host_command>& command_table() {
    static std::map<std::string, host_command> t;
    return t;
}
std::mutex& command_lock() {
    static std::mutex m;
    return m;
}

// Set by "quit" and "exit": run_script reads no further line.
bool quit_requested = false;

// Ends a command line's run: a failed one with its status line on stdout, "<command>: <number>
// <NAME>"; then stdout is flushed, so that what the command printed is out before the next.
void end_command(const std::string& command, int err) {
    if (err < 0)
        std::printf("%s: %d %s\n", host_printable(command).c_str(), err, host_errno_name(err));
    host_flush_output();
}

// How much of a line longer than command_line_limit its refusal shows.
constexpr size_t shown_beginning = 32;

// Refuses a line longer than command_line_limit, of which `kept` is the beginning: one message
// that shows no more than a short beginning of it, and the status line, which names the first
// word of that beginning ("line" when it has none).
int refuse_long_line(std::string_view kept) {
    std::string beginning(kept.substr(0, shown_beginning));
    int err = host_report_text(-E2BIG, "line beginning '" + beginning + "' has more than " +
                                           std::to_string(command_line_limit) +
                                           " bytes, the most a command line may have; none of "
                                           "it is run");
    std::istringstream in(beginning);
    std::string word = "line";
    in >> word;
    end_command(word, err);
    return err;
}

// "load" FILE|NAME [param=value]...: a bare name means <module dir>/<name>.ko.
int cmd_load(int argc, char** argv) {
    if (argc < 2) return host_wrong_form;
    std::string path = argv[1];
    if (path.find('/') == std::string::npos &&
        (path.size() < 3 || path.compare(path.size() - 3, 3, ".ko") != 0))
        path = settings().module_dir + "/" + path + ".ko";
    std::vector<std::string> args(argv + 2, argv + argc);
    std::string name;
    int err = load_module(path, args, &name);
    if (err == 0) std::printf("loaded %s\n", name.c_str());
    return err;
}

int cmd_unload(int argc, char** argv) {
    if (argc != 2) return host_wrong_form;
    int err = unload_module(argv[1]);
    if (err == 0) std::printf("unloaded %s\n", argv[1]);
    return err;
}

int cmd_list(int argc, char**) {
    if (argc != 1) return host_wrong_form;
    for (const module_summary& m : list_modules())
        std::printf("%s %zu %d %s\n", m.name.c_str(), m.size, m.users, m.state.c_str());
    return 0;
}

int cmd_request(int argc, char** argv) {
    if (argc != 2) return host_wrong_form;
    int err = host_request_module(argv[1]);
    if (err == 0) std::printf("requested %s\n", argv[1]);
    return err;
}

int cmd_param(int argc, char** argv) {
    if (argc != 3) return host_wrong_form;
    std::string value;
    int err = read_module_param(argv[1], argv[2], value);
    if (err == 0) std::printf("%s=%s\n", argv[2], value.c_str());
    return err;
}

// "random" HEX: bytes that get_random_bytes hands out next.
int cmd_random(int argc, char** argv) {
    if (argc != 2) return host_wrong_form;
    std::string hex = argv[1];
    for (char c : hex)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return host_report(-EINVAL, "'%s' is not hexadecimal: '%c' is no hexadecimal digit",
                               argv[1], c);
    if (hex.size() % 2)
        return host_report(-EINVAL, "'%s' has %zu hexadecimal digits; bytes take two each", argv[1],
                           hex.size());
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    queue_random_bytes(bytes.data(), bytes.size());
    return 0;
}

int cmd_help(int argc, char**) {
    if (argc != 1) return host_wrong_form;
    std::lock_guard<std::mutex> guard(command_lock());
    for (auto& [name, c] : command_table()) std::printf("%s\n", c.usage);
    return 0;
}

int cmd_quit(int argc, char**) {
    if (argc != 1) return host_wrong_form;
    quit_requested = true;
    return 0;
}

const host_command builtin_commands[] = {
    {"load",
     "load FILE|NAME [param=value]...: NAME is NAME.ko in the module folder; words are split "
     "at blanks, so FILE cannot hold one",
     cmd_load},
    {"unload", "unload NAME", cmd_unload},
    {"list", "list", cmd_list},
    {"request", "request ALIAS", cmd_request},
    {"param", "param MODULE PARAM", cmd_param},
    {"random", "random HEX", cmd_random},
    {"help", "help", cmd_help},
    {"quit", "quit: reads no further command (loaded modules are unloaded)", cmd_quit},
    {"exit", "exit: the same as quit", cmd_quit},
};
host_registration builtin_registration(builtin_commands);

}  // namespace

void host_register_commands(const host_command* table, size_t count) {
    std::lock_guard<std::mutex> guard(command_lock());
    for (size_t i = 0; i < count; ++i)
        if (!command_table().emplace(table[i].name, table[i]).second)
            host_report(0, "command %s registered twice; the first one stays", table[i].name);
}

int run_command_line(const std::string& line) {
    if (line.size() > command_line_limit) return refuse_long_line(line);
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    bool has_nul = line.find('\0') != std::string::npos;
    if (words.empty() || (words[0][0] == '#' && !has_nul)) return 0;
    host_command cmd{};
    {
        std::lock_guard<std::mutex> guard(command_lock());
        auto it = command_table().find(words[0]);
        if (it != command_table().end()) cmd = it->second;
    }
    int err;
    if (has_nul) {
        // Text after a NUL byte would be lost to every reader of C strings: none of it runs.
        err = host_report_text(-EINVAL, "line '" + line + "' holds a NUL byte; none of it is run");
    } else if (!cmd.run) {
        bool byte_order_mark = words[0].rfind("\xef\xbb\xbf", 0) == 0;
        err = host_report(-EINVAL, "unknown command '%s' (help lists the commands)%s",
                          words[0].c_str(),
                          byte_order_mark ? "; the line starts with a byte-order mark, which a "
                                            "script of commands must not have"
                                          : "");
    } else {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        host_report_command(words[0].c_str());
        err = cmd.run(int(words.size()), argv.data());
        host_report_command(nullptr);
        if (err == host_wrong_form) err = host_report(-EINVAL, "usage: %s", cmd.usage);
    }
    end_command(words[0], err);
    return err;
}

int run_script(std::FILE* in, const char* source) {
    int failed = 0;
    std::string line;
    // The line under way passed the limit and was refused; the rest of it is dropped.
    bool dropping = false;
    for (;;) {
        errno = 0;
        // Byte by byte from stdio's buffer, which reads what the pipe or file has: a command is
        // run as soon as its newline comes, whatever follows it.
        int c = getc_unlocked(in);
        if (c == EOF && std::ferror(in)) {
            int err = errno ? errno : EIO;
            host_report(1, "cannot read the commands from %s: %s%s", source, std::strerror(err),
                        line.empty() ? "" : "; the line read in part is not run");
            return 1;
        }
        if (c != EOF && c != '\n') {
            if (dropping) continue;
            if (line.size() < command_line_limit) {
                line += char(c);
                continue;
            }
            refuse_long_line(line);
            failed = 1;
            line.clear();
            dropping = true;
            if (host_flush_output()) break;
            continue;
        }
        if (dropping) {
            dropping = false;
            if (c == EOF) break;
            continue;
        }
        if (c == EOF && line.empty()) break;
        std::string text;
        text.swap(line);
        if (run_command_line(text) < 0) failed = 1;
        if (quit_requested || c == EOF || host_flush_output()) break;
    }
    return failed;
}
