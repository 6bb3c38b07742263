// The stand-in PC of the host tests; see machine_model.h.
#include "machine_model.h"

#include <cstring>
#include <stdexcept>

#include "machine.h"

namespace {

// The one model every primitive uses. model() creates it on first use, and model_reset() replaces
// it.
machine_model* current = nullptr;

// The AC and ID bits of EFLAGS. eflags_write lets them change only when cpu_model allows it.
constexpr uint32_t eflags_ac = 1u << 18;
constexpr uint32_t eflags_id = 1u << 21;

// Handles only AH=0Eh, appending AL to teletype. Every other INT 10h request comes back with its
// registers unchanged.
void default_video(register_block& r) {
    if (reg_high8(r.eax) == 0x0e) model().teletype.push_back(static_cast<char>(reg_low8(r.eax)));
}

// Finds the UART whose eight-port window holds the port and stores the register offset 0–7: base
// 0x3f8 and port 0x3fd give reg 5. The map is walked in ascending base order, so with overlapping
// windows the lowest base wins.
uart_model* uart_at(uint16_t port, uint16_t* reg) {
    for (auto& [base, u] : model().uarts) {
        if (port >= base && port < base + 8) {
            *reg = static_cast<uint16_t>(port - base);
            return &u;
        }
    }
    return nullptr;
}

// Bytes go to ES:DI before any register is replaced, so they land at the ES and DI of the request,
// not at any ES or EDI the answer sets.
void apply_answer(const bios_answer& a, register_block& r) {
    machine_model& m = model();
    if (!a.to_es_di.empty()) {
        uint8_t* dst = r.es == m.ds ? reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(r.edi))
                                    : m.memory.data() + uint32_t{r.es} * 16 + reg_low16(r.edi);
        std::memcpy(dst, a.to_es_di.data(), a.to_es_di.size());
    }
    if (a.eax) r.eax = *a.eax;
    if (a.ebx) r.ebx = *a.ebx;
    if (a.ecx) r.ecx = *a.ecx;
    if (a.edx) r.edx = *a.edx;
    if (a.esi) r.esi = *a.esi;
    if (a.edi) r.edi = *a.edi;
    if (a.es) r.es = *a.es;
    if (a.ds) r.ds = *a.ds;
    if (a.carry) r.eflags = *a.carry ? (r.eflags | 1) : (r.eflags & ~1u);
}

// The real-mode address of FS:off. For example, FS 0x2222 and off 0x10 give 0x22230.
uint32_t linear_fs(uint16_t off) { return uint32_t{model().fs} * 16 + off; }

}  // namespace

// Built lazily, so a primitive called before any reset still works on a fresh model.
machine_model& model() {
    if (!current) model_reset();
    return *current;
}

// Deletes the old model, so references from earlier model() calls dangle. The reader, writer and
// services that pc_model_reset or video_machine::install put on it are gone and must be installed
// again.
void model_reset() {
    delete current;
    current = new machine_model;
    current->services[0x10] = default_video;
}

// Copies size()+1 bytes, the terminating NUL included; the whole range must lie within memory.
void machine_model::put_text(uint32_t linear, const std::string& text) {
    std::memcpy(memory.data() + linear, text.c_str(), text.size() + 1);
}

std::vector<std::pair<uint16_t, uint8_t>> machine_model::port_writes() const {
    std::vector<std::pair<uint16_t, uint8_t>> w;
    for (const auto& a : io)
        if (a.write) w.emplace_back(a.port, a.value);
    return w;
}

// Replaces every CPUID leaf and turns on CPUID and AC toggling. MSRs, CR0, EFLAGS and the FPU flag
// keep their values.
void model_set_cpu(const cpu_description& d) {
    auto& cpu = model().cpu;
    cpu.has_cpuid = true;
    cpu.alignment_check_toggles = true;
    cpu.leaves.clear();
    uint32_t v[3];
    std::memcpy(v, d.vendor, 12);
    // Leaf 0 returns the vendor in EBX, EDX, ECX order. For "GenuineIntel" that is EBX "Genu", EDX
    // "ineI" and ECX "ntel", which is why v[2] goes to ECX.
    cpu.leaves[0] = {d.max_leaf, v[0], v[2], v[1]};
    // Family goes to bits 8–11 and the model's low nibble to bits 4–7. Its high nibble goes to
    // bits 16–19. Family 6 with model 0x3a gives 0x306a0. A family above 15 keeps only its low
    // four bits.
    uint32_t eax = (d.family & 0xf) << 8 | (d.model & 0xf) << 4 | (d.model & 0xf0) << 12;
    cpu.leaves[1] = {eax, 0, d.ecx1, d.edx1};
    cpu.leaves[0x80000000] = {d.max_ext_leaf, 0, 0, 0};
    cpu.leaves[0x80000001] = {0, 0, 0, d.ext_edx};
}

// ---- machine.h primitives -----------------------------------------------------------------

extern "C" {

uint8_t port_in8(uint16_t port) {
    uint16_t reg;
    uint8_t v = 0xff;  // nothing answers on an empty bus
    if (uart_model* u = uart_at(port, &reg)) {
        // Bit 7 of the line control register is the divisor latch. While it is set, registers 0
        // and 1 read and write the divisor's low and high bytes.
        const bool latch = u->line_control & 0x80;
        switch (reg) {
            case 0:
                v = latch ? static_cast<uint8_t>(u->divisor) : 0;
                break;
            case 1:
                v = latch ? static_cast<uint8_t>(u->divisor >> 8) : u->interrupt_enable;
                break;
            case 3:
                v = u->line_control;
                break;
            case 4:
                v = u->modem_control;
                break;
            case 5:
                // Counted so tests can see polling. 0x60 reports the transmitter empty. With
                // never_empty the status is 0, so a writer that waits for room polls until
                // something stops it.
                ++u->status_reads;
                v = u->never_empty ? 0x00 : 0x60;
                break;
            default:
                v = 0;
                break;
        }
    } else if (model().port_reader) {
        model().port_reader(port, v);
    }
    // Recorded after the value is settled, so io holds what the caller got.
    model().io.push_back({false, port, v});
    return v;
}

void port_out8(uint16_t port, uint8_t v) {
    // Recorded and passed to port_writer before any UART handling, so port_writer also sees UART
    // writes.
    model().io.push_back({true, port, v});
    if (model().port_writer) model().port_writer(port, v);
    uint16_t reg;
    uart_model* u = uart_at(port, &reg);
    if (!u) return;
    const bool latch = u->line_control & 0x80;
    switch (reg) {
        case 0:
            // With line control 0x80, writing 0x0c to base and 0 to base+1 gives divisor 12. After
            // line control 0x03, a write of 'A' to base appends it to sent.
            if (latch)
                u->divisor = static_cast<uint16_t>((u->divisor & 0xff00) | v);
            else
                u->sent.push_back(static_cast<char>(v));
            break;
        case 1:
            if (latch)
                u->divisor = static_cast<uint16_t>((u->divisor & 0x00ff) | v << 8);
            else
                u->interrupt_enable = v;
            break;
        case 2:
            u->fifo_control = v;
            break;
        case 3:
            u->line_control = v;
            break;
        case 4:
            u->modem_control = v;
            break;
        default:
            break;
    }
}

void cpu_pause() { ++model().pauses; }

uint16_t seg_ds_get() { return model().ds; }
uint16_t seg_fs_get() { return model().fs; }
void seg_fs_set(uint16_t s) { model().fs = s; }
uint16_t seg_gs_get() { return model().gs; }

// The at() check never fires: the highest address is 0xffff*16+0xffff = 0x10ffef, below
// memory_size.
uint8_t fs_read8(uint16_t off) { return model().memory.at(linear_fs(off)); }

// Assembled little-endian, starting with the highest byte. The offset wraps inside the segment, so
// off 0xfffe reads offsets 0xfffe, 0xffff, 0 and 1.
uint32_t fs_read32(uint16_t off) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | model().memory.at(linear_fs(static_cast<uint16_t>(off + i)));
    return v;
}

void fs_write8(uint16_t off, uint8_t v) { model().memory.at(linear_fs(off)) = v; }

void fs_write32(uint16_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i, v >>= 8)
        model().memory.at(linear_fs(static_cast<uint16_t>(off + i))) = static_cast<uint8_t>(v);
}

// A leaf with no entry answers zeros. The hook runs for every leaf, unknown ones included, and may
// change any of the four words.
void cpu_cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
    auto& cpu = model().cpu;
    std::array<uint32_t, 4> r{};
    if (auto it = cpu.leaves.find(leaf); it != cpu.leaves.end()) r = it->second;
    if (cpu.cpuid_hook) cpu.cpuid_hook(leaf, r);
    *a = r[0];
    *b = r[1];
    *c = r[2];
    *d = r[3];
}

// operator[] gives 0 for an MSR never written, and leaves an entry for it.
uint64_t msr_read(uint32_t msr) { return model().cpu.msrs[msr]; }

// Every write is logged in order, repeated writes to one MSR included.
void msr_write(uint32_t msr, uint64_t v) {
    model().cpu.msrs[msr] = v;
    model().cpu.msr_writes.emplace_back(msr, v);
}

uint32_t cr0_read() { return model().cpu.cr0; }
void cr0_write(uint32_t v) { model().cpu.cr0 = v; }

uint32_t eflags_read() { return model().cpu.eflags; }

// Bits outside writable keep their old value. AC and ID change only when the CPU allows it. If
// has_cpuid is false, a write with bit 21 set leaves bit 21 as it was, as on a processor without
// CPUID.
void eflags_write(uint32_t v) {
    auto& cpu = model().cpu;
    uint32_t writable = 0x00000cd5;  // arithmetic flags, DF, IF... as on any x86
    if (cpu.alignment_check_toggles) writable |= eflags_ac;
    if (cpu.has_cpuid) writable |= eflags_id;
    cpu.eflags = (cpu.eflags & ~writable) | (v & writable);
}

// Every call is counted. Without a coprocessor, status and control keep whatever the caller put
// there.
void fpu_init_and_store(uint16_t* status, uint16_t* control) {
    auto& cpu = model().cpu;
    ++cpu.fninit_count;
    if (!cpu.has_fpu) return;
    *status = 0;
    *control = 0x037f;
}

// ---- BIOS ---------------------------------------------------------------------------------

void bios_call(uint8_t vector, const register_block* in, register_block* out) {
    machine_model& m = model();
    // Working on a copy lets out point at the same block as in.
    register_block r = *in;
    // Logged before anything answers, so bios_log holds the registers as they were passed in.
    m.bios_log.emplace_back(vector, r);
    // Scripted answers for this vector and AH come first. Once a table is used up, the request
    // returns untouched and the handler is not asked.
    if (auto t = m.answers.find({vector, reg_high8(r.eax)}); t != m.answers.end()) {
        if (!t->second.empty()) {
            apply_answer(t->second.front(), r);
            t->second.pop_front();
        }
    } else if (auto it = m.services.find(vector); it != m.services.end()) {
        it->second(r);
    }
    r.esp = 0xfff0;  // bios_call's own stack pointer: of no use to callers
    // A null out discards the result.
    if (out) *out = r;
}

// Throwing ends the call in the test, which can catch it where the real routine would never
// return.
[[noreturn]] void halt_forever() { throw std::runtime_error("halt_forever"); }

}  // extern "C"
