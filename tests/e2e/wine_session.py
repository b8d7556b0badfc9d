"""A throw-away Wine prefix (and the virtual display it draws on) for running
the cross-built programs in tests."""
import os
import select
import shutil
import subprocess
import tempfile
import time


def windows_path(path):
    """The Wine path (drive Z: is the Unix root) of a Unix path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class VirtualDisplay:
    """An Xvfb server on a free display number; `name` is the DISPLAY value."""

    def __init__(self, timeout=30):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display within %d s" % timeout)
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended before it reported its display")
                number += chunk
        except BaseException:
            self.close()
            raise
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)


class WineSession:
    """A new 32-bit prefix in a temporary folder, its wineserver kept alive for
    the session. With a display, GUI programs draw on it; without one, creating
    a window fails at once (console programs still run)."""

    def __init__(self, display=None):
        self.prefix = tempfile.mkdtemp(prefix="capsel-wine-")
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=self.prefix,
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",
            TZ="UTC",
        )
        self.env.pop("DISPLAY", None)
        if display:
            self.env["DISPLAY"] = display
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=False)
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=60, check=False)
        # Without a window manager Wine waits about 2 s on every window that is
        # hidden or closed, unless it leaves the windows unmanaged.
        self.reg_add(r"HKCU\Software\Wine\X11 Driver", "Managed", "N")

    def reg_add(self, key, name, data, kind="REG_SZ"):
        """Sets one registry value (`wine reg add`); `name` None sets the default."""
        args = ["add", key]
        args += ["/ve"] if name is None else ["/v", name]
        args += ["/t", kind, "/d", str(data), "/f"]
        r = self.run("reg", args, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("wine reg add %s %s: %r" % (key, name, r.stderr))

    def reg_delete(self, key, name=None):
        """Removes a value, or the whole key when `name` is None; missing is fine."""
        args = ["delete", key] + (["/f"] if name is None else ["/v", name, "/f"])
        self.run("reg", args, timeout=60)

    def run(self, exe, args, timeout=120, stdin=subprocess.DEVNULL):
        return subprocess.run(["wine", exe] + list(args), env=self.env, stdin=stdin,
                              capture_output=True, timeout=timeout)

    def close(self):
        try:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, check=False)
        except subprocess.TimeoutExpired:
            pass
        shutil.rmtree(self.prefix, ignore_errors=True)
