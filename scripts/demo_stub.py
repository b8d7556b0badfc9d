#!/usr/bin/env python3
"""The real stub under Wine, as a user meets it: once unattended (AUTO with a
folder on the command line), once driven through its dialog, with
screenshots of the dialog, of the meter in the middle of a run, and of the
success box saved under docs/, and once as an image that ships a program
(--run with --temp), with a screenshot of its run. The dialog's image
proposes C:\\Sample, the Wine prefix's own folder, so that the screenshots
show no path of this machine.

Usage: scripts/demo_stub.py WORK_FOLDER SAMPLE_IMAGE"""
import os
import random
import shutil
import sys
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from gui import Gui  # noqa: E402
from images import CMDLINE_RECORDER, DRIVER, build_image  # noqa: E402
from stub_ui import ID_METER  # noqa: E402
from wine_session import VirtualDisplay, WineSession, windows_path  # noqa: E402

SHOTS = os.path.join(ROOT, "docs")


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(base, n), folder)
                  for base, _, names in os.walk(folder) for n in names)


def large_image(work):
    """The sample plus a few MB of hardly compressible data, stored, so that the
    run lasts a moment and the meter shows from the start (its end record lies
    beyond 512 KiB). readme.txt comes in the middle and already exists, so the
    overwrite question holds the run there for the screenshot."""
    rng = random.Random(7)
    path = os.path.join(work, "demo-large.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(6):
            z.writestr("data/part-%d.bin" % i, rng.randbytes(1 << 20))
        z.writestr("readme.txt", b"The capsel-sfx demo.\r\n")
        for i in range(6, 12):
            z.writestr("data/part-%d.bin" % i, rng.randbytes(1 << 20))
    return build_image(path, os.path.join(work, "demo-large.exe"), "--folder", "C:\\Sample")


def shipping_image(work):
    """The README's "Shipping a program": a program and 48 MB of data, stored,
    built with --run and --temp. The tests' command-line recorder stands in for the program: it
    writes its command line and current folder into the folder RECORD_TO
    names."""
    rng = random.Random(8)
    path = os.path.join(work, "sample-app.zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.write(CMDLINE_RECORDER, "sample-app.exe")
        for i in range(48):
            z.writestr("data/part-%d.bin" % i, rng.randbytes(1 << 20))
    return build_image(path, os.path.join(work, "sample-app-setup.exe"), "--run",
                       "sample-app.exe --first-run", "--temp", "--no-archiver-button",
                       "--product", "Sample App")


def show_shipping(gui, wine, work):
    image = shipping_image(work)
    record = os.path.join(work, "sample-app.exe.cmdline")
    if os.path.exists(record):
        os.remove(record)
    # The run is held still halfway, as it creates part-24.bin, for the
    # screenshot: the meter shows how far it got, however fast the run is.
    app = gui.start(image, env={"RECORD_TO": windows_path(work)}, hold="part-24.bin")
    app.wait_held(timeout=120)
    dialog = app.wait_window(cls="#32770", timeout=30)
    if not dialog.control(id=ID_METER).visible:
        raise SystemExit("the shipping run shows no meter")
    gui.screenshot(os.path.join(SHOTS, "shipping.png"), window=dialog)
    app.release()
    code = app.wait_exit(timeout=120)
    line, folder = open(record, encoding="latin-1").read().split("\n")
    print("the program ran as: %s" % line)
    print("in the folder:      %s" % folder)
    drive, rest = folder.split(":\\", 1)
    unix = os.path.join(wine.prefix, "drive_%s" % drive.lower(), *rest.split("\\"))
    print("exit code %d; the folder %s" % (code, "is still there" if os.path.exists(unix)
                                         else "is gone"))
    if code != 0 or os.path.exists(unix):
        raise SystemExit("the shipped program's run failed")


def main():
    work, sample_image = sys.argv[1], sys.argv[2]
    shutil.rmtree(os.path.join(work, "out-stub-auto"), ignore_errors=True)
    display = VirtualDisplay()
    wine = WineSession(display=display.name)
    gui = Gui(wine, DRIVER)
    try:
        print("== unattended: %s -auto FOLDER" % os.path.basename(sample_image))
        out_auto = os.path.join(work, "out-stub-auto")
        app = gui.start(sample_image, ["-auto", windows_path(out_auto)])
        code = app.wait_exit(timeout=60)
        print("exit code %d; extracted:" % code)
        for name in files_under(out_auto):
            print("  " + name)
        if code != 0:
            raise SystemExit("the unattended run failed")

        print("== through the dialog: demo-large.exe")
        image = large_image(work)
        out_dialog = os.path.join(wine.prefix, "drive_c", "Sample")
        os.makedirs(out_dialog)
        with open(os.path.join(out_dialog, "readme.txt"), "w") as f:
            f.write("an older readme\n")
        app = gui.start(image)
        dialog = app.wait_window(cls="#32770", timeout=30)
        # The dialog shows before its buttons have painted themselves.
        dialog.sync()
        gui.screenshot(os.path.join(SHOTS, "dialog.png"), window=dialog)
        dialog.press("&Unzip")
        question = dialog.wait_owned(timeout=60)
        print("asked: %s" % question.text().replace("\n", " "))
        gui.screenshot(os.path.join(SHOTS, "meter.png"), window=dialog)
        question.press("&Yes")
        done = dialog.wait_owned(exclude=(question,), timeout=120)
        print("told: %s" % done.text())
        gui.screenshot(os.path.join(SHOTS, "success.png"), window=dialog)
        done.press("OK")
        dialog.press("&Close")
        code = app.wait_exit(timeout=30)
        print("exit code %d; %d files extracted into C:\\Sample" % (code,
                                                                  len(files_under(out_dialog))))

        print("== shipping a program: sample-app-setup.exe (--run, --temp)")
        show_shipping(gui, wine, work)
        print("screenshots: docs/dialog.png, docs/meter.png, docs/success.png, "
              "docs/shipping.png")
    finally:
        gui.close()
        wine.close()
        display.close()


if __name__ == "__main__":
    main()
