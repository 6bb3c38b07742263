"""The signals that stop a boot or a test as Ctrl-C does: Ctrl-C's INT, TERM (kill, timeout, a
service manager) and HUP (a closed terminal)."""
import signal

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def take_stop_signals(handler):
    """From now on handler(number, frame) takes each stop signal. One ignored from the start (a
    command started in the background) stays ignored."""
    for number in STOP_SIGNALS:
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, handler)
