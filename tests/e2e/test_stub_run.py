"""A program started after extraction (build --run, --run-wait) under Wine:
the recorder, packed into the image, writes the command line it got. It
starts by its full path inside the destination, with the arguments as they
stand, only after a completed run: straight away in auto mode, after the
count box in the dialog. With --run-wait its exit code is the stub's."""
import os
import zipfile

import pytest

from images import CMDLINE_RECORDER, NATIVE, write_zip
from stub_ui import ID_FOLDER, TITLE, main_dialog, unzipped
from wine_session import windows_path

RECORDER = open(CMDLINE_RECORDER, "rb").read()
FILES = {"bin/rec.exe": RECORDER, "a.txt": b"a"}


def build(tmp_path, *extra, files=FILES):
    zip_path = write_zip(str(tmp_path / "src.zip"), files, zipfile.ZIP_STORED)
    image = str(tmp_path / "setup.exe")
    result = NATIVE.build("--zip", zip_path, "-o", image, "-q", *extra)
    result.stderr = result.stderr.decode()
    return image, result


def recorded(gui, out, name="bin/rec.exe"):
    path = os.path.join(out, name + ".cmdline")
    gui.wait_until(lambda: os.path.exists(path), what="the program's command line")
    return open(path, "rb").read().decode("latin-1")


# (the --run command, the command line the program gets, with {dest} for the
# destination as Windows names it)
AUTO_RUNS = [
    ("no arguments", "bin/rec.exe", '"{dest}\\bin\\rec.exe" '),
    ("arguments as they stand", 'bin\\rec.exe one  "two three" /x',
     '"{dest}\\bin\\rec.exe" one  "two three" /x'),
    ("quoted program", '"bin/rec.exe" -y', '"{dest}\\bin\\rec.exe" -y'),
]


@pytest.mark.parametrize("command, line", [c[1:] for c in AUTO_RUNS],
                         ids=[c[0] for c in AUTO_RUNS])
def test_auto_mode_starts_the_program_at_once(gui, tmp_path, command, line):
    dest = str(tmp_path / "dest")
    image, built = build(tmp_path, "--auto", "--folder", windows_path(dest), "--run", command)
    assert built.returncode == 0, built.stderr
    app = gui.start(image)
    assert app.wait_exit() == 0
    assert recorded(gui, dest) == line.format(dest=windows_path(dest))


def test_the_dialog_shows_the_count_then_starts_the_program_and_closes(gui, tmp_path):
    dest = str(tmp_path / "dest")
    image, built = build(tmp_path, "--folder", windows_path(dest), "--run", "bin/rec.exe go")
    assert built.returncode == 0, built.stderr
    app = gui.start(image)
    dlg = main_dialog(app)
    dlg.press("Unzip")
    box = dlg.wait_owned()
    assert box.text() == unzipped(2)
    assert not os.path.exists(os.path.join(dest, "bin", "rec.exe.cmdline"))
    box.press("OK")
    assert app.wait_exit() == 0
    assert recorded(gui, dest) == '"%s\\bin\\rec.exe" go' % windows_path(dest)


# (the program's exit code, the switches beside --run): without --run-wait the
# stub does not wait and ends with 0.
WAITS = [
    ("waits for 7", 7, ["--run-wait"], 7),
    ("waits for 0", 0, ["--run-wait"], 0),
    ("waits for 300", 300, ["--run-wait"], 300),
    ("no wait", 7, [], 0),
    ("silent, waits for 5", 5, ["--run-wait", "--silent"], 5),
    ("silent, no wait", 5, ["--silent"], 0),
]


@pytest.mark.parametrize("code, extra, want", [c[1:] for c in WAITS], ids=[c[0] for c in WAITS])
def test_run_wait_passes_the_exit_code_through(gui, tmp_path, code, extra, want):
    dest = str(tmp_path / "dest")
    image, built = build(tmp_path, "--auto", "--folder", windows_path(dest), "--run",
                         "bin/rec.exe /exit:%d" % code, *extra)
    assert built.returncode == 0, built.stderr
    app = gui.start(image)
    assert app.wait_exit() == want
    recorded(gui, dest)


def test_a_program_that_cannot_start_gives_a_box_and_exit_code_2(gui, tmp_path):
    dest = str(tmp_path / "dest")
    image, built = build(tmp_path, "--auto", "--folder", windows_path(dest), "--run",
                         "bin/missing.exe x")
    assert built.returncode == 0, built.stderr
    app = gui.start(image)
    box = app.wait_window(cls="#32770", title=TITLE)
    head = "Cannot start %s\\bin\\missing.exe\n" % windows_path(dest)
    assert box.text().startswith(head) and box.text()[len(head):].strip(), box.text()
    box.press("OK")
    assert app.wait_exit() == 2
    assert os.path.exists(os.path.join(dest, "a.txt"))


NOT_UNZIPPED = ("This run did not unzip it: a file that was already in the folder is never "
                "started.")


def keep_at_the_question(app, answer="No"):
    """Unzip in the dialog, answer the overwrite question about the program,
    then close the count box; the box that follows, if any."""
    dlg = main_dialog(app)
    dlg.press("Unzip")
    ask = dlg.wait_owned()
    assert ask.text().startswith("File ") and ask.text().endswith("rec.exe already exists.  "
                                                                  "Overwrite file?"), ask.text()
    ask.press(answer)
    done = dlg.wait_owned(exclude=[ask])
    assert done.text() == unzipped(1 if answer == "No" else 2)
    done.press("OK")


# (what, the builder's switches beside --folder and --run, the command tail,
# the answer at the overwrite question or None, whether the program starts)
KEPT = [
    ("dialog, kept", [], "", "No", False),
    ("dialog, replaced", [], "", "Yes", True),
    ("silent, kept", [], "/SILENT /LOG={log}", None, False),
    ("silent, replaced", [], "/SILENT /LOG={log} /OVERWRITE", None, True),
]


@pytest.mark.parametrize("extra, tail, answer, starts", [c[1:] for c in KEPT],
                         ids=[c[0] for c in KEPT])
def test_only_a_program_this_run_wrote_is_started(gui, tmp_path, extra, tail, answer, starts):
    """A program already in the folder (an old copy, or one planted there) that
    the run keeps is not started: a box, or the log in silent mode, says why,
    and the exit code is 2. The archive's program differs from the old one
    (bytes after a program's image change nothing it does)."""
    dest, log = tmp_path / "dest", tmp_path / "run.log"
    (dest / "bin").mkdir(parents=True)
    (dest / "bin" / "rec.exe").write_bytes(RECORDER)
    files = {"bin/rec.exe": RECORDER + b"\0" * 16, "a.txt": b"a"}
    image, built = build(tmp_path, "--folder", windows_path(str(dest)), "--run",
                         "bin/rec.exe /exit:0", *extra, files=files)
    assert built.returncode == 0, built.stderr
    app = gui.start(image, cmdline=('"%s" %s' % (
        windows_path(image), tail.format(log=windows_path(str(log))))).rstrip())
    if answer:
        keep_at_the_question(app, answer)
    program = "%s\\bin\\rec.exe" % windows_path(str(dest))
    if starts:
        assert app.wait_exit() == 0
        assert recorded(gui, str(dest)) == '"%s" /exit:0' % program
        return
    if not answer:
        assert app.wait_exit() == 2
        # The kept file's question and its safe answer come first.
        lines = log.read_bytes().split(b"\r\n")
        assert lines[-1] == b"" and lines[-2] == b"Cannot start %s %s" % (
            program.encode(), NOT_UNZIPPED.encode()), lines
    else:
        box = app.wait_window(cls="#32770", title=TITLE)
        assert box.text() == "Cannot start %s\n%s" % (program, NOT_UNZIPPED)
        box.press("OK")
        assert app.wait_exit() == 2
    assert not (dest / "bin" / "rec.exe.cmdline").exists()
    assert (dest / "bin" / "rec.exe").read_bytes() == RECORDER


# (the --run command, what the refusal says about it)
UNSAFE = [
    ("parent", "..\\x.exe"),
    ("drive", "C:x.exe"),
    ("absolute", "/bin/rec.exe"),
    ("device", "con.exe"),
    ("empty program", '"" x'),
]


@pytest.mark.parametrize("command", [c[1] for c in UNSAFE], ids=[c[0] for c in UNSAFE])
def test_the_builder_refuses_an_unsafe_program(tmp_path, command):
    image, built = build(tmp_path, "--run", command)
    assert built.returncode != 0
    assert "must be a path inside the folder" in built.stderr, built.stderr
    assert not os.path.exists(image)


def test_the_builder_refuses_run_wait_without_run(tmp_path):
    image, built = build(tmp_path, "--run-wait")
    assert built.returncode != 0 and "--run-wait needs --run" in built.stderr, built.stderr


# (the --run command, whether the builder warns that it is no entry)
WARNINGS = [
    ("entry", "bin/rec.exe", False),
    ("entry in other case and separators", "BIN\\Rec.EXE a", False),
    ("not an entry", "bin/other.exe", True),
    ("a folder's name", "bin", True),
]


@pytest.mark.parametrize("command, warns", [c[1:] for c in WARNINGS],
                         ids=[c[0] for c in WARNINGS])
def test_the_builder_warns_when_the_program_is_no_entry(tmp_path, command, warns):
    image, built = build(tmp_path, "--run", command)
    assert built.returncode == 0, built.stderr
    warning = "is not an entry of the archive" in built.stderr
    assert warning == warns, built.stderr
