#!/usr/bin/env python3
"""gas-replay with no script, its standard input a terminal, says on standard error that it reads
commands from it, how to end, and where the commands are listed; through a pipe it says nothing.
    reading_hint.py GAS_REPLAY"""
import os
import pty
import subprocess
import sys

replay = sys.argv[1]

# Standard input a pseudo-terminal, standard error a pipe: Ctrl-D at once ends the input.
controller, terminal = pty.openpty()
run = subprocess.Popen([replay], stdin=terminal, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
os.close(terminal)
os.write(controller, b"\x04")
out, err = run.communicate(timeout=60)
os.close(controller)
expected = (b"gas-replay: reading commands from standard input, one a line; end with Ctrl-D. "
            b"'gas-replay --help' lists them.\n")
failures = []
if run.returncode != 0:
    failures.append(f"exit status {run.returncode} at the end of a terminal's input")
if err != expected:
    failures.append(f"on a terminal, standard error was {err!r}")
if out != b"":
    failures.append(f"on a terminal, standard output was {out!r}")

piped = subprocess.run([replay], input=b"state\n", capture_output=True, timeout=60)
if piped.stderr != b"" or not piped.stdout.startswith(b"state "):
    failures.append(f"through a pipe: {piped.stderr!r}, {piped.stdout[:40]!r}")

for failure in failures:
    print("reading_hint:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
