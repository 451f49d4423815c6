"""The end of a stand-in that a test runs as a process of its own."""


class HelperProcess:
    """Holds the stand-in's process as self.proc; stop(), or leaving a with block, kills it."""

    proc = None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
