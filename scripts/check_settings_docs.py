#!/usr/bin/python3
"""Checks that every setting the server reads is documented alike wherever an operator looks: the
variables that `dartem-server --help` names are exactly those of the README's configuration
table, of the conffile packaging/server.env and of the man page's ENVIRONMENT section; each is in
the conffile commented out under a "# Default: " line that says what the README's table says, with
the default itself as its value when that is a plain value. Every option a program's --help shows
is in its man page's OPTIONS section.

    check_settings_docs.py SOURCE_DIR SERVER BOT GARBAGE
"""
import os
import re
import subprocess
import sys

VARIABLE = re.compile(r"\b(?:DARTEM|AGONES)_[A-Z0-9_]+\b")


def help_text(binary):
    # An empty environment: the server's --help shows the addresses the environment would give.
    return subprocess.run([binary, "--help"], env={}, check=True, capture_output=True,
                          text=True).stdout


def help_options(text):
    """The options of the lines that document them: "  -h, --help   ..." gives -h and --help."""
    options = set()
    for line in text.splitlines():
        match = re.match(r"^  (-[^ ,]+(?:, -[^ ,]+)*)", line)
        if match:
            options.update(match.group(1).split(", "))
    return options


def readme_defaults(readme):
    """Each variable of the README's configuration table with its Default column, unquoted."""
    section = readme.split("\n## Configuration\n", 1)[1].split("\n## ", 1)[0]
    defaults = {}
    for line in section.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            continue
        for name in VARIABLE.findall(cells[0]):
            defaults[name] = cells[2]
    return defaults


def plain_value(default):
    """The text a variable would be set to for its default, when the default is one: `text`
    or a number; none for a description such as "game port + 1"."""
    match = re.fullmatch(r"`([^`]*)`|(\d+)", default)
    return None if match is None else (match.group(1) or match.group(2))


def conffile_entries(text):
    """NAME -> (value, the "# Default: " text above it, or None) for each "#NAME=value" line."""
    entries = {}
    lines = text.splitlines()
    for number, line in enumerate(lines):
        match = re.fullmatch(r"#((?:DARTEM|AGONES)_[A-Z0-9_]+)=(.*)", line)
        if not match:
            continue
        above = lines[number - 1] if number > 0 else ""
        stated = above[len("# Default: "):] if above.startswith("# Default: ") else None
        entries.setdefault(match.group(1), []).append((match.group(2), stated))
    return entries


def man_section(page, title):
    match = re.search(r'^\.SH "?' + title + r'"?\n(.*?)(?=^\.SH |\Z)', page, re.M | re.S)
    return match.group(1).replace("\\-", "-") if match else ""


def check_server(source, server):
    problems = []
    text = help_text(server)
    names = set(VARIABLE.findall(text))
    if not names:
        return [f"{server} --help names no variable"], 0
    with open(os.path.join(source, "README.md"), encoding="utf-8") as stream:
        defaults = readme_defaults(stream.read())
    with open(os.path.join(source, "packaging/server.env"), encoding="utf-8") as stream:
        conffile = conffile_entries(stream.read())
    with open(os.path.join(source, "packaging/man/dartem-server.8"), encoding="utf-8") as stream:
        page = stream.read()
    environment = set(VARIABLE.findall(man_section(page, "ENVIRONMENT")))

    for name in sorted(names - defaults.keys()):
        problems.append(f"README.md: the configuration table has no row for {name}")
    for name in sorted(defaults.keys() - names):
        problems.append(f"README.md: {name} is in the configuration table, not in --help")
    for name in sorted(names - environment):
        problems.append(f"dartem-server.8: ENVIRONMENT does not describe {name}")
    for name in sorted(environment - names):
        problems.append(f"dartem-server.8: ENVIRONMENT describes {name}, not in --help")
    for name in sorted(conffile.keys() - names):
        problems.append(f"server.env: lists {name}, which --help does not name")
    for name in sorted(names):
        default = defaults.get(name)
        unquoted = None if default is None else default.replace("`", "")
        value = None if default is None else plain_value(default)
        wanted = f"# Default: {unquoted}\n#{name}={value or ''}"
        entries = conffile.get(name, [])
        if len(entries) != 1:
            problems.append(f"server.env: {name} appears {len(entries)} times, wanted once as\n"
                            f"{wanted}")
            continue
        if default is None:
            continue
        given, stated = entries[0]
        if stated != unquoted or given != (value or ""):
            problems.append(f"server.env: {name} must read\n{wanted}\n"
                            f"  (found \"# Default: {stated}\" and \"#{name}={given}\")")
    return problems, len(names)


def check_options(source, binary, page_name):
    with open(os.path.join(source, "packaging/man", page_name), encoding="utf-8") as stream:
        documented = man_section(stream.read(), "OPTIONS")
    problems = []
    options = help_options(help_text(binary))
    if not options:
        problems.append(f"{binary} --help shows no option")
    for option in sorted(options):
        if not re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", documented):
            problems.append(f"{page_name}: OPTIONS does not describe {option}")
    return problems


def main():
    source, server, bot, garbage = sys.argv[1:5]
    problems, count = check_server(source, server)
    problems += check_options(source, server, "dartem-server.8")
    problems += check_options(source, bot, "dartem-bot.1")
    problems += check_options(source, garbage, "dartem-garbage.1")
    for problem in problems:
        print(f"check-settings-docs: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"check-settings-docs: {count} variables alike in --help, the README, server.env and "
          "dartem-server(8); every option in the man pages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
