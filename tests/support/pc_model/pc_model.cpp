// The stand-in PC's A20 gate, 8042, port A and protected-mode switch; see pc_model.h.
#include "pc_model.h"

#include <cstdio>
#include <cstring>

#include "machine.h"
#include "machine_model.h"

namespace {

pc_state* current = nullptr;

// With digits_b set, a is printed as two hex digits, then b padded to digits_b digits: ("out",
// 0x92, 0x02, 2) gives "out 92 02". With digits_b 0, a is the width of b: ("hook", 8, 0x1234abcd,
// 0) gives "hook 1234abcd".
std::string hex_text(const char* what, uint32_t a, uint32_t b, int digits_b) {
    char buf[48];
    if (digits_b)
        std::snprintf(buf, sizeof buf, "%s %02x %0*x", what, a, digits_b, b);
    else
        std::snprintf(buf, sizeof buf, "%s %0*x", what, static_cast<int>(a), b);
    return buf;
}

// Only opens the gate. A later write that clears bit 1 leaves a20_on true.
void gate_update() {
    pc_state& p = pc();
    if ((p.port_a_opens_a20 && (p.port_a & 0x02)) ||
        (p.kbc.output_port_opens_a20 && (p.kbc.output_port & 0x02)))
        p.a20_on = true;
}

bool read_port(uint16_t port, uint8_t& v) {
    pc_state& p = pc();
    switch (port) {
        case 0x64:
            // An absent controller reads 0xff on both of its ports.
            if (!p.kbc.present) return v = 0xff, true;
            // Bit 0 reports output waiting while bytes are pending; bit 1 reports a full input
            // buffer when input_never_empty is set.
            v = static_cast<uint8_t>((p.kbc.pending_output > 0 ? 0x01 : 0) |
                                     (p.kbc.input_never_empty ? 0x02 : 0));
            return true;
        case 0x60:
            if (!p.kbc.present) return v = 0xff, true;
            // Each data read consumes one pending byte and always gives 0xfa.
            if (p.kbc.pending_output > 0) --p.kbc.pending_output;
            v = 0xfa;
            return true;
        case 0x92:
            v = p.port_a;
            return true;
        default:
            // False leaves the 0xff that port_in8 starts from.
            return false;
    }
}

void write_port(uint16_t port, uint8_t v) {
    pc_state& p = pc();
    // Every write is traced, whatever its port, so the trace keeps the full order.
    p.trace.push_back(hex_text("out", port, v, 2));
    if (port == 0x64 && p.kbc.present) {
        // Only command 0xD1 arms the next data byte, and any other command disarms it. "out 64 d1"
        // then "out 60 df" sets output_port to 0xdf; its bit 1 opens the gate.
        p.kbc.awaiting = v == 0xd1 ? v : 0;
    } else if (port == 0x60 && p.kbc.present) {
        if (p.kbc.awaiting == 0xd1) p.kbc.output_port = v;
        p.kbc.awaiting = 0;
    } else if (port == 0x92) {
        p.port_a = v;
    }
    gate_update();
}

void system_service(register_block& r) {
    // Any other AX returns untouched and leaves no trace entry.
    if (reg_low16(r.eax) != 0x2401) return;
    pc().trace.push_back("int15 2401");
    // If the BIOS cannot open the gate, every register, the preset carry included, comes back as
    // passed.
    if (pc().bios_opens_a20) {
        pc().a20_on = true;
        r.eflags &= ~eflags_carry;
        r.eax = reg_with_high8(r.eax, 0);
    }
}

}  // namespace

pc_state& pc() {
    if (!current) pc_model_reset();
    return *current;
}

void pc_model_reset() {
    delete current;
    current = new pc_state;
    // Overwrites the model's port reader, port writer and INT 15h handler, so whichever of this
    // and video_machine::install runs last decides who answers ports.
    machine_model& m = model();
    m.port_reader = read_port;
    m.port_writer = write_port;
    m.services[0x15] = system_service;
}

uint32_t pc_read32(uint32_t linear) {
    uint32_t v;
    std::memcpy(&v, model().memory.data() + linear, 4);
    return v;
}

void pc_write32(uint32_t linear, uint32_t v) { std::memcpy(model().memory.data() + linear, &v, 4); }

// ---- machine.h primitives of the last stage, and the two assembly routines --------------------

extern "C" {

void seg_gs_set(uint16_t s) { model().gs = s; }

uint32_t gs_read32(uint16_t off) {
    uint32_t linear = uint32_t{model().gs} * 16 + off;
    // With the gate shut, addresses wrap at 1 MiB. GS 0xffff with off 0x10 gives 0x100000, which
    // reads address 0.
    if (!pc().a20_on) linear &= 0xfffff;
    return pc_read32(linear);
}

void io_delay() { ++pc().delays; }

void irq_disable() {
    pc().interrupts_enabled = false;
    pc().trace.push_back("cli");
}

uint32_t stack_pointer_get() { return pc().esp; }

void idt_load(const void* pointer) {
    descriptor_table_pointer d;
    std::memcpy(&d, pointer, sizeof d);
    pc().idt = d;
    pc().trace.push_back("lidt");
}

void gdt_load(const void* pointer) {
    descriptor_table_pointer d;
    std::memcpy(&d, pointer, sizeof d);
    pc().gdt = d;
    pc().trace.push_back("lgdt");
}

void realmode_hook_call(uint32_t hook) {
    pc().trace.push_back(hex_text("hook", 8, hook, 0));
    if (pc().hook) pc().hook();
}

// Throwing ends the test's call with the jump's arguments and the stack pointer at that moment.
void pm_jump_16(uint32_t target, uint32_t record) { throw pm_jump_taken{target, record, pc().esp}; }

}  // extern "C"
