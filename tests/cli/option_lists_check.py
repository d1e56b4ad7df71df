#!/usr/bin/python3
"""Each command's options, as its --help lists them, are the ones its bash completion offers
and its man page synopsis names: no option is taken that is not told, nor told and refused."""
import re
import subprocess
import sys

COMMANDS = ["list", "check", "capture", "send", "loopback", "eeprom", "doctor"]
# Every command has these; the synopsis leaves them out.
COMMON = {"--help", "--json", "--pretty"}
# Ways to name the chip: the synopsis shows one of them.
CHIP = {"--serial", "--location"}


def help_options(binary, command):
    text = subprocess.run([binary, command, "--help"], capture_output=True, text=True,
                          check=True).stdout
    return set(re.findall(r"^\s+(?:-\w, )?(--[a-z-]+)", text, re.M))


def completion_options(path, command):
    text = open(path, encoding="utf-8").read()
    found = re.search(rf"^\s+{command}\) options\+=\"([^\"]*)\"", text, re.M)
    return COMMON | set(found.group(1).split()) if found else set(COMMON)


def synopsis_options(path, command):
    text = open(path, encoding="utf-8").read()
    synopsis = text[text.index(".SH SYNOPSIS"):text.index(".SH DESCRIPTION")]
    names = set()
    for block in synopsis.split(".br"):
        if re.search(rf"^\.B kdr740-fifo {command}$", block, re.M):
            names |= {"--" + n.replace("\\-", "-") for n in
                      re.findall(r"\\-\\-((?:[a-z]|\\-)+)", block)}
            if re.search(r"^\.B \\-o$", block, re.M):
                names.add("--output")
    return names


def main():
    binary, completion, manpage = sys.argv[1:4]
    failures = []
    for command in COMMANDS:
        told = help_options(binary, command)
        offered = completion_options(completion, command)
        if told != offered:
            failures.append(f"{command}: --help lists {sorted(told - offered)} that completion "
                            f"lacks, completion offers {sorted(offered - told)} that --help lacks")
        named = synopsis_options(manpage, command)
        if (named | COMMON | CHIP) & told != told or named - told:
            failures.append(f"{command}: the man page's synopsis lacks "
                            f"{sorted(told - named - COMMON - CHIP)}, names "
                            f"{sorted(named - told)} that --help lacks")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(COMMANDS) * 2 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
