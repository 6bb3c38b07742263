// What firmware_call.S and the C++ side of the firmware call layer (efi.h) must agree on.
// Plain defines: included by assembly too.
#pragma once

// Argument words that firmware_call_thunk hands on to a firmware function: it copies this many
// words from the caller's stack to its own 16-byte aligned one. The longest call of the stub,
// a file Open, takes 7; efi_call refuses to build a longer one.
#define FIRMWARE_CALL_ARG_WORDS 8
