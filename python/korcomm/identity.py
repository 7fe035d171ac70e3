"""The identification of an interface with the values and texts of `rozizuv-cli identify --json`."""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Mapping

from . import _native


@dataclass(frozen=True)
class Identity:
    """The identification rows and hardware-option lines as the tool shows them."""

    firmware: str
    firmware_version: str
    date: str
    serial_number: str
    ram: str
    program_location: str
    bootloader_active: str
    bootloader_version: str
    exception: str
    flash_type: str
    kdx_id: str
    hardware_options: str
    interface_variant: str
    add_on_module: str
    adapter_module: str
    hardware_options_result: int
    # The same facts as data (numbers, booleans, lists), under the keys of the command line's "values".
    values: Mapping[str, Any] = field(default_factory=dict, hash=False)


def _text(area: Any) -> str:
    # A text area of a record: up to its first NUL, in the devices' code page.
    raw = bytes(area)
    end = raw.find(b"\0")
    return (raw if end < 0 else raw[:end]).decode("cp1252", "replace")


def _variant(index: int) -> str:
    return "keine Angabe" if index == 0 else f"Variante {index}"


_LOCATIONS = {1: "im RAM", 2: "im Flash", 3: "im internen RAM"}


def _flash_type(kind: int, chip: int) -> str:
    if kind == 0:
        return f"Unknown ID: [0x{chip:02x}]"
    return {1: "29F010", 2: "29F040"}.get(kind, "")


def _serial_value(text: str) -> int:
    # As the command line reads it: the whole text as a decimal number, else 0.
    stripped = text.strip()
    digits = stripped[1:] if stripped[:1] in ("+", "-") else stripped
    return int(stripped) if digits.isascii() and digits.isdigit() else 0


def identity_of(info: _native.InterfaceInfo, options: _native.HardwareOptions, options_result: int) -> Identity:
    version = info.firmwareVersion
    place = "intern" if info.identifier & 0x80000000 else "extern"
    bootloader = (info.bootloaderHigh * 65536 + info.bootloaderLow) & 0xFFFFFFFF
    bits = " ".join(f"{word:08X}"[:4] + " " + f"{word:08X}"[4:] for word in options.optionBits)
    return Identity(
        firmware=_text(info.firmwareName),
        firmware_version=f"FW {version[0]}.{version[1]}.{version[2]}.{version[3]} / {place}",
        date=_text(info.date),
        serial_number=_text(info.serialNumber),
        ram=f"{info.ramSize >> 10} kByte",
        program_location=_LOCATIONS.get(info.programLocation, "im ???"),
        bootloader_active="aktiv" if info.flags & 1 else "nicht aktiv",
        bootloader_version=f"0x{bootloader:08x}",
        exception=_text(info.exceptionText),
        flash_type=_flash_type(info.flashType, info.flashChipId),
        kdx_id=str(info.identifier),
        hardware_options=bits,
        interface_variant=_variant(options.interfaceVariant),
        add_on_module=_variant(options.addOnModule),
        adapter_module=_variant(options.adapterModule),
        hardware_options_result=options_result,
        values={
            "ram_bytes": info.ramSize,
            "bootloader_active": bool(info.flags & 1),
            "bootloader_version": info.bootloaderHigh * 65536 + info.bootloaderLow,
            "program_location": info.programLocation,
            "flash_type": info.flashType,
            "firmware_version": list(version),
            "serial_number": _serial_value(_text(info.serialNumber)),
            "hardware_option_bits": list(options.optionBits),
            "interface_variant": options.interfaceVariant,
            "add_on_module": options.addOnModule,
            "adapter_module": options.adapterModule,
        },
    )
