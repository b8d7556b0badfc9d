"""A throw-away Wine prefix for running the cross-built programs in tests."""
import os
import shutil
import subprocess
import tempfile


def windows_path(path):
    """The Wine path (drive Z: is the Unix root) of a Unix path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WineSession:
    def __init__(self):
        self.prefix = tempfile.mkdtemp(prefix="capsel-wine-")
        self.env = dict(os.environ)
        self.env.update(
            WINEPREFIX=self.prefix,
            WINEDEBUG="-all",
            WINEDLLOVERRIDES="mscoree,mshtml=",
            TZ="UTC",
        )
        self.env.pop("DISPLAY", None)
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300, check=False)
        subprocess.run(["wineserver", "-p"], env=self.env, timeout=60, check=False)

    def run(self, exe, args, timeout=120, stdin=subprocess.DEVNULL):
        return subprocess.run(["wine", exe] + list(args), env=self.env, stdin=stdin,
                              capture_output=True, timeout=timeout)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, check=False)
        shutil.rmtree(self.prefix, ignore_errors=True)
