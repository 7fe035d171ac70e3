"""Exceptions of the korcomm package: one class per kind of failure a rack branches on.

They follow the exit codes of rozizuv-cli: no interface (NotReachable, Timeout), a port that may not
be opened (PermissionDenied), the interface refused a command or a transfer failed (Refused,
TransferFailed), an input that cannot be used (BadInput).
"""

from __future__ import annotations

import errno

from . import _native


class Error(Exception):
    """A failure of the device library: its result code, the code's German text and a detail."""

    def __init__(self, code: int, text: str, detail: str = "") -> None:
        super().__init__(code, text, detail)
        self.code = code
        self.text = text
        self.detail = detail

    def __str__(self) -> str:
        message = f"{self.text} ({self.code})"
        return f"{message}: {self.detail}" if self.detail else message


class NotReachable(Error):
    """No interface to work with: refused, unknown host or port, no such device, connection lost."""


class Timeout(NotReachable):
    """The interface did not answer within the time-out."""


class PermissionDenied(Error):
    """The port exists but may not be opened by this user."""


class Refused(Error):
    """The interface refused a command, or its answer could not be used."""


class TransferFailed(Refused):
    """A download or the erase of the user flash failed."""


class BadInput(Error, ValueError):
    """A file missing, unreadable or malformed, or an argument out of range."""


_UNREACHABLE = {
    _native.ERR_PORT_UNAVAILABLE,
    _native.ERR_NOT_CONNECTED,
    _native.ERR_CONNECTION_LOST,
    _native.ERR_USB_UNAVAILABLE,
    _native.ERR_TCP_INIT,
    _native.ERR_HOST_UNRESOLVED,
    _native.ERR_INVALID_PORT,
}
_BAD_INPUT = {
    _native.ERR_FILE_NOT_FOUND,
    _native.ERR_XML_TARGET,
    _native.ERR_XML_MALFORMED,
    _native.ERR_SCRIPT_MALFORMED,
    _native.ERR_SCRIPT_UNKNOWN,
}


def error_for(code: int, detail: str = "", transfer: bool = False) -> Error:
    """The exception for a library result code; `transfer` names a download's or erase's failure."""
    text = _native.result_text(code)
    if code == _native.ERR_TIMEOUT:
        return Timeout(code, text, detail)
    if code in _UNREACHABLE:
        return NotReachable(code, text, detail)
    if code in _BAD_INPUT:
        return BadInput(code, text, detail)
    if transfer:
        return TransferFailed(code, text, detail)
    return Refused(code, text, detail)


def open_error(code: int, detail: str, os_error: int) -> Error:
    """The exception for a failed open: whatever keeps the link from coming up is NotReachable."""
    text = _native.result_text(code)
    if os_error in (errno.EACCES, errno.EPERM):
        return PermissionDenied(code, text, detail)
    if code == _native.ERR_TIMEOUT:
        return Timeout(code, text, detail)
    return NotReachable(code, text, detail)


def bad_input(detail: str, code: int = _native.ERR_GENERAL) -> BadInput:
    """An argument the library is not asked about."""
    return BadInput(code, _native.result_text(code), detail)
