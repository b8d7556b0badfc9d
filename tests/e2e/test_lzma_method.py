"""build --method lzma and auto: LZMA entries (Zip method 14) that 7-Zip,
libarchive, capsel-sfx extract (natively and as capsel-sfx.exe) and the
self-extractor (unattended, and through the dialog with its meter) give back
exactly; the flag without which the self-extractor refuses them; LZMA with
--password, --dedupe, --span and method-14 archives made by 7-Zip; and the
Windows tool, which has no LZMA encoder, refusing the methods in one line."""
import os
import random
import re
import shutil
import subprocess

import pytest

from gui import COLOR_HIGHLIGHT, COLOR_HIGHLIGHTTEXT
from image_record import patch_flags
from images import ENV, NATIVE, Tool, normalise
from stub_ui import (ABORT_QUESTION, ID_FOLDER, ID_METER, ID_UNZIP, every_file_unzipped,
                     main_dialog)
from test_stub_meter import meter_row, split_of
from wine_session import windows_path
from zip_makers import BASE_TIME, compare_tree, make_tree

LzmaEntries = 0x40000000

WORDS = "setup program window folder file archive entry table value read write".split()


def add_lzma_files(tree):
    """Files beside the sample tree's on which LZMA beats Deflate clearly, and a
    tiny one on which Deflate wins (LZMA's header and end marker cost more)."""
    rng = random.Random(27)
    text = "\n".join(" ".join(rng.choices(WORDS, k=9)) for _ in range(6000)).encode()
    table = b"".join((i * 7 + (i >> 3)).to_bytes(4, "little") for i in range(40000))
    added = {"lzma/words.txt": text, "lzma/table.dat": table, "tiny.txt": b"tiny " * 20}
    for name, data in added.items():
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (BASE_TIME, BASE_TIME))  # DOS times have two-second steps
    return added


def methods_listed(image):
    """{name: method} as capsel-sfx info lists the entries."""
    out = NATIVE.info(image, check=True).stdout.decode()
    found = {}
    for line in out.splitlines():
        m = re.match(r"\s+(stored|deflate|lzma)\s+\d+\s+\d+\s+[0-9a-f]{8}\s+\S+\s+\S+ \S+\s+(.+)$",
                     line)
        if m:
            found[m.group(2)] = m.group(1)
    return found


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    """(tree, {name: bytes}, {method: image}) for --method lzma and auto."""
    work = tmp_path_factory.mktemp("lzma")
    tree = str(work / "tree")
    files = make_tree(tree)
    files.update(add_lzma_files(tree))
    images = {}
    for method in ("lzma", "auto"):
        image = str(work / (method + ".exe"))
        r = NATIVE.build(tree, "-o", image, "--method", method)
        assert r.returncode == 0, normalise(r.stderr)
        assert r.stderr == b""
        images[method] = image
    return tree, files, images


def test_info_names_each_entrys_method(sample):
    """LZMA where it makes a file smaller, stored where nothing does; auto
    keeps Deflate for the tiny file. Both images carry LzmaEntries."""
    tree, files, images = sample
    lzma, auto = methods_listed(images["lzma"]), methods_listed(images["auto"])
    for listed in (lzma, auto):
        assert listed["lzma/words.txt"] == listed["lzma/table.dat"] == "lzma"
        assert listed["docs/deeper/data.bin"] == listed["empty.txt"] == "stored"
    assert "deflate" not in lzma.values()
    assert lzma["tiny.txt"] == "lzma" and auto["tiny.txt"] == "deflate"
    for image in images.values():
        info = NATIVE.info(image, check=True).stdout.decode()
        assert re.search(r"flags\s+0x[0-9a-f]+ .*\bLzmaEntries\b", info), info


def reader_7z(image, out):
    subprocess.run(["7z", "x", "-tzip", "-y", "-o" + out, image], env=ENV, check=True,
                   stdout=subprocess.DEVNULL)


def reader_bsdtar(image, out):
    os.makedirs(out)
    subprocess.run(["bsdtar", "-xf", image, "-C", out], env=ENV, check=True)


def listed_by(image, reader):
    """The names a peer lists, folders without their "/"."""
    if reader == "7z":
        out = subprocess.run(["7z", "l", "-slt", "-tzip", image], env=ENV, check=True,
                             capture_output=True, text=True).stdout
        # The archive itself comes first.
        return sorted([line[7:] for line in out.splitlines() if line.startswith("Path = ")][1:])
    out = subprocess.run(["bsdtar", "-tf", image], env=ENV, check=True, capture_output=True,
                         text=True).stdout
    return sorted(name.rstrip("/") for name in out.splitlines())


@pytest.mark.parametrize("method", ["lzma", "auto"])
@pytest.mark.parametrize("reader", ["7z", "bsdtar"])
def test_peers_list_and_extract_exactly(sample, method, reader, tmp_path):
    tree, files, images = sample
    image = images[method]
    expected = set(files) | {"empty-folder"}
    for name in files:
        parts = name.split("/")
        expected |= {"/".join(parts[:i]) for i in range(1, len(parts))}
    assert listed_by(image, reader) == sorted(expected)
    out = str(tmp_path / "out")
    {"7z": reader_7z, "bsdtar": reader_bsdtar}[reader](image, out)
    assert compare_tree(files, tree, out) == []


@pytest.mark.parametrize("method", ["lzma", "auto"])
def test_capsel_sfx_extracts_exactly(sample, method, extractor, tmp_path):
    tree, files, images = sample
    out = str(tmp_path / "out")
    status, err = extractor.extract(images[method], out)
    assert status == 0, err
    assert compare_tree(files, tree, out) == []


def test_native_extract_on_one_thread_and_on_several(sample, tmp_path):
    """LZMA entries decode on the workers of --jobs as on the engine's thread."""
    tree, files, images = sample
    for jobs in ("1", "3"):
        out = str(tmp_path / jobs)
        status, err = NATIVE.extract(images["lzma"], out, "--jobs", jobs)
        assert status == 0, err
        assert compare_tree(files, tree, out) == []


@pytest.mark.parametrize("method", ["lzma", "auto"])
def test_the_stub_extracts_exactly_unattended(sample, method, gui, tmp_path):
    tree, files, images = sample
    image = images[method]
    out = str(tmp_path / "unattended")
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image), windows_path(out)))
    assert app.wait_exit() == 0
    assert compare_tree(files, tree, out) == []


METER_FILES = ["part%d.txt" % i for i in range(3)]


def test_the_stub_extracts_through_the_dialog_with_the_meter_moving(gui, tmp_path):
    """Three LZMA entries of 600 KB each, half of it random bytes, so that
    the archive ends beyond the 512 KiB from which the meter shows. Held as the
    third file is created, a key brings the abort question, behind which the
    meter shows the part done; No, and the run ends with every file whole."""
    rng = random.Random(5)
    tree = tmp_path / "tree"
    tree.mkdir()
    files = {}
    for name in METER_FILES:
        text = "\n".join(" ".join(rng.choices(WORDS, k=8)) for _ in range(6000)).encode()
        files[name] = rng.randbytes(300000) + text[:300000]
        (tree / name).write_bytes(files[name])
    image = str(tmp_path / "meter.exe")
    NATIVE.build(str(tree), "-o", image, "--method", "lzma", check=True)
    assert set(methods_listed(image).values()) == {"lzma"}
    out = tmp_path / "out"
    out.mkdir()
    app = gui.start(image, hold=METER_FILES[2])
    dlg = main_dialog(app)
    dlg.set_item_text(ID_FOLDER, windows_path(str(out)))
    dlg.control(id=ID_UNZIP).press(sync=False)
    assert app.wait_held().endswith(METER_FILES[2])
    assert [(out / n).read_bytes() for n in METER_FILES[:2]] == [files[n] for n in METER_FILES[:2]]
    dlg.key("escape", sync=False)
    app.release()
    ask = dlg.wait_owned(timeout=30)
    assert ask.text() == ABORT_QUESTION
    assert dlg.control(id=ID_METER).visible
    done, rest = gui.sys_color(COLOR_HIGHLIGHT), gui.sys_color(COLOR_HIGHLIGHTTEXT)
    row = meter_row(gui, dlg, 0, str(tmp_path / "question.png"))
    split = split_of(row, done, rest)
    # Two of three files written: the done part is there, the rest too.
    assert 0 < split < len(row)
    ask.press("No")
    every_file_unzipped(app, dlg, out, files, exclude=[ask], timeout=60)


def test_without_the_flag_lzma_entries_are_refused(sample, extractor, tmp_path):
    """The same image with LzmaEntries cleared: the first LZMA entry stops the
    run as a method the run does not know."""
    tree, files, images = sample
    image = str(tmp_path / "unflagged.exe")
    shutil.copyfile(images["lzma"], image)
    patch_flags(image, clear_flags=LzmaEntries)
    status, err = extractor.extract(image, str(tmp_path / "out"))
    assert status != 0
    assert "Unsupported compression method" in err


def test_lzma_with_password_dedupe_and_span(sample, tmp_path):
    """Encrypted LZMA entries (7z reads them with the password too); a
    duplicate of an LZMA entry, which decodes to the size its field gives;
    a set of disks whose entries are LZMA."""
    tree, files, _ = sample
    again = os.path.join(tree, "words-again.txt")
    shutil.copy(os.path.join(tree, "lzma", "words.txt"), again)
    os.utime(again, (BASE_TIME, BASE_TIME))  # DOS times have two-second steps
    files = dict(files, **{"words-again.txt": files["lzma/words.txt"]})
    try:
        encrypted = str(tmp_path / "encrypted.exe")
        NATIVE.build(tree, "-o", encrypted, "--method", "lzma", "--password", "pw", check=True)
        out = str(tmp_path / "encrypted")
        status, err = NATIVE.extract(encrypted, out, "--password", "pw")
        assert status == 0, err
        assert compare_tree(files, tree, out) == []
        out7 = str(tmp_path / "encrypted-7z")
        subprocess.run(["7z", "x", "-tzip", "-ppw", "-o" + out7, encrypted], env=ENV, check=True,
                       stdout=subprocess.DEVNULL)
        assert compare_tree(files, tree, out7) == []

        dedupe = str(tmp_path / "dedupe.exe")
        r = NATIVE.build(tree, "-o", dedupe, "--method", "lzma", "--dedupe", check=True)
        assert "1 file repeats an earlier file's content" in normalise(r.stderr)
        out = str(tmp_path / "dedupe")
        status, err = NATIVE.extract(dedupe, out)
        assert status == 0, err
        assert compare_tree(files, tree, out) == []

        (tmp_path / "set").mkdir()
        image = str(tmp_path / "set" / "setup.exe")
        NATIVE.build(tree, "-o", image, "--method", "lzma", "--span", "60000", "-q", check=True)
        assert os.path.exists(str(tmp_path / "set" / "disk2" / "setup.EXE"))
        out = str(tmp_path / "set-out")
        status, err = NATIVE.extract(str(tmp_path / "set" / "disk1" / "setup.EXE"), out)
        assert status == 0, err
        assert compare_tree(files, tree, out) == []
    finally:
        os.remove(again)


def test_method_14_entries_of_7zip(sample, extractor, tmp_path):
    """An archive that 7-Zip wrote with LZMA: the builder takes its entries as
    they are, and the image carries the flag."""
    tree, files, _ = sample
    zip_path = str(tmp_path / "by7z.zip")
    subprocess.run(["7z", "a", "-tzip", "-mm=LZMA", zip_path, "."], cwd=tree, env=ENV,
                   check=True, stdout=subprocess.DEVNULL)
    image = str(tmp_path / "by7z.exe")
    r = NATIVE.build("--zip", zip_path, "-o", image)
    assert r.returncode == 0 and r.stderr == b"", normalise(r.stderr)
    assert "lzma" in methods_listed(image).values()
    out = str(tmp_path / "out")
    status, err = extractor.extract(image, out)
    assert status == 0, err
    for name, data in files.items():
        with open(os.path.join(out, name), "rb") as f:
            assert f.read() == data, name


def test_method_is_checked_and_is_for_a_folder(sample, tmp_path):
    tree, _, _ = sample
    image = tmp_path / "refused.exe"
    r = NATIVE.build(tree, "--method", "bzip2", "-o", str(image))
    assert r.returncode == 2
    assert "--method takes auto, deflate, lzma or store" in normalise(r.stderr)
    r = NATIVE.build("--zip", str(image) + ".zip", "--method", "lzma", "-o", str(image))
    assert r.returncode == 2
    assert "--method is for a folder" in normalise(r.stderr)
    assert not image.exists()


def test_store_stores_every_file(sample, tmp_path):
    tree, files, _ = sample
    image = str(tmp_path / "store.exe")
    NATIVE.build(tree, "-o", image, "--method", "store", check=True)
    assert set(methods_listed(image).values()) == {"stored"}
    out = str(tmp_path / "out")
    status, err = NATIVE.extract(image, out)
    assert status == 0, err
    assert compare_tree(files, tree, out) == []


@pytest.mark.parametrize("method", ["lzma", "auto"])
def test_the_windows_tool_refuses_lzma_in_one_line(sample, method, wine, tmp_path):
    """capsel-sfx.exe has no LZMA encoder: refused, nothing written."""
    tree, _, _ = sample
    image = tmp_path / "lzma.exe"
    r = Tool("wine", wine).build(windows_path(tree), "--method", method, "-o",
                                 windows_path(str(image)))
    assert r.returncode == 2
    assert normalise(r.stderr) == ("capsel-sfx build: --method lzma and auto need liblzma, which "
                                   "this capsel-sfx is built without; build with --method deflate "
                                   "or store, or with the Linux capsel-sfx\n")
    assert not image.exists() and os.listdir(tmp_path) == []
