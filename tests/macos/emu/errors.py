# SPDX-License-Identifier: MIT
"""How an emulated run ends, shared by the runner and the model."""


class RunFailed(Exception):
    """The run went where no macOS run would: an unknown import, an access
    outside mapped memory, a call the model refuses."""


class Ended(Exception):
    """The program ended: with status, or by signal. exiting: through exit
    (or main's return), which runs the exit handlers; not _exit."""

    def __init__(self, status=None, signal=None, exiting=False):
        super().__init__(f"status {status}" if signal is None else f"signal {signal}")
        self.status, self.signal, self.exiting = status, signal, exiting
