"""A temporary folder of its own for one test program, removed when the program ends: after a
pass, a failure, an exception, Ctrl+C, SIGTERM or SIGHUP (not after SIGKILL, which CTest's
timeout sends). Everything the program makes with tempfile, and its children's TMPDIR, is in it.
"""
import atexit
import os
import shutil
import signal
import sys
import tempfile


def use_private_tmp(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    tempfile.tempdir = folder
    os.environ["TMPDIR"] = folder
    atexit.register(shutil.rmtree, folder, True)
    for number in (signal.SIGTERM, signal.SIGHUP):
        # As an exit, so that the program's finally blocks stop what it started first.
        signal.signal(number, lambda received, frame: sys.exit(128 + received))
    return folder
