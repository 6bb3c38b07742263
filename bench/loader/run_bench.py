#!/usr/bin/env python3
"""Counts, with callgrind, the instructions of the loader's unpack path and of zlib alone on
the same payload, and prints both and their ratio (target: at most 1.10).

usage: run_bench.py <loader_unpack_bench> <payload.gz>...
"""
import os
import re
import subprocess
import sys
import tempfile


def instructions(bench, mode, payload):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        fn = "bench_unpack" if mode == "unpack" else "bench_zlib"
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                        "--toggle-collect=" + fn, "--callgrind-out-file=" + out,
                        bench, mode, payload],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            for line in f:
                m = re.match(r"(?:totals|summary):\s+(\d+)", line)
                if m:
                    return int(m.group(1))
    sys.exit("run_bench: %s: no instruction count from callgrind" % payload)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    bench = argv[1]
    for payload in argv[2:]:
        if not os.path.exists(payload):
            print("%s: not built, skipped" % payload)
            continue
        unpack = instructions(bench, "unpack", payload)
        alone = instructions(bench, "zlib", payload)
        print("%s\n  unpack path %14d instructions\n  zlib alone  %14d instructions\n"
              "  ratio %.3f (target <= 1.10)" % (payload, unpack, alone, unpack / alone))


if __name__ == "__main__":
    main(sys.argv)
