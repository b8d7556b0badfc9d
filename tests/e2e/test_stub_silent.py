"""Silent mode of capsel-stub.exe under Wine, from the image's flag
(build --silent) and from the /SILENT word with /OVERWRITE, /PASSWORD= and
/LOG=: no window ever shows, a question takes its safe answer, and the exit
code tells how the run ended (0 done, 2 failed)."""
import os
import shutil
import time
import zipfile

import pytest

from images import build_image, make_image, run
from wine_session import windows_path

FILES = {"a.txt": b"first entry", "sub/b.txt": bytes(range(256)) * 4000}
SECRET = b"the secret text\n" * 300

# (what, image options, command tail ({dir}: the test's folder, {log}: the log
# file), "old" a.txt holds before the run or None, exit code, a.txt after the
# run or None when it is not there, the folder the run extracts into)
CASES = [
    ("flag-alone", {"silent": True}, "", None, 0, FILES["a.txt"], "out"),
    ("switch", {}, "/SILENT", None, 0, FILES["a.txt"], "out"),
    ("switch-any-case-with-dash", {}, "-Silent", None, 0, FILES["a.txt"], "out"),
    ("existing-kept", {}, "/SILENT", b"old", 0, b"old", "out"),
    ("flag-existing-kept", {"silent": True}, "", b"old", 0, b"old", "out"),
    ("overwrite-switch", {}, "/silent /overwrite", b"old", 0, FILES["a.txt"], "out"),
    ("overwrite-image", {"overwrite": True}, "/SILENT", b"old", 0, FILES["a.txt"], "out"),
    ("auto-folder-after", {}, "/SILENT /AUTO {dir}\\other", None, 0, FILES["a.txt"], "other"),
    ("flag-with-auto-folder", {"silent": True}, "-auto {dir}\\other", None, 0, FILES["a.txt"],
     "other"),
]


def watch_windows(app, timeout=30):
    """Every visible window the process shows until it ends, and its exit code."""
    seen = []
    deadline = time.monotonic() + timeout
    while app.running():
        seen += [(w.cls, w.title) for w in app.windows()]
        assert time.monotonic() < deadline, "still running; windows: %r" % seen
        time.sleep(0.02)
    return seen, app.wait_exit()


def start(gui, image, tail):
    return gui.start(image, cmdline=('"%s" %s' % (windows_path(image), tail)).rstrip())


@pytest.mark.parametrize("what, options, tail, before, code, after, into", CASES,
                         ids=[c[0] for c in CASES])
def test_silent_run(what, options, tail, before, code, after, into, gui, tmp_path):
    out = tmp_path / "out"
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder=windows_path(str(out)), **options)
    if before is not None:
        (tmp_path / into).mkdir()
        (tmp_path / into / "a.txt").write_bytes(before)
    app = start(gui, image, tail.format(dir=windows_path(str(tmp_path))))
    seen, exit_code = watch_windows(app)
    assert seen == []
    assert exit_code == code
    assert (tmp_path / into / "a.txt").read_bytes() == after
    assert (tmp_path / into / "sub" / "b.txt").read_bytes() == FILES["sub/b.txt"]


needs_zip = pytest.mark.skipif(not shutil.which("zip"), reason="zip is not installed")


def encrypted_image(workdir, *extra):
    with open(os.path.join(workdir, "s.txt"), "wb") as f:
        f.write(SECRET)
    zip_path = os.path.join(workdir, "secret.zip")
    run(["zip", "-q", "-P", "pw", zip_path, "s.txt"], cwd=workdir)
    os.remove(os.path.join(workdir, "s.txt"))
    return build_image(zip_path, os.path.join(workdir, "secret.exe"),
                       "--folder", windows_path(os.path.join(workdir, "out")), *extra)


# (what, builder switches, command tail, exit code, whether s.txt is written,
# a text the log's one line holds, or None for no log)
PASSWORD_CASES = [
    ("missing", (), "/SILENT", 2, False, None),
    ("missing-flag", ("--silent",), "", 2, False, None),
    ("missing-logged", (), "/SILENT /LOG={dir}\\run.log", 2, False, "No password specified"),
    ("given", (), "/SILENT /PASSWORD=pw", 0, True, None),
    ("given-to-flag", ("--silent",), "/SILENT /PASSWORD=pw", 0, True, None),
    ("wrong", (), "/SILENT /PASSWORD=PW /LOG={dir}\\run.log", 2, False,
     "Incorrect password specified"),
]


@needs_zip
@pytest.mark.parametrize("what, extra, tail, code, written, logged", PASSWORD_CASES,
                         ids=[c[0] for c in PASSWORD_CASES])
def test_silent_password(what, extra, tail, code, written, logged, gui, tmp_path):
    image = encrypted_image(str(tmp_path), *extra)
    app = start(gui, image, tail.format(dir=windows_path(str(tmp_path))))
    seen, exit_code = watch_windows(app)
    assert seen == []
    assert exit_code == code
    assert (tmp_path / "out" / "s.txt").exists() == written
    if written:
        assert (tmp_path / "out" / "s.txt").read_bytes() == SECRET
    if logged:
        log = (tmp_path / "run.log").read_bytes()
        assert log.count(b"\r\n") == 1 and log.endswith(b"\r\n")
        assert logged.encode() in log


def test_silent_log_names_a_damaged_archive(gui, tmp_path):
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder=windows_path(str(tmp_path / "out")))
    data = bytearray(open(image, "rb").read())
    at = data.index(FILES["a.txt"])
    data[at] ^= 0xFF  # the entry's CRC no longer matches
    open(image, "wb").write(bytes(data))
    log = tmp_path / "run.log"
    log.write_bytes(b"an earlier run's lines\r\n" * 3)
    app = start(gui, image, "/SILENT /LOG=\"%s\"" % windows_path(str(log)))
    seen, exit_code = watch_windows(app)
    assert seen == []
    assert exit_code == 2
    lines = log.read_bytes().split(b"\r\n")
    assert len(lines) == 2 and lines[1] == b"", lines
    assert b"a.txt" in lines[0]


def test_silent_log_that_cannot_be_written_is_ignored(gui, tmp_path):
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder=windows_path(str(tmp_path / "out")))
    app = start(gui, image, "/SILENT /LOG=%s\\no-such-folder\\run.log" %
                windows_path(str(tmp_path)))
    seen, exit_code = watch_windows(app)
    assert seen == [] and exit_code == 0
    assert (tmp_path / "out" / "a.txt").read_bytes() == FILES["a.txt"]
