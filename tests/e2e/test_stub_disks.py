"""capsel-stub.exe reading a multi-disk set from drive A: under Wine. The set
comes from `capsel-sfx build --span`; the test plays the user who changes the
disk in the drive (drive_a.insert) between the stub's prompts: the labels it
takes as disk numbers, its two prompts with each answer, ".EXE" and ".ZIP"
sets, data and a skipped entry that go on on the next disk, a local header
that did not fit on the rest of a disk (disk 1 of an .EXE set then ends
early, or in zeros as earlier builders wrote it), the meter shown from the start of a run, a second Unzip that asks for
disk 1 again; and the time a set takes against one image."""
import os
import random
import shutil
import struct
import time
import zipfile

import pytest

from image_record import read_record
from images import NATIVE, STUB, build_image
from stub_ui import (HEADER_CORRUPT, ID_CLOSE, ID_FOLDER, ID_METER, ID_STATUS, TITLE, main_dialog,
                     unzipped)
from wine_session import windows_path

IMAGE = "A:\\setup.exe"
WRONG_DISK = ("The disk in the drive appears to be\nmissing or has an incorrect label.\n"
              "Insert disk number %d.")
INSERT_DISK = "Please insert disk %d in drive A:."
SHORT = 10          # bytes a disk's file falls short of the span when a header moves on
SKIP_CARRIED = 1001  # bytes of the skipped entry's data on the disk after it starts


def label(n):
    return "PKBACK# %03d" % n


def words(seed, size):
    """Text that Deflate packs to about 40 %: words drawn from a small vocabulary."""
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocabulary = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 9)))
                  for _ in range(400)]
    out, length = [], 0
    while length < size:
        w = rng.choice(vocabulary) + rng.choice("  \n,.")
        out.append(w)
        length += len(w)
    return "".join(out).encode()[:size]


def zip_of(path, entries):
    """A Zip file of [(name, bytes, method)], in that order."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 5, 17, 10, 20, 30)), data, method)
    return path


class DiskSet:
    """The folders of a built set, disk 1 first; the disks' files are named
    setup.EXE or setup.ZIP."""

    def __init__(self, out, naming):
        self.naming = naming
        self.folders = []
        while os.path.isdir(os.path.join(out, "disk%d" % (len(self.folders) + 1))):
            self.folders.append(os.path.join(out, "disk%d" % (len(self.folders) + 1)))

    def file(self, n):
        return os.path.join(self.folders[n - 1], "setup." + self.naming.upper())

    def insert(self, drive, n, with_label=None):
        """Puts disk n in the drive with its own label, or another one."""
        drive.insert(self.folders[n - 1], with_label or label(n))

    def unlabelled(self, n, where):
        """A copy of disk n's files on a disk without a volume label."""
        folder = os.path.join(str(where), "unlabelled-disk%d" % n)
        if not os.path.isdir(folder):
            shutil.copytree(self.folders[n - 1], folder,
                            ignore=shutil.ignore_patterns(".windows-label"))
        return folder

    def local_headers(self):
        """{entry name: (disk, offset of its local header in that disk's file)},
        from the central directory that the end record on the last disk points to."""
        last = open(self.file(len(self.folders)), "rb").read()
        end = last.rfind(b"PK\x05\x06")
        cd_disk, _, _, cd_size, cd_offset = struct.unpack_from("<HHHII", last, end + 6)
        data = b"".join(open(self.file(n), "rb").read()
                        for n in range(cd_disk + 1, len(self.folders) + 1))
        found, at = {}, cd_offset
        while at < cd_offset + cd_size:
            name_len, extra_len, comment_len, disk = struct.unpack_from("<HHHH", data, at + 28)
            offset = struct.unpack_from("<I", data, at + 42)[0]
            found[data[at + 46:at + 46 + name_len].decode()] = (disk + 1, offset)
            at += 46 + name_len + extra_len + comment_len
        return found


def build_set(work, entries, span, naming):
    os.makedirs(work, exist_ok=True)
    zip_path = zip_of(os.path.join(work, "set.zip"), entries)
    out = os.path.join(work, "set")
    NATIVE.build("--zip", zip_path, "-o", os.path.join(out, "setup.exe"), "--span", span,
                 "--disk-files", naming, check=True)
    return DiskSet(out, naming)


# The set of the main scenario: four disks of SPAN bytes each.
#   disk 1: the self-extractor (with ".ZIP" naming in a file of its own), the
#           start of README's Deflate data
#   disk 2: the rest of README, FILLER (stored) ending SHORT bytes before the
#           span, so that SKIPPED's local header goes to disk 3
#   disk 3: SKIPPED (stored), its data going SKIP_CARRIED bytes into disk 4
#   disk 4: LAST, the central directory
README, FILLER, SKIPPED, LAST = "docs/readme.txt", "filler.bin", "skipped.bin", "last.txt"
ONE, TWO = "one.txt", "two.txt"  # the entries of the two-disk sets
SPAN = (os.path.getsize(STUB) + 4096 + 511) // 512 * 512


def main_entries(filler_size):
    rng = random.Random(7)
    return [
        (README, words(1, 24000), zipfile.ZIP_DEFLATED),
        (FILLER, rng.randbytes(filler_size), zipfile.ZIP_STORED),
        (SKIPPED, rng.randbytes(SPAN - 30 - len(SKIPPED) + SKIP_CARRIED),
         zipfile.ZIP_STORED),
        (LAST, words(2, 3000), zipfile.ZIP_DEFLATED),
    ]


@pytest.fixture(scope="module")
def main_sets(tmp_path_factory):
    """{naming: (DiskSet, {name: bytes})} of the main scenario's set."""
    sets = {}
    for naming in ("exe", "zip"):
        work = str(tmp_path_factory.mktemp("set-" + naming))
        # Where README's data ends on disk 2 depends on what disk 1 holds:
        # a first build with a filler of any size tells.
        probe = build_set(os.path.join(work, "probe"), main_entries(SPAN)[:2], SPAN, naming)
        disk, ends = probe.local_headers()[FILLER]
        assert disk == 2 and ends > 0, "README's data does not go on on disk 2"
        entries = main_entries(SPAN - SHORT - ends - 30 - len(FILLER))
        disks = build_set(work, entries, SPAN, naming)
        at = disks.local_headers()
        # The layout the scenario depends on.
        assert len(disks.folders) == 4
        assert at[README][0] == 1 and at[FILLER] == (2, ends)
        assert os.path.getsize(disks.file(2)) == SPAN - SHORT
        assert at[SKIPPED] == (3, 0) and at[LAST] == (4, SKIP_CARRIED)
        sets[naming] = disks, {name: data for name, data, _ in entries}
    return sets


# --- what the user sees ----------------------------------------------------------

def start(gui, disks, drive, out):
    """Disk 1 in the drive, the self-extractor started from it, the folder typed."""
    disks.insert(drive, 1)
    app = gui.start(IMAGE)
    dlg = main_dialog(app)
    dlg.set_item_text(ID_FOLDER, windows_path(str(out)))
    return app, dlg


def next_box(dlg, done=None):
    """The next message box owned by the dialog (after `done` has gone)."""
    if done is not None:
        done.wait_gone()
    return dlg.wait_owned(exclude=[done] if done else [])


def expect_insert(box, n):
    assert (box.title, box.text(), box.icon(), box.buttons()) == \
        (TITLE, INSERT_DISK % n, None, ["OK", "Cancel"])


def expect_wrong_disk(box, n):
    assert (box.title, box.text(), box.icon(), box.buttons()) == \
        (TITLE, WRONG_DISK % n, "question", ["Abort", "Retry", "Ignore"])


def expect_meter_shown(dlg):
    """The meter stands in for the status line."""
    assert dlg.control(id=ID_METER).refresh().visible
    assert not dlg.control(id=ID_STATUS).refresh().visible


def read(out, name):
    return (out / name).read_bytes()


@pytest.mark.parametrize("naming", ["exe", "zip"], ids=["EXE files", "ZIP files"])
def test_a_set_extracts_across_its_disks_and_a_second_unzip_asks_for_disk_1(
        naming, main_sets, gui, drive_a, tmp_path):
    disks, files = main_sets[naming]
    out = tmp_path / "out"
    out.mkdir()
    (out / SKIPPED).write_bytes(b"kept")
    app, dlg = start(gui, disks, drive_a, out)
    dlg.press("Unzip")
    # Disk 1 is still in the drive when README's data goes on.
    box = next_box(dlg)
    expect_insert(box, 2)
    expect_meter_shown(dlg)
    disks.insert(drive_a, 2)
    box.press("OK")
    box = next_box(dlg, box)
    expect_insert(box, 3)
    disks.insert(drive_a, 3)
    box.press("OK")
    ask = next_box(dlg, box)
    assert ask.text() == "File %s\\%s already exists.  Overwrite file?" % (
        windows_path(str(out)), SKIPPED)
    ask.press("No")
    # The skip goes on on disk 4.
    box = next_box(dlg, ask)
    expect_insert(box, 4)
    disks.insert(drive_a, 4)
    box.press("OK")
    done = next_box(dlg, box)
    assert done.text() == unzipped(3)
    done.press("OK")
    done.wait_gone()
    for name in (README, FILLER, LAST):
        assert read(out, name) == files[name], name
    assert read(out, SKIPPED) == b"kept"
    assert not dlg.control(id=ID_METER).refresh().visible

    # A second run starts again at disk 1, the meter up before anything is read.
    dlg.press("Unzip")
    box = next_box(dlg)
    expect_insert(box, 1)
    expect_meter_shown(dlg)
    # Cancel ends the run and then the program, with no further message.
    box.press("Cancel")
    assert app.wait_exit() == 2


@pytest.mark.parametrize("zero_filled", [False, True], ids=["ends-short", "zero-filled"])
def test_a_header_that_does_not_fit_on_disk_1_is_read_from_disk_2(zero_filled, gui, drive_a,
                                                                  tmp_path):
    """Disk 1 of an .EXE set ends where its Zip data does, the program's
    overlay: the room that the next local header does not fit into is left
    off. Sets of earlier builders, whose disk 1 ended at a multiple of the
    program's file alignment, have zeros there instead, which the walk passes
    over before it asks for disk 2."""
    work = str(tmp_path)
    probe = build_set(os.path.join(work, "probe"), [(ONE, b"x", zipfile.ZIP_STORED)], SPAN, "exe")
    zip_start = read_record(probe.file(1))[1]
    gap = 13  # not a whole number of 4-byte signatures
    first = random.Random(5).randbytes(SPAN - gap - (zip_start + 4 + 30 + len(ONE)))
    entries = [(ONE, first, zipfile.ZIP_STORED), (TWO, words(4, 500), zipfile.ZIP_DEFLATED)]
    disks = build_set(work, entries, SPAN, "exe")
    assert os.path.getsize(disks.file(1)) == SPAN - gap
    if zero_filled:
        with open(disks.file(1), "ab") as f:
            f.write(bytes(gap))
    assert disks.local_headers()[TWO] == (2, 0)
    out = tmp_path / "out"
    app, dlg = start(gui, disks, drive_a, out)
    dlg.press("Unzip")
    box = next_box(dlg)
    expect_insert(box, 2)
    disks.insert(drive_a, 2)
    box.press("OK")
    done = next_box(dlg, box)
    assert done.text() == unzipped(2)
    done.press("OK")
    for name, data, _ in entries:
        assert read(out, name) == data, name
    dlg.command(ID_CLOSE)
    assert app.wait_exit() == 0


# --- disk 1 at start-up -------------------------------------------------------------

# (label of the disk in the drive, None for none; the prompt that comes: None
# for none, 1 "Please insert disk 1", 4 "missing or has an incorrect label";
# the answer, after disk 1 is put in for OK and Retry). Cancel and Abort end
# the program; Ignore takes the disk as disk 1, asked about once.
START_LABELS = [
    ("PKBACK# 001", None, None),
    ("PKBACK#.1", None, None),
    ("PKBACK# 012", 1, "OK"),
    ("PKBACK# 002 A", 1, "Cancel"),
    ("PKBACK#001", 4, "Abort"),
    (None, 4, "Retry"),
    (None, 4, "Ignore"),
]


@pytest.mark.parametrize("in_drive, prompt, answer", START_LABELS,
                         ids=["%s-%s" % (c[0] or "no label", c[2]) for c in START_LABELS])
def test_disk_1_at_start_up(in_drive, prompt, answer, main_sets, gui, drive_a, tmp_path):
    disks, _ = main_sets["exe"]
    if in_drive is None:
        drive_a.insert(disks.unlabelled(1, tmp_path))
    else:
        disks.insert(drive_a, 1, in_drive)
    app = gui.start(IMAGE)
    if prompt is not None:
        # Before the dialog exists the box has no owner.
        box = app.wait_window(cls="#32770")
        assert box.owner == 0
        if prompt == 1:
            expect_insert(box, 1)
        else:
            expect_wrong_disk(box, 1)
        if answer in ("OK", "Retry"):
            disks.insert(drive_a, 1)
        box.press(answer)
        if answer in ("Cancel", "Abort"):
            assert app.wait_exit() == 2
            return
        box.wait_gone()
    dlg = main_dialog(app)
    dlg.command(ID_CLOSE)
    assert app.wait_exit() == 0


# --- the answers to the prompts during a run ---------------------------------------

# A two-disk set: ONE's Deflate data goes on from disk 1 to disk 2.


@pytest.fixture(scope="module")
def two_disks(tmp_path_factory):
    work = str(tmp_path_factory.mktemp("two-disks"))
    entries = [(ONE, words(3, 20000), zipfile.ZIP_DEFLATED),
               (TWO, words(4, 500), zipfile.ZIP_DEFLATED)]
    disks = build_set(work, entries, SPAN, "exe")
    assert len(disks.folders) == 2 and disks.local_headers()[TWO][0] == 2
    return disks, {name: data for name, data, _ in entries}


UNLABELLED = "unlabelled"  # a disk 2 without a label
EMPTY = "empty"            # no disk in the drive
NOTHING = None             # the drive as it is
COMPLETES, ABORTED = "completes", "aborted"

# (what the user does at each prompt, as (the disk put in, the answer); the
# prompts that come, as (message, disk asked for); how the run ends: it
# completes, it is aborted silently, or the text of the one error box). The
# run asks for disk 2 first with disk 1 still in the drive.
ANSWERS = [
    ("OK", [(NOTHING, "OK"), (2, "OK")], [(1, 2), (1, 2)], COMPLETES),
    ("Cancel", [(NOTHING, "Cancel")], [(1, 2)], ABORTED),
    ("Abort", [(UNLABELLED, "OK"), (NOTHING, "Abort")], [(1, 2), (4, 2)], ABORTED),
    ("Retry", [(EMPTY, "OK"), (NOTHING, "Retry"), ("PKBACK# 002 A", "Retry")],
     [(1, 2), (4, 2), (4, 2)], COMPLETES),
    ("Ignore", [(UNLABELLED, "OK"), (NOTHING, "Ignore")], [(1, 2), (4, 2)], COMPLETES),
    ("Ignore with no disk", [(EMPTY, "OK"), (NOTHING, "Ignore")], [(1, 2), (4, 2)],
     HEADER_CORRUPT),
]


@pytest.mark.parametrize("steps, prompts, outcome", [c[1:] for c in ANSWERS],
                         ids=[c[0] for c in ANSWERS])
def test_answers_to_the_disk_prompts(steps, prompts, outcome, two_disks, gui, drive_a,
                                     tmp_path):
    disks, files = two_disks
    out = tmp_path / "out"
    app, dlg = start(gui, disks, drive_a, out)
    dlg.press("Unzip")
    box = None
    for (put_in, answer), (message, wanted) in zip(steps, prompts):
        box = next_box(dlg, box)
        if message == 1:
            expect_insert(box, wanted)
        else:
            expect_wrong_disk(box, wanted)
        if put_in == UNLABELLED:
            drive_a.insert(disks.unlabelled(2, tmp_path))
        elif put_in == EMPTY:
            gui.unmount("a")
        elif put_in == 2:
            disks.insert(drive_a, 2)
        elif put_in is not NOTHING:
            disks.insert(drive_a, 2, put_in)
        box.press(answer)
    if outcome == COMPLETES:
        done = next_box(dlg, box)
        assert done.text() == unzipped(2)
        done.press("OK")
        assert read(out, ONE) == files[ONE] and read(out, TWO) == files[TWO]
        dlg.command(ID_CLOSE)
        assert app.wait_exit() == 0
        return
    if outcome != ABORTED:
        error = next_box(dlg, box)
        assert (error.text(), error.icon(), error.buttons()) == (outcome, "error", ["OK"])
        error.press("OK")
    assert app.wait_exit() == 2
    # What was written of the first entry stays.
    assert files[ONE].startswith(read(out, ONE)) and read(out, ONE) != files[ONE]
    assert not (out / TWO).exists()


# --- how long a set takes ----------------------------------------------------------

DISKETTE = 1457664


def timed_run(gui, image, out, count, disks=None, drive=None):
    """Seconds from Unzip to the count, with the disk prompts answered at once;
    the seconds of those that the test took to change the disk; the number of
    disk prompts."""
    app = gui.start(image)
    dlg = main_dialog(app)
    dlg.set_item_text(ID_FOLDER, windows_path(str(out)))
    began = time.monotonic()
    dlg.press("Unzip")
    box, prompts, changing = None, 0, 0.0
    while True:
        box = next_box(dlg, box)
        if box.text() != INSERT_DISK % (prompts + 2):
            break
        prompts += 1
        change = time.monotonic()
        disks.insert(drive, prompts + 1)
        box.press("OK")
        changing += time.monotonic() - change
    took = time.monotonic() - began
    assert box.text() == unzipped(count)
    box.press("OK")
    dlg.command(ID_CLOSE)
    assert app.wait_exit() == 0
    return took, changing, prompts


def test_time_of_a_three_disk_set_against_one_image(gui, drive_a, tmp_path, capsys):
    """Reported, not judged: the same archive as one image and as a set of
    three diskettes."""
    rng = random.Random(9)
    entries = [("text.txt", words(5, 3 << 20), zipfile.ZIP_DEFLATED),
               ("random.bin", rng.randbytes(2500000), zipfile.ZIP_DEFLATED)]
    disks = build_set(str(tmp_path), entries, DISKETTE, "exe")
    assert len(disks.folders) == 3
    image = build_image(os.path.join(str(tmp_path), "set.zip"), str(tmp_path / "one.exe"))
    disks.insert(drive_a, 1)
    one = timed_run(gui, image, tmp_path / "out-one", 2)[0]
    spanned, changing, prompts = timed_run(gui, IMAGE, tmp_path / "out-set", 2, disks,
                                         drive_a)
    assert prompts == 2
    for name, data, _ in entries:
        assert read(tmp_path / "out-one", name) == data
        assert read(tmp_path / "out-set", name) == data
    with capsys.disabled():
        print("\nextracting a %.1f MB archive under Wine: one image %.2f s, three-disk set "
              "%.2f s, of which %.2f s the two disk changes" %
              (os.path.getsize(os.path.join(str(tmp_path), "set.zip")) / 1e6, one, spanned,
               changing))
