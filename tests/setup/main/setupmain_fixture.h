// The stand-in machine with the last stage's devices (pc_model.h), and the loaded real-mode
// part's first 0x268 bytes (boot-sector stub and header) as image_start, for every test.
#pragma once

#include <cstring>
#include <string>

#include "main.h"
#include "pc_model.h"
#include "setup_fixture.h"

constexpr uint32_t image_head_size = 0x268;

class setupmain_test : public setup_test {
protected:
    void SetUp() override {
        setup_test::SetUp();
        pc_model_reset();
        std::memset(image_start, 0, image_head_size);
    }

    // The loaded header as the image holds it and a boot loader patched it.
    boot::setup_header& loaded_header() {
        return *reinterpret_cast<boot::setup_header*>(image_start + boot::header_image_offset);
    }

    void put_loaded_u16(uint16_t offset, uint16_t v) {
        image_start[offset] = static_cast<uint8_t>(v);
        image_start[offset + 1] = static_cast<uint8_t>(v >> 8);
    }

    static uint32_t linear_of(const void* near_pointer) {
        return uint32_t{model().ds} * 16 +
               static_cast<uint32_t>(reinterpret_cast<uintptr_t>(near_pointer));
    }
};
