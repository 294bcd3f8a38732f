#!/usr/bin/env python3
"""Runs a command under a terminal, copies its output to a log and answers each sudo password
prompt with the password given, as a person at the terminal would.

usage: answer_sudo.py PASSWORD LOG COMMAND...
Exits with the command's exit status.
"""
import os
import pty
import sys


def main():
    password, log_path = sys.argv[1].encode(), sys.argv[2]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[3], sys.argv[3:])
    seen = b""
    with open(log_path, "wb") as log:
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            log.write(chunk.replace(b"\r\n", b"\n"))
            log.flush()
            seen = (seen + chunk)[-200:]
            if b"[sudo] password for" in seen:
                os.write(fd, password + b"\n")
                log.write(b"<the password, typed>\n")
                seen = b""
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main() & 0xFF)
