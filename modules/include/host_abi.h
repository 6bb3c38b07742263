#pragma once
// The calling convention between module code and the host: every function a module calls on
// the host, and every operation or entry the host calls in a module, passes its first three
// arguments in EAX, EDX and ECX; a variadic function takes all of its arguments on the stack.
// Modules are compiled with -mregparm=3, so their own functions follow it without the
// attribute; the host (a hosted cdecl program) marks each such function with host_abi.
#define host_abi __attribute__((regparm(3)))
