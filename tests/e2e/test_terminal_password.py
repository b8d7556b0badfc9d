"""capsel-sfx extract asks for the password of an encrypted image on the
terminal, with echo off, when none was given with --password."""
import subprocess

import pytest

from terminal import on_a_terminal
from images import NATIVE, Tool
from test_tool_hardening import pytestmark  # noqa: F401
from wine_session import windows_path
from zip_makers import NON_ASCII_PASSWORD, PASSWORD_CODINGS, keyed_apart


def zip_with_password(tmp_path, password):
    """A Zip file keyed with `password` (text, or the bytes to key it with)."""
    src = tmp_path / "src"
    src.mkdir()
    (src / "a.txt").write_bytes(b"the plain text\n" * 10)
    subprocess.run(["zip", "-q", "-P", password, "../enc.zip", "a.txt"], cwd=src, check=True)
    return tmp_path / "enc.zip"


def image_of(zip_path, tmp_path):
    image = tmp_path / "enc.exe"
    NATIVE.build("--zip", zip_path, "-o", image, check=True)
    return image


def image_with_password(tmp_path, password):
    return image_of(zip_with_password(tmp_path, password), tmp_path)


@pytest.mark.parametrize("answer, status, message", [
    (b"right horse", 0, "1 file(s) unzipped successfully"),
    (b"wrong horse", 1, "Incorrect password specified"),
])
def test_the_password_is_asked_without_echo(tmp_path, answer, status, message):
    image = image_with_password(tmp_path, "right horse")
    out = tmp_path / "out"
    code, shown = on_a_terminal(NATIVE.command("extract", image, "-d", out),
                                [(b"Password: ", answer, 0)])
    assert "<asked>" in shown
    assert answer.decode() not in shown  # echo was off
    assert code == status, shown
    assert message in shown
    assert (out / "a.txt").exists() == (status == 0)


# A typed password longer than the self-extractor takes is refused as a whole,
# and no part of it is left to answer the next question (here: overwrite?).
def test_an_over_long_password_is_refused_and_read_to_its_end(tmp_path):
    image = tmp_path / "enc.exe"
    NATIVE.build("--zip", zip_with_password(tmp_path, "right horse"), "-o", image, check=True)
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.txt").write_bytes(b"keep")
    code, shown = on_a_terminal(NATIVE.command("extract", image, "-d", out),
                                [(b"Password: ", b"y" * 300, 0)])
    assert code == 2, shown
    assert "the password typed has more than 254 characters" in shown
    assert "Overwrite" not in shown and "[y]es" not in shown
    assert (out / "a.txt").read_bytes() == b"keep"


@pytest.mark.parametrize("coding", PASSWORD_CODINGS)
def test_a_non_ascii_answer_opens_archives_keyed_in_either_coding(tmp_path, coding):
    image = image_with_password(tmp_path, NON_ASCII_PASSWORD.encode(coding))
    out = tmp_path / "out"
    code, shown = on_a_terminal(NATIVE.command("extract", image, "-d", out),
                                [(b"Password: ", NON_ASCII_PASSWORD.encode(), 0)])
    assert code == 0, shown
    assert (out / "a.txt").read_bytes() == b"the plain text\n" * 10


@pytest.mark.parametrize("coding", PASSWORD_CODINGS)
def test_under_wine_the_answer_is_taken_in_the_ansi_code_page(wine, tmp_path, coding):
    """capsel-sfx.exe's console answers in its own code page (the OEM one);
    the password is keyed as the command line and the stub give it."""
    def attempt(i):
        folder = tmp_path / ("try%d" % i)
        folder.mkdir()
        return zip_with_password(folder, NON_ASCII_PASSWORD.encode(coding))
    image = image_of(keyed_apart(attempt, coding), tmp_path)
    out = tmp_path / "out"
    # Wine's console draws the prompt itself and takes a carriage return for Enter.
    code, shown = on_a_terminal(
        Tool("wine", wine).command("extract", windows_path(str(image)), "-d",
                                   windows_path(str(out))),
        [(b"Password:", NON_ASCII_PASSWORD.encode() + b"\r", 0.3)], env=wine.env)
    assert code == 0, shown
    assert (out / "a.txt").read_bytes() == b"the plain text\n" * 10
