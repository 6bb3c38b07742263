#!/usr/bin/env python3
"""The stack bound tool on small programs built here as the setup is built (16-bit code,
GCC's call graph beside each object, an assembled entry with its stack note). The expected
depth of a path is the sum of the compiler's own -fstack-usage figures (.su files, which the
tool does not read) and the notes' bytes along it. A damaged object must stop the tool with one
line that names it.

usage: stack_bound_test.py --compiler G++
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
TOOL = os.path.join(TOOLS, "stack_bound", "stack_bound.py")
sys.path.insert(0, os.path.join(TOOLS, "elf32"))
import elf32  # noqa: E402  (finds the fields to damage in an intact object)

FLAGS = ["-m16", "-march=i386", "-Os", "-ffreestanding", "-fno-exceptions", "-fno-rtti",
         "-fno-asynchronous-unwind-tables", "-mregparm=3", "-fno-pic", "-fno-pie"]
# The setup is compiled without debug information in the Release and MinSizeRel builds and
# with it otherwise; debug sections change the objects' section tables and symbol counts.
DEBUG_INFO = [("no_debug_info", []), ("debug_info", ["-g"])]
compiler = None

# Every program starts at entry, which calls top; room is the room the tool compares with.
ENTRY = r"""
// stack: entry 4+0x10 calls top {calls}
    .code16
    .text
    .globl entry
    .type entry, @function
entry:
    calll top
    {code}
    ret
    .size entry, . - entry
    .globl room
    .set room, {room}
"""
ENTRY_BYTES = 4 + 0x10

# FRAME(n): a frame of at least n bytes that the compiler keeps.
PRELUDE = """
#define NI __attribute__((noinline))
#define FRAME(n) volatile char frame[n]; frame[0] = 1
"""

CHAIN = PRELUDE + """
extern "C" int c(int i);
extern "C" NI int b(int i) { FRAME(40); return frame[i] + c(i); }
extern "C" NI int a(int i) { FRAME(30); return frame[i] + b(i); }
extern "C" NI int wide(int i) { FRAME(150); return frame[i]; }
extern "C" int top(int i) { return a(i) + wide(i); }
"""
LEAF_C = PRELUDE + """
extern "C" NI int c(int i) { FRAME(100); return frame[i]; }
"""

# A table of handlers (functions of the unit's own, referred to by section and offset) and a
# handler of another unit whose address is taken by name; huge is never called and its address
# never taken.
POINTER = PRELUDE + """
extern "C" int remote(int i);
namespace {
NI int lean(int i) { FRAME(%(lean)d); return frame[i]; }
NI int heavy(int i) { FRAME(%(heavy)d); return frame[i]; }
}
int (*const table[])(int) = {lean, heavy, remote};
extern "C" NI int dispatch(int i) { return table[i & 3](i); }
extern "C" int top(int i) { return dispatch(i); }
"""
REMOTE = PRELUDE + """
extern "C" NI int remote(int i) { FRAME(%(remote)d); return frame[i]; }
extern "C" NI int huge(int i) { FRAME(400); return frame[i]; }
"""

# A unit with more functions of its own than sections, as some of the setup's have: without
# debug information its symbol table's first global symbol (sh_info) has an index past the
# section table. The heaviest handler is the last.
MANY_OWN = PRELUDE + "namespace {\n" + "".join(
    "NI int h%d(int i) { FRAME(%d); return frame[i]; }\n" % (k, 10 + 16 * k)
    for k in range(12)) + """}
int (*const handlers[])(int) = {%s};
extern "C" NI int dispatch(int i) { return handlers[i %% 12](i); }
extern "C" int top(int i) { return dispatch(i); }
""" % ", ".join("h%d" % k for k in range(12))

RECURSION = PRELUDE + """
extern "C" int a(int i);
extern "C" NI int b(int i) { FRAME(8); return i ? a(i - 1) + frame[1] : 0; }
extern "C" NI int a(int i) { FRAME(8); return b(i) + frame[1]; }
extern "C" int top(int i) { return a(i); }
"""
POINTER_RECURSION = PRELUDE + """
extern "C" int dispatch(int i);
namespace {
NI int handler(int i) { FRAME(8); return i ? dispatch(i - 1) + frame[1] : 0; }
NI int other(int i) { return i; }
}
int (*const table[])(int) = {handler, other};
extern "C" NI int dispatch(int i) { return table[i & 1](i) + 1; }
extern "C" int top(int i) { return dispatch(i); }
"""
POINTER_ONLY = PRELUDE + """
extern "C" NI int call(int (*f)(int), int i) { FRAME(8); return f(i) + frame[1]; }
extern "C" int top(int (*f)(int)) { return call(f, 1); }
"""
MISSING = PRELUDE + """
extern "C" int absent(int i);
extern "C" int top(int i) { FRAME(8); return absent(i) + frame[1]; }
"""
DYNAMIC = PRELUDE + """
extern "C" NI int dyn(int n) {
    volatile char* p = static_cast<volatile char*>(__builtin_alloca(n));
    p[0] = 1;
    return p[0];
}
extern "C" int top(int i) { return dyn(i); }
"""
VARARGS = PRELUDE + """
extern "C" NI int sum(int n, ...) {
    FRAME(20);
    __builtin_va_list args;
    __builtin_va_start(args, n);
    int total = frame[1];
    for (int k = 0; k < n; ++k) total += __builtin_va_arg(args, int);
    __builtin_va_end(args);
    return total;
}
extern "C" int top(int i) { return sum(3, i, i, i); }
"""
HELPER = r"""
    .code16
    .text
    .globl helper
    .type helper, @function
helper:
    ret
    .size helper, . - helper
"""


def entry(room=4096, calls="", code=""):
    return ENTRY.format(room=room, calls=calls, code=code)


def read_su(folder):
    """Function name -> bytes from the compiler's .su files. A line starts with the place of
    the function's name in its source (file:line:column:), which names it; the text after it
    is cut short for some functions (one taking ...)."""
    figures = {}
    for name in os.listdir(folder):
        if name.endswith(".su"):
            with open(os.path.join(folder, name)) as f:
                for line in f:
                    source, row, column, _ = line.split(":", 3)
                    with open(os.path.join(folder, source)) as s:
                        text = s.read().splitlines()[int(row) - 1][int(column) - 1:]
                    figures[re.match(r"\w+", text).group()] = int(line.rsplit("\t", 2)[1])
    return figures


def compile_program(folder, sources, debug=()):
    """Compiles sources into folder; returns (objects, assembly sources)."""
    objects, asm = [], []
    for name, text in sources.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        extra = ["-fstack-usage", "-fcallgraph-info=su"] if name.endswith(".cpp") else []
        subprocess.run([compiler] + FLAGS + list(debug) + extra + ["-c", path, "-o", path + ".o"],
                       check=True, cwd=folder)
        objects.append(path + ".o")
        if name.endswith(".S"):
            asm.append(path)
    return objects, asm


class Layout:
    """Where the parts of an intact object lie in its file."""

    def __init__(self, path):
        elf = elf32.read(path)
        self.sections = {elf.section_name(sh): (i, sh) for i, sh in enumerate(elf.sections)}
        self.count = len(elf.sections)
        self.table, = struct.unpack_from("<I", elf.data, 0x20)

    def field(self, section, word):
        """The place of word `word` of section's header (5 size, 6 link, 7 info)."""
        return self.table + 40 * self.sections[section][0] + 4 * word

    def start(self, section):
        return self.sections[section][1][4]

    def size(self, section):
        return self.sections[section][1][5]


def put(data, at, value, size=4):
    data[at:at + size] = value.to_bytes(size, "little")


def cut(data, at):
    del data[at:]


# name, damage done to the bytes of an intact object (data, Layout), what the tool must say
DAMAGE = [
    ("section_table_cut_short", lambda d, o: cut(d, o.table + 3 * 40 + 7),
     r"the section table \(\d+ headers at 0x[0-9a-f]+\) runs past the end of the file"),
    ("contents_past_end_of_file", lambda d, o: put(d, o.field(".text", 5), len(d)),
     r"the contents of section \d+ \(\d+ bytes at 0x[0-9a-f]+\) run past the end of the file"),
    ("relocated_section_past_table", lambda d, o: put(d, o.field(".rel.text", 7), o.count + 5),
     r"the section that section \d+ relocates is section \d+, past the section table"),
    ("name_table_past_table", lambda d, o: put(d, 0x32, o.count, 2),
     r"the section name table is section \d+, past the section table"),
    ("string_table_past_table", lambda d, o: put(d, o.field(".symtab", 6), 256),
     r"the string table of symbol table \(section \d+\) is section 256, past the section"
     r" table"),
    # Symbol 1: its name, then its section index.
    ("symbol_name_past_string_table",
     lambda d, o: put(d, o.start(".symtab") + 16, o.size(".strtab") + 10),
     r"string at \d+, past the end of its string table"),
    ("symbol_section_past_table",
     lambda d, o: put(d, o.start(".symtab") + 16 + 14, o.count + 1, 2),
     r"symbol 1 is in section \d+, past the section table"),
    # The first relocation of the code: its symbol (r_info's upper bytes), then its place.
    ("relocation_symbol_past_table", lambda d, o: put(d, o.start(".rel.text") + 5, 0xFFFF, 3),
     r"relocation 0 of section \d+ names symbol 65535, past the symbol table"),
    ("relocation_past_its_section",
     lambda d, o: put(d, o.start(".rel.text"), o.size(".text")),
     r"relocation 0 of section \d+ changes \d+ bytes at 0x[0-9a-f]+, past the end of"
     r" section \d+"),
]


class StackBound(unittest.TestCase):
    def build_and_run(self, folder, sources, debug=()):
        objects, asm = compile_program(folder, sources, debug)
        return self.run_tool(folder, objects, asm)

    def run_tool(self, folder, objects, asm):
        output = os.path.join(folder, "bound.ld")
        run = subprocess.run([sys.executable, TOOL, "--root", "entry", "--room-symbol", "room",
                              "--symbol", "bound", "--output", output]
                             + ["--asm=" + a for a in asm] + objects,
                             capture_output=True, text=True, timeout=120)
        text = None
        if os.path.exists(output):
            with open(output) as f:
                text = f.read()
        return run, text

    def test_bounds(self):
        cases = [
            # name, sources, deepest path (* through a pointer), notes' bytes beyond the entry
            ("chain", {"entry.S": entry(), "chain.cpp": CHAIN, "leaf.cpp": LEAF_C},
             "entry top a b c", 0),
            ("pointer_to_own",
             {"entry.S": entry(), "pointer.cpp": POINTER % dict(lean=20, heavy=90),
              "remote.cpp": REMOTE % dict(remote=50)},
             "entry top dispatch *heavy", 0),
            ("pointer_to_other_unit",
             {"entry.S": entry(), "pointer.cpp": POINTER % dict(lean=20, heavy=50),
              "remote.cpp": REMOTE % dict(remote=90)},
             "entry top dispatch *remote", 0),
            ("bounded_dynamic_frame", {"entry.S": entry(), "varargs.cpp": VARARGS},
             "entry top sum", 0),
            ("outside_code",
             {"entry.S": entry(calls="service") + "// stack outside: service 0x100\n",
              "chain.cpp": CHAIN, "leaf.cpp": LEAF_C},
             "entry service", 0x100),
            ("noted_routine",
             {"entry.S": entry(calls="helper", code="calll helper"),
              "helper.S": HELPER + "// stack: helper 4+0x200\n",
              "chain.cpp": CHAIN, "leaf.cpp": LEAF_C},
             "entry helper", 4 + 0x200),
            ("many_own_functions", {"entry.S": entry(), "many.cpp": MANY_OWN},
             "entry top dispatch *h11", 0),
        ]
        for (name, sources, path, noted), (build, debug) in (
                (case, build) for case in cases for build in DEBUG_INFO):
            with self.subTest(name, build=build), tempfile.TemporaryDirectory() as folder:
                run, text = self.build_and_run(folder, sources, debug)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stderr, "")
                figures = read_su(folder)
                steps = path.split()
                expected = ENTRY_BYTES + noted + sum(figures.get(s.lstrip("*"), 0)
                                                     for s in steps[1:])
                self.assertIn("bound = 0x%x;" % expected, text)
                shown = re.search(r"Deepest path \(bytes of each\): (.*) \*/", text).group(1)
                self.assertEqual([step.split()[0] for step in shown.split(" > ")], steps, text)

    def test_refusals(self):
        cases = [
            # name, sources, what the tool must say
            ("recursion", {"entry.S": entry(), "recursion.cpp": RECURSION},
             r"recursion, so no bound: a > b > a"),
            ("recursion_through_pointer",
             {"entry.S": entry(), "pointer.cpp": POINTER_RECURSION},
             r"recursion, so no bound: dispatch > \*handler > dispatch"),
            ("pointer_without_candidate", {"entry.S": entry(), "pointer.cpp": POINTER_ONLY},
             r"call calls through a pointer, and no function of the program has its address"),
            ("missing_function", {"entry.S": entry(), "missing.cpp": MISSING},
             r"absent \(called by top\): its stack use is unknown"),
            ("unbounded_frame", {"entry.S": entry(), "dynamic.cpp": DYNAMIC},
             r"dyn \(.*\): its frame has a dynamic size with no bound"),
            ("routine_without_note",
             {"entry.S": entry(calls="helper", code="calll helper"), "helper.S": HELPER,
              "chain.cpp": CHAIN, "leaf.cpp": LEAF_C},
             r"helper \(called by entry\): its stack use is unknown"),
            ("call_missing_from_note",
             {"entry.S": entry(code="calll helper"), "helper.S": HELPER + "// stack: helper 4\n",
              "chain.cpp": CHAIN, "leaf.cpp": LEAF_C},
             r"entry.S:2: entry calls helper, which its stack note does not name"),
            ("malformed_note",
             {"entry.S": entry() + "// stack: service many\n", "chain.cpp": CHAIN,
              "leaf.cpp": LEAF_C},
             r"entry.S:\d+: a stack note reads"),
            ("room_exceeded", {"entry.S": entry(room=100), "chain.cpp": CHAIN,
                               "leaf.cpp": LEAF_C},
             r"entry: the deepest stack use, \d+ bytes .* exceeds the room of 100 \(0x64, room\)"
             r" by \d+: entry 20 > top \d+ > a \d+ > b \d+ > c \d+$"),
        ]
        for name, sources, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                run, text = self.build_and_run(folder, sources)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertRegex(run.stderr.strip(), r"^stack_bound: .*" + message)
                self.assertIsNone(text)

    def test_damaged_objects(self):
        """A damaged object stops the tool with one line that names it, never a traceback."""
        with tempfile.TemporaryDirectory() as folder:
            objects, asm = compile_program(
                folder, {"entry.S": entry(), "chain.cpp": CHAIN, "leaf.cpp": LEAF_C})
            damaged = os.path.join(folder, "chain.cpp.o")
            layout = Layout(damaged)
            with open(damaged, "rb") as f:
                intact = f.read()
            for name, damage, message in DAMAGE:
                with self.subTest(name):
                    data = bytearray(intact)
                    damage(data, layout)
                    with open(damaged, "wb") as f:
                        f.write(data)
                    run, text = self.run_tool(folder, objects, asm)
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                    self.assertRegex(run.stderr,
                                     "^stack_bound: " + re.escape(damaged) + ": " + message)
                    self.assertIsNone(text)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    args, rest = parser.parse_known_args()
    compiler = args.compiler
    unittest.main(argv=[sys.argv[0]] + rest)
