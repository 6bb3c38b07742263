#!/usr/bin/env python3
"""Boots an image as a raw disk under qemu-system-i386 (SeaBIOS) and waits until the
boot-sector stub's message stands on the text screen, read from VGA memory through QMP.

usage: stub_boot.py IMAGE [TIMEOUT_SECONDS]
Exits 0 when the message was seen, 1 with what the screen held otherwise."""
import json, os, socket, subprocess, sys, tempfile, time

LINES = ["Use a boot loader.", "Remove disk and press any key to reboot..."]


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.buf = b""
        self.read()                     # greeting
        self.command("qmp_capabilities")

    def read(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("QMP connection closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **args):
        self.sock.sendall(json.dumps({"execute": name, "arguments": args}).encode() + b"\n")
        while True:
            msg = self.read()
            if "return" in msg:
                return msg["return"]
            if "error" in msg:
                raise RuntimeError(f"{name}: {msg['error']}")


def screen_text(raw):
    """80x25 colour text memory: character, attribute, ..."""
    chars = raw[0::2]
    rows = [chars[i:i + 80].decode("latin-1").rstrip() for i in range(0, 80 * 25, 80)]
    return rows


def main():
    image = sys.argv[1]
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 240
    with tempfile.TemporaryDirectory() as tmp:
        qmp_path = os.path.join(tmp, "qmp.sock")
        dump = os.path.join(tmp, "vga.bin")
        qemu = subprocess.Popen(
            ["qemu-system-i386", "-nodefaults", "-vga", "std", "-display", "none",
             "-m", "64", "-no-reboot", "-serial", "null",
             "-drive", f"format=raw,file={image},if=ide,snapshot=on",
             "-qmp", f"unix:{qmp_path},server=on,wait=off"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + timeout
            qmp = None
            while qmp is None:
                try:
                    qmp = Qmp(qmp_path)
                except (FileNotFoundError, ConnectionRefusedError):
                    if qemu.poll() is not None or time.monotonic() > deadline:
                        qemu.kill()
                        print(qemu.stdout.read().decode(errors="replace"))
                        print("stub_boot: qemu did not start")
                        return 1
                    time.sleep(0.1)
            rows = []
            while time.monotonic() < deadline:
                qmp.command("pmemsave", val=0xB8000, size=80 * 25 * 2, filename=dump)
                with open(dump, "rb") as f:
                    rows = screen_text(f.read())
                found = [i for i, r in enumerate(rows) if r == LINES[0]]
                # The message's blank line: the second text line stands two rows lower.
                if any(i + 2 < len(rows) and rows[i + 2] == LINES[1] for i in found):
                    print("stub_boot: message seen")
                    return 0
                time.sleep(0.5)
            print("stub_boot: message not seen; the screen held:")
            print("\n".join(rows))
            return 1
        finally:
            qemu.kill()
            qemu.wait()


if __name__ == "__main__":
    sys.exit(main())
