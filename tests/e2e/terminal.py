"""Running a command-line program on a pseudo-terminal, as a user at a
terminal would, for the prompts and progress lines that show only there."""
import os
import pty
import select
import subprocess
import time

from images import ENV


def on_a_terminal(args, answers=(), env=ENV):
    """Runs the tool with a pseudo-terminal as stdin, stdout and stderr;
    answers each (prompt, reply, pause) in turn, typing the reply `pause`
    seconds after the prompt showed. Returns (exit status, all it showed)."""
    master, slave = pty.openpty()
    proc = subprocess.Popen([str(a) for a in args], stdin=slave, stdout=slave, stderr=slave,
                            env=env)
    os.close(slave)
    shown, pending, deadline = b"", list(answers), time.time() + 120
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        if pending and pending[0][0] in shown:
            prompt, reply, pause = pending.pop(0)
            time.sleep(pause)
            os.write(master, reply + b"\n")
            shown = shown.replace(prompt, b"<asked>", 1)
        if proc.poll() is not None and not ready:
            break
    os.close(master)
    proc.wait(timeout=10)
    return proc.returncode, shown.decode("latin-1")
