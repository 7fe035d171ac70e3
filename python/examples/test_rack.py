"""A rack test: every unit on the line is identified, flashed, spoken to and its licence read.

    pytest examples/test_rack.py                                 # against a fresh emulator
    pytest examples/test_rack.py --vuplus usb:4711               # against a unit on USB
    pytest -n 2 examples/test_rack.py --vuplus usb:4711,usb:4712 # two units side by side

VUPLUS_SERIAL names the serial number the unit must report (default: the emulator's 4711);
VUPLUS_FIRMWARE a firmware file to flash (default: a generated one).
"""

from __future__ import annotations

import os
from pathlib import Path

import pytest

import korcomm


@pytest.fixture
def firmware_file(tmp_path: Path) -> Path:
    named = os.environ.get("VUPLUS_FIRMWARE")
    if named:
        return Path(named)
    path = tmp_path / "RACK_FW.ram"
    path.write_bytes(bytes(range(256)) * 1024)
    return path


def test_unit_reports_the_expected_serial_number(vuplus_identity: korcomm.Identity) -> None:
    assert vuplus_identity.serial_number == os.environ.get("VUPLUS_SERIAL", "4711")
    assert vuplus_identity.hardware_options_result == 0


def test_flash_and_run_the_new_firmware(vuplus: korcomm.Interface, firmware_file: Path) -> None:
    phases: set[str] = set()
    vuplus.flash(firmware_file, progress=lambda phase, percent: phases.add(phase))
    assert phases == {"download", "programming"}
    assert vuplus.identity.firmware == firmware_file.name


def test_a_block_is_answered(vuplus: korcomm.Interface) -> None:
    reply = vuplus.send(bytes([0x22, 0xF1, 0x90]))
    assert not reply.refused
    assert reply.data == bytes([0x22, 0xF1, 0x90])  # the interface echoes blocks it has no command for


def test_the_licence_can_be_read(vuplus: korcomm.Interface, vuplus_identity: korcomm.Identity) -> None:
    licence = vuplus.read_licence()
    assert licence
    assert vuplus_identity.serial_number.encode() in licence
