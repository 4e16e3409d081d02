#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A server with worker processes that relaunches itself (docs/embedding.md).

Its master listens on 127.0.0.1, port $PORT (any free one when unset), and
forks workers that serve the connections: each answers one line, the
version and the master's pid. Sent SIGUSR1, version 1 starts the relauncher
beside this file, stops its workers and exits; the new instance, version 2,
listens on the same port. Everything goes to standard output, which for the
new instance is the log the relauncher writes to (relaunch.log beside it).
SIGTERM stops the master and its workers.
"""

import ctypes
import errno
import os
import select
import signal
import socket
import subprocess
import sys
import time

SELF = os.path.realpath(__file__)
HERE = os.path.dirname(SELF)
VERSION = 2 if "RELAUNCHED_FROM" in os.environ else 1
WORKERS = 2
PR_SET_PDEATHSIG = 1


def stamp():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


# One write a line: the relauncher writes to the same log meanwhile.
def log(text):
    os.write(sys.stdout.fileno(), f"{stamp()} version {VERSION}, pid {os.getpid()}: {text}\n".encode())


# In a worker, right after the fork: the worker must end with its master,
# even when the master is killed (the relauncher's SIGKILL) and cannot stop
# it, or it keeps the port. Returns what the worker watches besides the
# listening socket.
def end_with_master(master, alive):
    if sys.platform == "linux":
        os.close(alive)
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM) != 0:
            os._exit(1)
        if os.getppid() != master:  # it ended before the prctl
            os._exit(0)
        return []
    # No parent-death signal elsewhere (macOS): the master holds the write
    # end of a pipe, which the kernel closes when it ends, however it ends.
    return [alive]


def serve(listener, watched, master):
    while True:
        ready, _, _ = select.select([listener, *watched], [], [])
        if watched and watched[0] in ready:
            os._exit(0)  # end of file: the master has gone
        try:
            connection, _ = listener.accept()
        except BlockingIOError:
            continue  # another worker took it
        with connection:
            connection.sendall(f"version {VERSION}, master {master}\n".encode())


def start_worker(listener, alive, writer):
    master = os.getpid()
    pid = os.fork()
    if pid != 0:
        return pid
    os.close(writer)
    watched = end_with_master(master, alive)
    serve(listener, watched, master)
    os._exit(0)


# The master's part of the rule: its workers end before it does.
def stop_workers(workers):
    for pid in workers:
        os.kill(pid, signal.SIGTERM)
    for pid in workers:
        os.waitpid(pid, 0)


def start_relauncher(port):
    env = dict(os.environ, RELAUNCHED_FROM=str(os.getpid()), PORT=str(port))
    with open(os.path.join(HERE, "relaunch.log"), "ab") as out:
        subprocess.Popen(
            [os.path.join(HERE, "relauncher"), SELF, str(os.getpid()), os.path.basename(SELF)],
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=subprocess.STDOUT,
            env=env,
            start_new_session=True,
            close_fds=True,  # the listening socket stays ours
        )


def main():
    port = int(os.environ.get("PORT", "0"))
    # Workers that end with their master may still be ending when the new
    # instance starts: a moment's grace before the port counts as taken.
    for attempt in range(50):
        try:
            listener = socket.create_server(("127.0.0.1", port))
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE or attempt == 49:
                # Nobody else sees this: the relauncher has long exited 0.
                # The log, with no version 2 listening in it, is what tells.
                log(f"cannot listen on 127.0.0.1:{port}: {os.strerror(error.errno)}")
                return 1
            time.sleep(0.1)
    listener.setblocking(False)
    port = listener.getsockname()[1]
    alive, writer = os.pipe()
    workers = [start_worker(listener, alive, writer) for _ in range(WORKERS)]
    os.close(alive)
    asked = {signal.SIGTERM, signal.SIGUSR1}
    signal.pthread_sigmask(signal.SIG_BLOCK, asked)
    log(f"listening on 127.0.0.1:{port}, workers {' '.join(map(str, workers))}")
    update = signal.sigwait(asked) == signal.SIGUSR1
    signal.pthread_sigmask(signal.SIG_UNBLOCK, asked)  # not passed on to the relauncher
    if update and VERSION == 1:
        try:
            start_relauncher(port)
        except OSError as error:
            log(f"cannot start the relauncher: {error}")
        else:
            log("relaunching")
    stop_workers(workers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
