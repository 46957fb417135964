"""Every command of gas-replay's table is documented where each front end's users look: in
gas-replay(1), in docs/python.md and in the web module's declarations.

    commands_documented.py GAS_REPLAY SOURCE_FOLDER

The commands are those `GAS_REPLAY --help` lists under "Commands:" (the script's table prints
that list). A command is documented in the manual page by a definition-list term that starts
with it in bold (*NAME*), in docs/python.md by its name in code (`NAME`, `NAME(...)`), and in
web/module/gas-solver.d.ts by its name in the comment of Session.run, which lists the commands
that run() takes.
"""
import os
import re
import subprocess
import sys


def table_commands(program):
    """The first word of each command's line of --help, in the order listed."""
    environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30,
                         env=environment, stdin=subprocess.DEVNULL, check=True)
    listed = run.stdout.split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in listed.splitlines() if re.match(r"  \S", line)]


def run_comment(declarations):
    """The doc comment right before `run(script: string)` in the declarations."""
    before = declarations[:declarations.index("run(script: string)")]
    return before[before.rindex("/**"):]


def main():
    program, root = sys.argv[1], sys.argv[2]

    def read(path):
        with open(os.path.join(root, path), encoding="utf-8") as f:
            return f.read()

    commands = table_commands(program)
    if len(commands) < 2:
        sys.exit(f"--help of {program} lists no commands: {commands}")
    places = {
        "man/gas-replay.1.scd": lambda name: rf"(?m)^\*{name}\*( |$)",
        "docs/python.md": lambda name: rf"`{name}[`(]",
        "web/module/gas-solver.d.ts": lambda name: rf"(?<!\w){name}(?!\w)",
    }
    missing = []
    for path, pattern in places.items():
        text = read(path)
        if path.endswith(".d.ts"):
            text = run_comment(text)
        missing += [f"{path}: {name}" for name in commands if not re.search(pattern(name), text)]
    if missing:
        sys.exit("commands of the table that are not documented:\n  " + "\n  ".join(missing))
    print(f"{len(commands)} commands documented in {len(places)} places")


if __name__ == "__main__":
    main()
