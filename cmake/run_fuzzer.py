#!/usr/bin/env python3
"""Runs one libFuzzer target for a bounded time.

usage: run_fuzzer.py [--runner CMD] --seconds N [--margin N] --corpus DIR [--seed DIR] FUZZER

--corpus is the target's working corpus (made when missing; new inputs are written there),
--seed a folder of starting inputs kept with the sources. --runner starts 32-bit programs on
hosts that do not run them natively (empty otherwise).

The inputs of both folders are listed here and handed to the fuzzer by name, so a folder the
fuzzer itself cannot list (a 32-bit program without large-file support on a file system with
64-bit directory offsets) still counts in full; a folder that cannot be read is an error, as
is a fuzzer that reads fewer inputs than it was given or does not end within its time plus a
margin. The fuzzer reads that list split at commas, so it names links of plain names in a
folder of the run's own, where the fuzzer runs; what it finds goes to the folder it was
started in.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile

# Start-up (loading the corpus under an emulator) and the final statistics take time beyond
# the fuzzing budget itself.
DEFAULT_MARGIN_SECONDS = 120


def list_inputs(folder, make=False):
    try:
        if make:
            os.makedirs(folder, exist_ok=True)
        names = sorted(os.listdir(folder))
    except OSError as e:
        sys.exit("run_fuzzer: corpus folder %s cannot be read: %s" % (folder, e.strerror))
    return [os.path.join(folder, n) for n in names if os.path.isfile(os.path.join(folder, n))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", default="")
    parser.add_argument("--seconds", type=int, required=True)
    parser.add_argument("--margin", type=int, default=DEFAULT_MARGIN_SECONDS)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--seed")
    parser.add_argument("fuzzer")
    args = parser.parse_args()
    name = os.path.basename(args.fuzzer)

    inputs = list_inputs(args.corpus, make=True)
    if args.seed and os.path.exists(args.seed):
        inputs += list_inputs(args.seed)

    runner = shlex.split(args.runner)
    options = ["-max_total_time=%d" % args.seconds, "-timeout=20", "-rss_limit_mb=4096",
               "-print_final_stats=1"]
    env = dict(os.environ)
    if runner:
        # Under user-mode emulation the leak checker cannot stop the process's threads (the
        # run spins for ever), and with ASan's default quarantine the emulated address space
        # runs out of room within a minute: no leak checks there, and a smaller quarantine.
        options.append("-detect_leaks=0")
        env["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=8:" + env.get("ASAN_OPTIONS", "")
        print("run_fuzzer: %s runs under %s: without leak checks, ASan quarantine 8 MB"
              % (name, runner[0]), flush=True)

    options.append("-artifact_prefix=" + os.path.join(os.getcwd(), ""))
    with tempfile.TemporaryDirectory(suffix=".seeds") as folder:
        if inputs:
            links = [str(i) for i in range(len(inputs))]
            for link, path in zip(links, inputs):
                os.symlink(os.path.abspath(path), os.path.join(folder, link))
            with open(os.path.join(folder, "seeds"), "w") as seeds:
                seeds.write(",".join(links))
            options.append("-seed_inputs=@seeds")
        command = runner + [os.path.abspath(args.fuzzer)] + options + [os.path.abspath(args.corpus)]
        try:
            proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, errors="replace", env=env, cwd=folder,
                                  timeout=args.seconds + args.margin)
        except subprocess.TimeoutExpired as e:
            out = e.output or ""
            sys.stdout.write(out if isinstance(out, str) else out.decode(errors="replace"))
            sys.exit("run_fuzzer: %s did not end within %d s" % (name, args.seconds + args.margin))
    sys.stdout.write(proc.stdout)
    if proc.returncode != 0:
        sys.exit("run_fuzzer: %s failed (status %d)" % (name, proc.returncode))
    if inputs:
        m = re.search(r"^INFO: seed corpus: files: (\d+)", proc.stdout, re.M)
        read = int(m.group(1)) if m else 0
        if read < len(inputs):
            sys.exit("run_fuzzer: %s read %d of the %d corpus inputs" % (name, read, len(inputs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
