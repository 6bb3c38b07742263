/* The protected-mode part, linked at 0: part offsets are link addresses. Given together with
 * the payload's own fragment, which defines payload_isize (the inflated size) and
 * payload_max_lead (the most the inflated output ever runs ahead of the input consumed). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(entry32)

loader_heap_size = 0x8000;
loader_stack_size = 0x1000;

SECTIONS
{
    . = 0;
    .head : {
        KEEP(*(.head.entry32))
        . = 0x08;
        KEEP(*(.head.pe_entry))
        . = 0x44;
        KEEP(*(.head.handover_entry))
        . = 0x88;
        KEEP(*(.head.relocate_self))
    } =0x90909090

    /* The payload follows the start-up code at once, and relocated_continue the payload. */
    .payload : {
        payload_start = .;
        KEEP(*(.payload))
        payload_end = .;
        KEEP(*(.text.relocated_continue))
    }
    payload_length = payload_end - payload_start;

    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .got : {
        got_start = .;
        *(.got.plt) *(.igot.plt) *(.got)
        got_end = .;
    }
    /* Absolute addresses stored in data would need rebasing like the GOT: none may exist. */
    .data.rel : {
        rel_data_start = .;
        *(.data.rel.ro*) *(.data.rel*)
        rel_data_end = .;
    }
    .data : { *(.data .data.*) }
    data_end = .;
    /* Zero fill so that the file part, with the 4-byte CRC trailer after it, is a whole
     * number of 16-byte units. */
    pm_file_end = ALIGN(data_end + 5, 16);
    .pad : {
        . += pm_file_end - 4 - data_end - 1;    /* at least one byte, so the section exists */
        BYTE(0)
    }

    /* Copied by the move up to here; zeroed in the copy from here on. */
    zeroed_start = ALIGN(pm_file_end, 64);
    .bss zeroed_start (NOLOAD) : {
        loader_heap = .;
        . += loader_heap_size;
        . += loader_stack_size;
        loader_stack_top = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
    }
    zeroed_end = .;

    move_dwords = zeroed_start / 4;
    zeroed_dwords = (zeroed_end - zeroed_start) / 4;
    got_words = (got_end - got_start) / 4;

    /* Distance from the load address to the copy base: the output written from the load
     * address must stay below the next unread payload byte of the copy at every point of
     * inflation, and end (with a relocated field at its very end) below relocated_continue. */
    extract_lead_need = payload_max_lead > payload_start ? payload_max_lead - payload_start + 1 : 1;
    extract_end_need = payload_isize + 4 > payload_end ? payload_isize + 4 - payload_end : 1;
    extract_offset = ALIGN(MAX(extract_lead_need, extract_end_need), 4096);
    /* From the load address to the moved copy's heap: what the start-up checks against the
     * heap limit before it moves. */
    load_to_heap = extract_offset + loader_heap;

    /* Debugging information stays in the ELF; it takes no room in the part. */
    .debug_info 0 : { *(.debug_info) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_str 0 : { *(.debug_str) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_frame 0 : { *(.debug_frame) }

    /DISCARD/ : { *(.iplt) *(.eh_frame*) *(.note*) *(.comment) *(.interp) *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.rel.*) }
}

ASSERT(entry32 == 0, "entry32 must be at part offset 0")
ASSERT(pe_entry == 0x08, "pe_entry must be at part offset 8")
ASSERT(handover_entry == 0x44, "handover_entry must be at part offset 0x44")
ASSERT(relocate_self == 0x88, "relocate_self must be at part offset 0x88")
ASSERT(relocate_self_end <= payload_start, "start-up code runs into the payload")
ASSERT(relocated_continue == payload_end, "relocated_continue must follow the payload")
ASSERT(rel_data_end == rel_data_start, "absolute addresses in data would not be rebased")
ASSERT(payload_isize + 4 <= extract_offset + relocated_continue, "output reaches the loader copy")
/* A refused placement runs in place on a stack that ends at payload_end and grows into the
 * loaded start-up code and payload; it needs about 0x110 bytes. */
ASSERT(payload_end >= 0x200, "too little loaded part below payload_end for the refusal stack")
