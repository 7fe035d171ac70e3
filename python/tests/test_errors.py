"""Failures raise the documented classes, with the library's code, its German text and a detail."""

from __future__ import annotations

import errno
import os
import socket
import subprocess
import sys
from pathlib import Path
from typing import Callable, Iterator

import pytest

import korcomm
from korcomm import errors


@pytest.fixture
def closed_port() -> Iterator[int]:
    """A loopback port nobody listens on (bound, never listening, so nobody else takes it)."""
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        yield holder.getsockname()[1]


def test_a_refused_connection_is_not_reachable(closed_port: int) -> None:
    with pytest.raises(korcomm.NotReachable) as caught:
        korcomm.open(tcp=f"127.0.0.1:{closed_port}")
    error = caught.value
    assert (error.code, error.text) == (10025, "Fehler während TCP-Initialisierung")
    assert f"127.0.0.1:{closed_port}" in error.detail
    assert not isinstance(error, korcomm.Timeout)


@pytest.mark.parametrize(
    "arguments, kind, code",
    [
        ({"usb": 4294967}, korcomm.NotReachable, 10024),
        ({"port": "/nonexistent/ttyUSB9"}, korcomm.NotReachable, 10015),
        ({"tcp": "127.0.0.1:0"}, korcomm.BadInput, 10030),
        ({"tcp": "127.0.0.1:70000"}, korcomm.BadInput, 10030),
        ({"tcp": ""}, korcomm.BadInput, 10007),
        ({"com": 0}, korcomm.BadInput, 10007),
        ({}, korcomm.BadInput, 10007),
        ({"usb": 1, "com": 1}, korcomm.BadInput, 10007),
        ({"tcp": "127.0.0.1:7501", "timeout": 0}, korcomm.BadInput, 10007),
    ],
    ids=["no-usb-device", "no-such-port", "port-0", "port-70000", "empty-host", "com-0", "nothing", "two",
         "timeout-0"],
)
def test_open_failures(tmp_path: Path, monkeypatch: pytest.MonkeyPatch, arguments: dict[str, object],
                       kind: type[korcomm.Error], code: int) -> None:
    monkeypatch.setenv("KORCOMM_USB_DIR", str(tmp_path))
    with pytest.raises(kind) as caught:
        korcomm.open(**arguments)  # type: ignore[arg-type]
    assert caught.value.code == code
    assert caught.value.text  # the library's German text, never empty


@pytest.mark.parametrize("target", ["usb", "usb:", "usb:x", "serial:3", "tcp", "port:"])
def test_a_malformed_target_text_is_bad_input(target: str) -> None:
    with pytest.raises(korcomm.BadInput):
        korcomm.open(target)


def test_a_silent_interface_times_out(vuplus_emulator: Callable[..., str]) -> None:
    with korcomm.open(vuplus_emulator("--ignore-command", "33"), timeout=0.2) as unit:
        with pytest.raises(korcomm.Timeout) as caught:
            unit.send(b"\x33\x01")
        assert isinstance(caught.value, korcomm.NotReachable)
        assert (caught.value.code, caught.value.text) == (10001, "Timeoutfehler")


def test_a_refused_block_is_a_reply_not_an_error(unit: korcomm.Interface) -> None:
    reply = unit.send(b"\x40")  # a ring-buffer read too short for its command
    assert reply.refused and reply.data == b""


def test_a_dropped_connection_is_not_reachable(vuplus_emulator: Callable[..., str]) -> None:
    with korcomm.open(vuplus_emulator("--drop-after-bytes", "200")) as unit:
        with pytest.raises(korcomm.NotReachable):
            for _ in range(20):
                unit.send(bytes(100))


@pytest.mark.parametrize(
    "code, os_error, kind",
    [
        (10015, errno.EACCES, korcomm.PermissionDenied),
        (10015, errno.EPERM, korcomm.PermissionDenied),
        (10015, errno.ENOENT, korcomm.NotReachable),
        (10001, 0, korcomm.Timeout),
        (10013, 0, korcomm.NotReachable),
    ],
)
def test_open_failures_by_the_os_reason(code: int, os_error: int, kind: type[korcomm.Error]) -> None:
    error = errors.open_error(code, "detail", os_error)
    assert type(error) is kind


@pytest.mark.parametrize(
    "code, transfer, kind",
    [
        (10001, False, korcomm.Timeout),
        (10023, False, korcomm.NotReachable),
        (10009, True, korcomm.BadInput),
        (10052, False, korcomm.BadInput),
        (10013, False, korcomm.Refused),
        (10013, True, korcomm.TransferFailed),
        (10004, True, korcomm.TransferFailed),
        (10019, False, korcomm.Refused),
    ],
)
def test_categories_follow_the_command_lines_exit_codes(code: int, transfer: bool,
                                                         kind: type[korcomm.Error]) -> None:
    assert type(errors.error_for(code, transfer=transfer)) is kind


def test_error_texts_come_from_the_library() -> None:
    error = errors.error_for(10013, "flash fw.ram", transfer=True)
    assert str(error) == "Befehl abgewiesen (10013): flash fw.ram"
    assert isinstance(error, korcomm.Refused)
    assert errors.error_for(12345).text == "??? [12345]"


def test_the_library_is_named_by_korcomm_library(tmp_path: Path) -> None:
    script = "import korcomm\ntry:\n    korcomm.library_version()\nexcept OSError as e:\n    print(e)\n"
    environment = dict(os.environ, KORCOMM_LIBRARY=str(tmp_path / "libnone.so"))
    run = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True, timeout=60)
    assert "libnone.so" in run.stdout and "KORCOMM_LIBRARY" in run.stdout


def test_library_version_is_the_projects() -> None:
    root = Path(__file__).resolve().parents[2]
    cmake = (root / "CMakeLists.txt").read_text()
    assert f"VERSION {korcomm.library_version()} " in cmake
    assert korcomm.__version__ == korcomm.library_version()
    assert f'version = "{korcomm.__version__}"' in (root / "python" / "pyproject.toml").read_text()


def test_an_identity_that_does_not_come_names_the_links_trouble(vuplus_emulator: Callable[..., str]) -> None:
    with korcomm.open(vuplus_emulator("--mute-after-frames", "1"), timeout=0.2) as unit:
        with pytest.raises(korcomm.Timeout):
            _ = unit.identity
