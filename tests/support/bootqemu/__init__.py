"""What every emulated-machine case script of the tests shares: the machine (qemu-system-i386
with COM1 in a file, the debug-exit device and QMP), the stand-in kernel's report, the
boot-protocol header and record layout as the C++ declarations give it, and the main() that
lists a script's cases and runs one.

Case scripts import it as `bootqemu`; the CMake function that registers their cases
(add_case_script, cmake/testing.cmake) puts tests/support on PYTHONPATH and names the layout
file in BOOT_LAYOUT.
"""
