"""What the end-to-end tests of capsel-stub.exe share: the main dialog's
control ids, the texts the stub shows, finding its main dialog, and where the
stub's sections lie in a built image (its record and stub CRC are
image_record's)."""
import struct

from gui import GuiError
from image_record import nt_headers_at

TITLE = "Capsel Self-Extractor"

# Main dialog controls.
ID_INTRO, ID_OVERWRITE, ID_FOLDER, ID_STATUS = 101, 102, 106, 109
ID_HIDDEN, ID_BROWSE, ID_METER = 111, 115, 201
ID_UNZIP, ID_CLOSE = 1, 2

HEADER_CORRUPT = ("Capsel Self-Extractor header corrupt.  Possible cause:  bad disk or file "
                  "transfer error")
DAMAGED = ("Zip file is damaged, truncated, or has been changed since it was created.   If you "
           "downloaded this file, try downloading again.")
INCOMPLETE = "This is an incomplete self-extractor;\nplease re-create the file and try again."
NEEDS_WIN32 = "This 32-bit self-extracting Zip file requires Windows 95, 98 or NT"
ABORT_QUESTION = "Abort unzip operation?"
NO_FOLDER = "No folder specified."
UNSUPPORTED_FOLDER = ("The selected folder contains unsupported\ncharacters, please choose a "
                      "different folder.")


def unzipped(count):
    return "%d file(s) unzipped successfully" % count


def main_dialog(app, exclude=(), timeout=30):
    """The stub's main dialog (the dialog with the folder field) once it shows."""
    window = app.wait_window(cls="#32770", exclude=exclude, timeout=timeout)
    if not window.has_control(ID_FOLDER):
        raise GuiError("not the main dialog:\n" + window.describe())
    return window


def every_file_unzipped(app, dlg, out, files, exclude=(), timeout=30):
    """The run's end: its box says so for every file, OK and Close end the
    stub with exit code 0, and `out` holds each of `files` ({name: bytes})
    whole. `exclude`: boxes still up that are not the one to wait for."""
    box = dlg.wait_owned(exclude=exclude, timeout=timeout)
    assert box.text() == unzipped(len(files))
    box.press("OK")
    dlg.command(ID_CLOSE)
    assert app.wait_exit() == 0
    for name, data in files.items():
        assert (out / name).read_bytes() == data, name


def start_box(app, timeout=10):
    """A message box of the start-up: titled as the stub's boxes are, no owner."""
    box = app.wait_window(cls="#32770", timeout=timeout)
    assert box.title == TITLE and box.owner == 0, box.describe()
    return box


# --- the stub's sections ---------------------------------------------------------

def sections(data):
    """{name: (virtual size, virtual address, raw size, raw offset)}."""
    nt = nt_headers_at(data)
    count = struct.unpack_from("<H", data, nt + 6)[0]
    table = nt + 24 + struct.unpack_from("<H", data, nt + 20)[0]
    found = {}
    for i in range(count):
        at = table + 40 * i
        name = bytes(data[at:at + 8]).rstrip(b"\0").decode("latin-1")
        found[name] = struct.unpack_from("<IIII", data, at + 8)
    return found


def code_slack(data):
    """(file offset, RVA, length) of the zero bytes after the code in the code
    section's last file block: inside the stub region, loaded, never run."""
    vsize, rva, raw_size, raw_at = sections(data)[".text"]
    return raw_at + vsize, rva + vsize, max(raw_size - vsize, 0)
