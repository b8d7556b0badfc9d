"""What extraction does with what already sits in the destination: symbolic
links are never written or created through and linked folders never entered,
and a file that is replaced stays as it was when its entry fails. The native
tool, capsel-sfx.exe and the stub under Wine.

Wine shows a Windows program a Unix link to a folder as a reparse point, a link
to a file as a plain file, and a link that leads nowhere not at all (though a
create that is not exclusive would follow it): such a link is refused as a
name that cannot be created there, not replaced."""
import os
import re
import time
import zipfile
import zlib

import pytest

from images import build_image, make_image, run, write_zip
from wine_session import windows_path
from zip_makers import check_passing_password

FILES = {"a.txt": b"from the image", "sub/b.txt": b"below the linked folder"}
LINK_MESSAGE = ("Folder is a link: %s\nFiles are never unzipped through a symbolic link or "
                "junction - unzip operation cancelled.")
PASSWORD_HINT = "\nThe file is encrypted: the password may be wrong."


def destination(tmp_path, links):
    """out/ with the links {name: target} in it, and keep/ beside it holding
    file.txt; answers (out, keep)."""
    out, keep = tmp_path / "out", tmp_path / "keep"
    out.mkdir()
    keep.mkdir()
    (keep / "file.txt").write_bytes(b"kept")
    for name, target in links.items():
        os.symlink(target, str(out / name))
    return out, keep


def keep_is_untouched(keep):
    return sorted(os.listdir(str(keep))) == ["file.txt"] and \
        (keep / "file.txt").read_bytes() == b"kept"


# (links in out/, the tool's options, what each side does: True when the
# run succeeds and a.txt is then a plain file from the image)
TOOL_CASES = [
    ({"a.txt": "../keep/created"}, ["--overwrite"], {"native": True, "wine": False}),
    ({"a.txt": "../keep/file.txt"}, ["--overwrite"], {"native": True, "wine": True}),
    ({"a.txt": "../keep/created"}, [], {"native": False, "wine": False}),
    ({"a.txt": "../keep"}, ["--overwrite"], {"native": True, "wine": False}),
]


@pytest.mark.parametrize("links, options, replaced", TOOL_CASES,
                         ids=["dangling-file-link", "file-link", "dangling-not-confirmed",
                              "folder-link-for-a-file"])
def test_a_link_where_a_file_goes_is_replaced_never_written_through(
        extractor, tmp_path, links, options, replaced):
    image = make_image(str(tmp_path), {"a.txt": FILES["a.txt"]})
    out, keep = destination(tmp_path, links)
    code, err = extractor.extract(image, out, *options)
    assert keep_is_untouched(keep), err
    if replaced[extractor.side]:
        assert code == 0, err
        assert not os.path.islink(str(out / "a.txt"))
        assert (out / "a.txt").read_bytes() == FILES["a.txt"]
    else:
        assert code != 0
        assert sorted(os.listdir(str(out))) == ["a.txt"]  # no file left beside it


def test_a_linked_folder_is_never_entered(extractor, tmp_path):
    image = make_image(str(tmp_path), FILES)
    out, keep = destination(tmp_path, {"sub": "../keep"})
    code, err = extractor.extract(image, out, "--overwrite")
    assert code != 0
    assert keep_is_untouched(keep)
    assert LINK_MESSAGE % extractor.path(str(out / "sub")) in err, err


def test_the_link_to_the_destination_itself_is_used(extractor, tmp_path):
    """The folder the user names may be a link: only what lies below it is judged."""
    (tmp_path / "real").mkdir()
    os.symlink("real", str(tmp_path / "named"))
    image = make_image(str(tmp_path), FILES)
    code, err = extractor.extract(image, tmp_path / "named")
    assert code == 0, err
    assert (tmp_path / "real" / "sub" / "b.txt").read_bytes() == FILES["sub/b.txt"]


def damaged_zip(path, files, bad):
    """A stored Zip file of {name: bytes} with one byte of entry `bad` changed."""
    write_zip(path, files, zipfile.ZIP_STORED)
    data = bytearray(open(path, "rb").read())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(bad)
    data[info.header_offset + 30 + len(bad.encode())] ^= 0xFF  # its first data byte
    open(path, "wb").write(bytes(data))
    return path


def encrypted_zip(workdir, name, data, password):
    with open(os.path.join(workdir, name), "wb") as f:
        f.write(data)
    path = os.path.join(workdir, "secret.zip")
    run(["zip", "-q", "-0", "-P", password, path, name], cwd=workdir)
    return path


@pytest.mark.parametrize("name", ["keep.txt", "k\u00e4se.txt"], ids=["ansi", "utf8"])
def test_a_damaged_entry_leaves_the_file_it_would_replace(extractor, tmp_path, name):
    files = {name: b"new" * 100, "new.txt": b"fresh"}
    image = build_image(damaged_zip(str(tmp_path / "d.zip"), files, name),
                        str(tmp_path / "d.exe"))
    out = tmp_path / "out"
    out.mkdir()
    (out / name).write_bytes(b"precious")
    code, err = extractor.extract(image, out, "--overwrite")
    assert code != 0
    assert "Bad CRC" in err and PASSWORD_HINT not in err, err
    assert sorted(os.listdir(str(out))) == [name]
    assert (out / name).read_bytes() == b"precious"
    # The same entry undamaged takes the file's place.
    image = make_image(str(tmp_path), files, "good.exe")
    code, err = extractor.extract(image, out, "--overwrite")
    assert code == 0, err
    assert sorted(os.listdir(str(out))) == sorted([name, "new.txt"])
    assert (out / name).read_bytes() == files[name]


def test_a_wrong_password_that_passes_the_check_leaves_the_file(extractor, tmp_path):
    secret = b"the secret text\n" * 20
    zip_path = encrypted_zip(str(tmp_path), "keep.txt", secret, "pw")
    image = build_image(zip_path, str(tmp_path / "s.exe"))
    out = tmp_path / "out"
    out.mkdir()
    (out / "keep.txt").write_bytes(b"precious")
    wrong = check_passing_password(zip_path, "keep.txt", "pw")
    code, err = extractor.extract(image, out, "--overwrite", "--password", wrong)
    assert code != 0
    assert re.search(r"ZIP damaged: file \S*keep\.txt: Bad CRC [0-9a-f]{8} \(should be "
                     r"%08x\)\.  Possible cause: file transfer error\.%s" %
                     (zlib.crc32(secret), re.escape(PASSWORD_HINT)), err), err
    assert sorted(os.listdir(str(out))) == ["keep.txt"]
    assert (out / "keep.txt").read_bytes() == b"precious"
    code, err = extractor.extract(image, out, "--overwrite", "--password", "pw")
    assert code == 0, err
    assert (out / "keep.txt").read_bytes() == secret


# --- the stub, unattended, with the image's overwrite preset ------------------

def run_stub(gui, image, out):
    """Runs the image in auto mode into out; answers the texts of the message
    boxes it showed (each answered with OK) once it has ended."""
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image),
                                                        windows_path(str(out))))
    return answer_boxes(app)


def answer_boxes(app):
    """The texts of the message boxes the running app shows (each answered
    with OK) until it has ended."""
    texts, seen = [], set()
    deadline = time.monotonic() + 30
    while app.running():
        assert time.monotonic() < deadline, "the run went on for 30 s: %r" % texts
        boxes = [w for w in app.windows() if w.title == "Capsel Self-Extractor"
                 and w.hwnd not in seen]
        if boxes:
            seen.add(boxes[0].hwnd)
            texts.append(boxes[0].text())
            boxes[0].press("OK")
        time.sleep(0.05)
    return texts


def test_the_stub_replaces_a_file_link_and_refuses_the_others(gui, tmp_path):
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED, overwrite=True)
    out, keep = destination(tmp_path, {"a.txt": "../keep/file.txt"})
    assert run_stub(gui, image, out) == []
    assert keep_is_untouched(keep)
    assert not os.path.islink(str(out / "a.txt"))
    assert (out / "a.txt").read_bytes() == FILES["a.txt"]

    out, keep = tmp_path / "out2", tmp_path / "keep2"
    out.mkdir()
    keep.mkdir()
    os.symlink("../keep2/created", str(out / "a.txt"))
    texts = run_stub(gui, image, out)
    assert texts[0] == "Can't create output file: %s" % windows_path(str(out / "a.txt")), texts
    assert os.listdir(str(keep)) == []

    out, keep = tmp_path / "out3", tmp_path / "keep3"
    out.mkdir()
    keep.mkdir()
    os.symlink("../keep3", str(out / "sub"))
    texts = run_stub(gui, image, out)
    assert texts[0] == LINK_MESSAGE % windows_path(str(out / "sub")), texts
    assert os.listdir(str(keep)) == []


def test_the_stub_never_writes_through_a_folder_made_a_link_while_it_runs(gui, tmp_path):
    """sub, looked at for sub/a.txt, is swapped for a link to a folder outside
    while the stub stands at sub/b.txt: the file made through the link is
    found out and removed, and the run ends as at any linked folder."""
    image = make_image(str(tmp_path), {"sub/a.txt": b"first", "sub/b.txt": b"second"},
                       "setup.exe", zipfile.ZIP_STORED)
    out, outside = tmp_path / "out", tmp_path / "outside"
    outside.mkdir()
    app = gui.start(image, cmdline='"%s" -auto "%s"' % (windows_path(image),
                                                        windows_path(str(out))),
                    hold="b.txt")
    app.wait_held()
    assert (out / "sub" / "a.txt").read_bytes() == b"first"
    os.rename(str(out / "sub"), str(tmp_path / "moved"))
    os.symlink(str(outside), str(out / "sub"))
    app.release()
    texts = answer_boxes(app)
    assert texts[0] == LINK_MESSAGE % windows_path(str(out / "sub")), texts
    assert os.listdir(str(outside)) == []
    assert os.listdir(str(tmp_path / "moved")) == ["a.txt"]


def test_the_stub_keeps_the_file_a_damaged_entry_would_replace(gui, tmp_path):
    zip_path = damaged_zip(str(tmp_path / "d.zip"), {"keep.txt": b"new" * 100}, "keep.txt")
    image = build_image(zip_path, str(tmp_path / "d.exe"), "--overwrite")
    out = tmp_path / "out"
    out.mkdir()
    (out / "keep.txt").write_bytes(b"precious")
    texts = run_stub(gui, image, out)
    assert texts and texts[0].startswith("ZIP damaged: file %s: Bad CRC" %
                                         windows_path(str(out / "keep.txt"))), texts
    assert os.listdir(str(out)) == ["keep.txt"]
    assert (out / "keep.txt").read_bytes() == b"precious"
