"""The end of a stand-in, server or compositor that a test runs as a process of its own."""
import subprocess


def stop_process(proc):
    """Asks PROC to end, and kills it when it has not within 5 s."""
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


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
