"""Unattended runs of capsel-stub.exe: auto mode from the image's flag and from
the AUTO switch, its folder argument quoted or not, NOAUTO, and a tail whose
first dash belongs to a word. An unattended run extracts everything, shows no
box and ends with exit code 0."""
import zipfile

import pytest

from images import make_image
from stub_ui import ID_CLOSE, ID_FOLDER, main_dialog
from wine_session import windows_path

FILES = {"a.txt": b"first entry", "sub/b.txt": b"second entry " * 400}

# (the image's auto flag, command tail with {image_folder}, {dir} standing for
# the test's folder, the folder the run extracts into (relative to the test's
# folder), or None when the dialog waits for the user)
TAILS = [
    (True, "", "from-image"),
    (False, "-auto", "from-image"),
    (False, "/AuTo {dir}\\plain dir", "plain dir"),
    (False, '-auto "{dir}\\quoted dir" and more words', "quoted dir"),
    (False, "-AUTO {dir}\\with-dash", "with-dash"),
    (True, "-noauto", None),
    (False, "notes-v2 -auto", None),
]


@pytest.mark.parametrize("flag, tail, into", TAILS,
                         ids=["flag", "switch", "unquoted-folder", "quoted-folder",
                              "dash-in-folder", "noauto-over-flag", "first-dash-in-a-word"])
def test_auto_mode(flag, tail, into, gui, tmp_path):
    from_image = windows_path(str(tmp_path / "from-image"))
    image = make_image(str(tmp_path), FILES, "setup.exe", zipfile.ZIP_STORED, folder=from_image,
                       auto=flag)
    cmdline = '"%s" %s' % (windows_path(image), tail.format(dir=windows_path(str(tmp_path))))
    app = gui.start(image, cmdline=cmdline.rstrip())
    if into is None:
        dlg = main_dialog(app)
        assert dlg.item_text(ID_FOLDER) == from_image
        # A posted Unzip would come before this click: its box shows without a run.
        dlg.press("About")
        dlg.wait_owned().press("OK")
        assert not (tmp_path / "from-image").exists()
        dlg.command(ID_CLOSE)
        assert app.wait_exit() == 0
        return
    assert app.wait_exit() == 0
    out = tmp_path / into
    assert sorted(str(p.relative_to(out)) for p in out.rglob("*")) == ["a.txt", "sub",
                                                                       "sub/b.txt"]
    for name, data in FILES.items():
        assert (out / name).read_bytes() == data
