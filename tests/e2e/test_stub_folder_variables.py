"""A folder with environment variables (%NAME%) under Wine: the stub shows the
folder expanded in the dialog and extracts into it unattended; a variable that
is not set ends the run with a box that names the folder, before anything is
created; an image without the bit takes the "%" as it stands."""
import zipfile

import pytest

from image_record import FolderHasVariables, patch_flags
from images import make_image
from stub_ui import ID_CLOSE, ID_FOLDER, main_dialog, start_box
from wine_session import windows_path

FILES = {"a.txt": b"first entry", "sub/b.txt": b"second entry " * 40}


def not_expanded(folder):
    return ("Cannot use the folder %s: an environment variable in it is not set, or the folder "
            "would be too long - unzip operation cancelled." % folder)


# (folder given to the builder with {temp} for the test's TEMP, the variables
# the stub sees besides, what the folder field shows or None when a box ends
# the run)
SHOWN = [
    ("one variable", "%TEMP%\\Out", {}, "{temp}\\Out"),
    ("two variables", "%TEMP%\\%CAPSEL_APP%", {"CAPSEL_APP": "MyApp"}, "{temp}\\MyApp"),
    ("unknown variable", "%CAPSEL_NO_SUCH%\\Out", {}, None),
    ("longer than a folder can be", "%TEMP%\\%CAPSEL_LONG%", {"CAPSEL_LONG": "x" * 260}, None),
]


@pytest.mark.parametrize("folder, env, shown", [c[1:] for c in SHOWN],
                         ids=[c[0] for c in SHOWN])
def test_the_dialog_shows_the_folder_expanded(folder, env, shown, gui, tmp_path):
    temp = windows_path(str(tmp_path / "temp"))
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED, folder=folder)
    before = sorted(p.name for p in tmp_path.iterdir())
    app = gui.start(image, env=dict(env, TEMP=temp))
    if shown is None:
        box = start_box(app)
        assert (box.text(), box.icon(), box.buttons()) == (not_expanded(folder), "error", ["OK"])
        box.press("OK")
        assert app.wait_exit() == 2
        assert sorted(p.name for p in tmp_path.iterdir()) == before
        return
    dlg = main_dialog(app)
    assert dlg.item_text(ID_FOLDER) == shown.format(temp=temp)
    dlg.command(ID_CLOSE)
    assert app.wait_exit() == 0


def test_an_unattended_run_extracts_into_the_expanded_folder(gui, tmp_path):
    temp = tmp_path / "temp"
    temp.mkdir()
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder="%TEMP%\\Out", auto=True)
    app = gui.start(image, env={"TEMP": windows_path(str(temp))})
    assert app.wait_exit() == 0
    out = temp / "Out"
    for name, data in FILES.items():
        assert (out / name).read_bytes() == data
    assert not list(tmp_path.glob("%*"))


def test_without_the_bit_the_percent_is_literal(gui, tmp_path):
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED,
                       folder="%TEMP%\\Out", auto=True)
    patch_flags(image, clear_flags=FolderHasVariables)
    temp = tmp_path / "temp"
    temp.mkdir()
    app = gui.start(image, env={"TEMP": windows_path(str(temp))})
    assert app.wait_exit() == 0
    # Relative to the image's folder, the stub's current folder.
    assert (tmp_path / "%TEMP%" / "Out" / "a.txt").read_bytes() == FILES["a.txt"]
    assert not list(temp.iterdir())
