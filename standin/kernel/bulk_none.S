// The default kernel carries no bulk relocation table: bulk_count is 0 and the labels are
// empty. The large variant links a generated table in place of this file (gen_bulk.py).

    .section .rodata, "a"
    .p2align 2
    .globl bulk_count, bulk_index, bulk_blob, bulk_blob_size, bulk_blob_crc32
    .hidden bulk_count, bulk_index, bulk_blob, bulk_blob_size, bulk_blob_crc32
bulk_count:
    .long   0
bulk_blob_size:
    .long   0
bulk_blob_crc32:
    .long   0
bulk_index:
bulk_blob:

    .data
    .globl bulk_fields
    .hidden bulk_fields
bulk_fields:

    .section .note.GNU-stack, "", @progbits
