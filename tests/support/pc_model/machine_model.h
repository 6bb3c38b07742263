// A stand-in PC for host tests of the setup: it implements the primitives of machine.h and
// bios_call, answering BIOS services from handlers, keeping low memory for far-segment access,
// UARTs with divisor latches, and a processor whose EFLAGS, CPUID, MSRs, CR0 and coprocessor
// the test describes. Everything it saw is recorded; it can be told to misbehave.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bios.h"

struct port_access {
    bool write;
    uint16_t port;
    uint8_t value;
    bool operator==(const port_access&) const = default;
};

struct uart_model {
    uint8_t line_control = 0;
    uint8_t interrupt_enable = 0;
    uint8_t fifo_control = 0;
    uint8_t modem_control = 0;
    uint16_t divisor = 0;
    bool never_empty = false;  // the transmitter never reports empty
    uint32_t status_reads = 0;
    std::string sent;  // bytes written to the transmit register
};

struct cpu_model {
    bool alignment_check_toggles = true;  // EFLAGS bit 18: a 486 or later
    bool has_cpuid = true;                // EFLAGS bit 21
    bool has_fpu = true;
    uint32_t cr0 = 0x10;
    uint32_t eflags = 0x2;
    std::map<uint32_t, std::array<uint32_t, 4>> leaves;  // EAX, EBX, ECX, EDX per leaf
    std::map<uint32_t, uint64_t> msrs;
    std::vector<std::pair<uint32_t, uint64_t>> msr_writes;
    // Called after a leaf is looked up; may change the answer (EAX, EBX, ECX, EDX).
    std::function<void(uint32_t leaf, std::array<uint32_t, 4>&)> cpuid_hook;
    int fninit_count = 0;
};

// One scripted answer of a BIOS service: the registers it sets (the others come back as they
// went in), the carry it reports (unset: FLAGS untouched, so the preset carry stays) and bytes
// it stores at ES:DI. ES equal to the setup's segment means DI is a near pointer of the setup
// (a host address in this build); any other ES addresses the model's low memory.
struct bios_answer {
    std::optional<uint32_t> eax, ebx, ecx, edx, esi, edi;
    std::optional<uint16_t> es, ds;
    std::optional<bool> carry;
    std::vector<uint8_t> to_es_di;
};

struct machine_model {
    static constexpr uint32_t memory_size = 0x110000;  // every seg:off reachable in real mode
    std::vector<uint8_t> memory = std::vector<uint8_t>(memory_size);
    uint16_t ds = 0x1000, fs = 0x2222, gs = 0x3333;

    // BIOS services by vector. A vector without a handler returns at once with every register
    // (the carry preset too) as it came in.
    std::map<uint8_t, std::function<void(register_block&)>> services;
    std::vector<std::pair<uint8_t, register_block>> bios_log;  // requests, in order
    std::string teletype;  // characters of INT 10h AH=0Eh (the default INT 10h handler)
    // Tables of answers by vector and AH, given in turn before any handler is asked; once a
    // table is used up, the service returns untouched.
    std::map<std::pair<uint8_t, uint8_t>, std::deque<bios_answer>> answers;

    std::map<uint16_t, uart_model> uarts;  // by base port
    std::vector<port_access> io;           // every port access, in order
    // Devices beyond the UARTs: a reader that answers a port (true: value set) and a writer told
    // of every port write.
    std::function<bool(uint16_t port, uint8_t& value)> port_reader;
    std::function<void(uint16_t port, uint8_t value)> port_writer;
    uint32_t pauses = 0;

    cpu_model cpu;

    // Places a NUL-terminated text at a linear address.
    void put_text(uint32_t linear, const std::string& text);
    // Port writes only, as (port, value) pairs.
    std::vector<std::pair<uint16_t, uint8_t>> port_writes() const;
};

// The model the primitives use. model_reset() gives a fresh one: a VGA BIOS teletype, no UART,
// a CPU with CPUID and a coprocessor but no leaves.
machine_model& model();
void model_reset();

// Describes a processor by its CPUID answers: vendor, family, model and feature words.
struct cpu_description {
    const char* vendor = "GenuineIntel";
    uint32_t family = 6;
    uint32_t model = 0;
    uint32_t edx1 = 0;  // leaf 1 EDX
    uint32_t ecx1 = 0;
    uint32_t ext_edx = 0;  // leaf 0x80000001 EDX
    uint32_t max_leaf = 1;
    uint32_t max_ext_leaf = 0x80000001;
};
void model_set_cpu(const cpu_description& d);
