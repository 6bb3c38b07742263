"""Runs a test's program for as long as it takes, and stops it only when it seems hung: on a
loaded machine, under emulation, a program may take many times what it takes alone, but one
that prints nothing for a long while has stopped getting anywhere."""
import os
import signal
import subprocess
import threading
import time


def run_until_silent(command, silence, input=None, stdin=None, env=None, merge=False):
    """Runs command as a session of its own, reading its standard output and error as they
    come, and stops it, with everything it started, once it has printed nothing on either for
    `silence` seconds. input: bytes written to its standard input, which is then closed; else
    stdin, as subprocess takes it (None: this program's own). merge: its standard error goes
    with its standard output. Returns (status, standard output, standard error, stopped), the
    outputs as bytes (standard error empty when merged)."""
    proc = subprocess.Popen(command, env=env,
                            stdin=subprocess.PIPE if input is not None else stdin,
                            stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT if merge else subprocess.PIPE,
                            start_new_session=True)
    heard = [time.monotonic()]
    outputs = {stream: [] for stream in (proc.stdout, proc.stderr) if stream}

    def read(stream):
        for chunk in iter(lambda: stream.read1(4096), b""):
            outputs[stream].append(chunk)
            heard[0] = time.monotonic()

    def feed():
        try:
            proc.stdin.write(input)
            proc.stdin.close()
        except OSError:
            pass  # it ended (or was stopped) before it read all of its input

    threads = [threading.Thread(target=read, args=(stream,)) for stream in outputs]
    if input is not None:
        threads.append(threading.Thread(target=feed))
    for t in threads:
        t.start()
    stopped = False
    while any(t.is_alive() for t in threads):
        if time.monotonic() - heard[0] >= silence:
            os.killpg(proc.pid, signal.SIGKILL)
            stopped = True
            break
        threads[0].join(0.1)
    for t in threads:
        t.join()
    proc.wait()
    return (proc.returncode, b"".join(outputs[proc.stdout]),
            b"".join(outputs.get(proc.stderr, [])), stopped)
