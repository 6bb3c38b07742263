// The parts of the stand-in PC that the setup's last stage meets: the A20 gate with its three
// doors (the BIOS service INT 15h AX=2401h, the 8042's output port, system control port A),
// memory that wraps at 1 MiB while the gate is shut, the interrupt flag, the stack pointer, the
// descriptor-table registers, a boot loader's real-mode hook and the jump into protected mode.
//
// pc_model_reset() installs it on a fresh machine_model (model_reset() first). Everything it
// sees goes into one ordered trace, so that tests can state the order of the steps.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protected_mode.h"

struct kbc_state {
    bool present = true;                // absent: every status read gives 0xff
    bool input_never_empty = false;     // the input buffer stays full for ever
    int pending_output = 0;             // bytes waiting in the output buffer
    bool output_port_opens_a20 = true;  // bit 1 of the output port drives the gate
    uint8_t output_port = 0xdd;
    uint8_t awaiting = 0;  // a command that expects a data byte at port 0x60
};

struct pc_state {
    bool a20_on = false;
    bool bios_opens_a20 = false;   // INT 15h AX=2401h opens the gate
    bool port_a_opens_a20 = true;  // system control port A bit 1 drives the gate
    uint8_t port_a = 0x00;
    kbc_state kbc;

    bool interrupts_enabled = true;
    uint32_t esp = 0xfff0;
    uint32_t delays = 0;  // POST-port delays
    std::optional<descriptor_table_pointer> idt, gdt;
    // Port writes as "out PP VV", "cli", "hook SSSSOOOO", "int15 AAAA", "lidt", "lgdt".
    std::vector<std::string> trace;
    std::function<void()> hook;  // what the loader's hook does, beyond being traced
};

// What pm_jump_16 was given; thrown by the model's pm_jump_16, as the switch never returns.
struct pm_jump_taken {
    uint32_t target;
    uint32_t record;
    uint32_t esp;
};

pc_state& pc();
void pc_model_reset();

// The dword at linear address a of the model's memory.
uint32_t pc_read32(uint32_t linear);
void pc_write32(uint32_t linear, uint32_t v);
