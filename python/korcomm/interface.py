"""An open connection to a VU+ interface, and the functions that find and open one."""

from __future__ import annotations

import builtins
import ctypes
import os
import signal
import threading
import time
import weakref
from dataclasses import dataclass, field
from typing import Any, Callable, Optional, Union

from . import _native
from .errors import NotReachable, PermissionDenied, bad_input, error_for, open_error
from .identity import Identity, identity_of

# (phase, percent): phase "download", "programming" or "erase".
ProgressFunction = Callable[[str, int], object]
# (direction "sent" or "received", the frame's payload, time.time() when the library moved it).
TraceFunction = Callable[[str, bytes, float], object]
PathLike = Union[str, "os.PathLike[str]"]

DEFAULT_TCP_PORT = 7501
# A path given as port= reaches the library as this COM port (its device path in KORCOMM_COM256),
# one beyond those a technician names, as rozizuv-cli does.
_PATH_PORT_INDEX = 255

_PHASES = {
    _native.PROGRESS_DOWNLOAD: "download",
    _native.PROGRESS_PROGRAMMING: "programming",
    _native.PROGRESS_ERASE: "erase",
}

_REPLY_DATA_OFFSET = _native.ReplyRecord.data.offset
_REPLY_TRAILER_OFFSET = _native.ReplyRecord.trailer.offset

_scan_lock = threading.Lock()
_open_lock = threading.Lock()


@dataclass(frozen=True)
class Found:
    """An interface found by scan(): kind ("usb" or "tcp"), serial number, target as the CLI prints it."""

    kind: str
    serial_number: int
    target: str


@dataclass(frozen=True)
class Reply:
    """The answer to one send: data bytes, the two trailer bytes, the result code, the round trip."""

    data: bytes
    trailer: bytes
    result: int
    seconds: float

    @property
    def refused(self) -> bool:
        """Whether the interface refused the block (second trailer byte 0x01)."""
        return len(self.trailer) > 1 and self.trailer[1] == 0x01


@dataclass(frozen=True)
class ScriptReply:
    line: int
    data: bytes
    trailer: bytes


@dataclass(frozen=True)
class ScriptResult:
    """What a parameter script did: passed, the result code, the failing line (0 when none), and its output."""

    passed: bool
    result: int
    text: str
    error_line: int
    messages: list[str] = field(default_factory=list)
    values: list[str] = field(default_factory=list)
    replies: list[ScriptReply] = field(default_factory=list)
    seconds: float = 0.0


class _Call:
    """One library call of an Interface on this thread: what its callbacks raised waits here."""

    def __init__(self, interface: "Interface") -> None:
        self.interface = interface
        self.pending: Optional[BaseException] = None


class _Calls(threading.local):
    def __init__(self) -> None:
        self.stack: list[_Call] = []


_calls = _Calls()


# The library's trace callback is one for the process; the frames it gives belong to the call
# running on the calling thread, so they go to that call's Interface.
_trace_lock = threading.Lock()
_tracing: "weakref.WeakSet[Interface]" = weakref.WeakSet()


def _trace_frame(frame: Any, user: Any) -> None:
    if not _calls.stack:
        return
    call = _calls.stack[-1]
    function = call.interface._trace
    if function is None or call.pending is not None:
        return
    try:
        record = frame.contents
        payload = ctypes.string_at(record.payload, record.size) if record.size else b""
        function("sent" if record.direction == _native.TRACE_SENT else "received", payload, time.time())
    except BaseException as error:  # re-raised by the call once the library has returned
        call.pending = error


_deliver_trace = _native.TRACE_CALLBACK(_trace_frame)


def _update_trace(interface: "Interface", on: bool) -> None:
    with _trace_lock:
        before = len(_tracing)
        if on:
            _tracing.add(interface)
        else:
            _tracing.discard(interface)
        if not _native.has("koc_SetTraceCallback"):
            if on:
                raise bad_input("the device library offers no frame trace")
            return
        if before == 0 and len(_tracing) > 0:
            _native.lib().koc_SetTraceCallback(_deliver_trace, None)
        elif before > 0 and len(_tracing) == 0:
            _native.lib().koc_SetTraceCallback(_native.TRACE_CALLBACK(0), None)


class Interface:
    """An open connection. Use it as a context manager, or call close().

    Calls may come from several threads: the library serializes those on one Interface.
    """

    def __init__(self, handle: int, target: str) -> None:
        self._handle = handle
        self.target = target
        self._trace: Optional[TraceFunction] = None
        self._closer = weakref.finalize(self, _close_handle, handle)

    # ---- life ----
    def __enter__(self) -> "Interface":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "open" if self.is_open else "closed"
        return f"<korcomm.Interface {self.target} {state}>"

    @property
    def is_open(self) -> bool:
        return self._closer.alive

    def close(self) -> None:
        """Closes the connection (koc_CommOff); closing twice does nothing."""
        if self.trace is not None:
            self.trace = None
        self._closer()

    # ---- identification ----
    @property
    def identity(self) -> Identity:
        """The interface's identification, read from it now (texts as `rozizuv-cli identify --json`)."""
        info = _native.InterfaceInfo()
        options = _native.HardwareOptions()
        with self._call():
            identified = _native.lib().koc_GetInterfaceInfo(self._handle, ctypes.byref(info)) & 0xFF
            options_result = _native.lib().koc_GetHardwareOptions(self._handle, 11, ctypes.byref(options))
        if not identified:
            self._raise_if_closed()
            # The identity call says only yes or no; the options call right after it names the
            # link's trouble (a time-out, a lost connection) when there is one.
            code = options_result if options_result != _native.OK else _native.ERR_GENERAL
            raise error_for(code, "the interface does not identify itself")
        if options_result != _native.OK:
            # As the tool shows it: options the interface does not deliver stay all zero.
            options = _native.HardwareOptions()
        return identity_of(info, options, options_result)

    def read_licence(self) -> bytes:
        """The licence bytes the interface holds (empty when it has none)."""
        length = ctypes.c_uint32(0)
        with self._call():
            code = _native.lib().koc_GetLicenceInformation(self._handle, ctypes.byref(length), 0, None)
            if code == _native.OK and length.value:
                buffer = ctypes.create_string_buffer(length.value + 1)
                code = _native.lib().koc_GetLicenceInformation(
                    self._handle, ctypes.byref(length), len(buffer), buffer
                )
                if code == _native.OK:
                    return buffer.raw[: length.value]
        if code != _native.OK:
            raise error_for(code, "licence")
        return b""

    # ---- sending ----
    def send(self, data: bytes, long: bool = False) -> Reply:
        """Sends one block and returns the interface's reply. long=True sends the long form (up to 4096 bytes)."""
        data = bytes(data)
        limit = _native.LONG_BLOCK_MAX if long else _native.SHORT_BLOCK_MAX
        if not data or len(data) > limit:
            hint = "" if long or len(data) <= _native.LONG_BLOCK_MAX else "; long=True sends up to 4096"
            raise bad_input(f"a block holds 1 to {limit} bytes, not {len(data)}{hint}", _native.ERR_BAD_LENGTH)
        if long:
            block = bytes((0, len(data) >> 8, len(data) & 0xFF)) + data
        else:
            block = bytes((len(data),)) + data
        reply = _native.ReplyRecord()
        send = _native.lib().koc_Send
        if _tracing:
            with self._call():
                start = time.perf_counter()
                code = send(self._handle, ctypes.byref(reply), block, 0, 1, 0)
                seconds = time.perf_counter() - start
        else:
            # No trace to route: the round trip without the bookkeeping, the rack's hot path.
            self._raise_if_closed()
            start = time.perf_counter()
            code = send(self._handle, ctypes.byref(reply), block, 0, 1, 0)
            seconds = time.perf_counter() - start
        if code != _native.OK:
            raise error_for(code, "send")
        count = max(0, min(reply.count, _native.REPLY_DATA_MAX))
        address = ctypes.addressof(reply)
        return Reply(
            ctypes.string_at(address + _REPLY_DATA_OFFSET, count),
            ctypes.string_at(address + _REPLY_TRAILER_OFFSET, 2),
            code,
            seconds,
        )

    # ---- transfers ----
    def flash(
        self, path: PathLike, target: Optional[int] = None, progress: Optional[ProgressFunction] = None
    ) -> None:
        """Downloads a firmware file; target 1 (RAM), 2 (flash) or 4 (co-processor) sends an XML file there.

        progress, if given, is called with the phase ("download", "programming") and the percentage.
        """
        name = os.fsencode(path)
        with self._transfer(progress) as callback:
            if target is None:
                code = _native.lib().koc_DownloadBinary(self._handle, callback, None, name)
            else:
                code = _native.lib().koc_DownloadXml(self._handle, callback, None, name, int(target))
        code &= 0xFFFF
        if code != _native.OK:
            raise error_for(code, os.fsdecode(path), transfer=True)

    def erase_user_flash(self, progress: Optional[ProgressFunction] = None) -> None:
        """Erases the user flash; progress, if given, is called with "erase" and the percentage."""
        with self._transfer(progress) as callback:
            code = _native.lib().koc_ClearUserFlash(self._handle, callback, None)
        if code != _native.OK:
            raise error_for(code, "erase of the user flash", transfer=True)

    # ---- scripts ----
    def run_script(self, path: PathLike) -> ScriptResult:
        """Runs a parameter script file on the interface. A script that fails is a result, not an exception;
        a link failure raises."""
        try:
            with builtins.open(path, "rb") as file:
                text = file.read().replace(b"\0", b"")
        except OSError as error:
            raise bad_input(f"{os.fsdecode(path)}: {error.strerror}", _native.ERR_FILE_NOT_FOUND) from None
        messages: list[str] = []
        values: list[str] = []
        replies: list[ScriptReply] = []

        def on_event(pointer: Any, user: Any) -> None:
            event = pointer.contents
            if event.kind == _native.SCRIPT_EVENT_REPLY and event.reply:
                record = event.reply.contents
                count = max(0, min(record.count, _native.REPLY_DATA_MAX))
                address = ctypes.addressof(record)
                replies.append(
                    ScriptReply(
                        event.line,
                        ctypes.string_at(address + _REPLY_DATA_OFFSET, count),
                        ctypes.string_at(address + _REPLY_TRAILER_OFFSET, 2),
                    )
                )
            elif event.kind in (_native.SCRIPT_EVENT_MESSAGE, _native.SCRIPT_EVENT_VALUE) and event.text:
                words = event.text.decode("cp1252", "replace")
                (messages if event.kind == _native.SCRIPT_EVENT_MESSAGE else values).append(words)

        callback = _native.SCRIPT_CALLBACK(self._guarded(on_event))
        line = ctypes.c_int32(0)
        with self._call():
            start = time.perf_counter()
            code = _native.lib().koc_RunScript(self._handle, text, callback, None, ctypes.byref(line))
            seconds = time.perf_counter() - start
        # Link failures say nothing about the script: they raise, as everywhere else.
        link = {_native.ERR_CONNECTION_LOST, _native.ERR_WRITE, _native.ERR_READ, _native.ERR_TCP_LENGTH}
        failure = error_for(code, os.fsdecode(path)) if code != _native.OK else None
        if failure is not None and (code in link or isinstance(failure, (NotReachable, PermissionDenied))):
            raise failure
        return ScriptResult(
            code == _native.OK,
            code,
            _native.result_text(code),
            line.value if code != _native.OK else 0,
            messages,
            values,
            replies,
            seconds,
        )

    # ---- trace ----
    @property
    def trace(self) -> Optional[TraceFunction]:
        """Called for every frame this Interface's calls send or receive: (direction, payload, time)."""
        return self._trace

    @trace.setter
    def trace(self, function: Optional[TraceFunction]) -> None:
        self._trace = function
        _update_trace(self, function is not None)

    # ---- inside ----
    def _raise_if_closed(self) -> None:
        if not self.is_open:
            raise error_for(_native.ERR_NOT_CONNECTED, f"{self.target} is closed")

    def _call(self) -> "_CallScope":
        return _CallScope(self)

    def _guarded(self, function: Callable[..., None]) -> Callable[..., None]:
        """A callback that keeps what it raises for the call (ctypes would print and drop it)."""

        def guarded(*arguments: Any) -> None:
            call = _calls.stack[-1] if _calls.stack else None
            if call is not None and call.pending is not None:
                return
            try:
                function(*arguments)
            except BaseException as error:
                if call is None:
                    raise
                call.pending = error

        return guarded

    def _transfer(self, progress: Optional[ProgressFunction]) -> "_TransferScope":
        return _TransferScope(self, progress)

    def _abort(self) -> None:
        """Closes the connection from inside a callback: the running transfer ends at once."""
        self._closer()


def _close_handle(handle: int) -> None:
    _native.lib().koc_CommOff(handle)


class _CallScope:
    """Marks the thread as inside a call of `interface`, and re-raises what its callbacks raised."""

    def __init__(self, interface: Interface) -> None:
        self.call = _Call(interface)

    def __enter__(self) -> _Call:
        self.call.interface._raise_if_closed()
        _calls.stack.append(self.call)
        return self.call

    def __exit__(self, kind: object, value: object, traceback: object) -> None:
        _calls.stack.pop()
        if self.call.pending is not None and value is None:
            raise self.call.pending


class _TransferScope(_CallScope):
    """A download or erase: progress reports go to `progress`; an exception raised meanwhile closes the
    connection, which ends the transfer, and is raised again once the library has returned.

    On the main thread Ctrl-C only sets a flag while the transfer runs (a KeyboardInterrupt raised
    inside a ctypes callback before it could be caught would be dropped); the next progress report,
    50 ms later at the latest, turns it into that KeyboardInterrupt."""

    def __init__(self, interface: Interface, progress: Optional[ProgressFunction]) -> None:
        super().__init__(interface)
        call = self.call
        self.interrupted = threading.Event()
        self.saved_handler: Any = None
        interrupted = self.interrupted

        def report(pointer: Any) -> int:
            if call.pending is not None:
                return 0
            try:
                if interrupted.is_set():
                    raise KeyboardInterrupt
                info = pointer.contents
                phase = _PHASES.get(info.status)
                if phase is not None and progress is not None:
                    progress(phase, int(info.value))
            except BaseException as error:
                call.pending = error
                interface._abort()
            return 0

        self.callback = _native.PROGRESS_CALLBACK(report)

    def __enter__(self) -> Any:
        if (
            threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler
        ):
            self.saved_handler = signal.signal(signal.SIGINT, lambda number, frame: self.interrupted.set())
        try:
            super().__enter__()
        except BaseException:
            self._restore()
            raise
        return self.callback

    def __exit__(self, kind: object, value: object, traceback: object) -> None:
        self._restore()
        if self.interrupted.is_set() and self.call.pending is None and value is None:
            # Ctrl-C came after the last report: the transfer ended on its own, the interrupt still counts.
            self.call.pending = KeyboardInterrupt()
        super().__exit__(kind, value, traceback)

    def _restore(self) -> None:
        if self.saved_handler is not None:
            signal.signal(signal.SIGINT, self.saved_handler)
            self.saved_handler = None


def _split_host_port(text: str) -> tuple[str, int]:
    if text.startswith("tcp:"):
        text = text[4:]
    host, port = text, DEFAULT_TCP_PORT
    if text.startswith("["):
        close = text.find("]")
        if close < 0:
            raise bad_input(f"tcp needs HOST[:PORT], not {text!r}")
        host, rest = text[1:close], text[close + 1 :]
        if rest:
            if not rest.startswith(":"):
                raise bad_input(f"tcp needs HOST[:PORT], not {text!r}")
            port = _port_number(rest[1:], text)
    elif text.count(":") == 1:
        host, _, number = text.partition(":")
        port = _port_number(number, text)
    if not host:
        raise bad_input(f"tcp needs HOST[:PORT], not {text!r}")
    return host, port


def _port_number(number: str, text: str) -> int:
    if not number.isdigit() or not 0 < int(number) <= 65535:
        raise bad_input(f"tcp needs a port from 1 to 65535, not {text!r}", _native.ERR_INVALID_PORT)
    return int(number)


def parse_target(target: str) -> dict[str, Any]:
    """The open() arguments of a target text: usb:N, tcp:HOST[:PORT], com:N or port:PATH."""
    kind, sep, value = target.partition(":")
    if not sep or not value:
        raise bad_input(f"a target is usb:N, tcp:HOST[:PORT], com:N or port:PATH, not {target!r}")
    if kind == "usb":
        return {"usb": _whole_number(value, target)}
    if kind == "com":
        return {"com": _whole_number(value, target)}
    if kind == "tcp":
        return {"tcp": value}
    if kind == "port":
        return {"port": value}
    raise bad_input(f"a target is usb:N, tcp:HOST[:PORT], com:N or port:PATH, not {target!r}")


def _whole_number(text: str, target: str) -> int:
    if not text.isdigit():
        raise bad_input(f"{target!r} needs a whole number")
    return int(text)


def open(
    target: Optional[str] = None,
    *,
    usb: Optional[int] = None,
    tcp: Optional[str] = None,
    com: Optional[int] = None,
    port: Optional[PathLike] = None,
    timeout: float = 0.5,
) -> Interface:
    """Opens a connection: by a target text ("tcp:127.0.0.1:7501", "usb:4711", "com:3",
    "port:/dev/ttyUSB0") or by exactly one of usb=, tcp=, com=, port=. timeout is in seconds."""
    if target is not None:
        if not _no_selector(usb, tcp, com, port):
            raise bad_input("name a target text or one of usb=, tcp=, com=, port=, not both")
        return open(**parse_target(target), timeout=timeout)
    given = [name for name, value in (("usb", usb), ("tcp", tcp), ("com", com), ("port", port)) if value is not None]
    if len(given) != 1:
        raise bad_input("name exactly one of usb=, tcp=, com= or port=")
    if not timeout > 0 or timeout > 2_000_000:
        raise bad_input(f"timeout must be a positive number of seconds, not {timeout!r}")
    record = _native.ConnectionRecord()
    server = b""
    if usb is not None:
        number = _checked_u32(usb, "usb")
        record.kind, record.serialNumber, record.usbMode = _native.KIND_USB, number, 512
        text = f"usb:{number}"
    elif tcp is not None:
        host, number = _split_host_port(str(tcp))
        server = host.encode()
        record.kind, record.tcpPort, record.scanPort = _native.KIND_TCP, number, DEFAULT_TCP_PORT
        record.server = server
        text = f"tcp:{host}:{number}"
    elif com is not None:
        number = _checked_u32(com, "com")
        if not 1 <= number <= 256:
            raise bad_input(f"com takes 1 to 256, not {com!r}")
        record.kind, record.serialPortIndex = _native.KIND_SERIAL, number - 1
        text = f"com:{number}"
    else:
        assert port is not None
        record.kind, record.serialPortIndex = _native.KIND_SERIAL, _PATH_PORT_INDEX
        text = f"port:{os.fsdecode(port)}"
    handle = ctypes.c_uint32(0)
    if port is not None:
        # The library finds the device path in the environment; opens by path take turns on it.
        with _open_lock:
            os.environ[f"KORCOMM_COM{_PATH_PORT_INDEX + 1}"] = os.fsdecode(port)
            code = _native.lib().koc_CommOn(ctypes.byref(handle), 0, ctypes.byref(record))
            detail, os_error = _native.last_error_detail()
    else:
        code = _native.lib().koc_CommOn(ctypes.byref(handle), 0, ctypes.byref(record))
        detail, os_error = _native.last_error_detail()
    if code != _native.OK:
        raise open_error(code, detail or f"cannot connect to {text}", os_error)
    interface = Interface(handle.value, text)
    code = _native.lib().koc_SetSerialTimeout(handle.value, int(round(timeout * 1000)) or 1)
    if code != _native.OK:
        interface.close()
        raise error_for(code, "time-out")
    return interface


def _no_selector(*values: object) -> bool:
    return all(value is None for value in values)


def _checked_u32(value: object, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 0xFFFFFFFF:
        raise bad_input(f"{name} takes a whole number, not {value!r}")
    return value


def scan() -> list[Found]:
    """The interfaces on the USB bus and those that answer on TCP/IP (the scan hosts of the library)."""
    found: list[Found] = []
    library = _native.lib()
    with _scan_lock:
        library.koc_PrepareScan()
        try:
            library.koc_ScanUSB(1)
            library.koc_ScanTCP(1, DEFAULT_TCP_PORT)
            index = 0
            while True:
                record = _native.ConnectionRecord()
                if not library.koc_GetScannedDevice(index, 0, ctypes.byref(record)) & 0xFF:
                    break
                if record.kind == _native.KIND_TCP:
                    server = (record.server or b"").decode("utf-8", "replace")
                    found.append(Found("tcp", record.serialNumber, f"{server}:{record.tcpPort}"))
                else:
                    found.append(Found("usb", record.serialNumber, f"usb:{record.serialNumber}"))
                index += 1
        finally:
            library.koc_ReleaseScan()
    return found


def library_version() -> str:
    """The device library's version text."""
    if not _native.has("koc_GetLibraryVersion"):
        return "unknown"
    value = _native.lib().koc_GetLibraryVersion()
    return bytes(value or b"").decode("utf-8", "replace")


__all__ = [
    "Found",
    "Interface",
    "Reply",
    "ScriptReply",
    "ScriptResult",
    "library_version",
    "open",
    "scan",
]
