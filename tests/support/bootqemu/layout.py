"""The boot-protocol header and the boot-parameter record as the C++ declarations lay them out:
read from the file that the build generates from boot/include/boot/boot_params.h (see
tests/support/layout/boot_layout.cpp), named by the environment variable BOOT_LAYOUT. No
offset is written down here.

  header(image_bytes)    the header fields of an image, by name
  field(name)            (image offset, width) of a header field
  stale_ranges()         the record ranges the loader clears when `sentinel` is set
  kept_gaps()            the record ranges nothing writes and the loader leaves alone
  constant(name)         a value the boot code declares (magic numbers, flags, addresses), or
                         the debug-exit port and exit statuses of the stand-ins
"""
import json
import os

_layout = None


def _get():
    global _layout
    if _layout is None:
        path = os.environ.get("BOOT_LAYOUT")
        if not path:
            raise RuntimeError("BOOT_LAYOUT names no layout file (the tests' CMake sets it)")
        with open(path) as f:
            _layout = json.load(f)
    return _layout


def field(name):
    """(image offset, width in bytes) of a boot-protocol header field."""
    offset, width = _get()["header"]["fields"][name]
    return offset, width


def header_fields():
    """Every header field's name, in the order of the header."""
    return list(_get()["header"]["fields"])


def header_end():
    """The image offset just past the header."""
    return _get()["header_image_offset"] + _get()["header"]["size"]


def stale_ranges():
    return [tuple(r) for r in _get()["stale_ranges"]]


def kept_gaps():
    return [tuple(r) for r in _get()["kept_gaps"]]


def constant(name):
    return _get()["constants"][name]


class Header:
    """The boot-protocol header of an image (bytes, or a file name), fields read by name:
    Header(image).syssize, Header(image)["vid_mode"]."""

    def __init__(self, image):
        if isinstance(image, str):
            with open(image, "rb") as f:
                image = f.read(header_end())
        self.data = bytes(image)

    def __getitem__(self, name):
        offset, width = field(name)
        return int.from_bytes(self.data[offset:offset + width], "little")

    def __getattr__(self, name):
        if name.startswith("_") or name == "data":
            raise AttributeError(name)
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name)
