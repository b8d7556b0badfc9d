"""Damaged and hostile images: both extractors refuse them with the right text
and write nothing they should not; existing files are asked about, kept or
replaced; a built image loads and runs under Wine."""
import os
import struct
import zipfile

import pytest

from images import NATIVE, Tool, build_image, make_image, normalise, tool_on, write_zip
from wine_session import windows_path
from zip_makers import hidden_record

DAMAGED_TEXT = "Zip file is damaged, truncated, or has been changed since it was created."


@pytest.fixture(scope="module")
def good(tmp_path_factory):
    """An intact image of two stored entries: (path, its bytes)."""
    work = tmp_path_factory.mktemp("good")
    image = make_image(str(work), {"a.txt": b"first entry", "b.txt": b"second entry " * 400},
                       "good.exe", zipfile.ZIP_STORED)
    return image, open(image, "rb").read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return str(path)


def truncated(data):
    """Cut inside the end record."""
    return data[:data.rfind(b"PK\x05\x06") + 2]


def changed_text_block(data):
    """The last byte of the text block (a terminator) changed."""
    data = bytearray(data)
    data[data.find(b"PK\x03\x04") - 1] ^= 0x20
    return bytes(data)


@pytest.mark.parametrize("damage, want", [
    (truncated, DAMAGED_TEXT),
    (changed_text_block, "Capsel Self-Extractor header corrupt."),
], ids=["truncated", "changed stub region"])
def test_damaged_image_is_refused(damage, want, good, extractor, tmp_path):
    image = write(tmp_path / "damaged.exe", damage(good[1]))
    status, err = extractor.extract(image, tmp_path / "out")
    assert status != 0 and want in err, "wanted %r, got %r" % (want, err)


def test_info_refuses_a_truncated_image(good, tmp_path):
    image = write(tmp_path / "cut.exe", truncated(good[1]))
    r = NATIVE.info(image, timeout=60)
    assert r.returncode != 0, "info accepted a truncated image"


def info(side, request, image):
    """`capsel-sfx info IMAGE`, natively or as capsel-sfx.exe under Wine."""
    return tool_on(side, request).info(image, timeout=60)


@pytest.mark.parametrize("side", ["native", "wine"])
def test_info_refuses_an_image_with_another_appended(good, side, request, tmp_path):
    """`cat A.exe B.exe`: the stub extracts A's entries; info reads A's archive
    where its record says it ends and refuses what follows instead of listing B's."""
    other = make_image(str(tmp_path), {"other.txt": b"B's entry"}, "other.exe",
                       zipfile.ZIP_STORED)
    image = write(tmp_path / "joined.exe", good[1] + open(other, "rb").read())
    r = info(side, request, image)
    said = normalise(r.stdout)
    assert r.returncode == 1, said
    assert "bytes that are not padding follow the archive's end" in said, said
    assert "other.txt" not in said and "status: NOT complete" in said, said


def hidden_after_the_spanning_signature(data):
    """A set's one disk with the local record of "hidden.txt" placed right after
    the spanning signature; the central directory's offsets moved with it."""
    hidden = hidden_record()
    n = len(hidden)
    out = bytearray(data[:4] + hidden + data[4:])
    end = out.rfind(b"PK\5\6")
    size, offset = struct.unpack_from("<II", out, end + 12)
    at = offset + n
    while at < offset + n + size:
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", out, at + 28)
        struct.pack_into("<I", out, at + 42, struct.unpack_from("<I", out, at + 42)[0] + n)
        at += 46 + name_len + extra_len + comment_len
    struct.pack_into("<I", out, end + 16, offset + n)
    return bytes(out)


def extract(side, request, image, out):
    """`capsel-sfx extract IMAGE -d OUT -q`, natively or as capsel-sfx.exe under Wine."""
    tool = tool_on(side, request)
    return tool.run("extract", tool.path(image), "-d", tool.path(out), "-q", timeout=60)


@pytest.mark.parametrize("side", ["native", "wine"])
def test_info_refuses_a_set_with_a_record_nobody_lists(side, request, tmp_path):
    """The self-extractor's walk reads every local record of a set and never its
    central directory: info fails at one that the central directory does not list,
    and extract refuses the set with nothing written."""
    zip_path = write_zip(str(tmp_path / "in.zip"), {"a.txt": b"listed"}, zipfile.ZIP_STORED)
    out = tmp_path / "set"
    NATIVE.build("--zip", zip_path, "-o", out / "setup.exe", "--span", "1000000", "--disk-files",
                 "zip", check=True)
    image, disk = str(out / "disk1" / "setup.EXE"), out / "disk1" / "setup.ZIP"
    assert info(side, request, image).returncode == 0
    disk.write_bytes(hidden_after_the_spanning_signature(disk.read_bytes()))
    r = info(side, request, image)
    said = normalise(r.stdout)
    assert r.returncode == 1, said
    assert ("stops at a local record that the central directory does not list on disk 1 at "
            "0x4") in said, said
    r = extract(side, request, image, tmp_path / "out")
    said = normalise(r.stderr)
    assert r.returncode == 2, said
    assert ("the record walk from disk 1 stops at a local record that the central directory "
            "does not list on disk 1 at 0x4") in said, said
    assert "nothing extracted" in said and not (tmp_path / "out").exists(), said


DAMAGED_TEXT_ENTRY = "".join("row %d: %s\n" % (i, "abc" * (i % 7)) for i in range(4000)).encode()


@pytest.mark.parametrize("method, content", [
    (zipfile.ZIP_STORED, b"will be damaged"),
    (zipfile.ZIP_DEFLATED, DAMAGED_TEXT_ENTRY),
], ids=["stored", "deflated"])
def test_bad_crc_names_the_file_and_keeps_what_was_written(method, content, extractor,
                                                           tmp_path):
    """The second entry's data gets one byte flipped in its middle: the run ends
    with the bad-CRC message naming it, after both files were written."""
    zip_path = write_zip(str(tmp_path / "damaged.zip"),
                         {"ok.txt": b"fine", "damaged.txt": content}, method)
    data = bytearray(open(zip_path, "rb").read())
    info = zipfile.ZipFile(zip_path).getinfo("damaged.txt")
    start = info.header_offset + 30 + len("damaged.txt")
    data[start + info.compress_size // 2] ^= 0x55
    write(zip_path, bytes(data))
    image = build_image(zip_path, str(tmp_path / "damaged.exe"))
    out = tmp_path / "out"
    status, err = extractor.extract(image, out)
    assert status != 0 and "damaged.txt: Bad CRC " in err, err
    for name in ("ok.txt", "damaged.txt"):
        assert (out / name).is_file(), name + " was not left as written"


@pytest.mark.parametrize("name", ["../escaped.txt", "sub/../../escaped.txt", "C:/escaped.txt",
                                  "x.txt:stream"])
def test_hostile_entry_name_is_refused_and_nothing_escapes(name, extractor, tmp_path):
    zip_path = write_zip(str(tmp_path / "hostile.zip"),
                         {"harmless.txt": b"ok", name: b"escaped"}, zipfile.ZIP_STORED)
    image = build_image(zip_path, str(tmp_path / "hostile.exe"))
    area = tmp_path / "area"
    out = area / "out"
    status, err = extractor.extract(image, out)
    want = "Unsafe file name in ZIP: " + name
    assert status != 0 and want in err, "wanted %r, got %r" % (want, err)
    written = sorted(os.path.relpath(os.path.join(root, n), str(area))
                     for root, _, names in os.walk(str(area)) for n in names)
    assert set(written) <= {"out/harmless.txt"}, written


def test_device_names_are_refused_under_windows(wine, tmp_path):
    """On Windows "aux.txt" is the AUX device: the name is refused as unsafe, and
    nothing is written to the device."""
    zip_path = write_zip(str(tmp_path / "device.zip"),
                         {"ok.txt": b"ok", "aux.txt": b"meant for a device"})
    image = build_image(zip_path, str(tmp_path / "device.exe"))
    out = str(tmp_path / "out")
    r = Tool("wine", wine).run("extract", windows_path(image), "-d", windows_path(out), "--quiet",
                               "--overwrite")
    want = "Unsafe file name in ZIP: aux.txt"
    assert r.returncode != 0 and want in normalise(r.stderr), normalise(r.stderr)


def test_existing_file_without_a_terminal_stops_at_the_question(good, existing):
    r = NATIVE.run("extract", good[0], "-d", existing, "--quiet", timeout=60)
    assert r.returncode != 0 and b"already exists.  Overwrite file?" in r.stderr, r.stderr
    assert (existing / "a.txt").read_bytes() == b"old"


def test_existing_file_is_kept_with_skip_existing(good, existing):
    r = NATIVE.run("extract", good[0], "-d", existing, "--quiet", "--skip-existing", timeout=60)
    assert r.returncode == 0, r.stderr
    assert (existing / "a.txt").read_bytes() == b"old"


def test_existing_file_is_replaced_with_overwrite_under_wine(good, existing, wine):
    r = Tool("wine", wine).run("extract", windows_path(good[0]), "-d", windows_path(str(existing)),
                               "--quiet", "--overwrite")
    assert r.returncode == 0, normalise(r.stderr)
    assert (existing / "a.txt").read_bytes() == b"first entry"


def test_built_image_loads_and_runs_under_wine(good, gui):
    """The image is a PE that Wine loads. It either ends by itself with exit
    code 0 or shows the main dialog (its folder field is control 106), which
    Close (command 2) ends with exit code 0; any other window is a failure."""
    app = gui.start(good[0])
    window = app.wait_window_or_exit(timeout=30)
    if window is not None:
        assert window.has_control(106), "not the main dialog:\n" + window.describe()
        window.command(2)
    assert app.wait_exit(timeout=30) == 0
