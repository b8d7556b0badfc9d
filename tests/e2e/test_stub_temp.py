"""An image that runs its program from a temporary folder (build --run
--temp) under Wine: it extracts unattended into a new folder under the user's
temporary folder (TMP, one per test), runs the program there, waits for it,
removes the folder with everything in it, the program's own files too, and
exits with the program's code. A failed or aborted run and a program that
cannot start leave nothing behind either. The recorder, packed into the
image, writes its command line and current folder outside (RECORD_TO)."""
import os
import re
import stat

import pytest

from images import CMDLINE_RECORDER
from stub_ui import ABORT_QUESTION, ID_FOLDER, TITLE, start_box
from test_stub_run import build as build_with_run
from test_stub_silent import watch_windows
from wine_session import windows_path

FILES = {"bin/rec.exe": open(CMDLINE_RECORDER, "rb").read(), "a.txt": b"a",
         "sub/b.txt": b"b" * 5000}
FRESH_NAME = re.compile(r"capsel-[0-9a-f]{8}$")


def build(tmp_path, *extra, files=FILES):
    return build_with_run(tmp_path, *extra, files=files)


def setting(tmp_path):
    """The user's temporary folder and the recorder's folder of one test:
    (the environment to start the image with, the temporary folder, the
    recorder's folder)."""
    temp, record = tmp_path / "temp", tmp_path / "record"
    temp.mkdir()
    record.mkdir()
    env = {"TMP": windows_path(str(temp)), "TEMP": windows_path(str(temp)),
           "RECORD_TO": windows_path(str(record))}
    return env, temp, record


def recorded(gui, record):
    """The recorder's command line and current folder, once it has run."""
    path = record / "rec.exe.cmdline"
    gui.wait_until(path.exists, what="the program's record")
    return path.read_bytes().decode("latin-1").split("\n")


def fresh_folder(temp, folder):
    """The Unix path of the folder the image made, from its Windows name;
    AssertionError unless it is a new folder right under temp."""
    parent, name = folder.rsplit("\\", 1)
    assert parent.lower() == windows_path(str(temp)).lower() and FRESH_NAME.match(name), folder
    return temp / name


# (what, switches beside --run and --temp, the program's exit code)
RUNS = [
    ("dialog", [], 7),
    ("silent", ["--silent"], 0),
    ("silent, code 300", ["--silent"], 300),
]


@pytest.mark.parametrize("extra, code", [c[1:] for c in RUNS], ids=[c[0] for c in RUNS])
def test_runs_the_program_in_a_fresh_folder_then_removes_it(gui, tmp_path, extra, code):
    env, temp, record = setting(tmp_path)
    image, built = build(tmp_path, "--run", "bin/rec.exe two  words /exit:%d" % code, "--temp",
                         *extra)
    assert built.returncode == 0, built.stderr
    # Held while it extracts sub/b.txt, the run shows its window, or none
    # when silent, however fast it is.
    app = gui.start(image, env=env, hold="b.txt")
    app.wait_held()
    seen = [(w.cls, w.title) for w in app.windows()]
    app.release()
    seen_after, exit_code = watch_windows(app)
    assert exit_code == code
    assert (seen == []) == ("--silent" in extra), seen
    assert seen_after == [] or "--silent" not in extra, seen_after
    line, folder = recorded(gui, record)
    fresh_folder(temp, folder)
    assert line == '"%s\\bin\\rec.exe" two  words /exit:%d' % (folder, code)
    assert os.listdir(temp) == []


def left_in(folder):
    """Every name left below folder, relative, in "/" form."""
    return sorted(os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/")
                  for top, folders, files in os.walk(folder) for name in folders + files)


def test_the_program_sees_every_file_and_a_link_is_never_gone_through(gui, tmp_path):
    """A link to a folder, made while the program runs, is removed as itself on
    Windows; Wine cannot remove a Unix link through the Windows calls, so the
    link and the folders above it stay there. What it leads to is never
    touched either way."""
    env, temp, record = setting(tmp_path)
    go = tmp_path / "go"
    env["RECORD_WAIT_FOR"] = windows_path(str(go))
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.txt").write_bytes(b"keep")
    image, built = build(tmp_path, "--run", "bin/rec.exe", "--temp", "--silent")
    assert built.returncode == 0, built.stderr
    app = gui.start(image, env=env)
    folder = fresh_folder(temp, recorded(gui, record)[1])
    assert sorted(os.listdir(folder)) == ["a.txt", "bin", "left.txt", "sub"]
    assert (folder / "sub" / "b.txt").read_bytes() == FILES["sub/b.txt"]
    os.symlink(outside, folder / "sub" / "folder-link")
    go.write_bytes(b"")
    assert app.wait_exit(timeout=30) == 0
    assert left_in(temp) == [folder.name, folder.name + "/sub", folder.name + "/sub/folder-link"]
    assert os.listdir(outside) == ["keep.txt"]
    assert (outside / "keep.txt").read_bytes() == b"keep"


def run_until_the_program_waits(gui, tmp_path):
    """Starts a silent image whose program waits for a file before it ends:
    (the app, the environment, the temporary folder, the Unix path of the
    folder the image made, the file that lets the program end)."""
    env, temp, record = setting(tmp_path)
    go = tmp_path / "go"
    env["RECORD_WAIT_FOR"] = windows_path(str(go))
    image, built = build(tmp_path, "--run", "bin/rec.exe", "--temp", "--silent")
    assert built.returncode == 0, built.stderr
    app = gui.start(image, env=env)
    return app, temp, fresh_folder(temp, recorded(gui, record)[1]), go


def test_a_folder_swapped_for_a_link_is_left_with_what_the_link_leads_to(gui, tmp_path):
    """The folder renamed and a link to another folder put in its place
    before removal starts (any program of the user can do it): removal finds
    that the path no longer leads to the folder it made, before every pass,
    and deletes nothing, neither through the link nor in the renamed folder."""
    victim = tmp_path / "victim"
    (victim / "deep").mkdir(parents=True)
    (victim / "precious.txt").write_bytes(b"precious")
    (victim / "deep" / "also.txt").write_bytes(b"also")
    app, temp, folder, go = run_until_the_program_waits(gui, tmp_path)
    moved = tmp_path / "moved"
    os.rename(folder, moved)
    os.symlink(victim, folder)
    go.write_bytes(b"")
    assert app.wait_exit(timeout=30) == 0
    assert left_in(victim) == ["deep", "deep/also.txt", "precious.txt"]
    assert (victim / "precious.txt").read_bytes() == b"precious"
    assert (victim / "deep" / "also.txt").read_bytes() == b"also"
    assert left_in(moved) == ["a.txt", "bin", "bin/rec.exe", "left.txt", "sub", "sub/b.txt"]


def test_links_left_by_the_program_never_reach_outside(gui, tmp_path):
    """Links to a file, to a read-only file and to an empty folder outside,
    and hard links to a read-only and a writable file outside, left in the
    folder. Wine opens a Unix link as what it leads to and shows a link to a
    file as a plain file: those links stay (with the folders above them), and
    what they lead to is untouched. A hard link is a name of the folder's own:
    removed as itself, unless the file is read-only, whose attribute it shares
    with the outside name: it stays, and the outside file stays read-only."""
    outside = tmp_path / "outside"
    (outside / "empty").mkdir(parents=True)
    texts = {"file.txt": b"file", "read-only.txt": b"read-only", "hard.txt": b"hard",
             "shared.txt": b"shared"}
    for name, text in texts.items():
        (outside / name).write_bytes(text)
    os.chmod(outside / "read-only.txt", 0o444)
    os.chmod(outside / "hard.txt", 0o444)
    app, temp, folder, go = run_until_the_program_waits(gui, tmp_path)
    os.symlink(outside / "file.txt", folder / "file-link")
    os.symlink(outside / "read-only.txt", folder / "sub" / "read-only-link")
    os.symlink(outside / "empty", folder / "folder-link")
    os.link(outside / "hard.txt", folder / "sub" / "hard.txt")
    os.link(outside / "shared.txt", folder / "shared.txt")
    go.write_bytes(b"")
    assert app.wait_exit(timeout=30) == 0
    assert left_in(outside) == ["empty", "file.txt", "hard.txt", "read-only.txt", "shared.txt"]
    for name, text in texts.items():
        assert (outside / name).read_bytes() == text, name
    assert stat.S_IMODE(os.stat(outside / "read-only.txt").st_mode) == 0o444
    assert stat.S_IMODE(os.stat(outside / "hard.txt").st_mode) == 0o444
    assert os.stat(outside / "shared.txt").st_nlink == 1
    top = folder.name + "/"
    assert left_in(temp) == [folder.name] + [top + name for name in (
        "file-link", "folder-link", "sub", "sub/hard.txt", "sub/read-only-link")]


def test_a_deep_tree_odd_names_and_read_only_files_are_removed(gui, tmp_path):
    """What the program leaves that is its own goes, however deep (past
    MAX_PATH) or oddly named, read-only files too."""
    app, temp, folder, go = run_until_the_program_waits(gui, tmp_path)
    deep = folder.joinpath(*["level"] * 150)
    deep.mkdir(parents=True)
    (deep / "bottom.txt").write_bytes(b"bottom")
    for name in ("trailing dot.", "trailing space ", "\u65e5\u672c.txt", "read-only.txt"):
        (folder / "sub" / name).write_bytes(b"odd")
    os.chmod(folder / "sub" / "read-only.txt", 0o444)
    go.write_bytes(b"")
    assert app.wait_exit(timeout=30) == 0
    assert os.listdir(temp) == []


def abort_in_the_dialog(app):
    # The run starts with the dialog; the stub is held still in the middle of
    # it (see FAILURES), where the dialog is closed.
    app.wait_held()
    dlg = app.wait_window(cls="#32770")
    dlg.close(sync=False)
    app.release()
    ask = dlg.wait_owned()
    assert dlg.has_control(ID_FOLDER), "not the main dialog:\n" + dlg.describe()
    assert ask.text() == ABORT_QUESTION
    ask.press("Yes")


def damage_an_entry(image):
    data = bytearray(open(image, "rb").read())
    data[data.index(FILES["sub/b.txt"])] ^= 0xFF  # its CRC no longer matches
    open(image, "wb").write(bytes(data))


def box_names_the_program(app):
    box = app.wait_window(cls="#32770", title=TITLE)
    assert box.text().startswith("Cannot start ") and "missing.exe" in box.text(), box.text()
    box.press("OK")


# (what, switches beside --temp, the file at whose creation the stub is held
# still, what to do to the image, what to do while it runs)
FAILURES = [
    ("aborted", ["--run", "bin/rec.exe"], "b.txt", None, abort_in_the_dialog),
    ("damaged entry", ["--run", "bin/rec.exe", "--silent"], None, damage_an_entry, None),
    ("missing program", ["--run", "bin/missing.exe"], None, None, box_names_the_program),
]


@pytest.mark.parametrize("extra, hold, damage, act", [c[1:] for c in FAILURES],
                         ids=[c[0] for c in FAILURES])
def test_a_failed_run_leaves_nothing_behind(gui, tmp_path, extra, hold, damage, act):
    env, temp, record = setting(tmp_path)
    image, built = build(tmp_path, "--temp", *extra)
    assert built.returncode == 0, built.stderr
    if damage:
        damage(image)
    app = gui.start(image, env=env, hold=hold)
    if act:
        act(app)
    assert app.wait_exit(timeout=60) == 2
    assert os.listdir(temp) == []
    assert os.listdir(record) == []


def test_a_temporary_folder_that_cannot_be_made_is_named_in_a_box(gui, tmp_path):
    env, temp, record = setting(tmp_path)
    env["TMP"] = windows_path(str(tmp_path / "no-such-folder"))
    image, built = build(tmp_path, "--run", "bin/rec.exe", "--temp")
    assert built.returncode == 0, built.stderr
    app = gui.start(image, env=env)
    box = start_box(app)
    head = "Cannot create a temporary folder in %s\\\n" % env["TMP"]
    assert box.title == TITLE and box.text().startswith(head), box.text()
    assert box.text()[len(head):].strip(), "no reason given"
    box.press("OK")
    assert app.wait_exit() == 2
    assert os.listdir(record) == [] and not os.path.exists(tmp_path / "no-such-folder")


# (the builder's switches, what its refusal says)
REFUSALS = [
    (["--temp"], "--temp needs --run"),
    (["--temp", "--run", "bin/rec.exe", "--folder", "C:\\Apps"], "it takes no --folder"),
]


@pytest.mark.parametrize("extra, why", REFUSALS, ids=["without run", "with folder"])
def test_the_builder_refuses(tmp_path, extra, why):
    image, built = build(tmp_path, *extra)
    assert built.returncode != 0 and why in built.stderr, built.stderr
    assert not os.path.exists(image)
