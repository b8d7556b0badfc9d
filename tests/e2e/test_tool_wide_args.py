"""capsel-sfx.exe reads its command line in UTF-16: texts and paths outside
ASCII reach it whole, whatever the system's ANSI code page (Wine hands a Linux
program's UTF-8 arguments over as UTF-16). The resources' texts are written in
full; the texts the self-extractor shows go into the image in the code page it
reads them in, and one the code page cannot hold is refused, never written
with '?'; files are opened by their UTF-16 names.

Run with: python3 -m pytest tests/e2e/test_tool_wide_args.py"""
import os
import shutil

import pytest

from images import NATIVE, NATIVE_TOOL, STUB, WIN_TOOL, Tool, normalise, write_zip
from wine_session import windows_path

pytestmark = pytest.mark.skipif(
    not all(os.path.exists(p) for p in (NATIVE_TOOL, WIN_TOOL, STUB)),
    reason="build build/native and build/win32 first (make native win32)")


def build(wine, source, out, *options):
    """capsel-sfx.exe build SOURCE -o OUT (a .zip or a folder)."""
    what = ["--zip", windows_path(source)] if source.endswith(".zip") else [windows_path(source)]
    return Tool("wine", wine).build(*what, "-o", windows_path(str(out)), "-q", *options)


def info(image):
    r = NATIVE.info(image, timeout=60)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def test_version_texts_outside_ascii_are_written_whole(wine, tmp_path):
    zip_path = write_zip(str(tmp_path / "in.zip"), {"a.txt": b"a"})
    image = tmp_path / "app.exe"
    r = build(wine, zip_path, image, "--copyright", "\u00a9 2026 Caf\u00e9", "--company",
              "Gr\u00fcn", "--product", "\u65e5\u672c\u8a9e App", "--description",
              "\u0420\u0430\u0441\u043f\u0430\u043a\u043e\u0432\u043a\u0430")
    assert r.returncode == 0, normalise(r.stderr)
    status, said = info(image)
    assert status == 0, said
    for line in ['CompanyName        "Gr\u00fcn"',
                 'LegalCopyright     "\u00a9 2026 Caf\u00e9"',
                 'ProductName        "\u65e5\u672c\u8a9e App"',
                 'FileDescription    "\u0420\u0430\u0441\u043f\u0430\u043a\u043e\u0432\u043a\u0430"']:
        assert line in said, said


def test_the_stubs_texts_go_in_the_code_page_or_are_refused(wine, tmp_path):
    zip_path = write_zip(str(tmp_path / "in.zip"), {"a.txt": b"a"})
    image = tmp_path / "intro.exe"
    r = build(wine, zip_path, image, "--intro", "Caf\u00e9", "--folder", "C:\\Gr\u00fcn")
    assert r.returncode == 0, normalise(r.stderr)
    status, said = info(image)
    assert status == 0, said
    # In Windows-1252, the code page the self-extractor reads them in under Wine.
    data = image.read_bytes()
    assert b"\0C:\\Gr\xfcn\0" in data[:data.index(b"PK\3\4")], said
    assert b"\0Caf\xe9\0" in data[:data.index(b"PK\3\4")], said
    for option in ("--intro", "--caption", "--folder", "--info"):
        refused = tmp_path / "refused.exe"
        r = build(wine, zip_path, refused, option, "\u65e5\u672c")
        assert r.returncode == 2, normalise(r.stderr)
        assert ("capsel-sfx build: %s has characters that the system's code page 1252 lacks"
                % option) in normalise(r.stderr), normalise(r.stderr)
        assert not refused.exists()


def test_paths_outside_ascii_are_opened_by_their_names(wine, tmp_path):
    """A folder, a file in it and the image named outside ASCII and outside the
    code page: built, then extracted by capsel-sfx.exe; an image or folder the
    engine's code page cannot spell is refused by name, with nothing written."""
    folder = tmp_path / "Gr\u00fcn \u65e5\u672c"
    folder.mkdir()
    (folder / "\u00fc \u672c.txt").write_bytes(b"wide")
    image = tmp_path / "\u51fa\u529b Caf\u00e9.exe"
    r = build(wine, str(folder), image)
    assert r.returncode == 0, normalise(r.stderr)
    status, said = info(image)
    assert status == 0 and "\u00fc \u672c.txt" in said, said
    assert 'OriginalFilename   "\u51fa\u529b Caf\u00e9.exe"' in said, said

    out = tmp_path / "out-\u65e5"
    r = Tool("wine", wine).run("extract", windows_path(str(image)), "-d", windows_path(str(out)),
                               "-q")
    said = r.stderr.decode("utf-8", "replace")
    assert r.returncode == 2, said
    assert "the system's code page 1252 cannot spell this path" in said, said
    assert not out.exists()

    latin = tmp_path / "Caf\u00e9.exe"
    shutil.copyfile(image, latin)
    out = tmp_path / "out-Gr\u00fcn"
    r = Tool("wine", wine).run("extract", windows_path(str(latin)), "-d", windows_path(str(out)),
                               "-q")
    assert r.returncode == 0, r.stderr.decode("utf-8", "replace")
    assert (out / "\u00fc \u672c.txt").read_bytes() == b"wide"
