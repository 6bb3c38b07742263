#!/usr/bin/env python3
"""The deepest stack use of a freestanding x86 program, from the compiler's own figures.

usage: stack_bound.py --root NAME --room-symbol NAME --symbol NAME --output FILE
                      [--asm FILE.S]... OBJECT...

Every OBJECT is an ELF32 relocatable file. One compiled by GCC with -fcallgraph-info=su has
its call graph beside it (X.o: X.ci): a node for every function it defines, with the bytes of
stack the function uses (frame, saved registers, return address, arguments it pushes) and
whether that figure is static, dynamic but bounded, or dynamic (unbounded), and an edge for
every call, a call through a pointer going to the placeholder __indirect_call. An object
without a .ci was assembled; its routines state their own use in notes in their source (the
--asm files), one line each:

    // stack: NAME BYTES [calls CALLEE...]    a routine of the program: the most it pushes,
                                              return address included, and what it calls
                                              (* for a call through a pointer)
    // stack outside: NAME BYTES              code outside the program that runs on its stack
                                              (a firmware service, an interrupt handler)

BYTES is a number or a sum of numbers (4+0x44), decimal or 0x hexadecimal. Callees add on
top of the caller's figure, so a routine's figure is the most it holds while it calls.

The objects' relocations complete the graph. Any reference to a function's start but a
PC-relative one from code (a call or jump) takes the function's address, in data (a table of
handlers) or in code; a call through a pointer may reach every function whose address is
taken. An assembled routine's note must name every function its code calls or jumps to.

From --root the deepest path is found. Recursion, a frame of unbounded size, a function
without a figure and a call through a pointer with no candidate are errors that name the
functions. The depth is compared with the absolute symbol --room-symbol that one of the
objects defines; when it fits, --output is written, a linker-script fragment that sets
--symbol to the depth and names the path in a comment. Otherwise the tool names the path,
exits 1 and leaves no output.
"""
import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "elf32"))
import elf32  # noqa: E402  (tools/elf32, beside this tool)

TOOL = "stack_bound"
INDIRECT = "__indirect_call"

# ELF32 constants.
SHT_REL = 9
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
STT_FUNC = 2
STT_SECTION = 3
SHN_UNDEF = 0
SHN_ABS = 0xFFF1
STB_LOCAL = 0
# Relocation types: field size and whether the reference is relative to the place (a call or
# jump when made from code): R_386_32, PC32, GOT32, PLT32, GOTOFF, 16, PC16, GOT32X.
RELOCATIONS = {1: (4, False), 2: (4, True), 3: (4, False), 4: (4, True), 9: (4, False),
               20: (2, False), 21: (2, True), 43: (4, False)}
REL_SIZE = 8  # an Elf32_Rel entry: r_offset, r_info
# Sections whose references say nothing about calls: unwind tables.
UNWIND_SECTIONS = (".eh_frame", ".eh_frame_hdr")


class StackBoundError(Exception):
    pass


class Function:
    """A node of the program's call graph. bytes is None while no figure is known."""

    def __init__(self, name, display, where):
        self.name = name
        self.display = display
        self.where = where
        self.bytes = None
        self.kind = None
        self.callees = set()


def number(text):
    total = 0
    for term in text.split("+"):
        term = term.strip()
        total += int(term, 16) if term.lower().startswith("0x") else int(term, 10)
    return total


def short_name(symbol):
    """A person's name for a mangled symbol: the qualified name without parameters,
    anonymous namespaces left out; a clone keeps its suffix (.constprop.0)."""
    base, dot, suffix = symbol.partition(".")
    if not base.startswith("_Z"):
        return symbol
    text = base[2:]
    nested = text.startswith("N")
    at = 1 if nested else 0
    parts = []
    while at < len(text) and text[at].isdigit():
        digits = re.match(r"\d+", text[at:]).group()
        at += len(digits)
        part = text[at:at + int(digits)]
        at += int(digits)
        if not part.startswith("_GLOBAL__N"):
            parts.append(part)
        if not nested:
            break
    if not parts:
        return symbol
    return "::".join(parts) + (dot + suffix if dot else "")


# ---- reading the inputs ----------------------------------------------------------------------

GRAPH_TITLE = re.compile(r'^graph:\s*\{\s*title:\s*"([^"]*)"')
NODE = re.compile(r'^node:\s*\{\s*title:\s*"([^"]*)"\s*label:\s*"([^"]*)"(.*)\}\s*$')
EDGE = re.compile(r'^edge:\s*\{\s*sourcename:\s*"([^"]*)"\s*targetname:\s*"([^"]*)"')
FIGURE = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)$")


def read_call_graph(path):
    """(unit, {title: (bytes, kind)}, [(caller, callee)]) of one .ci file; nodes the unit only
    declares carry no figure and are left out."""
    unit = None
    nodes = {}
    edges = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if unit is None:
                m = GRAPH_TITLE.match(line)
                if not m:
                    raise StackBoundError("%s:%d: not a call graph of the compiler" % (path, n))
                unit = m.group(1)
                continue
            m = NODE.match(line)
            if m:
                figure = FIGURE.search(m.group(2))
                if figure:
                    nodes[m.group(1)] = (int(figure.group(1)), figure.group(2))
                elif "ellipse" not in m.group(3):
                    raise StackBoundError("%s:%d: a function without its stack figure (compiled"
                                          " without -fcallgraph-info=su?)" % (path, n))
                continue
            m = EDGE.match(line)
            if m:
                edges.append((m.group(1), m.group(2)))
    if unit is None:
        raise StackBoundError("%s: empty call graph" % path)
    return unit, nodes, edges


class ElfObject:
    """The functions, absolute symbols and relocations of an ELF32 relocatable file."""

    def __init__(self, path):
        self.path = path
        try:
            elf = elf32.read(path)
            self.read(elf)
        except ValueError as e:  # the reader's account of a damaged file
            raise StackBoundError(str(e))

    def read(self, elf):
        """Takes the functions, symbols and references from the reader's elf; a damaged file
        raises ValueError (the reader's) or StackBoundError."""
        sections, self.symbols = elf.sections, elf.symbols
        # Function starts and extents by section.
        self.functions = {}
        for name, value, size, kind, _, shndx in self.symbols:
            if kind == STT_FUNC and shndx != SHN_UNDEF:
                self.functions.setdefault(shndx, []).append((value, value + size, name))
        # (section of the place, offset, is code, relative, target section or None, target
        # offset or symbol name)
        self.references = []
        for index, sh in enumerate(sections):
            if sh[1] != SHT_REL:
                continue
            # sh_info of a relocation section (only) is the index of the section it relocates.
            place = elf.section(sh[7], "the section that section %d relocates" % index)
            if not place[2] & SHF_ALLOC or elf.section_name(place) in UNWIND_SECTIONS:
                continue
            if sh[5] % REL_SIZE:
                raise self.error("relocation section %d of %d bytes, not a whole number of %d-byte"
                                 " entries" % (index, sh[5], REL_SIZE))
            entries, contents = elf.contents(sh), elf.contents(place)
            code = bool(place[2] & SHF_EXECINSTR)
            for at in range(0, len(entries), REL_SIZE):
                offset, info = struct.unpack_from("<II", entries, at)
                if info & 0xFF not in RELOCATIONS:
                    continue
                width, relative = RELOCATIONS[info & 0xFF]
                if offset + width > len(contents):
                    raise self.error("relocation %d of section %d changes %d bytes at 0x%x, past"
                                     " the end of section %d (%d bytes in the file)"
                                     % (at // REL_SIZE, index, width, offset, sh[7],
                                        len(contents)))
                stored = int.from_bytes(contents[offset:offset + width], "little", signed=True)
                if info >> 8 >= len(self.symbols):
                    raise self.error("relocation %d of section %d names symbol %d, past the"
                                     " symbol table (%d symbols)" % (at // REL_SIZE, index,
                                                                     info >> 8, len(self.symbols)))
                name, value, _, kind, _, shndx = self.symbols[info >> 8]
                if shndx == SHN_UNDEF:
                    target = (None, name)
                elif kind == STT_SECTION:
                    # The place's addend is the target less the field for a relative one.
                    target = (shndx, value + stored + (width if relative else 0))
                elif shndx == SHN_ABS:
                    continue
                else:
                    target = (shndx, value)
                self.references.append((sh[7], offset, code, relative) + target)

    def error(self, what):
        return StackBoundError("%s: %s" % (self.path, what))

    def function_at(self, section, offset, start_only):
        for start, end, name in self.functions.get(section, ()):
            if offset == start or (not start_only and start <= offset < end):
                return name
        return None

    def is_local(self, name):
        return any(s[0] == name and s[3] == STT_FUNC and s[4] == STB_LOCAL for s in self.symbols)


NOTE = re.compile(r"^\s*//\s*stack( outside)?:\s*(.*)$")
NOTE_BODY = re.compile(r"^([A-Za-z_.$][\w.$]*)\s+((?:0[xX][0-9a-fA-F]+|\d+)"
                       r"(?:\s*\+\s*(?:0[xX][0-9a-fA-F]+|\d+))*)"
                       r"(?:\s+calls\s+(\S.*))?$")


def read_notes(path):
    """[(name, bytes, callees, outside, 'file:line')] of an assembly source's stack notes."""
    notes = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            m = NOTE.match(line)
            if not m:
                continue
            where = "%s:%d" % (path, n)
            body = NOTE_BODY.match(m.group(2).strip())
            outside = bool(m.group(1))
            if not body or (outside and body.group(3)):
                raise StackBoundError("%s: a stack note reads '// stack: NAME BYTES [calls"
                                      " CALLEE...]' or '// stack outside: NAME BYTES'" % where)
            callees = set(body.group(3).replace(",", " ").split()) if body.group(3) else set()
            notes.append((body.group(1), number(body.group(2)), callees, outside, where))
    return notes


# ---- the program's graph ---------------------------------------------------------------------

class Program:
    """The call graph of the objects, with the notes of the assembly sources."""

    def __init__(self, objects, asm_sources):
        self.functions = {}
        self.address_taken = set()
        self.absolutes = {}
        self.assembled_calls = []  # (caller, callee) made by assembled code
        assembled = []
        for path in objects:
            elf = ElfObject(path)
            graph = os.path.splitext(path)[0] + ".ci"
            unit = self.add_compiled(graph) if os.path.exists(graph) else None
            if unit is None:
                assembled.append(elf)
            for name, value, _, _, _, shndx in elf.symbols:
                if shndx == SHN_ABS and name:
                    self.absolutes[name] = value
            for caller, callee in self.references(elf, unit):
                if unit is None:
                    self.assembled_calls.append((caller, callee))
        self.add_notes(asm_sources, {name for elf in assembled
                                     for functions in elf.functions.values()
                                     for _, _, name in functions})

    def function(self, name, where):
        """The node of name; a unit's own function is titled unit:symbol."""
        if name not in self.functions:
            self.functions[name] = Function(name, short_name(name.rpartition(":")[2]), where)
        return self.functions[name]

    def add_compiled(self, graph):
        """Adds the nodes and edges of a call graph file; returns its unit's title."""
        unit, nodes, edges = read_call_graph(graph)
        for title, (size, kind) in nodes.items():
            node = self.function(title, graph)
            if node.bytes is None or size > node.bytes:
                node.bytes, node.kind = size, kind
        for caller, callee in edges:
            self.function(caller, graph).callees.add(callee)
        return unit

    def references(self, elf, unit):
        """Records the functions whose address elf takes; returns the calls its code makes,
        [(caller, callee)]. In a compiled object a function of the unit's own is titled
        unit:symbol, as in its call graph."""

        def title(name):
            return "%s:%s" % (unit, name) if unit is not None and elf.is_local(name) else name

        calls = []
        for section, offset, code, relative, target_section, target in elf.references:
            if target_section is None:
                callee = target
            else:
                callee = elf.function_at(target_section, target, start_only=True)
                if callee is None:
                    continue
                callee = title(callee)
            if not (code and relative):
                self.address_taken.add(callee)
                continue
            caller = elf.function_at(section, offset, start_only=False)
            if caller is not None:
                calls.append((title(caller), callee))
        return calls

    def add_notes(self, asm_sources, routines):
        """The notes give the assembled routines (and outside code) their figures and calls;
        every call that a routine's code makes must be in its note."""
        noted = set()
        for path in asm_sources:
            for name, size, callees, outside, where in read_notes(path):
                if name in noted:
                    raise StackBoundError("%s: a second stack note for %s" % (where, name))
                noted.add(name)
                if not outside and name not in routines:
                    raise StackBoundError("%s: stack note for %s, which no assembled object"
                                          " defines" % (where, name))
                if outside and name in routines:
                    raise StackBoundError("%s: %s is a routine of the program, not outside"
                                          " code" % (where, name))
                node = self.function(name, where)
                node.bytes = size
                node.kind = "outside" if outside else "note"
                node.callees = {INDIRECT if c == "*" else c for c in callees}
        for caller, callee in self.assembled_calls:
            node = self.functions.get(caller)
            if node is not None and callee not in node.callees:
                raise StackBoundError("%s: %s calls %s, which its stack note does not name"
                                      % (node.where, caller, callee))

    def candidates(self):
        """The functions a call through a pointer may reach."""
        return sorted(n for n in self.address_taken
                      if n in self.functions and self.functions[n].bytes is not None)

    def deepest(self, root):
        """(bytes, path) of the deepest path from root; path: [(function, reached through a
        pointer)...]."""
        if root not in self.functions:
            raise StackBoundError("the root %s is in no object given" % root)
        indirect = self.candidates()
        best = {}
        on_path = []  # (function, reached through a pointer), from the root

        def visit(name, pointer, caller):
            node = self.functions.get(name)
            if node is None or node.bytes is None:
                raise StackBoundError("%s (called by %s): its stack use is unknown: no compiled"
                                      " object defines it and no stack note states it"
                                      % (self.name(name), self.name(caller)))
            if node.kind == "dynamic":
                raise StackBoundError("%s (%s): its frame has a dynamic size with no bound"
                                      " (alloca or a variable-length array)"
                                      % (node.display, node.where))
            on_path.append((name, pointer))
            deepest_callee = (0, [])
            for callee in sorted(node.callees):
                through_pointer = callee == INDIRECT
                if through_pointer and not indirect:
                    raise StackBoundError("%s calls through a pointer, and no function of the"
                                          " program has its address taken" % node.display)
                for target in indirect if through_pointer else [callee]:
                    names = [n for n, _ in on_path]
                    if target in names:
                        cycle = on_path[names.index(target):] + [(target, through_pointer)]
                        raise StackBoundError("recursion, so no bound: %s"
                                              % self.path_names(cycle))
                    if target not in best:
                        best[target] = visit(target, through_pointer, name)
                    below, path = best[target]
                    if below > deepest_callee[0]:
                        deepest_callee = (below, [(target, through_pointer)] + path[1:])
            on_path.pop()
            return node.bytes + deepest_callee[0], [(name, pointer)] + deepest_callee[1]

        return visit(root, False, root)

    def name(self, function):
        node = self.functions.get(function)
        return node.display if node else short_name(function.rpartition(":")[2])

    def path_names(self, path):
        return " > ".join(("*" if pointer else "") + self.name(f) for f, pointer in path)

    def path_text(self, path):
        """The path with each function's bytes; * marks a call through a pointer."""
        return " > ".join("%s%s %d" % ("*" if pointer else "", self.name(f),
                                       self.functions[f].bytes) for f, pointer in path)


def main(argv=None):
    parser = argparse.ArgumentParser(prog=TOOL, description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--room-symbol", required=True)
    parser.add_argument("--symbol", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--asm", action="append", default=[])
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args(argv)
    if os.path.exists(args.output):
        os.remove(args.output)
    try:
        program = Program(args.objects, args.asm)
        room = program.absolutes.get(args.room_symbol)
        if room is None:
            raise StackBoundError("no object given defines the absolute symbol %s (the room)"
                                  % args.room_symbol)
        depth, path = program.deepest(args.root)
    except (StackBoundError, OSError) as e:
        print("%s: %s" % (TOOL, e), file=sys.stderr)
        return 1
    text = program.path_text(path)
    if depth > room:
        print("%s: %s: the deepest stack use, %d bytes (0x%x), exceeds the room of %d (0x%x, %s)"
              " by %d: %s" % (TOOL, args.root, depth, depth, room, room, args.room_symbol,
                              depth - room, text), file=sys.stderr)
        return 1
    with open(args.output, "w") as f:
        f.write("/* Written by %s from the compiler's call graph and the assembly routines' stack"
                " notes.\n   %s: deepest stack use %d bytes (0x%x) of the room of %d (0x%x,"
                " %s).\n   Deepest path (bytes of each): %s */\n%s = 0x%x;\n"
                % (TOOL, args.root, depth, depth, room, room, args.room_symbol, text,
                   args.symbol, depth))
    return 0


if __name__ == "__main__":
    sys.exit(main())
