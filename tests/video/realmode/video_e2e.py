#!/usr/bin/env python3
"""Boots the real-mode video harness on QEMU's PC (SeaBIOS, standard VGA), answers the mode
menu through the emulated keyboard, and judges what the harness printed on COM1 (the harness
checks the screen contents itself).

  video_e2e.py QEMU_MACHINE_PY DISK
"""
import importlib.util
import sys


def load_machine(path):
    found = importlib.util.spec_from_file_location("qemu_machine", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def keys(machine, text):
    names = {"\r": "ret", " ": "spc"}
    for ch in text:
        machine.qmp_command("send-key", keys=[{"type": "qcode", "data": names.get(ch, ch)}])


def main():
    qm = load_machine(sys.argv[1])
    disk = sys.argv[2]
    args = ["-machine", "pc", "-vga", "std",
            "-drive", "file=%s,format=raw,if=ide,snapshot=on" % disk]
    with qm.Machine(args, memory="32M") as m:
        prompt = "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec"
        entry = "Enter a video mode or \"scan\" to scan for additional modes: "
        serial = m.wait_serial_text("Undefined video mode number: f08\r\n" + prompt)
        keys(m, "\r")
        m.wait_serial_text(entry)
        keys(m, "scan\r")
        serial = m.wait_serial_text("scan\r\n")
        # The list is shown again after the scan, then the entry is asked again.
        deadline_text = serial[serial.index("scan\r\n"):]
        while deadline_text.count(entry) < 1:
            serial = m.wait_serial_text(entry, timeout=600)
            deadline_text = serial[serial.index("scan\r\n"):]
        keys(m, "3\r")
        status, serial = m.wait_exit()
    print(serial)
    lines = [l.strip() for l in serial.replace("\r", "").split("\n")]
    failed = []
    if "realmode: start" not in lines:
        failed.append("the harness never started")
    if any(l.startswith("FAIL") for l in lines) or "realmode: 0 failures" not in lines:
        failed.append("checks failed or the harness did not finish")
    if status != qm.EXIT_CHECKS_PASSED:
        failed.append("exit status %d" % status)
    # The menu as listed on the real BIOS: the header and the VGA card's fourth row.
    if "Mode: Resolution:  Type: " not in serial or "3 F03   80x28      VGA   " not in serial:
        failed.append("the menu list is not on COM1 as expected")
    if failed:
        sys.exit("video_e2e: " + "; ".join(failed))


if __name__ == "__main__":
    main()
