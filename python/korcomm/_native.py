"""The device library as ctypes sees it: its records, its functions and where it is loaded from."""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Any, Optional

SONAME = "libkorComm2.so.2"

KIND_SERIAL = 1
KIND_USB = 2
KIND_TCP = 3

REPLY_DATA_MAX = 4096
SHORT_BLOCK_MAX = 255
LONG_BLOCK_MAX = 4096

OK = 0
ERR_TIMEOUT = 10001
ERR_WRITE = 10002
ERR_READ = 10003
ERR_GENERAL = 10007
ERR_FILE_NOT_FOUND = 10009
ERR_BAD_LENGTH = 10012
ERR_PORT_UNAVAILABLE = 10015
ERR_NOT_CONNECTED = 10022
ERR_CONNECTION_LOST = 10023
ERR_USB_UNAVAILABLE = 10024
ERR_TCP_INIT = 10025
ERR_TCP_LENGTH = 10028
ERR_HOST_UNRESOLVED = 10029
ERR_INVALID_PORT = 10030
ERR_XML_TARGET = 10041
ERR_XML_MALFORMED = 10043
ERR_SCRIPT_MALFORMED = 10052
ERR_SCRIPT_UNKNOWN = 10053

PROGRESS_DOWNLOAD = 1
PROGRESS_PROGRAMMING = 2
PROGRESS_ERASE = 3

SCRIPT_EVENT_REPLY = 4
SCRIPT_EVENT_ERROR = 5
SCRIPT_EVENT_MESSAGE = 6
SCRIPT_EVENT_VALUE = 7

TRACE_SENT = 0


class ConnectionRecord(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_uint32),
        ("reserved1", ctypes.c_uint32),
        ("serialNumber", ctypes.c_uint32),
        ("reserved3", ctypes.c_uint32),
        ("usbMode", ctypes.c_uint32),
        ("tcpPort", ctypes.c_uint32),
        ("scanPort", ctypes.c_uint32),
        ("serialPortIndex", ctypes.c_uint32),
        ("server", ctypes.c_char_p),
    ]


class InterfaceInfo(ctypes.Structure):
    _fields_ = [
        ("firmwareName", ctypes.c_char * 256),
        ("exceptionText", ctypes.c_char * 256),
        ("date", ctypes.c_char * 20),
        ("serialNumber", ctypes.c_char * 20),
        ("firmwareVersion", ctypes.c_uint32 * 4),
        ("bootloaderHigh", ctypes.c_uint32),
        ("bootloaderLow", ctypes.c_uint32),
        ("reserved576", ctypes.c_uint8 * 12),
        ("programLocation", ctypes.c_uint16),
        ("reserved590", ctypes.c_uint16),
        ("identifier", ctypes.c_uint32),
        ("reserved596", ctypes.c_uint32),
        ("flashType", ctypes.c_uint32),
        ("flashChipId", ctypes.c_uint32),
        ("ramSize", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("reserved616", ctypes.c_uint8 * 40),
    ]


class HardwareOptions(ctypes.Structure):
    _fields_ = [
        ("optionBits", ctypes.c_uint32 * 2),
        ("reserved", ctypes.c_uint32 * 8),
        ("interfaceVariant", ctypes.c_uint8),
        ("addOnModule", ctypes.c_uint8),
        ("adapterModule", ctypes.c_uint8),
        ("reserved43", ctypes.c_uint8),
    ]


class ReplyRecord(ctypes.Structure):
    _fields_ = [
        ("header", ctypes.c_uint8 * 8),
        ("count", ctypes.c_int32),
        ("data", ctypes.c_uint8 * REPLY_DATA_MAX),
        ("trailer", ctypes.c_uint8 * 2),
        ("reserved4110", ctypes.c_uint8 * 2),
    ]


class ProgressInfo(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
        ("context", ctypes.c_void_p),
        ("value", ctypes.c_ssize_t),
    ]


class TraceFrame(ctypes.Structure):
    _fields_ = [
        ("direction", ctypes.c_int32),
        ("type", ctypes.c_uint32),
        ("request", ctypes.c_uint32),
        ("size", ctypes.c_uint32),
        ("payload", ctypes.POINTER(ctypes.c_uint8)),
    ]


class ScriptEvent(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int32),
        ("line", ctypes.c_int32),
        ("errorCode", ctypes.c_int32),
        ("reserved12", ctypes.c_uint8 * 4),
        ("text", ctypes.c_char_p),
        ("reserved24", ctypes.c_uint8 * 24),
        ("reply", ctypes.POINTER(ReplyRecord)),
    ]


for _record, _size in (
    (ConnectionRecord, 40),
    (InterfaceInfo, 656),
    (HardwareOptions, 44),
    (ReplyRecord, 4112),
    (ProgressInfo, 24),
    (TraceFrame, 24),
    (ScriptEvent, 56),
):
    # The records are the header's; a drift here would hand the library wrong memory.
    assert ctypes.sizeof(_record) == _size, _record.__name__

PROGRESS_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(ProgressInfo))
SCRIPT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(ScriptEvent), ctypes.c_void_p)
TRACE_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(TraceFrame), ctypes.c_void_p)

_u32 = ctypes.c_uint32
_i32 = ctypes.c_int32
_p = ctypes.c_void_p

# name: (result, argument types). Functions a vendor's library may lack are optional.
_SIGNATURES: dict[str, tuple[Any, list[Any]]] = {
    "koc_CommOn": (_i32, [ctypes.POINTER(_u32), _i32, ctypes.POINTER(ConnectionRecord)]),
    "koc_CommOff": (_i32, [_u32]),
    "koc_SetSerialTimeout": (_i32, [_u32, _i32]),
    "koc_GetInterfaceInfo": (_i32, [_u32, ctypes.POINTER(InterfaceInfo)]),
    "koc_GetHardwareOptions": (_i32, [_u32, _i32, ctypes.POINTER(HardwareOptions)]),
    "koc_GetLicenceInformation": (_i32, [_u32, ctypes.POINTER(_u32), _u32, ctypes.c_char_p]),
    "koc_DownloadBinary": (_i32, [_u32, PROGRESS_CALLBACK, _p, ctypes.c_char_p]),
    "koc_DownloadXml": (_i32, [_u32, PROGRESS_CALLBACK, _p, ctypes.c_char_p, _i32]),
    "koc_ClearUserFlash": (_i32, [_u32, PROGRESS_CALLBACK, _p]),
    "koc_PrepareScan": (_i32, []),
    "koc_ScanUSB": (_i32, [_i32]),
    "koc_ScanTCP": (_i32, [_i32, _i32]),
    "koc_GetScannedDevice": (_i32, [_i32, _i32, ctypes.POINTER(ConnectionRecord)]),
    "koc_ReleaseScan": (_i32, []),
    "koc_Send": (_i32, [_u32, ctypes.POINTER(ReplyRecord), ctypes.c_char_p, _i32, _i32, _i32]),
    "koc_RunScript": (_i32, [_u32, ctypes.c_char_p, SCRIPT_CALLBACK, _p, ctypes.POINTER(_i32)]),
}
_OPTIONAL: dict[str, tuple[Any, list[Any]]] = {
    "koc_GetLastErrorDetail": (_i32, [ctypes.c_char_p, _u32, ctypes.POINTER(_i32)]),
    "koc_SetTraceCallback": (_i32, [TRACE_CALLBACK, _p]),
    "koc_GetLibraryVersion": (ctypes.c_char_p, []),
    "koc_GetResultText": (_i32, [_i32, ctypes.c_char_p, _u32]),
}

_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None


def library_path() -> str:
    """The file that is loaded: KORCOMM_LIBRARY if set, else the library by its SONAME."""
    return os.environ.get("KORCOMM_LIBRARY") or SONAME


def lib() -> ctypes.CDLL:
    """The loaded library, loaded on first use (an OSError names the file when it cannot be)."""
    global _library
    if _library is not None:
        return _library
    with _lock:
        if _library is None:
            path = library_path()
            try:
                loaded = ctypes.CDLL(path)
            except OSError as error:
                raise OSError(
                    f"cannot load the device library {path!r}: {error}; install the rozizuv package "
                    "or name the library's file in KORCOMM_LIBRARY"
                ) from error
            for name, (result, arguments) in _SIGNATURES.items():
                function = getattr(loaded, name)
                function.restype = result
                function.argtypes = arguments
            for name, (result, arguments) in _OPTIONAL.items():
                if hasattr(loaded, name):
                    function = getattr(loaded, name)
                    function.restype = result
                    function.argtypes = arguments
            _library = loaded
        return _library


def has(name: str) -> bool:
    """Whether the loaded library offers an extension function."""
    return hasattr(lib(), name)


def result_text(code: int) -> str:
    """The German text of a result code as the library gives it."""
    if has("koc_GetResultText"):
        buffer = ctypes.create_string_buffer(128)
        if lib().koc_GetResultText(code, buffer, len(buffer)) == OK:
            return buffer.value.decode("utf-8", "replace")
    return "Kommando Ok" if code == OK else f"??? [{code}]"


def last_error_detail() -> tuple[str, int]:
    """The reason of this thread's last failed open, and the errno behind it."""
    if not has("koc_GetLastErrorDetail"):
        return "", 0
    buffer = ctypes.create_string_buffer(512)
    os_error = ctypes.c_int32(0)
    lib().koc_GetLastErrorDetail(buffer, len(buffer), ctypes.byref(os_error))
    return buffer.value.decode("utf-8", "replace"), os_error.value
