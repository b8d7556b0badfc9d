"""The tool's help and its manual page (docs/capsel-sfx.1) against the usage
texts, as the built tool prints them: every option a command's usage lists
has a line of its own in that command's --help, and the manual page names
every option of every usage text. (tests/option_table_test.cpp holds the
page to the option tables themselves, both ways.)"""
import os
import re
import shutil
import subprocess

import pytest

from images import NATIVE, ROOT

MAN_PAGE = os.path.join(ROOT, "docs", "capsel-sfx.1")
OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z0-9-]*)")


def help_text(*command):
    r = NATIVE.run(*command, "--help", timeout=30, check=True)
    return r.stdout.decode()


def split_help(text):
    """(the usage lines, the description lines) of a --help text: the
    descriptions are the lines that begin with two blanks and an option or
    an operand in capitals (DIR)."""
    lines = text.splitlines()
    first = next((i for i, line in enumerate(lines) if re.match(r"  (-|[A-Z]+ )", line)),
                 len(lines))
    return lines[:first], lines[first:]


def described(lines):
    """The options a description line is about: those before the first gap
    of two blanks (`  --product, --company  the version ...`)."""
    found = set()
    for line in lines:
        head = re.match(r"  (\S.*?)(?:  |$)", line)
        if head:
            found.update(OPTION.findall(head.group(1)))
    return found


@pytest.mark.parametrize("command", ["build", "info", "extract"])
def test_help_describes_every_option_of_its_usage(command):
    usage, descriptions = split_help(help_text(command))
    listed = set(OPTION.findall("\n".join(usage)))
    assert listed, usage
    missing = sorted(listed - described(descriptions))
    assert not missing, "capsel-sfx %s --help describes no %s" % (command, ", ".join(missing))


def man_source():
    with open(MAN_PAGE, encoding="utf-8") as f:
        return f.read().replace("\\-", "-").replace("\\%", "")


def test_the_man_page_names_every_option_of_the_usage_texts():
    page = set(OPTION.findall(man_source()))
    for command in ([], ["build"], ["info"], ["extract"]):
        options = set(OPTION.findall(help_text(*command)))
        missing = sorted(options - page)
        assert not missing, "docs/capsel-sfx.1 does not name %s of capsel-sfx %s--help" % (
            ", ".join(missing), "".join(c + " " for c in command))


@pytest.mark.skipif(not shutil.which("groff"), reason="groff is not installed")
def test_the_man_page_renders_without_warnings():
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", MAN_PAGE],
                       capture_output=True, timeout=60)
    assert r.returncode == 0 and r.stderr == b"", r.stderr.decode()
