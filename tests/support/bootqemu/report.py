"""The stand-in kernel's report of the boot-parameter record, as it prints it on COM1: key=value
lines between report-begin and report-end, numbers in hex."""
import re

from bootqemu.machine import MachineError


def parse_report(serial_text):
    """Returns the key=value lines between report-begin and report-end as a dict (values as
    text); raises MachineError when the report is missing or cut short."""
    lines = [l.rstrip("\r") for l in serial_text.split("\n")]
    try:
        begin = lines.index("report-begin")
        end = lines.index("report-end", begin)
    except ValueError:
        raise MachineError("no complete report on COM1; it printed:\n" + serial_text[-4000:])
    report = {}
    for line in lines[:begin]:   # what the test boot loader said before the kernel ran
        if line.startswith("mbloader: record="):
            report["mbloader_record"] = line.split("=", 1)[1]
    for line in lines[begin + 1:end]:
        key, sep, value = line.partition("=")
        if not sep:
            raise MachineError("report line without '=': %r" % line)
        report[key] = value
    return report


def number(report, key):
    if key not in report:
        raise MachineError("report has no %s" % key)
    return int(report[key], 16)


def text(report, key):
    """A text value of the report with its \\xNN escapes undone."""
    return re.sub(r"\\x([0-9a-f]{2})", lambda m: chr(int(m.group(1), 16)), report[key])


def e820_rows(report):
    """The memory map as (base, size, type) rows."""
    return [tuple(int(v, 16) for v in report["e820.%d" % i].split(","))
            for i in range(number(report, "e820_entries"))]


def setup_data_kinds(report):
    """The types of the setup_data records, in chain order."""
    kinds = []
    while "setup_data.%d" % len(kinds) in report:
        kinds.append(int(report["setup_data.%d" % len(kinds)].split(",")[0], 16))
    return kinds
