"""What the GL benchmarks that play games on the runner executable share: their
options, a private Xvfb with Mesa's llvmpipe, installs of the runner beside a
game package, and the game's printed time."""
import argparse
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time


def parse_args(doc, display, frames, extra=()):
    """The common options; `extra` holds (flag, keyword arguments) pairs."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--display", default=display, help="display number for the private Xvfb")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--frames", type=int, default=frames)
    for flag, kwargs in extra:
        ap.add_argument(flag, **kwargs)
    return ap.parse_args()


def require(*exes):
    for exe in exes:
        if not os.access(exe, os.X_OK):
            sys.exit(f"missing {exe}: build the bench targets first")


@contextlib.contextmanager
def private_xvfb(display, size="1024x768x24"):
    """Yields the environment that draws on a fresh Xvfb, stopped afterwards."""
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", size, "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        yield dict(os.environ, DISPLAY=display, LIBGL_ALWAYS_SOFTWARE="1", GALLIUM_DRIVER="llvmpipe")
    finally:
        xvfb.terminate()
        xvfb.wait()


class Installs:
    """Temporary directories each holding a copy of the runner and, in
    assets/game.unx, a package written by a game writer."""

    def __init__(self, runner, prefix):
        self.runner, self.prefix, self.dirs = runner, prefix, []

    def add(self, writer_command):
        """Runs writer_command with the package path put after its first word."""
        d = tempfile.mkdtemp(prefix=self.prefix)
        self.dirs.append(d)
        os.makedirs(os.path.join(d, "assets"))
        shutil.copy2(self.runner, os.path.join(d, "runner"))
        subprocess.run([writer_command[0], os.path.join(d, "assets", "game.unx"), *writer_command[1:]], check=True)
        return d

    def remove(self):
        for d in self.dirs:
            shutil.rmtree(d, ignore_errors=True)


def play(install, env):
    """Plays an install headless and returns its milliseconds per frame."""
    out = subprocess.run([os.path.join(install, "runner"), "-headless"], cwd=install, env=env, check=True,
                         capture_output=True, text=True).stdout
    return last_number(out)


def last_number(out):
    """The game prints its milliseconds per frame as the last number it says."""
    for line in reversed(out.splitlines()):
        try:
            return float(line)
        except ValueError:
            pass
    sys.exit("the game printed no time:\n" + out[-2000:])
