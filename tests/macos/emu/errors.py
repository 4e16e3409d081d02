# SPDX-License-Identifier: MIT
"""How an emulated run ends, shared by the runner and the model."""


class RunFailed(Exception):
    """The run went where no macOS run would: an unknown import, an access
    outside mapped memory, a call the model refuses."""


class Ended(Exception):
    """The program ended: by exit with status, or by signal."""

    def __init__(self, status=None, signal=None):
        super().__init__(f"status {status}" if signal is None else f"signal {signal}")
        self.status, self.signal = status, signal
