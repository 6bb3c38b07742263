// The host's command interface, driven as tests and users drive it: a script on stdin, one
// command per line, or one command on the command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "run_command.h"
#include "temp_path.h"

using namespace std::string_literals;

namespace {

// The module host as a shell starts it: through the runner where 32-bit programs need one.
const std::string modhost = sh_command(MODHOST_RUNNER, MODHOST);

// `text` as the host's messages show it: a backslash doubled, any other byte that is not
// printable ASCII as \xNN (paths of the build, which may hold any letter, among them).
std::string shown(const std::string& text) {
    std::string out;
    char escaped[8];
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

// Where a command runs: `folder`, or where the test runs when it is empty. The host splits a
// command's words at blanks, so a script names files of the build, whose paths may hold
// blanks, relative to the folder it runs in.
std::string in_folder(const std::string& folder, const std::string& command) {
    return folder.empty() ? command : "cd " + sh_quote(folder) + " && " + command;
}

// Runs modhost with `options` (shell words, values quoted) in `folder`, feeding `script` on
// stdin; stdout and stderr together.
run_result run_host(const std::string& options, const std::string& script,
                    const std::string& folder = "") {
    std::string script_path = temp_path("modhost_script.txt");
    std::ofstream(script_path) << script;
    return run_command(in_folder(folder, modhost + " " + options + " < " + sh_quote(script_path)));
}

struct host_output {
    std::string out, err;
    int status;
};

// The same with stderr kept apart from stdout. `options` may end with redirections of stdin
// or stdout, which take the place of the script or of the pipe.
host_output run_host_apart(const std::string& options, const std::string& script,
                           const std::string& folder = "") {
    std::string script_path = temp_path("modhost_script.txt");
    std::string err_path = temp_path("modhost_stderr.txt");
    std::ofstream(script_path) << script;
    run_result r =
        run_command(in_folder(folder, modhost + " < " + sh_quote(script_path) + " " + options),
                    "2> " + sh_quote(err_path));
    std::ostringstream err;
    err << std::ifstream(err_path).rdbuf();
    return {r.out, err.str(), r.status};
}

std::string parent(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

// A command the host refuses, in a session that goes on after it; or what the host is started
// with, refused before or after any command runs.
struct refusal {
    const char* name;
    std::string options;  // modhost options, and redirections that replace the script's
    std::string before;   // commands that set the scene, one per line
    std::string command;
    std::string status;   // its status line on stdout; empty where the host ends at once
    std::string message;  // what stderr says is wrong
    bool usage;           // whether the usage line follows: only where the form is wrong
    std::string next;     // the next command, done right, and what it prints on stdout
    std::string next_shows;
    int exit_status = 1;      // the host's
    std::string folder = "";  // where the host runs; empty: where the test runs
};

void PrintTo(const refusal& r, std::ostream* os) { *os << r.name; }

std::string cert(const char* leaf) { return std::string(INCOMPLETE_CERTS) + "/" + leaf; }
std::string cert_option(const char* leaf) { return "--cert " + sh_quote(cert(leaf)); }

const std::string dummy_up = "load dummy\nlink-set dummy0 up";
const std::string backlight = "platform-add ot200-backlight";

const refusal refusals[] = {
    // Values out of range name the value and the range, the device's where it has one.
    {"brightness_above_max", "", backlight, "backlight-set ot200-backlight 101",
     "backlight-set: -22 EINVAL",
     "backlight-set: brightness 101 is out of range; 0 to 100 accepted (the max_brightness of "
     "ot200-backlight)",
     false, "backlight-set ot200-backlight 50\nbacklights", "brightness=50"},
    {"brightness_not_a_number", "", backlight, "backlight-set ot200-backlight 50x",
     "backlight-set: -22 EINVAL",
     "brightness '50x' is not a number here (decimal, or hexadecimal after 0x, without a sign); 0 "
     "to 100 accepted",
     false, "backlight-set ot200-backlight 0x10\nbacklights", "brightness=16"},
    {"no_backlight", "", "", "backlight-set nosuch 5", "backlight-set: -19 ENODEV",
     "backlight-set: no backlight nosuch", false, backlight, "added ot200-backlight"},
    {"blanking_neither_on_nor_off", "", backlight, "backlight-blank ot200-backlight maybe",
     "backlight-blank: -22 EINVAL", "blanking 'maybe' is neither on nor off", false,
     "backlight-blank ot200-backlight on\nbacklights", "state=0x2"},
    {"send_length", "", dummy_up, "link-send dummy0 1 65536 0", "link-send: -22 EINVAL",
     "link-send: length 65536 is out of range; 0 to 65535 accepted", false,
     "link-send dummy0 1 65535 0", "sent 1 frames of 65535 bytes"},
    {"send_count", "", dummy_up, "link-send dummy0 -1 60 0", "link-send: -22 EINVAL",
     "count '-1' is not a number here (decimal, or hexadecimal after 0x, without a sign); 0 to "
     "4294967295 accepted",
     false, "link-send dummy0 0 60 0", "sent 0 frames"},
    {"send_cpu_not_possible", "", dummy_up, "link-send dummy0 1 60 0,5", "link-send: -22 EINVAL",
     "CPU list '0,5': CPU 5 is not a possible CPU; the possible ones are 0,1,2,3", false,
     "link-send dummy0 1 60 0,3", "sent 2 frames"},
    {"send_cpu_twice", "", dummy_up, "link-send dummy0 1 60 1,1", "link-send: -22 EINVAL",
     "CPU list '1,1': CPU 1 is listed twice", false, "link-send dummy0 1 60 1", "sent 1 frames"},
    {"cpu_listed_twice", "", "", "net-cpus 0,0,0", "net-cpus: -22 EINVAL",
     "net-cpus: CPU list '0,0,0': CPU 0 is listed twice", false, "net-cpus 0,1", "possible=0,1"},
    {"send_cpu_list_malformed", "", dummy_up, "link-send dummy0 1 60 0,", "link-send: -22 EINVAL",
     "CPU list '0,' has an empty entry", false, "link-send dummy0 1 60 0", "sent 1 frames"},
    {"send_while_down", "", "load dummy", "link-send dummy0 1 60 0", "link-send: -100 ENETDOWN",
     "link-send: dummy0 is down", false, "link-set dummy0 up\nlink-send dummy0 1 60 0",
     "sent 1 frames"},
    {"send_form", "", dummy_up, "link-send dummy0 1 60", "link-send: -22 EINVAL",
     "usage: link-send NAME COUNT LENGTH", true, "link-send dummy0 1 60 0", "sent 1 frames"},
    {"send_last_word", "", dummy_up, "link-send dummy0 1 60 0 chek", "link-send: -22 EINVAL",
     "'chek' where only check may follow the CPUs", true, "link-send dummy0 1 60 0 check",
     "check: reads="},
    {"name_too_long", "", "load dummy", "link-add dummy name abcdefghijklmnop",
     "link-add: -22 EINVAL", "name 'abcdefghijklmnop' has 16 characters; 1 to 15 accepted", false,
     "link-add dummy name abcdefghijklmno", "created abcdefghijklmno"},
    {"address_not_hexadecimal", "", "load dummy", "link-add dummy address 02:zz",
     "link-add: -22 EINVAL", "address '02:zz' is not 1 to 32 hexadecimal bytes", false,
     "link-add dummy address 02:00:00:00:00:07\nlinks", "address=02:00:00:00:00:07"},
    {"address_group", "", "load dummy", "link-add dummy address 01:00:00:00:00:00",
     "link-add: -99 EADDRNOTAVAIL", "the dummy driver refused the address given: it is multicast",
     false, "link-add dummy address 02:00:00:00:00:07", "created dummy1"},
    {"address_short", "", "load dummy", "link-add dummy address 02:00", "link-add: -22 EINVAL",
     "the dummy driver refused the address given", false, "link-add dummy", "created dummy1"},
    // A device name that would break the paths and tools built from it, however it is given.
    {"name_with_slash", "", "load dummy", "link-add dummy name a/b", "link-add: -22 EINVAL",
     "link-add: name 'a/b' refused: a device name is not empty, '.' or '..' and holds only "
     "printable ASCII other than '/', ':' and the space",
     false, "link-add dummy name ab", "created ab"},
    {"name_dot_dot", "", "load dummy", "link-add dummy name ..", "link-add: -22 EINVAL",
     "name '..' refused: a device name is not empty", false, "link-add dummy name ...",
     "created ..."},
    {"name_dot", "", "load dummy", "link-add dummy name .", "link-add: -22 EINVAL",
     "name '.' refused: a device name is not empty", false, "link-add dummy name .a", "created .a"},
    {"name_with_colon", "", "load dummy", "link-add dummy name a:b", "link-add: -22 EINVAL",
     "name 'a:b' refused: a device name is not empty", false, "link-add dummy name a-b",
     "created a-b"},
    {"name_template_with_slash", "", "load dummy", "link-add dummy name a/%d",
     "link-add: -22 EINVAL", "name 'a/%d' refused: a device name is not empty", false,
     "link-add dummy name a%d", "created a0"},
    // A control byte would reach a terminal raw from the lines that print the name.
    {"name_with_escape", "", "load dummy", "link-add dummy name a\x1b[2Jb", "link-add: -22 EINVAL",
     "name 'a\\x1b[2Jb' refused: a device name is not empty", false, "link-add dummy name a[2Jb",
     "created a[2Jb"},
    {"name_with_byte_ff", "", "load dummy", "link-add dummy name a\xff", "link-add: -22 EINVAL",
     "name 'a\\xff' refused: a device name is not empty", false, "link-add dummy name a",
     "created a"},
    {"name_template_with_escape", "", "load dummy", "link-add dummy name \x1b%d",
     "link-add: -22 EINVAL", "name '\\x1b%d' refused: a device name is not empty", false,
     "link-add dummy name e%d", "created e0"},
    {"platform_name_with_escape", "", "", "platform-add ot200\x1b", "platform-add: -22 EINVAL",
     "device name 'ot200\\x1b' refused: a device name is not empty and holds only printable "
     "ASCII",
     false, "platform-devices\n" + backlight, "added ot200-backlight"},
    {"gpio_label_with_escape", "", "", "gpio-claim 3 fw\x1b", "gpio-claim: -22 EINVAL",
     "label 'fw\\x1b' refused: a label holds only printable ASCII", false,
     "gpio-claim 3 fw\ncs5535", "gpio 3 requested \"fw\""},
    // A backslash typed in a name shows doubled, unlike a byte shown as \xNN.
    {"name_with_backslash", "", "load dummy", "link-stats a\\x01b", "link-stats: -19 ENODEV",
     "link-stats: no interface a\\\\x01b\n", false, "link-stats dummy0", "tx_packets=0"},
    {"attribute_unknown", "", "load dummy", "link-add dummy mtu 9000", "link-add: -22 EINVAL",
     "'mtu' is neither name nor address", true, "link-add dummy name x0", "created x0"},
    {"kind_unknown", "", "", "link-add nosuch", "link-add: -95 EOPNOTSUPP",
     "link-add: no link kind nosuch", false, "link-add dummy", "created dummy1"},
    {"interface_unknown", "", "load dummy", "link-stats nosuch", "link-stats: -19 ENODEV",
     "modhost: link-stats: no interface nosuch", false, "link-stats dummy0", "tx_packets=0"},
    {"carrier_neither_on_nor_off", "", "load dummy", "link-set dummy0 carrier maybe",
     "link-set: -22 EINVAL", "carrier 'maybe' is neither on nor off", false,
     "link-set dummy0 carrier off\nlinks dummy0", "carrier=off"},
    {"address_length", "", "load dummy", "link-set dummy0 address 02:00:00:00:00",
     "link-set: -22 EINVAL", "address 02:00:00:00:00 has 5 bytes; dummy0 takes 6", false,
     "link-set dummy0 address 02:00:00:00:00:05\nlinks dummy0", "address=02:00:00:00:00:05"},
    {"address_multicast", "", "load dummy", "link-set dummy0 address 01:00:5e:00:00:01",
     "link-set: -99 EADDRNOTAVAIL",
     "link-set: the driver of dummy0 refused address 01:00:5e:00:00:01: it is multicast", false,
     "link-set dummy0 address 02:00:00:00:00:05\nlinks dummy0", "address=02:00:00:00:00:05"},
    {"address_zero", "", "load dummy", "link-set dummy0 address 00:00:00:00:00:00",
     "link-set: -99 EADDRNOTAVAIL",
     "the driver of dummy0 refused address 00:00:00:00:00:00: it is all zero", false,
     "link-set dummy0 address 02:00:00:00:00:05\nlinks dummy0", "address=02:00:00:00:00:05"},
    {"cpu_out_of_range", "", "", "net-cpus 0,8", "net-cpus: -22 EINVAL",
     "CPU list '0,8': CPU 8 is out of range; 0 to 7 accepted", false, "net-cpus 0,7",
     "possible=0,7"},
    // A number takes no sign, but for a minus before a negative value where there are some.
    {"cpu_with_sign", "", "", "net-cpus +1", "net-cpus: -22 EINVAL",
     "CPU list '+1': '+1' is not a CPU number (decimal, or hexadecimal after 0x, without a sign)",
     false, "net-cpus 1", "possible=1 "},
    {"platform_id_with_plus", "", "", "platform-add ot200-backlight +7", "platform-add: -22 EINVAL",
     "id '+7' is not a number here (decimal, or hexadecimal after 0x, with a minus only before a "
     "negative value); -1 to 65535 accepted",
     false, "platform-add ot200-backlight -1", "added ot200-backlight driver=ot200-backlight"},
    {"fault_error_number_minus_zero", "", "", "platform-fault kmalloc -0",
     "platform-fault: -22 EINVAL",
     "error number '-0' is not a number here (decimal, or hexadecimal after 0x, with a minus only "
     "before a negative value); -4095 to -1 accepted",
     false, "platform-fault kmalloc -0xc\n" + backlight, "platform-add: -12 ENOMEM"},
    {"cpus_while_areas_live", "", "load dummy", "net-cpus 0,1", "net-cpus: -16 EBUSY",
     "the possible CPUs cannot change while per-CPU areas are allocated (1 now)", false,
     "unload dummy\nnet-cpus 0,1", "possible=0,1"},
    {"fault_call_number", "", "", "net-fault register -1", "net-fault: -22 EINVAL",
     "call number '-1' is not a number here (decimal, or hexadecimal after 0x, without a "
     "sign); 0 to 4294967295 accepted",
     false, "net-fault alloc-netdev 1\nload dummy", "load: -12 ENOMEM"},
    // A device no driver binds: the command fails with the probe's or the request's error and
    // says why; the device stays, without a driver, until platform-del removes it.
    {"bind_gpio_held", "", "gpio-claim 27 firmware", backlight, "platform-add: -19 ENODEV",
     "modhost: platform-add: driver ot200-backlight did not bind ot200-backlight: its probe "
     "failed with -19 ENODEV; ot200-backlight stays without a driver",
     false, "gpio-release 27\n" + backlight + "\nplatform-del ot200-backlight\n" + backlight,
     "platform-add: -17 EEXIST\nremoved ot200-backlight\nadded ot200-backlight "
     "driver=ot200-backlight"},
    {"bind_timer_reserved", "", "mfgpt-reserve 7 on", backlight, "platform-add: -19 ENODEV",
     "driver ot200-backlight did not bind ot200-backlight: its probe failed with -19 ENODEV", false,
     "mfgpt-reserve 7 off\nplatform-del ot200-backlight\n" + backlight,
     "added ot200-backlight driver=ot200-backlight"},
    {"bind_memory", "", "platform-fault kmalloc -12", backlight, "platform-add: -12 ENOMEM",
     "driver ot200-backlight did not bind ot200-backlight: its probe failed with -12 ENOMEM", false,
     "platform-del ot200-backlight\n" + backlight, "added ot200-backlight driver=ot200-backlight"},
    {"bind_dependency_missing", "--module-dir " + sh_quote(WITHOUT_GPIO_CS5535), "", backlight,
     "platform-add: -2 ENOENT",
     "modhost: platform-add: " + shown(WITHOUT_GPIO_CS5535) +
         "/lumidim.ko: needs module gpio-cs5535, which is missing: " + shown(WITHOUT_GPIO_CS5535) +
         " has no gpio-cs5535.ko\nmodhost: platform-add: ot200-backlight stays without a driver: "
         "the request for module alias platform:ot200-backlight failed\n",
     false,
     "load ./" + std::filesystem::path(GPIO_CS5535_KO).filename().string() +
         "\nplatform-del ot200-backlight\n" + backlight,
     "added ot200-backlight driver=ot200-backlight", 1, parent(GPIO_CS5535_KO)},
    {"bind_no_module", "", "", "platform-add nosuch", "platform-add: -2 ENOENT",
     "modhost: platform-add: nosuch stays without a driver: the request for module alias "
     "platform:nosuch failed",
     false, "platform-devices", "device nosuch driver=none"},
    {"platform_id", "", "", "platform-add ot200-backlight 65536", "platform-add: -22 EINVAL",
     "id 65536 is out of range; -1 to 65535 accepted", false, "platform-add ot200-backlight 7",
     "added ot200-backlight.7"},
    {"device_unknown", "", "", "platform-del nosuch", "platform-del: -19 ENODEV",
     "platform-del: no device nosuch", false, backlight + "\nplatform-del ot200-backlight",
     "removed ot200-backlight"},
    {"gpio_line", "", "", "gpio-claim 32 firmware", "gpio-claim: -22 EINVAL",
     "line 32 is out of range; 0 to 31 accepted", false, "gpio-claim 31 firmware\ncs5535",
     "gpio 31 requested \"firmware\""},
    {"gpio_line_held", "", "gpio-claim 27 firmware", "gpio-claim 27 other", "gpio-claim: -16 EBUSY",
     "line 27 is held already, by \"firmware\"", false,
     "gpio-release 27\ngpio-claim 27 other\ncs5535", "gpio 27 requested \"other\""},
    {"timer", "", "", "mfgpt-reserve 8 on", "mfgpt-reserve: -22 EINVAL",
     "timer 8 is out of range; 0 to 7 accepted", false, "mfgpt-reserve 7 on\ncs5535",
     "mfgpt 7 free reserved"},
    {"fault_error_number", "", "", "platform-fault kmalloc 12", "platform-fault: -22 EINVAL",
     "error number 12 is out of range; -4095 to -1 accepted", false,
     "platform-fault kmalloc -12\n" + backlight, "platform-add: -12 ENOMEM"},
    {"fault_point_unknown", "", "", "platform-fault vmalloc -12", "platform-fault: -22 EINVAL",
     "no fault point vmalloc", true, "platform-fault kmalloc -12\n" + backlight,
     "platform-add: -12 ENOMEM"},
    {"random_odd", "", "", "random abc", "random: -22 EINVAL",
     "'abc' has 3 hexadecimal digits; bytes take two each", false,
     "random 0a0b0c0d0e0f\nload dummy\nlinks", "address=0a:0b:0c:0d:0e:0f"},

    // Module loads: a refused parameter value is no misuse of the command.
    {"parameter_value", "", "", "load dummy numdummies=abc", "load: -22 EINVAL",
     "bad value 'abc' for parameter 'numdummies'", false, "load dummy numdummies=2\nlinks",
     "dummy1: "},
    {"load_form", "", "", "load", "load: -22 EINVAL", "usage: load FILE|NAME", true, "load dummy",
     "loaded dummy"},
    {"load_directory", "", "", "load ./", "load: -21 EISDIR",
     "modhost: load: ./: is a directory, not a regular file", false, "load dummy", "loaded dummy"},
    {"load_device", "", "", "load /dev/null", "load: -22 EINVAL",
     "modhost: load: /dev/null: is a character device, not a regular file", false, "load dummy",
     "loaded dummy"},
    {"alias_folder_missing", "--module-dir " + sh_quote(MODTEST_DIR "/no_such_folder"), "",
     "request rtnl-link-dummy", "request: -2 ENOENT",
     "modhost: request: rtnl-link-dummy: module folder " + shown(MODTEST_DIR) +
         "/no_such_folder does not exist",
     false, "random 00", ""},
    {"unknown_command", "", "", "bogus", "bogus: -22 EINVAL", "unknown command 'bogus'", false,
     "load dummy", "loaded dummy"},

    // Bytes a script should not hold: refused, and shown as they were read.
    {"line_with_nul", "", "", "load dummy numdummies=3\0junk"s, "load: -22 EINVAL",
     "modhost: line 'load dummy numdummies=3\\x00junk' holds a NUL byte; none of it is run", false,
     "load dummy\nlinks", "loaded dummy"},
    // A line longer than a command line may be is refused once it passes the limit, a short
    // beginning of it shown; the rest of it, up to its newline, is read and dropped.
    {"line_too_long", "", "", "list " + std::string(3 << 20, 'x'), "list: -7 E2BIG",
     "modhost: line beginning 'list " + std::string(27, 'x') +
         "' has more than 65536 bytes, the most a command line may have; none of it is run\n",
     false, "load dummy", "loaded dummy"},
    {"line_one_byte_too_long", "", "", "load" + std::string(65537 - 9, ' ') + "dummy",
     "load: -7 E2BIG", "' has more than 65536 bytes", false,
     "load" + std::string(65536 - 9, ' ') + "dummy", "loaded dummy"},
    {"byte_order_mark", "", "", "\xef\xbb\xbfload dummy", "\\xef\\xbb\\xbfload: -22 EINVAL",
     "modhost: unknown command '\\xef\\xbb\\xbfload' (help lists the commands); the line "
     "starts with a byte-order mark",
     false, "load dummy", "loaded dummy"},

    // The certificate: each missing part is named, with the file; the host does not start.
    {"certificate_without_organisation", cert_option("no_organisation.x509"), "", "list", "",
     shown(cert("no_organisation.x509")) + ": certificate has no organisation name (O=)", false, "",
     ""},
    {"certificate_without_common_name", cert_option("no_common_name.x509"), "", "list", "",
     shown(cert("no_common_name.x509")) + ": certificate has no common name (CN=)", false, "", ""},
    {"certificate_without_key_identifier", cert_option("no_key_identifier.x509"), "", "list", "",
     shown(cert("no_key_identifier.x509")) + ": certificate has no subject key identifier", false,
     "", ""},
    {"certificate_with_ec_key", cert_option("ec_key.x509"), "", "list", "",
     shown(cert("ec_key.x509")) + ": certificate has a key of type EC, not an RSA key", false, "",
     ""},
    {"certificate_directory", "--cert " + sh_quote(MODTEST_DIR), "", "list", "",
     shown(MODTEST_DIR) + ": certificate is a directory, not a regular file", false, "", ""},

    // What the host is started with: failed output and input are said, and no option is empty.
    {"output_unwritable", "help > /dev/full", "", "", "",
     "modhost: cannot write standard output: No space left on device", false, "", ""},
    {"input_unreadable", "< .", "", "", "",
     "modhost: cannot read the commands from standard input: Is a directory", false, "", ""},
    {"module_folder_empty", "--module-dir ''", "", "list", "",
     "modhost: --module-dir '' is empty; it takes the path of a folder", false, "", "", 2},
    {"certificate_empty", "--cert ''", "", "list", "",
     "modhost: --cert '' is empty; it takes the path of a certificate file", false, "", "", 2},
};

class module_cli_refusal : public ::testing::TestWithParam<refusal> {};

TEST_P(module_cli_refusal, says_what_is_wrong_and_the_session_goes_on) {
    const refusal& c = GetParam();
    std::string script = c.before + "\n" + c.command + "\n" + c.next + "\n";
    host_output r = run_host_apart(c.options, script, c.folder);
    std::string context = "stdout:\n" + r.out + "stderr:\n" + r.err;
    // A refusal says what is wrong in a few lines, whatever the size of what it refuses.
    EXPECT_LT(context.size(), 4096u) << context.substr(0, 4096);
    context.resize(std::min<size_t>(context.size(), 4096));
    EXPECT_EQ(r.status, c.exit_status) << context;
    // Whatever the input held, stdout reaches a terminal with nothing it would run.
    for (char byte : r.out)
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f))
            << "byte " << int(static_cast<unsigned char>(byte)) << " on stdout\n"
            << context;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << context;
    EXPECT_EQ(r.out.find(c.message), std::string::npos) << "said on stdout\n" << context;
    EXPECT_EQ(r.err.find("modhost: usage:") != std::string::npos, c.usage) << context;
    if (c.status.empty()) {
        EXPECT_EQ(r.out, "") << context;
        return;
    }
    // The refusal's status line, then what the next command printed: nothing was lost.
    size_t status = ("\n" + r.out).find("\n" + c.status + "\n");
    ASSERT_NE(status, std::string::npos) << context;
    EXPECT_NE(r.out.find(c.next_shows, status), std::string::npos) << context;
}

INSTANTIATE_TEST_SUITE_P(rows, module_cli_refusal, ::testing::ValuesIn(refusals),
                         [](const ::testing::TestParamInfo<refusal>& i) { return i.param.name; });

// link-send and net-cpus read a CPU number one way: leading zeros change nothing, and a
// number past the CPUs is refused however many digits it has.
TEST(module_cli, every_command_reads_a_cpu_number_alike) {
    const struct {
        const char* text;
        const char* cpus;  // the CPUs it reads as, in the form both commands print; null: refused
    } cases[] = {
        {"0", "0"},
        {"000", "0"},
        {"0000", "0"},
        {"00000000000000000000003", "3"},
        {"0x3", "3"},
        {"0003,01", "1,3"},
        {"0,0000", nullptr},
        {"8", nullptr},
        {"99999999999999999999", nullptr},
        {"-1", nullptr},
        {"-0", nullptr},
        {"+1", nullptr},
        {"3a", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        run_result r = run_host("", std::string("net-cpus ") + c.text +
                                        "\nnet-cpus 0,1,2,3\nload dummy\nlink-set dummy0 up\n"
                                        "link-send dummy0 1 60 " +
                                        c.text + "\n");
        if (c.cpus) {
            EXPECT_NE(r.out.find(std::string("possible=") + c.cpus + " nr_cpu_ids"),
                      std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find(std::string("on cpus ") + c.cpus + ";"), std::string::npos)
                << r.out;
        } else {
            EXPECT_NE(r.out.find("\nnet-cpus: -22 EINVAL\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\nlink-send: -22 EINVAL\n"), std::string::npos) << r.out;
        }
    }
}

TEST(module_cli, prints_each_failure_with_its_number_and_name) {
    run_result r = run_host("",
                            "# refusals\n\nload ./modtest_oldmagic.ko\nunload nothing\nbogus\n"
                            "load\nlist\n",
                            MODTEST_DIR);
    EXPECT_NE(r.out.find("version magic '3.19.3QZ_SMP SMP preempt mod_unload 686' should be "
                         "'3.19.3QZ_SMP SMP preempt mod_unload 686 '"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nload: -8 ENOEXEC\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nunload: -2 ENOENT\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nbogus: -22 EINVAL\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("usage: load FILE|NAME"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(module_cli, unsigned_files_need_the_setting_which_says_so) {
    std::string path = temp_path("modtest_unsigned.ko");
    {
        std::ifstream in(MODTEST_UNSIGNED, std::ios::binary);
        std::ofstream(path, std::ios::binary) << in.rdbuf();
    }
    // modtest imports symbols only the test host offers: past the signature, binding fails.
    run_result r = run_host("", "load ./modtest_unsigned.ko\n", parent(path));
    EXPECT_NE(r.out.find("module is not signed\nload: -126 ENOKEY"), std::string::npos) << r.out;
    r = run_host("--allow-unsigned", "load ./modtest_unsigned.ko\n", parent(path));
    EXPECT_NE(r.out.find("unsigned modules allowed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loading it anyway"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown symbol modtest_"), std::string::npos) << r.out;
}

TEST(module_cli, loads_lists_and_unloads_dummy) {
    const std::string read_hidden = "--test-read-hidden-params";
    run_result r = run_host(read_hidden,
                            "load dummy\nparam dummy numdummies\nlist\nload dummy\n"
                            "unload dummy\nlist\nrequest rtnl-link-dummy\nlist\n");
    EXPECT_NE(r.out.find("loaded dummy\nnumdummies=1\ndummy "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 0 live\nmodhost: load: " + shown(DUMMY_KO) +
                         ": module dummy is already loaded\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("load: -17 EEXIST\nunloaded dummy\nrequested rtnl-link-dummy\ndummy "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 1);

    r = run_host(read_hidden, "load dummy numdummies=3\nparam dummy numdummies\n");
    EXPECT_EQ(r.out,
              "modhost: parameters read whatever their permissions (test switch)\n"
              "loaded dummy\nnumdummies=3\n");
    EXPECT_EQ(r.status, 0);
}

// numdummies has permissions 0: set at load, not visible afterwards, except to tests that say
// so with the switch.
TEST(module_cli, param_honours_the_permissions_without_the_test_switch) {
    run_result r = run_host("", "load dummy numdummies=2\nparam dummy numdummies\n");
    EXPECT_EQ(r.out,
              "loaded dummy\nmodhost: param: dummy: parameter 'numdummies' is not readable after "
              "loading (permissions 0000)\nparam: -13 EACCES\n");
    EXPECT_EQ(r.status, 1);
    r = run_host("--test-read-hidden-params", "load dummy numdummies=2\nparam dummy numdummies\n");
    EXPECT_NE(r.out.find("loaded dummy\nnumdummies=2\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
}

// help lists quit and exit and says that link-send's COUNT is per CPU and that load's FILE
// holds no blank (words are not quoted); quit ends a script
// whatever blanks surround it; link-del confirms as link-add does.
TEST(module_cli, help_quit_and_confirmations) {
    run_result r = run_host("", "help\n");
    for (const char* line :
         {"\nquit", "\nexit",
          "\nload FILE|NAME [param=value]...: NAME is NAME.ko in the module "
          "folder; words are split at blanks, so FILE cannot hold one\n",
          "\nlink-send NAME COUNT LENGTH CPU[,CPU..]|all [check]: COUNT frames from each CPU "
          "listed\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    r = run_host("", "load dummy\nlink-add dummy\nlink-del dummy1\n  quit \t\nlinks\n");
    EXPECT_EQ(r.out, "loaded dummy\ncreated dummy1\ndeleted dummy1\n");
    EXPECT_EQ(r.status, 0);
}

TEST(module_cli, runs_one_command_from_its_arguments) {
    run_result r = run_host("list", "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    r = run_host("unload nothing", "");
    EXPECT_NE(r.out.find("unload: -2 ENOENT"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(module_cli, names_a_host_option_it_cannot_take) {
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {"--bogus", "modhost: unknown option '--bogus'\n"},
        {"--cert", "modhost: --cert needs a value\n"},
        {"--module-dir", "modhost: --module-dir needs a value\n"},
    };
    for (const auto& c : cases) {
        run_result r = run_command(modhost + " " + c.options + " < /dev/null");
        EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << c.options << ": " << r.out;
        EXPECT_NE(r.out.find("usage: modhost "), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 2) << c.options;
    }
}

// An endless line (as /dev/zero gives) is refused once it passes the limit, and what the host
// keeps of it stays within the limit: it reads the rest of it to the end of the input, where
// it ends with 1, having printed no more than for any refused line.
TEST(module_cli, refuses_an_endless_line_and_keeps_no_more_of_it_than_the_limit) {
    std::string nuls;
    for (int i = 0; i < 32; ++i) nuls += "\\x00";
    const std::string refused =
        "' has more than 65536 bytes, the most a command line may have; none of it is run\n";
    const struct {
        const char* what;
        std::string input;
        std::string out, err;
    } cases[] = {
        {"NUL bytes", std::string(5 << 20, '\0'), nuls + ": -7 E2BIG\n",
         "modhost: line beginning '" + nuls + refused},
        {"after a command", "load dummy\n" + std::string(5 << 20, 'y'),
         "loaded dummy\n" + std::string(32, 'y') + ": -7 E2BIG\n",
         "modhost: line beginning '" + std::string(32, 'y') + refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host_output r = run_host_apart("", c.input);
        EXPECT_EQ(r.out.substr(0, 4096), c.out);
        EXPECT_EQ(r.err.substr(0, 4096), c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// A reader that has ended (`| head -n 1`) before the host has written all: the host says once
// that it cannot write standard output, runs no further command and ends with 1, where SIGPIPE
// would have ended it without a word.
TEST(module_cli, says_when_the_reader_of_its_output_has_ended) {
    std::string script_path = temp_path("many_commands.txt");
    std::string err_path = temp_path("modhost_stderr.txt");
    std::string status_path = temp_path("modhost_status.txt");
    std::ofstream script(script_path);
    // Far more output than the pipe holds and head reads before it ends.
    for (int i = 0; i < 300; ++i) script << "help\n";
    script.close();
    run_result r =
        run_command("{ " + modhost + " < " + sh_quote(script_path) + " 2> " + sh_quote(err_path) +
                    "; echo $? > " + sh_quote(status_path) + "; } | head -n 1");
    std::ostringstream err, status;
    err << std::ifstream(err_path).rdbuf();
    status << std::ifstream(status_path).rdbuf();
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(status.str(), "1\n");
    EXPECT_EQ(err.str(),
              "modhost: cannot write standard output: Broken pipe; what the commands printed "
              "there is lost, and no command after that was run\n");
}

// The tests' commands reach the shell through sh_quote: any word comes through it whole.
TEST(module_cli, shell_words_come_through_whole) {
    for (const char* word :
         {"", "a b", "a,b", "\xc3\xa9", "it's", "'", "$HOME `x` \"y\" \\ *", "a\nb"}) {
        run_result r = run_command("printf '[%s]' " + sh_quote(word));
        EXPECT_EQ(r.out, std::string("[") + word + "]") << word;
        EXPECT_EQ(r.status, 0) << word;
    }
}

}  // namespace
