"""vuplus-emu as a child process: started on a free loopback port, stopped again."""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
import tempfile
import time
from typing import Iterable, Optional, Union

DEFAULT_PROGRAM = "vuplus-emu"


class EmulatorError(RuntimeError):
    """The emulator could not be started."""


def find_program(program: Optional[str] = None) -> str:
    """The emulator's path: `program`, else vuplus-emu on PATH."""
    name = program or DEFAULT_PROGRAM
    if os.sep in name:
        # Absolute: a test may change the working directory before the emulator starts.
        return os.path.abspath(name)
    found = shutil.which(name)
    if found is None:
        raise EmulatorError(f"{name} not found on PATH; name the emulator with --vuplus-emulator PATH")
    return found


class Target(str):
    """A started emulator's target text, "tcp:HOST:PORT", that also names its parts."""

    @property
    def host(self) -> str:
        return self[len("tcp:") :].rpartition(":")[0]

    @property
    def port(self) -> int:
        return int(self.rpartition(":")[2])

    @property
    def tcp(self) -> str:
        """HOST:PORT, for korcomm.open(tcp=...)."""
        return self[len("tcp:") :]


class Emulator:
    """One running vuplus-emu listening on TCP on a free loopback port.

    `target` is "tcp:127.0.0.1:PORT", for korcomm.open(target) or the pytest plugin's --vuplus.
    """

    def __init__(self, options: Iterable[str] = (), program: Optional[str] = None, start_timeout: float = 10.0):
        self.program = find_program(program)
        self.options = [str(option) for option in options]
        self.host = ""
        self.port = 0
        self._log = tempfile.NamedTemporaryFile(prefix="vuplus-emu-", suffix=".log", delete=False)
        command = [self.program, "--tcp", "127.0.0.1:0", *self.options]
        try:
            self._process: Optional[subprocess.Popen[bytes]] = subprocess.Popen(
                command, stdin=subprocess.DEVNULL, stdout=self._log, stderr=subprocess.STDOUT
            )
        except OSError as error:
            self._discard_log()
            raise EmulatorError(f"cannot start {self.program}: {error.strerror}") from None
        try:
            self._await_ready(start_timeout)
        except BaseException:
            self.stop()
            raise

    @property
    def target(self) -> Target:
        return Target(f"tcp:{self.host}:{self.port}")

    @property
    def tcp(self) -> str:
        """HOST:PORT, for korcomm.open(tcp=...)."""
        return f"{self.host}:{self.port}"

    def output(self) -> str:
        """Everything the emulator printed so far."""
        try:
            with open(self._log.name, "rb") as log:
                return log.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def running(self) -> bool:
        return self._process is not None and self._process.poll() is None

    def stop(self, grace: float = 5.0) -> None:
        """Stops the emulator (SIGTERM, SIGKILL after `grace` seconds); stopping twice does nothing."""
        process, self._process = self._process, None
        if process is not None:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(grace)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._discard_log()

    def __enter__(self) -> "Emulator":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def _await_ready(self, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while True:
            lines = self.output().splitlines()
            for line in lines:
                kind, _, where = line.partition(" ")
                if kind == "tcp" and ":" in where:
                    host, _, port = where.rpartition(":")
                    self.host, self.port = host.strip("[]"), int(port)
            if "ready" in lines and self.port:
                return
            assert self._process is not None
            if self._process.poll() is not None:
                raise EmulatorError(
                    f"{self.program} {' '.join(self.options)} ended with {self._process.returncode}:\n{self.output()}"
                )
            if time.monotonic() > deadline:
                raise EmulatorError(f"{self.program} was not ready within {timeout} s:\n{self.output()}")
            time.sleep(0.02)

    def _discard_log(self) -> None:
        try:
            self._log.close()
            os.unlink(self._log.name)
        except OSError:
            pass


OptionList = Union[str, Iterable[str]]


def flatten_options(options: Iterable[OptionList]) -> list[str]:
    """Options given as words, as lists of words, or both."""
    words: list[str] = []
    for option in options:
        if isinstance(option, str):
            words.append(option)
        else:
            words.extend(str(word) for word in option)
    return words
