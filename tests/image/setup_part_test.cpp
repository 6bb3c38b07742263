// The linked real-mode part as the build made it, joined with the synthetic protected-mode
// part of the fixture: the assembled first sector, header and link script must satisfy the
// joiner, and the joined sector must carry the stub and its message unchanged.
#include "part_elf.h"
#include "image_join.h"
#include "join_files.h"
#include "join_fixture.h"

#include <boot/boot_params.h>
#include <gtest/gtest.h>

namespace {

using namespace image_test;

TEST(BuiltSetupPart, JoinsWithAnyConsistentProtectedModePart) {
    const auto elf = image::part_elf::parse(SETUP_ELF, image::read_file(SETUP_ELF));
    auto in = make_inputs();
    in.setup = image::read_setup_part(elf, SETUP_BIN, image::read_file(SETUP_BIN));
    const auto layout = image::compute_layout(in);
    const auto file = image::emit_image(in, layout);

    EXPECT_EQ(in.setup.setup_entry, 0x268u);
    EXPECT_EQ(layout.setup_length % 512, 0u);
    // Stub code and message come through the join untouched.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 0x3c, in.setup.bytes.begin()));
    EXPECT_TRUE(
        std::equal(file.begin() + 0x40, file.begin() + 0x82, in.setup.bytes.begin() + 0x40));
    const std::string version(
        reinterpret_cast<const char*>(file.data() + in.setup.kernel_version_text));
    EXPECT_EQ(version.rfind(KERNEL_RELEASE " (", 0), 0u) << version;
    EXPECT_EQ(file[0x1fe], 0x55);
    EXPECT_EQ(file[0x1ff], 0xaa);
}

}  // namespace
