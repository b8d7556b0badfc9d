"""Session fixtures of the end-to-end tests: a virtual display, a Wine prefix,
the GUI driver, and what a failed test shows (the windows that were up, and a
screenshot under build/e2e-failures)."""
import os
import re
import subprocess

import pytest

from gui import Gui, GuiError
from images import BUILT_PROGRAMS, DRIVER, NATIVE, ROOT, build_image, tool_on, write_zip
from wine_session import VirtualDisplay, WineSession

FAILURE_SHOTS = os.path.join(ROOT, "build", "e2e-failures")


@pytest.fixture(scope="session", autouse=True)
def built_programs():
    missing = [p for p in BUILT_PROGRAMS if not os.path.exists(p)]
    if missing:
        pytest.exit("missing %s: build first (make native win32)" % ", ".join(missing), 2)


@pytest.fixture(scope="session")
def display():
    xvfb = VirtualDisplay()
    yield xvfb
    xvfb.close()


@pytest.fixture(scope="session")
def wine(display):
    session = WineSession(display=display.name)
    yield session
    session.close()


class _DriverHolder:
    """The session's driver, started again if a test left it dead."""

    def __init__(self, wine):
        self.wine = wine
        self.gui = None

    def get(self):
        if self.gui is None or self.gui.proc.poll() is not None:
            if self.gui is not None:
                self.gui.close()
            self.gui = Gui(self.wine, DRIVER)
        return self.gui

    def close(self):
        if self.gui is not None:
            self.gui.close()


@pytest.fixture(scope="session")
def _driver(wine):
    holder = _DriverHolder(wine)
    yield holder
    holder.close()


@pytest.fixture
def gui(_driver):
    """The GUI driver (gui.Gui). Whatever a test started and left running is
    killed when the test ends."""
    g = _driver.get()
    yield g
    try:
        g.kill_all()
    except GuiError:
        pass


@pytest.fixture
def extra_gui(wine):
    """Makes further drivers with their own Unix environment (such as LANG for
    another code page); they and what they started end with the test."""
    made = []

    def make(env):
        g = Gui(wine, DRIVER, env=env)
        made.append(g)
        return g
    yield make
    for g in made:
        g.close()


@pytest.fixture
def registry(wine):
    """Sets registry values for one test (such as the Windows version a program
    sees, HKCU\\Software\\Wine\\AppDefaults\\NAME.exe value Version) and removes
    them when it ends: registry(key, name, data[, kind])."""
    made = []

    def set_value(key, name, data, kind="REG_SZ"):
        wine.reg_add(key, name, data, kind)
        made.append((key, name))
    yield set_value
    for key, name in reversed(made):
        wine.reg_delete(key, name)


class RemovableDrive:
    """A removable drive letter whose "disk" a test changes while programs run."""

    def __init__(self, gui, letter):
        self.gui, self.letter = gui, letter
        self.root = letter.upper() + ":\\"

    def insert(self, folder, label=None):
        """Puts the Unix `folder` in the drive, with volume label `label` (None:
        the folder's own .windows-label, if any)."""
        if label is not None:
            with open(os.path.join(str(folder), ".windows-label"), "w") as f:
                f.write(label + "\n")
        self.gui.mount(self.letter, str(folder))

    def label(self):
        """The label as a running program sees it (None: no readable volume)."""
        return self.gui.volume(self.root)[1]


@pytest.fixture
def existing(tmp_path):
    """A destination that already holds an a.txt of other content."""
    out = tmp_path / "out"
    out.mkdir()
    (out / "a.txt").write_bytes(b"old")
    return out


@pytest.fixture
def drive_a(gui):
    """Drive A: (removable) for multi-disk tests; removed when the test ends."""
    drive = RemovableDrive(gui, "a")
    yield drive
    gui.unmount("a")


@pytest.fixture(scope="session")
def has_deflate(tmp_path_factory):
    """Whether this build decodes Deflate entries: one tiny deflated entry."""
    work = tmp_path_factory.mktemp("probe")
    zip_path = write_zip(str(work / "probe.zip"), {"p.txt": b"probe " * 100})
    image = build_image(zip_path, str(work / "probe.exe"))
    return NATIVE.extract(image, work / "out")[0] == 0


@pytest.fixture(params=["native", "wine"])
def extractor(request):
    """Each test that takes it runs twice: with the native tool and with
    capsel-sfx.exe under Wine."""
    return tool_on(request.param, request)


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.when != "call" or not report.failed:
        return
    g = item.funcargs.get("gui")
    if not isinstance(g, Gui) or g.proc.poll() is not None:
        return
    report.sections.append(("GUI state at the failure", g.describe()))
    try:
        os.makedirs(FAILURE_SHOTS, exist_ok=True)
        shot = os.path.join(FAILURE_SHOTS, re.sub(r"[^\w.-]+", "_", item.name) + ".png")
        g.screenshot(shot)
        report.sections.append(("screenshot", shot))
    except (OSError, subprocess.SubprocessError, GuiError) as e:
        report.sections.append(("screenshot", "failed: %s" % e))
