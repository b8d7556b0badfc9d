"""Images split into volumes beside them (build --split): the stub under Wine
finds setup.002, setup.003, ... in its own folder and extracts unattended; a
missing or wrong volume is asked for by name with Retry and Cancel (Retry
looks again), and in silent mode ends the run with exit code 2 and a log
line, nothing written. A signed image still reads its volumes. 7-Zip reads
the set once its files carry Zip's split names, and Info-ZIP's zip joins it
for unzip. Without --split an image of 2 GiB or more is refused."""
import os
import random
import shutil
import subprocess

import pytest

from images import ENV, NATIVE, normalise, tool_on
from stub_ui import TITLE
from test_signed import certificate, sign  # noqa: F401 (the fixture is used by name)
from wine_session import windows_path

SIZE = 65536
MISSING = ": this part of the self-extractor is missing or is not the right file.\nPut it " \
          "beside the self-extractor, unchanged, then press Retry."


def payload(folder):
    """Stored noise across several volumes, text that deflates, an empty file
    and a folder: {name: bytes} as they extract."""
    rng = random.Random(26)
    files = {
        "noise.bin": rng.randbytes(5 * SIZE + 123),
        "docs/readme.txt": b"".join(b"line %d of the readme\n" % (i * 7919 % 1000)
                                    for i in range(6000)),
        "docs/empty.txt": b"",
        "tail.bin": rng.randbytes(SIZE // 3),
    }
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files


@pytest.fixture(scope="module")
def split_set(tmp_path_factory):
    """A folder packed with --split 64K: (the image's folder, the files)."""
    work = tmp_path_factory.mktemp("split")
    src = work / "src"
    src.mkdir()
    files = payload(str(src))
    out = work / "set"
    out.mkdir()
    NATIVE.build(str(src), "-o", str(out / "setup.exe"), "--split", "64K", check=True)
    return out, files


def copy_set(split_set, where, name="setup"):
    """The set copied into `where` as NAME.exe, NAME.002, ...; the image's path."""
    out, _ = split_set
    where.mkdir(parents=True, exist_ok=True)
    for f in os.listdir(out):
        stem, ext = os.path.splitext(f)
        shutil.copy(out / f, where / (name + ext))
    return str(where / (name + ".exe"))


def volumes(folder):
    return sorted(f for f in os.listdir(folder) if not f.endswith(".exe"))


def expect_files(out, files):
    assert sorted(str(p.relative_to(out)) for p in out.rglob("*") if p.is_file()) == \
        sorted(files)
    for name, data in files.items():
        assert (out / name).read_bytes() == data, name


def test_no_file_is_larger_than_the_size(split_set):
    out, _ = split_set
    names = volumes(out)
    assert names == ["setup.%03d" % n for n in range(2, len(names) + 2)]
    assert len(names) >= 5
    sizes = [os.path.getsize(out / "setup.exe")] + [os.path.getsize(out / n) for n in names]
    assert sizes[:-1] == [SIZE] * (len(sizes) - 1) and 0 < sizes[-1] <= SIZE


def test_the_stub_extracts_unattended(split_set, gui, tmp_path):
    image = copy_set(split_set, tmp_path / "here")
    out = tmp_path / "out"
    app = gui.start(image, cmdline='"%s" -auto %s' % (windows_path(image), windows_path(str(out))))
    assert app.wait_exit(timeout=60) == 0
    expect_files(out, split_set[1])


def test_a_missing_volume_is_asked_for_by_name_and_retry_looks_again(split_set, gui, tmp_path):
    image = copy_set(split_set, tmp_path / "here")
    kept = tmp_path / "setup.004"
    shutil.move(str(tmp_path / "here" / "setup.004"), str(kept))
    out = tmp_path / "out"
    app = gui.start(image, cmdline='"%s" -auto %s' % (windows_path(image), windows_path(str(out))))
    box = app.wait_window(cls="#32770", title=TITLE, timeout=30)
    asked = box.text()
    assert asked == windows_path(str(tmp_path / "here" / "setup.004")) + MISSING
    assert (box.icon(), box.buttons()) == ("error", ["Retry", "Cancel"])
    # Nothing is written while a volume is missing.
    assert not out.exists() or not any(out.rglob("*.*"))
    box.press("Retry")
    box.wait_gone()
    again = app.wait_window(cls="#32770", title=TITLE, exclude=[box], timeout=30)
    assert again.text() == asked
    shutil.move(str(kept), str(tmp_path / "here" / "setup.004"))
    again.press("Retry")
    assert app.wait_exit(timeout=60) == 0
    expect_files(out, split_set[1])


def assert_refused_silently(gui, image, victim, tmp_path):
    """A silent run of `image` stops at the volume `victim` before it writes a
    file: exit code 2 and the log's one line naming it."""
    out, log = tmp_path / "out", tmp_path / "run.log"
    app = gui.start(image, cmdline='"%s" /SILENT /LOG=%s /AUTO %s' % (
        windows_path(image), windows_path(str(log)), windows_path(str(out))))
    assert app.wait_exit(timeout=60) == 2
    assert log.read_bytes().decode("latin-1") == \
        windows_path(str(victim)) + MISSING.replace("\n", " ") + "\r\n"
    assert not out.exists() or not any(p.is_file() for p in out.rglob("*"))


@pytest.mark.parametrize("spoil", ["missing", "short", "folder"])
def test_silent_run_without_a_volume_fails_with_a_log_line(spoil, split_set, gui, tmp_path):
    image = copy_set(split_set, tmp_path / "here")
    victim = tmp_path / "here" / "setup.003"
    if spoil == "missing":
        victim.unlink()
    elif spoil == "short":
        data = victim.read_bytes()
        victim.write_bytes(data[:-1])
    else:
        victim.unlink()
        victim.mkdir()
    assert_refused_silently(gui, image, victim, tmp_path)


def test_a_signed_image_reads_its_volumes(split_set, certificate, gui, tmp_path):  # noqa: F811
    image = copy_set(split_set, tmp_path / "here")
    signed = sign(image, tmp_path / "signed.exe", certificate)
    shutil.move(signed, image)
    r = NATIVE.info(image)
    text = normalise(r.stdout)
    assert r.returncode == 0, text
    assert "signature: certificate table at 0x" in text
    assert "set: complete" in text
    out = tmp_path / "out"
    app = gui.start(image, cmdline='"%s" -auto %s' % (windows_path(image), windows_path(str(out))))
    assert app.wait_exit(timeout=60) == 0
    expect_files(out, split_set[1])
    code, said = NATIVE.extract(image, tmp_path / "native")
    assert code == 0, said
    expect_files(tmp_path / "native", split_set[1])


def test_info_and_extract_name_what_is_missing(split_set, tmp_path):
    image = copy_set(split_set, tmp_path / "here")
    os.unlink(tmp_path / "here" / "setup.002")
    r = NATIVE.info(image)
    text = normalise(r.stdout)
    assert r.returncode == 1
    assert "  2    %s  missing\n" % (tmp_path / "here" / "setup.002") in text
    assert "  3    %s  present\n" % (tmp_path / "here" / "setup.003") in text
    assert "set: incomplete, 1 of" in text
    code, said = NATIVE.extract(image, tmp_path / "out")
    assert code == 2
    assert said == "capsel-sfx extract: %s: missing; the image's set is incomplete without " \
        "it, nothing extracted\n" % (tmp_path / "here" / "setup.002")
    assert not (tmp_path / "out").exists()


def zip_names(split_set, where):
    """The set's files copied under Zip's split names: s.z01 (the image),
    s.z02, ..., the last s.zip."""
    out, _ = split_set
    where.mkdir()
    parts = ["setup.exe"] + volumes(out)
    for n, part in enumerate(parts, 1):
        shutil.copy(out / part, where / ("s.zip" if n == len(parts) else "s.z%02d" % n))


def test_7z_reads_the_set_under_zips_split_names(split_set, tmp_path):
    if not shutil.which("7z"):
        pytest.skip("7z is not installed (scripts/install-deps)")
    zip_names(split_set, tmp_path / "renamed")
    r = subprocess.run(["7z", "x", "-y", "-o" + str(tmp_path / "out"), "s.zip"],
                       cwd=tmp_path / "renamed", capture_output=True, env=ENV, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    expect_files(tmp_path / "out", split_set[1])


def test_zip_joins_a_set_of_two_volumes_for_unzip(tmp_path):
    # Info-ZIP's zip 3.0 joins a set whose entries span at most two files.
    if not shutil.which("zip") or not shutil.which("unzip"):
        pytest.skip("zip and unzip are not installed (scripts/install-deps)")
    src = tmp_path / "src"
    src.mkdir()
    files = {"a.bin": random.Random(5).randbytes(40000), "b.txt": b"two volumes\n" * 3000}
    for name, data in files.items():
        (src / name).write_bytes(data)
    (tmp_path / "set").mkdir()
    NATIVE.build(str(src), "-o", str(tmp_path / "set" / "setup.exe"), "--split", "64K",
                 check=True)
    assert volumes(tmp_path / "set") == ["setup.002"]
    zip_names((tmp_path / "set", files), tmp_path / "renamed")
    cwd = tmp_path / "renamed"
    r = subprocess.run("zip -s 0 s.zip --out joined.zip && unzip -q joined.zip -d out",
                       shell=True, cwd=cwd, capture_output=True, env=ENV, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    expect_files(cwd / "out", files)


def test_an_image_of_2_gib_is_refused_naming_split(tmp_path):
    """A Zip of one stored 2 GiB entry (a sparse file, not written out): the
    build is refused on one line naming --split, and leaves nothing."""
    big = tmp_path / "big.zip"
    size = 2 << 30
    name = b"big.bin"
    with open(big, "wb") as f:
        local = b"PK\x03\x04" + (10).to_bytes(2, "little") + bytes(4) + bytes(4) + \
            bytes(4) + size.to_bytes(4, "little") * 2 + len(name).to_bytes(2, "little") + \
            bytes(2) + name
        f.write(local)
        f.seek(len(local) + size)
        central = b"PK\x01\x02" + (20).to_bytes(2, "little") + (10).to_bytes(2, "little") + \
            bytes(4) + bytes(4) + bytes(4) + size.to_bytes(4, "little") * 2 + \
            len(name).to_bytes(2, "little") + bytes(12) + bytes(4) + name
        end = b"PK\x05\x06" + bytes(4) + (1).to_bytes(2, "little") * 2 + \
            len(central).to_bytes(4, "little") + (len(local) + size).to_bytes(4, "little") + \
            bytes(2)
        f.write(central + end)
    out = tmp_path / "setup.exe"
    r = NATIVE.build("--zip", str(big), "-o", str(out), timeout=60)
    said = normalise(r.stderr)
    assert r.returncode == 1, said
    assert said.count("\n") == 1 and "--split SIZE" in said, said
    assert sorted(os.listdir(tmp_path)) == ["big.zip"]


# A link to a file looks like a plain file to a program under Wine (the
# native tool refuses it, see the unit tests); a link to a folder does not.
@pytest.mark.parametrize("kind", ["fifo", "link-to-folder"])
def test_a_volume_that_is_no_plain_file_is_refused_under_wine(kind, split_set, gui, tmp_path):
    image = copy_set(split_set, tmp_path / "here")
    victim = tmp_path / "here" / "setup.003"
    if kind == "fifo":
        victim.unlink()
        os.mkfifo(victim)
    else:
        victim.unlink()
        (tmp_path / "elsewhere").mkdir()
        os.symlink(tmp_path / "elsewhere", victim)
    assert_refused_silently(gui, image, victim, tmp_path)


@pytest.mark.parametrize("side", ["native", "wine"])
def test_both_tools_read_the_set(side, split_set, request, tmp_path):
    tool = tool_on(side, request)
    image = copy_set(split_set, tmp_path / "here")
    r = tool.info(image)
    text = normalise(r.stdout)
    assert r.returncode == 0, text
    assert "set: complete" in text and "reaches the central directory" in text, text
    code, said = tool.extract(image, tmp_path / "out")
    assert code == 0, said
    expect_files(tmp_path / "out", split_set[1])
    os.unlink(tmp_path / "here" / "setup.003")
    code, said = tool.extract(image, tmp_path / "again")
    assert code == 2
    assert "setup.003: missing; the image's set is incomplete without it" in said, said
