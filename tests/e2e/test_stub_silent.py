"""Silent mode of capsel-stub.exe under Wine, from the image's flag
(build --silent) and from the /SILENT word with /OVERWRITE, /PASSWORD= and
/LOG=: no window ever shows, a question takes its safe answer, and the exit
code tells how the run ended (0 done, 2 failed)."""
import os
import re
import shutil
import subprocess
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
        seen += [w for w in ((w.cls, w.title) for w in app.windows()) if w not in seen]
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


def loaded_modules(wine, image):
    """Runs the image straight under Wine with the loader's trace on: its exit
    code and the file names of the modules its process loaded (lowercase)."""
    env = dict(wine.env, WINEDEBUG="+loaddll")
    done = subprocess.run(["wine", image], env=env, capture_output=True, timeout=120)
    names = re.findall(r'Loaded L"(?:[^"]*\\\\)?([^"\\]+)"', done.stderr.decode("latin-1"))
    return done.returncode, {name.lower() for name in names}


def test_silent_run_leaves_the_display_alone(wine, tmp_path):
    """With no window to show, a silent run loads no cursor and registers no
    window class: either would bring up the display driver (and under Wine,
    with no desktop process running, start one first)."""
    out = tmp_path / "out"
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder=windows_path(str(out)), silent=True)
    code, modules = loaded_modules(wine, image)
    assert code == 0
    assert (out / "sub" / "b.txt").read_bytes() == FILES["sub/b.txt"]
    assert {"setup.exe", "user32.dll"} <= modules  # the trace names what was loaded
    assert [m for m in modules if m.endswith(".drv")] == []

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


def cut_tail(image):
    """The image without its last 150 bytes, as a download that stopped short."""
    data = open(image, "rb").read()
    open(image, "wb").write(data[:-150])


# Start-up failures: (what, image options, how the image is damaged or None,
# command tail, a text the log's one line holds)
UNSET_FOLDER = "%CAPSEL_NOT_SET%\\out"
STARTUP_FAILURES = [
    ("unset-folder-variable", {"folder": UNSET_FOLDER}, None, "/SILENT /LOG={log}",
     "Cannot use the folder %s" % UNSET_FOLDER),
    ("unset-folder-variable-flag", {"folder": UNSET_FOLDER, "silent": True}, None, "",
     None),
    ("unset-folder-variable-flag-logged", {"folder": UNSET_FOLDER, "silent": True}, None,
     "/SILENT /LOG={log}", "Cannot use the folder %s" % UNSET_FOLDER),
    ("cut-short", {}, cut_tail, "/SILENT /LOG={log}", "Zip file is damaged"),
    ("cut-short-flag", {"silent": True}, cut_tail, "", None),
]


@pytest.mark.parametrize("what, options, damage, tail, logged", STARTUP_FAILURES,
                         ids=[c[0] for c in STARTUP_FAILURES])
def test_silent_startup_failure_shows_no_box(what, options, damage, tail, logged, gui, tmp_path):
    """Silent from the first instruction: a box would hold the process until
    someone closed it, so a run that ends by itself with code 2 showed none;
    when it does not end, wait_exit fails and names the windows it has."""
    options.setdefault("folder", windows_path(str(tmp_path / "out")))
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED, **options)
    if damage:
        damage(image)
    log = tmp_path / "run.log"
    app = start(gui, image, tail.format(log=windows_path(str(log))))
    assert app.wait_exit(timeout=60) == 2
    assert not (tmp_path / "out").exists()
    if logged:
        lines = log.read_bytes().split(b"\r\n")
        assert len(lines) == 2 and lines[1] == b"", lines
        assert logged.encode() in lines[0], lines


# (what, command tail ({dir}: the test's folder), the folder the files go to,
# the log's name or None)
INFO_IN_PATHS = [
    ("log-named-with-info", "/SILENT /LOG={dir}\\setup-info.log", "out", "setup-info.log"),
    ("folder-named-with-info", "/SILENT /AUTO {dir}\\my-info", "my-info", None),
    ("quoted-log-with-info", '/SILENT /LOG="{dir}\\a -info b.log" /OVERWRITE', "out",
     "a -info b.log"),
]


@pytest.mark.parametrize("what, tail, into, log", INFO_IN_PATHS, ids=[c[0] for c in INFO_IN_PATHS])
def test_silent_reads_paths_as_paths(what, tail, into, log, gui, tmp_path):
    """Behind /SILENT a path that holds "-info" is a path: the files are
    extracted and nothing is logged (the info text would be one line)."""
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder=windows_path(str(tmp_path / "out")), info="Build 42")
    app = start(gui, image, tail.format(dir=windows_path(str(tmp_path))))
    assert app.wait_exit(timeout=60) == 0
    assert (tmp_path / into / "a.txt").read_bytes() == FILES["a.txt"]
    if log:
        assert (tmp_path / log).read_bytes() == b""


def test_silent_info_word_logs_the_info_text(gui, tmp_path):
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder=windows_path(str(tmp_path / "out")), info="Build 42")
    log = tmp_path / "run.log"
    app = start(gui, image, "/SILENT /LOG=%s -info" % windows_path(str(log)))
    assert app.wait_exit(timeout=60) == 0
    assert log.read_bytes() == b"Build 42\r\n"
    assert not (tmp_path / "out").exists()


def test_silent_log_escapes_control_characters_of_names(gui, tmp_path):
    """An entry name with a terminal's escape sequences in it: the log names it
    as the tool would show it, and holds no control character but its line end."""
    files = {"a.txt": FILES["a.txt"], "bad\x1b]0;owned\x07\x1b[2J.txt": b"y"}
    image = make_image(str(tmp_path), files, "setup.exe", zipfile.ZIP_STORED,
                       folder=windows_path(str(tmp_path / "out")))
    log = tmp_path / "run.log"
    app = start(gui, image, "/SILENT /LOG=%s" % windows_path(str(log)))
    assert app.wait_exit(timeout=60) == 2
    line = log.read_bytes()
    assert line.endswith(b"\r\n") and line.count(b"\r\n") == 1
    assert b"bad\\x1B]0;owned\\x07\\x1B[2J.txt" in line, line
    assert not [c for c in line[:-2] if c < 0x20 or c == 0x7F or 0x80 <= c <= 0x9F], line


@pytest.mark.parametrize("target", ["image", "folder"])
def test_silent_log_at_the_image_or_a_folder_is_not_made(target, gui, tmp_path):
    """The log is made before the image is read: a log named after the running
    image must neither cut it short nor stop the run, nor may a folder."""
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder=windows_path(str(tmp_path / "out")))
    before = open(image, "rb").read()
    log = image if target == "image" else str(tmp_path)
    app = start(gui, image, "/SILENT /LOG=\"%s\"" % windows_path(log))
    assert app.wait_exit(timeout=60) == 0
    assert open(image, "rb").read() == before
    assert (tmp_path / "out" / "sub" / "b.txt").read_bytes() == FILES["sub/b.txt"]
