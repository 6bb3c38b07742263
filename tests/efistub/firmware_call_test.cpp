// The firmware call layer: the thunk, the context binding, the console and the file wrappers,
// against the fake firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "efi_console.h"
#include "efi_context.h"
#include "efi_file.h"
#include "fake_firmware.h"

// C-linkage helper the thunk tests drive. It makes the thunk at `thunk` run `target` with `count`
// words taken from `words`, stores the target's status through `status`, and first shifts its own
// stack by `pad_words` four-byte words. The tests accept only a return value of 0.
extern "C" uint32_t thunk_probe(uint32_t thunk, uint32_t target, uint32_t count,
                                const uint32_t* words, uint32_t* status, uint32_t pad_words);

namespace {

// The three fake targets below fill these in, and the test reads them back after each call to see
// the words, count and entry alignment the thunk delivered.
uint32_t seen_words[8];
uint32_t seen_count;
unsigned seen_alignment;  // ESP % 16 at the target's first instruction

// Target with seven 32-bit parameters: it copies them to seen_words in order and returns
// EFI_NOT_FOUND, which no other target returns, so a status taken from the wrong call would show.
efi_status seven_words(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                       uint32_t g) {
    // The fake turns this function's frame address into the entry alignment kept in
    // seen_alignment.
    seen_alignment = fake::entry_stack_alignment(__builtin_frame_address(0));
    const uint32_t w[] = {a, b, c, d, e, f, g};
    std::memcpy(seen_words, w, sizeof w);
    seen_count = 7;
    return EFI_NOT_FOUND;
}

efi_status two_words(uint32_t a, uint32_t b) {
    seen_alignment = fake::entry_stack_alignment(__builtin_frame_address(0));
    seen_words[0] = a;
    seen_words[1] = b;
    seen_count = 2;
    return EFI_SUCCESS;
}

// Target with no parameters: it sets the count to 0, so the thunk must also work with an empty
// word list.
efi_status no_words() {
    seen_alignment = fake::entry_stack_alignment(__builtin_frame_address(0));
    seen_count = 0;
    return EFI_BUFFER_TOO_SMALL;
}

// One thunk call: the target's 32-bit address, the words pushed for it, and the status it is known
// to return.
struct thunk_case {
    const char* name;
    uint32_t target;
    std::vector<uint32_t> words;
    efi_status status;
};

// Firmware built for the i386 convention finds ESP % 16 == 12 at its first instruction: the
// thunk calls it with a 16-byte aligned stack, however the caller's stack was aligned.
TEST(firmware_call_thunk, passes_arguments_and_status_and_leaves_the_stack_as_built) {
    const thunk_case cases[] = {
        {"Open-like, seven words",
         fake::addr(&seven_words),
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
         EFI_NOT_FOUND},
        {"OutputString-like, two words",
         fake::addr(&two_words),
         {0xaaaa5555, 0x12345678},
         EFI_SUCCESS},
        {"no argument", fake::addr(&no_words), {}, EFI_BUFFER_TOO_SMALL},
    };
    for (const thunk_case& c : cases) {
        // All four pads must give the same alignment of 12 at the target, so the thunk has to
        // realign the stack rather than inherit its caller's alignment.
        for (uint32_t pad = 0; pad < 4; ++pad) {  // every 4-byte alignment of the caller
            SCOPED_TRACE(std::string(c.name) + ", caller stack moved by " +
                         std::to_string(pad * 4) + " bytes");
            // Sentinels: a count of 99 matches no case (0, 2 or 7), and 99 can never be ESP % 16,
            // so a target that never ran fails the checks. The status starts at a value none of
            // the targets returns.
            seen_count = 99;
            seen_alignment = 99;
            std::memset(seen_words, 0, sizeof seen_words);
            uint32_t status = 0xdeadbeef;
            EXPECT_EQ(
                thunk_probe(fake::addr(&firmware_call_thunk), c.target,
                            static_cast<uint32_t>(c.words.size()), c.words.data(), &status, pad),
                0u);
            EXPECT_EQ(status, c.status);
            // Stops this case before the word loop when the count is already wrong.
            ASSERT_EQ(seen_count, c.words.size());
            for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(seen_words[i], c.words[i]) << i;
            // The thunk keeps the target it called in thunk_saved_target, which must equal the
            // address passed in.
            EXPECT_EQ(thunk_saved_target, c.target);
            EXPECT_EQ(seen_alignment, 12u);
        }
    }
}

// efi_call splits each uint64_t into two words, low half first. 0x4433221100000001 becomes
// 0x00000001 then 0x44332211, making six words in all; seven_words' seventh parameter is therefore
// not checked.
TEST(firmware_call_thunk, carries_64_bit_arguments_as_two_words_low_first) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    seen_count = 0;
    seen_alignment = 99;
    EXPECT_EQ(efi_call(fake::addr(&seven_words), 0x11u, uint64_t{0x4433221100000001ull},
                       uint64_t{0x0807060504030201ull}, 0x99u),
              EFI_NOT_FOUND);
    const uint32_t expected[] = {0x11, 0x00000001, 0x44332211, 0x04030201, 0x08070605, 0x99};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(seen_words[i], expected[i]) << i;
    EXPECT_EQ(seen_alignment, 12u);
}

TEST(bind_efi_context, fills_console_and_boot_services_from_the_table) {
    fake::firmware fw;
    efi_boot_context& c = fw.context;
    // Sets every byte from AllocatePool up to firmware_call to 0xff. A slot the bind skips keeps
    // all ones, and each 64-bit slot only matches below if the bind also clears its high half.
    std::memset(
        &c.AllocatePool, 0xff,
        offsetof(efi_boot_context, firmware_call) - offsetof(efi_boot_context, AllocatePool));
    ASSERT_TRUE(bind_efi_context(&c));
    EXPECT_EQ(active_efi_context, &c);
    EXPECT_EQ(active_system_table, &fw.table);
    EXPECT_EQ(c.ConOut, fake::addr(&fw.con_out));
    const efi_boot_services& s = fw.services;
    // Each 64-bit context slot paired with the 32-bit service pointer in the fake's boot-services
    // table.
    const std::pair<uint64_t, uint32_t> slots[] = {
        {uint64_t{c.AllocatePool}, s.AllocatePool},
        {uint64_t{c.AllocatePages}, s.AllocatePages},
        {uint64_t{c.GetMemoryMap}, s.GetMemoryMap},
        {uint64_t{c.FreePool}, s.FreePool},
        {uint64_t{c.FreePages}, s.FreePages},
        {uint64_t{c.LocateHandle}, s.LocateHandle},
        {uint64_t{c.HandleProtocol}, s.HandleProtocol},
        {uint64_t{c.ExitBootServices}, s.ExitBootServices},
    };
    for (const auto& [slot, service] : slots) {
        // A zero service would let an unset, zeroed slot pass, so each must be nonzero.
        EXPECT_NE(service, 0u);
        EXPECT_EQ(slot, uint64_t{service});  // high half zero
    }
    EXPECT_EQ(c.firmware_is_64bit, 0);
}

TEST(bind_efi_context, refuses_a_wrong_signature_without_touching_a_slot_or_printing) {
    fake::firmware fw;
    fw.table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE ^ 1;  // "IBI SYS" with a flipped bit
    efi_boot_context before = fw.context;
    EXPECT_FALSE(bind_efi_context(&fw.context));
    // Even a refused bind leaves both active pointers set to this context and table.
    EXPECT_EQ(active_efi_context, &fw.context);
    EXPECT_EQ(active_system_table, &fw.table);
    // Byte-for-byte equal to the copy taken before the call, so no slot was written.
    EXPECT_EQ(std::memcmp(&before, &fw.context, sizeof before), 0);
    // An empty call log means no firmware service ran, so nothing was printed.
    EXPECT_TRUE(fw.call_log.empty());
}

// Each character is its own OutputString call. A '\n' becomes a "\r" call followed by a "\n" call,
// while a '\r' already in the text passes through, so "x\r\n" yields two "\r" calls; the empty
// string makes no call.
TEST(console_print_ascii, one_output_call_per_character_and_line_feeds_as_crlf) {
    struct {
        const char* text;
        std::vector<std::u16string> calls;
    } const cases[] = {
        {"", {}},
        {"a\nb", {u"a", u"\r", u"\n", u"b"}},
        {"x\r\n", {u"x", u"\r", u"\r", u"\n"}},
        {"\n\n", {u"\r", u"\n", u"\r", u"\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fake::firmware fw;
        ASSERT_TRUE(bind_efi_context(&fw.context));
        console_print_ascii(c.text);
        EXPECT_EQ(fw.outputs, c.calls);
        EXPECT_TRUE(fw.errors.empty());
    }
}

TEST(console_out_utf16, returns_the_firmware_status) {
    fake::firmware fw;
    ASSERT_TRUE(bind_efi_context(&fw.context));
    // The second OutputString call fails; the first one succeeds.
    fw.fail("OutputString", 2, EFI_DEVICE_ERROR);
    // One non-ASCII unit and 'k', ended by NUL, go out whole as a single call. The failed second
    // call adds nothing to outputs.
    const efi_char16 text[] = {0x263a, 'k', 0};
    EXPECT_EQ(console_out_utf16(text), EFI_SUCCESS);
    EXPECT_EQ(console_out_utf16(text), EFI_DEVICE_ERROR);
    ASSERT_EQ(fw.outputs.size(), 1u);
    EXPECT_EQ(fw.outputs[0], u"\u263ak");
}

// ---------------------------------------------------------------------------------------------
// File wrappers.

class file_wrappers : public ::testing::Test {
protected:
    // Every fixture test starts bound, with a 1234-byte file of 7s at boot\a.img.
    void SetUp() override {
        ASSERT_TRUE(bind_efi_context(&fw.context));
        fw.files[u"boot\\a.img"].bytes.assign(1234, 7);
    }
    // Opens the root as the option-file loader does.
    efi_file_protocol* root() {
        efi_file_protocol* r = nullptr;
        EXPECT_EQ(open_boot_volume(&fw.loaded_image, &r), EFI_SUCCESS);
        return r;
    }
    // Opens the file the fixture puts on the volume.
    efi_status open_a(efi_file_protocol* r, efi_file_protocol** file, uint64_t* size) {
        return open_file_and_size(r, reinterpret_cast<const efi_char16*>(u"boot\\a.img"), file,
                                  size);
    }
    fake::firmware fw;
};

TEST(file_wrapper_failures, open_boot_volume_prints_and_returns_the_status) {
    struct {
        const char* service;
        efi_status status;
        const char* message;
    } const cases[] = {
        {"HandleProtocol", EFI_UNSUPPORTED, "Failed to handle fs_proto\r\n"},
        {"OpenVolume", EFI_DEVICE_ERROR, "Failed to open volume\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        // A plain TEST, so each case builds its own fake instead of using the fixture's.
        fake::firmware local;
        ASSERT_TRUE(bind_efi_context(&local.context));
        local.fail(c.service, 1, c.status);
        // Non-null sentinel: a failure must leave the caller's root pointer as it was.
        efi_file_protocol* r = reinterpret_cast<efi_file_protocol*>(0x1234);
        EXPECT_EQ(open_boot_volume(&local.loaded_image, &r), c.status);
        EXPECT_EQ(r, reinterpret_cast<efi_file_protocol*>(0x1234));
        EXPECT_EQ(local.console(), c.message);
    }
}

TEST_F(file_wrappers, open_boot_volume_uses_the_device_the_image_came_from) {
    // Adds a second handle carrying the file-system protocol, giving a second volume to choose
    // from. The test still expects one OpenVolume and no message.
    efi_handle other = fw.new_handle();
    efi_simple_file_system_protocol other_fs{};
    fw.install(other, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &other_fs);
    efi_file_protocol* r = root();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fw.count("OpenVolume"), 1u);
    EXPECT_TRUE(fw.console().empty());
}

TEST_F(file_wrappers, open_file_and_size_reads_the_size_and_gives_the_info_block_back) {
    efi_file_protocol* r = root();
    efi_file_protocol* file = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(open_a(r, &file, &size), EFI_SUCCESS);
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(fw.open_files(), 2u);  // the root and the file
    // An empty pool shows the file-information block was freed once the size was read; a single
    // AllocatePool shows the first block was large enough.
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_EQ(fw.count("AllocatePool"), 1u);
    EXPECT_EQ(file_proto_close(file), EFI_SUCCESS);
    EXPECT_EQ(file_proto_close(r), EFI_SUCCESS);
    EXPECT_EQ(fw.open_files(), 0u);
    EXPECT_TRUE(fw.errors.empty());
}

TEST_F(file_wrappers, open_file_and_size_allocates_again_while_the_info_grows) {
    // GetInfo asks for a larger block twice, so there are three allocations. The two outgrown
    // blocks and the final one are all freed.
    fw.info_grows = 2;
    efi_file_protocol* r = root();
    efi_file_protocol* file = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(open_a(r, &file, &size), EFI_SUCCESS);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(fw.count("AllocatePool"), 3u);
    EXPECT_EQ(fw.count("FreePool"), 3u);
    EXPECT_TRUE(fw.pool.empty());
    EXPECT_TRUE(fw.errors.empty());
}

// Each case makes open_file_and_size fail one way. It must print one message, return the listed
// status, leave size alone, close the file it opened and free its pool. A size probe answering
// success becomes EFI_DEVICE_ERROR, and 1000 growth requests end in EFI_BUFFER_TOO_SMALL, so the
// retries are bounded.
TEST(file_wrapper_failures, open_file_and_size_prints_closes_and_gives_back) {
    struct {
        const char* name;
        const char16_t* file;
        const char* service;
        unsigned nth;
        efi_status status;
        efi_status result;
        const char* message;
        uint32_t short_info;       // nonzero: the information the firmware answers is this long
        unsigned info_grows;       // GetInfo asks for a larger block this many times
        uint32_t info_overstates;  // GetInfo says it wrote this many bytes more than it did
    } const cases[] = {
        {"missing file", u"boot\\gone.img", nullptr, 0, 0, EFI_NOT_FOUND,
         "Failed to open file: boot\\gone.img\r\n"},
        {"size probe refused", u"boot\\a.img", "GetInfo", 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED,
         "Failed to get file info size\r\n"},
        {"size probe answers success", u"boot\\a.img", "GetInfo", 1, EFI_SUCCESS, EFI_DEVICE_ERROR,
         "Failed to get file info size\r\n"},
        {"no pool for the info", u"boot\\a.img", "AllocatePool", 1, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES, "Failed to alloc mem for file info\r\n"},
        {"info read fails", u"boot\\a.img", "GetInfo", 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
         "Failed to get initrd info\r\n"},
        {"info shorter than its record", u"boot\\a.img", nullptr, 0, 0, EFI_DEVICE_ERROR,
         "Failed to get initrd info\r\n", 8},
        {"info ends within FileSize", u"boot\\a.img", nullptr, 0, 0, EFI_DEVICE_ERROR,
         "Failed to get initrd info\r\n", 12},
        {"info one byte short of the record", u"boot\\a.img", nullptr, 0, 0, EFI_DEVICE_ERROR,
         "Failed to get initrd info\r\n", 0x4f},
        {"info asks for a larger block on every try", u"boot\\a.img", nullptr, 0, 0,
         EFI_BUFFER_TOO_SMALL, "Failed to get initrd info\r\n", 0, 1000},
        {"info said to be a byte longer than its block", u"boot\\a.img", nullptr, 0, 0,
         EFI_DEVICE_ERROR, "Failed to get initrd info\r\n", 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware local;
        local.files[u"boot\\a.img"].bytes.assign(10, 1);
        ASSERT_TRUE(bind_efi_context(&local.context));
        // Cases without a service fail through the short_info, info_grows or info_overstates
        // settings instead.
        if (c.service != nullptr) local.fail(c.service, c.nth, c.status);
        local.short_info = c.short_info;
        local.info_grows = c.info_grows;
        local.info_overstates = c.info_overstates;
        efi_file_protocol* r = nullptr;
        ASSERT_EQ(open_boot_volume(&local.loaded_image, &r), EFI_SUCCESS);
        efi_file_protocol* file = nullptr;
        uint64_t size = 0xabcdef;
        EXPECT_EQ(open_file_and_size(r, reinterpret_cast<const efi_char16*>(c.file), &file, &size),
                  c.result);
        EXPECT_EQ(size, 0xabcdefu);
        EXPECT_EQ(local.console(), c.message);
        // Only the root is closed here, so an open count of 0 shows the wrapper closed the file on
        // its own failure path.
        EXPECT_EQ(file_proto_close(r), EFI_SUCCESS);
        EXPECT_EQ(local.open_files(), 0u);
        EXPECT_TRUE(local.pool.empty());
        EXPECT_TRUE(local.errors.empty());
    }
}

TEST_F(file_wrappers, missing_file_name_goes_to_the_console_as_utf16) {
    efi_file_protocol* r = root();
    efi_file_protocol* file = nullptr;
    uint64_t size = 0;
    const char16_t name[] = u"d\u00e9j\u00e0.img";
    EXPECT_EQ(open_file_and_size(r, reinterpret_cast<const efi_char16*>(name), &file, &size),
              EFI_NOT_FOUND);
    // Each of the 21 characters of "Failed to open file: " is one call, the name goes out whole as
    // one UTF-16 call, and the line end adds "\r" and "\n": 21 + 1 + 2 calls.
    ASSERT_EQ(fw.outputs.size(), std::strlen("Failed to open file: ") + 1 + 2);
    EXPECT_EQ(fw.outputs[std::strlen("Failed to open file: ")], name);
}

TEST_F(file_wrappers, read_returns_the_count_delivered) {
    efi_file_protocol* r = root();
    efi_file_protocol* file = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(open_a(r, &file, &size), EFI_SUCCESS);
    uint64_t block = fw.arena_base;
    ASSERT_EQ(fw.pages.emplace(block, 1).second, true);  // a claimed page to read into
    // Asks for 4000 bytes of a 1234-byte file; n comes back holding the count actually delivered.
    efi_uintn n = 4000;
    EXPECT_EQ(file_proto_read(file, &n, fw.arena), EFI_SUCCESS);
    EXPECT_EQ(n, 1234u);
    EXPECT_EQ(fw.arena[0], 7);
    EXPECT_EQ(fw.arena[1233], 7);
    // Byte 1234 must still read 0xa5, so the read wrote nothing past the count it reported.
    EXPECT_EQ(fw.arena[1234], 0xa5);
    // The next Read, the second one, fails; its status comes back unchanged and nothing is
    // printed.
    fw.fail("Read", 2, EFI_DEVICE_ERROR);
    EXPECT_EQ(file_proto_read(file, &n, fw.arena), EFI_DEVICE_ERROR);
    EXPECT_EQ(file_proto_close(file), EFI_SUCCESS);
    EXPECT_TRUE(fw.console().empty());
    EXPECT_TRUE(fw.errors.empty());
}

}  // namespace
