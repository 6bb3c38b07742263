#!/usr/bin/env python3
"""The fuzz-run wrapper against a stand-in fuzzer: every input of both corpus folders is handed
over, also from folders whose names hold a comma (the fuzzer splits its list of inputs at
commas) and a blank, and a folder that cannot be read, inputs the fuzzer did not read, a
failing fuzzer and one that never ends are errors."""
import os
import subprocess
import sys
import tempfile
import unittest

RUN_FUZZER = os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "run_fuzzer.py")

# Reads the seed list it was given, split at commas as the fuzzer splits it, and the inputs it
# names; logs what they hold and reports FAKE_READ of them (by default those it could read),
# then sleeps FAKE_SLEEP seconds and exits with FAKE_STATUS.
FAKE_FUZZER = r'''#!/usr/bin/env python3
import os, sys, time
seeds = []
for a in sys.argv[1:]:
    if a.startswith("-seed_inputs=@"):
        seeds = open(a[len("-seed_inputs=@"):]).read().split(",")
held = []
for seed in seeds:
    try:
        held.append(open(seed).read())
    except OSError:
        pass
open(os.environ["FAKE_LOG"], "w").write("\n".join(held))
read = int(os.environ.get("FAKE_READ", len(held)))
print("INFO: seed corpus: files: %d min: 1b max: 1b total: 1b rss: 1Mb" % read)
time.sleep(float(os.environ.get("FAKE_SLEEP", "0")))
sys.exit(int(os.environ.get("FAKE_STATUS", "0")))
'''


class run_fuzzer(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        t = self.tmp.name
        self.fuzzer = os.path.join(t, "fake_fuzzer")
        with open(self.fuzzer, "w") as f:
            f.write(FAKE_FUZZER)
        os.chmod(self.fuzzer, 0o755)
        self.corpus = os.path.join(t, "cor,pus a")
        self.seed = os.path.join(t, "se,ed b")
        for folder, names in ((self.corpus, ["a", "b"]), (self.seed, ["s"])):
            os.makedirs(folder)
            for n in names:
                with open(os.path.join(folder, n), "w") as f:
                    f.write(n)
        self.log = os.path.join(t, "seeds.log")

    def tearDown(self):
        self.tmp.cleanup()

    # A fuzzer that should end gets a margin no busy machine exceeds; the one that never ends
    # gets a short one.
    def run_wrapper(self, corpus=None, margin=60, **env):
        environment = dict(os.environ, FAKE_LOG=self.log, **{k: str(v) for k, v in env.items()})
        return subprocess.run(
            [sys.executable, RUN_FUZZER, "--seconds", "1", "--margin", str(margin),
             "--corpus", corpus or self.corpus, "--seed", self.seed, self.fuzzer],
            capture_output=True, text=True, env=environment, timeout=margin + 60)

    def test_cases(self):
        file_as_folder = os.path.join(self.tmp.name, "not_a_folder")
        open(file_as_folder, "w").close()
        cases = [
            # name, corpus, fake fuzzer settings, passes, message
            ("every input read", None, {}, True, None),
            ("an input not read", None, {"FAKE_READ": 2}, False,
             "fake_fuzzer read 2 of the 3 corpus inputs"),
            ("corpus cannot be listed", file_as_folder, {}, False, "cannot be read"),
            ("fuzzer fails", None, {"FAKE_STATUS": 1}, False, "fake_fuzzer failed (status 1)"),
            ("fuzzer never ends", None, {"FAKE_SLEEP": 30, "margin": 2}, False,
             "fake_fuzzer did not end within 3 s"),
        ]
        for name, corpus, env, passes, message in cases:
            with self.subTest(name):
                r = self.run_wrapper(corpus, **env)
                self.assertEqual(r.returncode == 0, passes, r.stdout + r.stderr)
                if message:
                    self.assertIn(message, r.stderr)
                if passes:
                    with open(self.log) as f:
                        self.assertEqual(sorted(f.read().split("\n")), ["a", "b", "s"])


if __name__ == "__main__":
    unittest.main()
