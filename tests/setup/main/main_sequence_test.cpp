// The main sequence: the header copy and the old command-line protocol, the heap end, the
// keyboard, the system configuration table, the SpeedStep query, and setup_main as a whole.
#include <string>
#include <vector>

#include "cpu.h"
#include "heap.h"
#include "setupmain_fixture.h"
#include "video.h"

// Each setupmain_test SetUp zeroes all image_head_size bytes of this buffer. Tests write the
// loaded stub and header into it through loaded_header() and put_loaded_u16.
uint8_t image_start[image_head_size];

// The video step is another routine's business; here it only shows where in the sequence it
// ran: after how many BIOS calls, and with which heap.
namespace {
// main_sequence::SetUp resets these three, so each test sees only the video call of its own
// setup_main run.
int video_calls;
size_t bios_calls_before_video;
uint32_t heap_end_at_video;
}  // namespace

// Stands in for the video step. It records the call count, the BIOS log length so far and
// setup_heap_end at that moment, so a test can check that it ran once, after every BIOS request
// and after the heap end was set.
void video_setup() {
    ++video_calls;
    bios_calls_before_video = model().bios_log.size();
    heap_end_at_video = setup_heap_end;
}

namespace {

// Bits for the model CPU's edx1. SetUp sets all four so the CPU check passes by default, and
// refused_cpu_halts_before_the_memory_map drops pae to make it refuse.
constexpr uint32_t fpu = 1u << 0, pae = 1u << 6, cx8 = 1u << 8, cmov = 1u << 15;
// Below 1 MiB, so setup code reads a command line placed here.
constexpr uint32_t cmdline_at = 0x20000;

// Fixture for setup_main and its single steps: the machine model and record from setupmain_test,
// plus a family-6 CPU with the four feature bits above.
class main_sequence : public setupmain_test {
protected:
    // Calls the base SetUp first, then clears the video counters and installs the default CPU on
    // the freshly reset model.
    void SetUp() override {
        setupmain_test::SetUp();
        video_calls = 0;
        bios_calls_before_video = 0;
        heap_end_at_video = 0;
        cpu_description d;
        d.family = 6;
        d.edx1 = fpu | pae | cx8 | cmov;
        model_set_cpu(d);
    }

    // Runs setup_main to its end: the jump, or a halt (nullopt).
    std::optional<pm_jump_taken> run_setup_main() {
        // The far jump arrives as a thrown pm_jump_taken and a halt as std::runtime_error.
        // Reaching the code after the try means setup_main returned, which counts as a test
        // failure.
        try {
            setup_main();
        } catch (const pm_jump_taken& j) {
            return j;
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
        ADD_FAILURE() << "setup_main returned";
        return std::nullopt;
    }

    // Gives vector and AX of each logged BIOS call, in call order. Vector 0x10 calls are left out,
    // so the compared lists hold only the memory, keyboard, table and SpeedStep requests.
    std::vector<std::pair<uint8_t, uint16_t>> bios_requests() const {
        std::vector<std::pair<uint8_t, uint16_t>> v;
        for (const auto& [vector, r] : model().bios_log)
            if (vector != 0x10) v.emplace_back(vector, reg_low16(r.eax));
        return v;
    }
};

// The record's hdr must equal the image's header bytes exactly, with nothing copied from before or
// after it.
TEST_F(main_sequence, header_copy_is_the_loaded_header_as_patched) {
    // The pattern depends on the position, so a copy from the wrong offset or of the wrong length
    // would not compare equal.
    for (uint32_t i = boot::header_image_offset; i < image_head_size; ++i)
        image_start[i] = static_cast<uint8_t>(i * 13 + 1);
    // Written after the pattern, as a boot loader's patch, and it must show up in the copy too.
    loaded_header().cmd_line_ptr = 0x30000;
    record_header_init();
    EXPECT_EQ(std::memcmp(&setup_record.hdr, image_start + boot::header_image_offset,
                          sizeof setup_record.hdr),
              0);
    EXPECT_EQ(setup_record.hdr.cmd_line_ptr, 0x30000u);
    EXPECT_EQ(setup_record.sentinel, 0) << "nothing before the header is copied";
    EXPECT_EQ(setup_record.gap_268[0], 0) << "nothing after the header is copied";
}

// magic and offset go into the image words at 0x20 and 0x22. cmd_line_ptr and setup_move_size go
// into the loaded header.
struct old_cmdline_case {
    const char* name;
    uint32_t cmd_line_ptr;
    uint16_t magic, offset, setup_move_size;
    uint32_t expected;  // 0xffffffff: the setup segment * 16 + offset
};

class old_cmdline : public main_sequence, public ::testing::WithParamInterface<old_cmdline_case> {};

TEST_P(old_cmdline, gives_cmd_line_ptr) {
    const old_cmdline_case& c = GetParam();
    // DS 0x1000 gives the setup segment the linear base 0x10000, which is the base used for the
    // 0xffffffff expectation.
    m().ds = 0x1000;
    // The old protocol's magic word at image offset 0x20, and the command-line offset at 0x22.
    put_loaded_u16(0x20, c.magic);
    put_loaded_u16(0x22, c.offset);
    loaded_header().cmd_line_ptr = c.cmd_line_ptr;
    loaded_header().setup_move_size = c.setup_move_size;
    record_header_init();
    // Example: below_move_size_in_own_segment has offset 0x100, which is below setup_move_size
    // 0x8000, so the result is 0x10000 + 0x100 = 0x10100. At or above the move size the cases
    // expect segment 0x9000's base instead: 0x90000 + 0x8000 = 0x98000.
    const uint32_t want = c.expected == 0xffffffff ? 0x10000u + c.offset : c.expected;
    EXPECT_EQ(setup_record.hdr.cmd_line_ptr, want);
}

// Any magic other than 0xa33f leaves the pointer 0. A nonzero cmd_line_ptr already in the header
// is kept whatever the old fields say.
INSTANTIATE_TEST_SUITE_P(
    main, old_cmdline,
    ::testing::Values(
        old_cmdline_case{"no_magic_no_command_line", 0, 0x0000, 0x100, 0x8000, 0},
        old_cmdline_case{"other_magic", 0, 0xa33e, 0x100, 0x8000, 0},
        old_cmdline_case{"below_move_size_in_own_segment", 0, 0xa33f, 0x100, 0x8000, 0xffffffff},
        old_cmdline_case{"at_move_size_in_segment_9000", 0, 0xa33f, 0x8000, 0x8000, 0x98000},
        old_cmdline_case{"above_move_size_in_segment_9000", 0, 0xa33f, 0x9000, 0x8000, 0x99000},
        old_cmdline_case{"new_protocol_wins", 0x20000, 0xa33f, 0x100, 0x8000, 0x20000}),
    [](const auto& info) { return std::string(info.param.name); });

// heap_end is the expected setup_heap_end, and warned says whether the ancient-loader warning must
// be printed.
struct heap_end_case {
    const char* name;
    uint8_t loadflags;
    uint16_t heap_end_ptr;
    uint32_t esp;
    uint32_t heap_end;
    bool warned;
};

class heap_end : public main_sequence, public ::testing::WithParamInterface<heap_end_case> {};

TEST_P(heap_end, follows_the_loader_and_the_stack) {
    const heap_end_case& c = GetParam();
    // Written straight into the record, not the loaded image, because heap_end_init is run alone
    // here without the header copy.
    setup_record.hdr.loadflags = c.loadflags;
    setup_record.hdr.heap_end_ptr = c.heap_end_ptr;
    pc().esp = c.esp;
    heap_end_init();
    EXPECT_EQ(setup_heap_end, c.heap_end);
    EXPECT_EQ(m().teletype, c.warned ? "WARNING: Ancient bootloader, some functionality may be "
                                       "limited!\r\n"
                                     : "");
}

// Traced: 0x9000 + 0x200 = 0x9200 lies below the stack at 0xfff0 and is kept. 0xfe00 + 0x200 =
// 0x10000 is not below 0xfff0, so the end becomes 0xfff0 - 0x200 = 0xfdf0. With esp 0x9100 it
// becomes 0x8f00. With esp 0x10400 the sum 0x10000 is kept, not truncated to 16 bits. loadflags
// without 0x80 leaves setup_heap_start and warns.
INSTANTIATE_TEST_SUITE_P(
    main, heap_end,
    ::testing::Values(
        heap_end_case{"heap_end_ptr_plus_stack", 0x81, 0x9000, 0xfff0, 0x9200, false},
        heap_end_case{"lowered_below_the_stack", 0x80, 0xfe00, 0xfff0, 0xfdf0, false},
        heap_end_case{"stack_inside_the_heap", 0x80, 0x9000, 0x9100, 0x8f00, false},
        heap_end_case{"no_16_bit_wrap", 0x80, 0xfe00, 0x10400, 0x10000, false},
        // SP below 0x200: the subtraction wraps to a huge 32-bit number, which is not smaller.
        heap_end_case{"tiny_stack_pointer_compares_unsigned", 0x80, 0x9000, 0x100, 0x9200, false},
        heap_end_case{"ancient_loader_keeps_the_heap_empty", 0x01, 0x9000, 0xfff0, setup_heap_start,
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

// The keyboard status comes from the first request and the repeat-rate request follows it. Only
// these two BIOS calls are made.
TEST_F(main_sequence, keyboard_status_then_fastest_repeat) {
    // The model answers interrupt 0x16 with AH 0x02 by setting EAX to 0x0220. Only AL, 0x20,
    // should land in kbd_status.
    m().answers[{0x16, 0x02}] = {bios_answer{.eax = 0x0220}};
    keyboard_init();
    EXPECT_EQ(setup_record.kbd_status, 0x20);
    ASSERT_EQ(m().bios_log.size(), 2u);
    const register_block& first = m().bios_log[0].second;
    const register_block& second = m().bios_log[1].second;
    EXPECT_EQ(m().bios_log[1].first, 0x16);
    EXPECT_EQ(second.eax, 0x0305u);
    // Putting the first request's EAX into a copy of the second makes a whole-block compare show
    // that no register but AX changed between the two requests.
    register_block same = second;
    same.eax = first.eax;
    EXPECT_EQ(std::memcmp(&same, &first, sizeof same), 0)
        << "the second request differs from the first only in AX";
    EXPECT_EQ(second.ebx, 0u);
}

// length is the first word of the table, result is the expected return, and copied is how many
// bytes must reach sys_desc_table.
struct sys_table_case {
    const char* name;
    bool carry;
    uint16_t length;
    int result;
    int copied;
};

class system_config_table : public main_sequence,
                            public ::testing::WithParamInterface<sys_table_case> {};

TEST_P(system_config_table, copies_at_most_16_bytes) {
    const sys_table_case& c = GetParam();
    // ES:BX points at f000:e6f5, linear 0xf0000 + 0xe6f5 = 0xfe6f5. The length word overwrites the
    // first two pattern bytes, so the copy includes the length itself.
    constexpr uint16_t table_segment = 0xf000, table_offset = 0xe6f5;
    constexpr uint32_t linear = table_segment * 16 + table_offset;
    for (int i = 0; i < 0x40; ++i) m().memory[linear + i] = static_cast<uint8_t>(0xa0 + i);
    m().memory[linear] = static_cast<uint8_t>(c.length);
    m().memory[linear + 1] = static_cast<uint8_t>(c.length >> 8);
    m().answers[{0x15, 0xc0}] = {
        bios_answer{.ebx = table_offset, .es = table_segment, .carry = c.carry}};
    const uint16_t fs_before = m().fs;

    EXPECT_EQ(read_system_config_table(), c.result);
    // Bytes past the copied count must stay zero. Length 8 copies 8, while 0x20 and 0x108 are both
    // capped at 16. An answer with carry copies none and returns -1.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(setup_record.sys_desc_table[i], i < c.copied ? m().memory[linear + i] : 0)
            << "byte " << i;
    // FS must come back unchanged after the table is read.
    EXPECT_EQ(m().fs, fs_before);
}

INSTANTIATE_TEST_SUITE_P(
    main, system_config_table,
    ::testing::Values(sys_table_case{"length_8_copies_8", false, 8, 0, 8},
                      sys_table_case{"length_0x20_copies_16", false, 0x20, 0, 16},
                      sys_table_case{"length_above_255_copies_16", false, 0x108, 0, 16},
                      sys_table_case{"carry_copies_nothing", true, 8, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// level goes into cpu_features.level, and asked says whether the BIOS request is expected.
struct ist_case {
    const char* name;
    int32_t level;
    bool asked;
};

class speedstep : public main_sequence, public ::testing::WithParamInterface<ist_case> {};

// The answer sets carry, yet the asked cases still expect EAX to EDX stored in ist_info[0..3].
// Levels 3 and 5 make no call. Level 6 and above, including 64, make exactly one call.
TEST_P(speedstep, asked_above_level_5_and_stored_whatever_carry_says) {
    cpu_features.level = GetParam().level;
    m().answers[{0x15, 0xe9}] = {
        bios_answer{.eax = 0x8680, .ebx = 0x11, .ecx = 0x22, .edx = 0x33, .carry = true}};
    ist_query();
    if (!GetParam().asked) {
        EXPECT_TRUE(m().bios_log.empty());
        // The two entries are OR'd, so either being nonzero fails.
        EXPECT_EQ(setup_record.ist_info[0] | setup_record.ist_info[3], 0u);
        return;
    }
    ASSERT_EQ(m().bios_log.size(), 1u);
    EXPECT_EQ(m().bios_log[0].second.eax, 0xe980u);
    EXPECT_EQ(m().bios_log[0].second.edx, 0x47534943u);
    EXPECT_EQ(setup_record.ist_info[0], 0x8680u);
    EXPECT_EQ(setup_record.ist_info[1], 0x11u);
    EXPECT_EQ(setup_record.ist_info[2], 0x22u);
    EXPECT_EQ(setup_record.ist_info[3], 0x33u);
}

INSTANTIATE_TEST_SUITE_P(main, speedstep,
                         ::testing::Values(ist_case{"level_3", 3, false},
                                           ist_case{"level_5", 5, false},
                                           ist_case{"level_6", 6, true},
                                           ist_case{"level_15", 15, true},
                                           ist_case{"long_mode", 64, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- setup_main as a whole ---------------------------------------------------------------

TEST_F(main_sequence, runs_every_step_in_order_and_jumps_with_the_record) {
    // With DS 0x1000, setup_record's linear address is 0x10000 plus its offset, which linear_of
    // computes for the jump check.
    m().ds = 0x1000;
    loaded_header().code32_start = 0x100000;
    loaded_header().loadflags = 0x81;
    // 0xde00 + 0x200 = 0xe000 is the heap end video_setup must see, which shows the heap step ran
    // before video.
    loaded_header().heap_end_ptr = 0xde00;
    loaded_header().cmd_line_ptr = cmdline_at;
    // Holds no debug word, so the teletype must stay empty.
    m().put_text(cmdline_at, "quiet");
    // A20 starts on, and the expected list below holds no A20 request.
    pc().a20_on = true;

    const auto jump = run_setup_main();
    ASSERT_TRUE(jump);
    EXPECT_EQ(jump->target, 0x100000u);
    EXPECT_EQ(jump->record, linear_of(&setup_record));

    using req = std::pair<uint8_t, uint16_t>;
    // With no E820 answer the first E820 call already fails, so E801h and AH=88h are asked next.
    const std::vector<req> expected = {
        {0x15, 0xe820}, {0x15, 0xe801}, {0x15, 0x8800},  // memory, no E820 answer: one call
        {0x16, 0x0200}, {0x16, 0x0305},                  // keyboard
        {0x15, 0xc000},                                  // system configuration table
        {0x15, 0xe980},                                  // SpeedStep (level 6)
    };
    EXPECT_EQ(bios_requests(), expected);
    EXPECT_EQ(video_calls, 1);
    // Equal counts mean that no BIOS request followed the video step.
    EXPECT_EQ(bios_calls_before_video, m().bios_log.size()) << "video runs last, A20 was on";
    EXPECT_EQ(heap_end_at_video, 0xe000u);
    EXPECT_EQ(m().teletype, "");
}

// A null text means nothing is placed at cmd_line_ptr.
struct debug_case {
    const char* name;
    uint32_t cmd_line_ptr;
    const char* text;
    bool printed;
};

class debug_word : public main_sequence, public ::testing::WithParamInterface<debug_case> {};

TEST_P(debug_word, prints_the_early_console_line) {
    const debug_case& c = GetParam();
    // Bit 0x80 with a heap end keeps the ancient-loader warning out, so the teletype holds at most
    // the debug line.
    loaded_header().loadflags = 0x80;
    loaded_header().heap_end_ptr = 0x9000;
    loaded_header().cmd_line_ptr = c.cmd_line_ptr;
    if (c.text) m().put_text(c.cmd_line_ptr, c.text);
    pc().a20_on = true;
    ASSERT_TRUE(run_setup_main());
    EXPECT_EQ(m().teletype, c.printed ? "early console in setup code\r\n" : "");
}

// debug must be a whole word. A pointer at 0x100000 is never read even though it holds debug,
// while 0xffff0, just below 1 MiB, is read.
INSTANTIATE_TEST_SUITE_P(
    main, debug_word,
    ::testing::Values(debug_case{"debug_word", cmdline_at, "ro debug quiet", true},
                      debug_case{"debug_first", cmdline_at, "debug", true},
                      debug_case{"only_a_prefix", cmdline_at, "debugger=1 nodebug", false},
                      debug_case{"no_command_line", 0, nullptr, false},
                      debug_case{"at_1m_never_read", 0x100000, "debug", false},
                      debug_case{"just_below_1m", 0xffff0, "debug", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(main_sequence, early_serial_port_carries_later_messages) {
    // operator[] creates the model UART at 0x3f8 so the console option finds a port.
    m().uarts[0x3f8];
    loaded_header().loadflags = 0x01;  // ancient loader: the warning follows the port set-up
    loaded_header().cmd_line_ptr = cmdline_at;
    m().put_text(cmdline_at, "console=uart8250,io,0x3f8,115200 debug");
    pc().a20_on = true;
    // The port is set up from the command line before anything prints, so the debug line and then
    // the ancient-loader warning both reach it, in that order.
    ASSERT_TRUE(run_setup_main());
    EXPECT_EQ(m().uarts[0x3f8].sent,
              "early console in setup code\r\n"
              "WARNING: Ancient bootloader, some functionality may be limited!\r\n");
}

// Without PAE the CPU check refuses and setup_main halts (nullopt). No non-video BIOS request and
// no video step happen, and the output ends with the refusal line after naming pae.
TEST_F(main_sequence, refused_cpu_halts_before_the_memory_map) {
    cpu_description d;
    d.family = 6;
    d.edx1 = fpu | cx8 | cmov;  // no PAE
    model_set_cpu(d);
    // Flags and heap end as in the debug tests, so the ancient-loader warning is not among the
    // printed lines.
    loaded_header().loadflags = 0x80;
    loaded_header().heap_end_ptr = 0x9000;

    EXPECT_FALSE(run_setup_main());
    const std::string printed = m().teletype;
    const std::string last = "Unable to boot - please use a kernel appropriate for your CPU.\r\n";
    ASSERT_GE(printed.size(), last.size());
    EXPECT_EQ(printed.substr(printed.size() - last.size()), last);
    EXPECT_NE(printed.find("pae"), std::string::npos) << "cpu_validate named what is missing";
    EXPECT_TRUE(bios_requests().empty());
    EXPECT_EQ(video_calls, 0);
}

}  // namespace
