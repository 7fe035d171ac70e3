"""korcomm: the VU+ vehicle-bus interface from Python, over the device library libkorComm2.

    import korcomm
    with korcomm.open(tcp="127.0.0.1:7501") as vu:
        print(vu.identity.serial_number)
        reply = vu.send(b"\\x01\\x02")
        vu.flash("firmware.ram")

Every failure raises a korcomm.Error (see its subclasses); nothing returns a code to check.
The library is loaded by its SONAME, or from the file named in KORCOMM_LIBRARY.
"""

from .errors import (
    BadInput,
    Error,
    NotReachable,
    PermissionDenied,
    Refused,
    Timeout,
    TransferFailed,
)
from .identity import Identity
from .interface import (
    Found,
    Interface,
    Reply,
    ScriptReply,
    ScriptResult,
    library_version,
    open,
    parse_target,
    scan,
)

__version__ = "2.0.0.0"

__all__ = [
    "BadInput",
    "Error",
    "Found",
    "Identity",
    "Interface",
    "NotReachable",
    "PermissionDenied",
    "Refused",
    "Reply",
    "ScriptReply",
    "ScriptResult",
    "Timeout",
    "TransferFailed",
    "library_version",
    "open",
    "parse_target",
    "scan",
]
