"""A program's --help and its manual page list the same commands and options, with the same
arguments.

    help_matches_manual.py PROGRAM MANUAL.scd

From --help: each line indented by exactly two blanks in a section whose heading ("Options:",
"Commands:", ...) names options or commands; the entry runs to two blanks or the line's end.
From the manual page (scdoc): each term of a definition list, a line that starts with '*' right
after a blank line, in the sections "# OPTIONS" and "# COMMANDS" (with their subsections); *bold*
and _underline_ are read as plain text. Every entry of --help must be a term somewhere in the page
(a page may keep some in sections of their own, such as "# TOOLKIT OPTIONS" for what the windowing
toolkit takes), and every term of those two sections must be in --help.

Exits 77 (skipped) when PROGRAM prints no help at all: standard output that does not start with
"usage:". A program that prints its help but exits with a failure fails.
"""
import os
import re
import subprocess
import sys

SKIPPED = 77
LISTED_SECTIONS = ("OPTIONS", "COMMANDS")  # of the manual page


def help_text(program):
    """What `program --help` prints, run without a display so no window can open."""
    environment = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    run = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30,
                         env=environment, stdin=subprocess.DEVNULL)
    if not run.stdout.lower().startswith("usage:"):
        print(f"{program} prints no help (exit status {run.returncode}): skipped")
        sys.exit(SKIPPED)
    if run.returncode != 0:
        sys.exit(f"{program} --help exits with status {run.returncode}")
    return run.stdout


def names_options_or_commands(heading):
    return re.search(r"option|command", heading, re.IGNORECASE) is not None


def help_entries(text):
    """{name: synopsis} of the entries in --help's option and command sections."""
    entries, listed = {}, False
    for line in text.splitlines():
        heading = re.fullmatch(r"(\S.*):\s*", line)
        if heading:
            listed = names_options_or_commands(heading.group(1))
        elif listed and re.match(r"  \S", line):
            synopsis = re.split(r"\s{2,}", line.strip())[0]
            entries[synopsis.split()[0]] = synopsis
    return entries


def plain(scdoc):
    """scdoc's *bold* and _underline_ as plain text; underscores inside a word stay."""
    text = re.sub(r"\*([^*]*)\*", r"\1", scdoc)
    text = re.sub(r"(?<![A-Za-z0-9])_([^_]+)_(?![A-Za-z0-9])", r"\1", text)
    return " ".join(text.split())


def manual_entries(path):
    """({name: synopsis} of the terms in the sections OPTIONS and COMMANDS, {name} of every
    term in the page)."""
    listed, everywhere = {}, set()
    in_listed_section, in_literal, previous = False, False, ""
    with open(path, encoding="utf-8") as page:
        for line in page.read().splitlines():
            heading = re.fullmatch(r"# (.*)", line)
            if line.startswith("```"):
                in_literal = not in_literal
            elif in_literal:
                pass  # attention: a '# comment' in an example script is no heading
            elif heading:
                in_listed_section = heading.group(1).strip() in LISTED_SECTIONS
            elif line.startswith("*") and previous.strip() == "":
                synopsis = plain(line)
                name = synopsis.split()[0]
                everywhere.add(name)
                if in_listed_section:
                    listed[name] = synopsis
            previous = line
    return listed, everywhere


def main():
    program, manual = sys.argv[1], sys.argv[2]
    in_help = help_entries(help_text(program))
    in_manual, terms = manual_entries(manual)
    if not in_help:
        sys.exit(f"{program} --help lists no option or command: is its layout still as read here?")
    problems = [f"in --help, not in {manual}: {in_help[name]}"
                for name in in_help if name not in terms]
    problems += [f"in {manual}, not in --help: {in_manual[name]}"
                 for name in in_manual if name not in in_help]
    problems += [f"{name}: --help has '{in_help[name]}', {manual} has '{in_manual[name]}'"
                 for name in in_help
                 if name in in_manual and in_help[name] != in_manual[name]]
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print(f"{len(in_help)} options and commands, the same in --help and {manual}")


main()
