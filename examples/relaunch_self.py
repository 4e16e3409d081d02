#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An application that updates itself and relaunches through the relauncher.

Copy it into a directory of its own with the relauncher beside it, and run
it: version 1 writes version 2 of itself beside its file, puts it in place by
rename, starts the relauncher and exits. The relauncher starts this file
again; the kernel runs the interpreter on it through the #! line, and the new
version reports itself, dated, in relaunch.log there, after the lines of
the relauncher.
"""

import os
import re
import signal
import subprocess
import sys
import time

VERSION = 1
LATEST = 2  # what the stand-in download below delivers

# This file, recorded at start-up: the path stays valid when an update
# replaces the file.
SELF = os.path.realpath(__file__)
HERE = os.path.dirname(SELF)


def stamp():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def report():
    line = f"{stamp()} version {VERSION}, pid {os.getpid()}, argv " + " ".join(f"[{a}]" for a in sys.argv)
    if "RELAUNCHED_FROM" in os.environ:
        line += f", relaunched from pid {os.environ['RELAUNCHED_FROM']}"
    print(line, flush=True)


def download_update(target):
    """Stands in for a download: this file with its version raised."""
    with open(SELF, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"^VERSION = \d+$", f"VERSION = {LATEST}", text, count=1, flags=re.MULTILINE)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)
        os.fchmod(f.fileno(), os.stat(SELF).st_mode & 0o7777)  # executable, like this file


def install_update():
    # Written beside this file, on the same file system, so that the rename
    # replaces it at once.
    update = SELF + ".update"
    download_update(update)
    os.replace(update, SELF)


def default_signals():
    """In the relauncher, before it starts: no signal blocked or ignored."""
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for sig in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
        if signal.getsignal(sig) == signal.SIG_IGN:
            signal.signal(sig, signal.SIG_DFL)


def start_relauncher(relauncher, exe, log_path):
    # Anything besides the one argument reaches the new instance through the
    # environment, which the relauncher passes on.
    env = dict(os.environ, RELAUNCHED_FROM=str(os.getpid()))
    with open(log_path, "ab") as log:  # after the records of earlier relaunches
        # A dated line of ours first: what follows it tells whether the
        # relauncher finished, is still waiting, or died before its start.
        log.write(f"{stamp()} pid {os.getpid()} starts the relauncher\n".encode())
        log.flush()
        subprocess.Popen(
            [relauncher, exe, str(os.getpid()), os.path.basename(exe)],
            stdin=subprocess.DEVNULL,
            stdout=log,
            stderr=subprocess.STDOUT,
            env=env,
            start_new_session=True,  # our end, or our session's, cannot take it along
            close_fds=True,  # nothing but the three streams reaches it
            # preexec_fn runs between fork and exec: safe only in a program
            # with a single thread, as this one. With threads (GUI toolkits
            # start some) leave it out: Popen still resets SIGPIPE and
            # SIGXFSZ (restore_signals), and only a blocked or ignored
            # signal that the program has would pass on.
            preexec_fn=default_signals,
        )


def main():
    report()
    if VERSION >= LATEST:
        return 0  # up to date: a real application runs on here
    relauncher = os.path.join(HERE, "relauncher")
    if not os.access(relauncher, os.X_OK):
        print(f"cannot run {relauncher}", file=sys.stderr)
        return 1
    install_update()
    try:
        start_relauncher(relauncher, SELF, os.path.join(HERE, "relaunch.log"))
    except OSError as error:
        print(f"cannot start {relauncher}: {error}", file=sys.stderr)
        return 1
    print("installed the update, relaunching", flush=True)
    # Save state here; the relauncher waits until this process has gone.
    return 0


if __name__ == "__main__":
    sys.exit(main())
