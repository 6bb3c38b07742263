// Inflation of the payload: one gzip member whose deflate data zlib decodes straight into the
// output, with the member's trailer (CRC-32 and size) checked against what was written.
#pragma once

#include <stdint.h>

#pragma GCC visibility push(hidden)

extern "C" {

// Input refill for the decoder: the payload is all the input there is, so always -1.
int no_refill(void* buffer, uint32_t size);

// Inflates the payload at [input, input + length) into [output, output + output_length).
// Returns only when exactly output_length bytes were produced and the trailer agrees.
void gunzip_payload(uint32_t input, uint32_t length, uint32_t output, uint32_t output_length,
                    int (*refill)(void*, uint32_t));
}

#pragma GCC visibility pop
