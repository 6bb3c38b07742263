"""The signals that stop a boot or a test as Ctrl-C does, read from the list that the scripts
share (scripts/stop_signals): Ctrl-C's INT, TERM (kill, timeout, a service manager), HUP (a
closed terminal) and Ctrl-\\'s QUIT."""
import os
import signal

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts",
                    "stop_signals")


def read_stop_signals(path=LIST):
    """The signals named in the file at path: words of its lines that are no comments."""
    with open(path) as f:
        names = [word for line in f if not line.lstrip().startswith("#")
                 for word in line.split()]
    return tuple(signal.Signals["SIG" + name] for name in names)


STOP_SIGNALS = read_stop_signals()


def take_stop_signals(handler):
    """From now on handler(number, frame) takes each stop signal. One ignored from the start (a
    command started in the background) stays ignored. One that was blocked (a script that
    hands over to this program blocks them until it takes them) is unblocked, and one that came
    in the meantime is taken now."""
    for number in STOP_SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, handler)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)
