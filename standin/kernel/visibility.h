// Included first in every C++ file of the stand-in kernel (-include): every symbol, declared
// or defined, has hidden visibility, so position-independent code reaches all of them relative
// to its run address. Without it the compiler reaches symbols of other files through the GOT,
// which the link turns into absolute addresses that do not work with paging off.
#pragma once
#pragma GCC visibility push(hidden)
