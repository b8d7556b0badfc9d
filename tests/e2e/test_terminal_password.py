"""capsel-sfx extract asks for the password of an encrypted image on the
terminal, with echo off, when none was given with --password."""
import os
import pty
import select
import subprocess
import time

import pytest

from test_tool_hardening import NATIVE_TOOL, STUB, ENV, pytestmark  # noqa: F401


def zip_with_password(tmp_path, password):
    src = tmp_path / "src"
    src.mkdir()
    (src / "a.txt").write_bytes(b"the plain text\n" * 10)
    subprocess.run(["zip", "-q", "-P", password, "../enc.zip", "a.txt"], cwd=src, check=True)
    return tmp_path / "enc.zip"


def run_on_a_terminal(args, answer):
    """Runs the tool with a pseudo-terminal as stdin, stdout and stderr; types
    `answer` after the prompt and answers everything the terminal showed."""
    master, slave = pty.openpty()
    proc = subprocess.Popen(args, stdin=slave, stdout=slave, stderr=slave, env=ENV)
    os.close(slave)
    shown, typed, deadline = b"", False, time.time() + 30
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        if not typed and b"Password: " in shown:
            os.write(master, answer + b"\n")
            typed = True
        if proc.poll() is not None and not ready:
            break
    os.close(master)
    proc.wait(timeout=10)
    return proc.returncode, shown.decode("latin-1")


@pytest.mark.parametrize("answer, status, message", [
    (b"right horse", 0, "1 file(s) unzipped successfully"),
    (b"wrong horse", 1, "Incorrect password specified"),
])
def test_the_password_is_asked_without_echo(tmp_path, answer, status, message):
    image = tmp_path / "enc.exe"
    subprocess.run([NATIVE_TOOL, "build", "--stub", STUB, "--zip",
                    zip_with_password(tmp_path, "right horse"), "-o", image],
                   env=ENV, check=True, capture_output=True)
    out = tmp_path / "out"
    code, shown = run_on_a_terminal([NATIVE_TOOL, "extract", str(image), "-d", str(out)],
                                    answer)
    assert "Password: " in shown
    assert answer.decode() not in shown  # echo was off
    assert code == status, shown
    assert message in shown
    assert (out / "a.txt").exists() == (status == 0)
