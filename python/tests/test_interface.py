"""The package against the emulator: identity, sends, transfers, licence, scripts, trace."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path
from typing import Callable

import pytest

import korcomm


def test_identity_carries_the_emulators_identification(vuplus_emulator: Callable[..., str]) -> None:
    target = vuplus_emulator("--serial-number", "815", "--firmware", "RACK_FW.ram", "--bootloader", "0x0003002A")
    with korcomm.open(target) as unit:
        identity = unit.identity
    assert identity.serial_number == "815"
    assert identity.firmware == "RACK_FW.ram"
    assert identity.bootloader_version == "0x0003002a"
    assert identity.firmware_version.startswith("FW ")
    assert identity.ram.endswith(" kByte")
    assert identity.hardware_options_result == 0
    with pytest.raises(Exception):
        identity.serial_number = "1"  # type: ignore[misc]


@pytest.mark.skipif(not os.environ.get("ROZIZUV_CLI"), reason="ROZIZUV_CLI names no rozizuv-cli to compare with")
def test_identity_matches_the_command_line(vuplus_emulator: Callable[..., str]) -> None:
    target = vuplus_emulator("--exception", "Bus-Fehler Ä", "--identifier", "2147483653", "--bootloader-active")
    with korcomm.open(target) as unit:
        identity = unit.identity
    address = target.removeprefix("tcp:")
    run = subprocess.run(
        [os.environ["ROZIZUV_CLI"], "identify", "--tcp", address, "--json"],
        capture_output=True,
        check=True,
        timeout=60,
    )
    expected = json.loads(run.stdout)["identification"]
    assert {key: getattr(identity, key) for key in expected} == expected


@pytest.mark.parametrize(
    "data, long",
    [
        (b"\x01", False),
        (bytes(range(1, 256)), False),
        (bytes(4096), True),
        (b"\x01\x02\x03", True),
    ],
    ids=["one-byte", "short-255", "long-4096", "long-3"],
)
def test_send_returns_the_interfaces_reply(unit: korcomm.Interface, data: bytes, long: bool) -> None:
    reply = unit.send(data, long=long)
    assert reply.data == data  # the emulator answers an unknown block with its own bytes
    assert reply.trailer == bytes([data[0], 0])
    assert reply.result == 0 and not reply.refused
    assert reply.seconds > 0


@pytest.mark.parametrize(
    "data, long", [(b"", False), (bytes(256), False), (b"", True), (bytes(4097), True)],
    ids=["empty", "short-256", "long-empty", "long-4097"],
)
def test_send_refuses_a_block_of_a_wrong_size(unit: korcomm.Interface, data: bytes, long: bool) -> None:
    with pytest.raises(korcomm.BadInput) as caught:
        unit.send(data, long=long)
    assert caught.value.code == 10012
    assert caught.value.text == "Botschaftlänge zu groß oder null"
    assert unit.send(b"\x01").data == b"\x01"  # nothing reached the wire


def test_flash_reports_progress_and_the_interface_runs_the_file(
    unit: korcomm.Interface, firmware: Callable[..., Path]
) -> None:
    path = firmware("NEW_FW.ram", 200 * 1024)
    seen: list[tuple[str, int]] = []
    unit.flash(path, progress=lambda phase, percent: seen.append((phase, percent)))
    assert ("download", 100) in seen and ("programming", 100) in seen
    assert [phase for phase, _ in seen].index("programming") > [phase for phase, _ in seen].index("download")
    assert unit.identity.firmware == "NEW_FW.ram"


def test_flash_sends_an_xml_file_to_its_target(unit: korcomm.Interface, tmp_path: Path) -> None:
    path = tmp_path / "config.xml"
    path.write_text("<config><value>1</value></config>")
    unit.flash(path, target=2)


@pytest.mark.parametrize(
    "content, target, code",
    [
        (None, None, 10009),
        ("<open>", 2, 10043),
        ("<config/>", 3, 10041),
    ],
    ids=["missing", "malformed-xml", "unknown-target"],
)
def test_flash_of_a_bad_file_is_bad_input(
    unit: korcomm.Interface, tmp_path: Path, content: str | None, target: int | None, code: int
) -> None:
    path = tmp_path / "input.xml"
    if content is not None:
        path.write_text(content)
    with pytest.raises(korcomm.BadInput) as caught:
        unit.flash(path, target=target)
    assert caught.value.code == code
    assert str(path) in str(caught.value)
    assert unit.send(b"\x05").data == b"\x05"  # the connection stays usable


def test_erase_reports_its_progress(unit: korcomm.Interface) -> None:
    seen: list[tuple[str, int]] = []
    unit.erase_user_flash(progress=lambda phase, percent: seen.append((phase, percent)))
    assert seen[-1] == ("erase", 100)


def test_licence_is_read_whole(vuplus_emulator: Callable[..., str], tmp_path: Path) -> None:
    licence = tmp_path / "licence.bin"
    licence.write_bytes(bytes(range(1, 256)) * 40)
    with korcomm.open(vuplus_emulator("--licence", str(licence))) as unit:
        assert unit.read_licence() == licence.read_bytes()
    licence.write_bytes(b"")
    with korcomm.open(vuplus_emulator("--licence", str(licence))) as unit:
        assert unit.read_licence() == b""


def test_script_results(unit: korcomm.Interface, tmp_path: Path) -> None:
    passing = tmp_path / "pass.script"
    passing.write_bytes(b"PRINT Start\r\nSETPARAM 0x1000 1234\r\nGETPARAM 0x1000\r\nSEND 22 F1\r\nEXPECT 22 F1\r\n")
    result = unit.run_script(passing)
    assert result.passed and result.result == 0 and result.error_line == 0
    assert result.messages == ["Start"]
    assert any("1234" in value for value in result.values)
    assert [reply.data for reply in result.replies] == [b"\x22\xf1"]

    failing = tmp_path / "fail.script"
    failing.write_bytes(b"SEND 22 F1\r\n\r\nEXPECT 22 F2\r\n")
    result = unit.run_script(failing)
    assert not result.passed and result.error_line == 3 and result.result != 0

    unknown = tmp_path / "unknown.script"
    unknown.write_bytes(b"PRINT a\nFROBNICATE 1\n")
    result = unit.run_script(unknown)
    assert (result.passed, result.result, result.error_line) == (False, 10053, 2)
    assert result.text == "korComm Scriptbefehl unbekannt"

    with pytest.raises(korcomm.BadInput):
        unit.run_script(tmp_path / "absent.script")


def test_trace_sees_only_its_own_interfaces_frames(vuplus_emulator: Callable[..., str]) -> None:
    target = vuplus_emulator()
    frames: list[tuple[str, bytes, float]] = []
    with korcomm.open(target) as traced, korcomm.open(target) as other:
        traced.trace = lambda direction, payload, when: frames.append((direction, payload, when))
        other.send(b"\x09\x09")
        assert frames == []
        traced.send(b"\x07\x08")
        traced.trace = None
        traced.send(b"\x07\x08")
    directions = [direction for direction, _, _ in frames]
    assert directions == ["sent", "received"]
    assert b"\x07\x08" in frames[0][1]
    assert frames[0][2] <= frames[1][2]


def test_an_exception_in_the_trace_reaches_the_caller(unit: korcomm.Interface) -> None:
    def broken(direction: str, payload: bytes, when: float) -> None:
        raise LookupError("trace failed")

    unit.trace = broken
    with pytest.raises(LookupError):
        unit.send(b"\x01")
    unit.trace = None
    assert unit.send(b"\x01").data == b"\x01"


def test_a_failing_progress_function_ends_the_transfer_and_closes(
    unit: korcomm.Interface, firmware: Callable[..., Path]
) -> None:
    def stop(phase: str, percent: int) -> None:
        if percent >= 10:
            raise RuntimeError("operator stop")

    with pytest.raises(RuntimeError, match="operator stop"):
        unit.flash(firmware("big.ram", 2 * 1024 * 1024), progress=stop)
    assert not unit.is_open
    with pytest.raises(korcomm.NotReachable) as caught:
        unit.send(b"\x01")
    assert caught.value.code == 10022


def test_closing_is_final_and_repeatable(vuplus_emulator: Callable[..., str]) -> None:
    unit = korcomm.open(vuplus_emulator())
    with unit:
        assert unit.is_open
    assert not unit.is_open
    unit.close()
    with pytest.raises(korcomm.NotReachable) as caught:
        _ = unit.identity
    assert caught.value.text == "Keine Verbindung"
    assert "closed" in repr(unit)


def test_scan_finds_the_emulator_as_the_command_line_names_it(
    vuplus_emulator: Callable[..., str], tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    target = vuplus_emulator("--serial-number", "3000000000")
    address = target.removeprefix("tcp:")
    monkeypatch.setenv("KORCOMM_SCAN_HOSTS", address)
    monkeypatch.setenv("KORCOMM_USB_DIR", str(tmp_path))
    assert korcomm.scan() == [korcomm.Found("tcp", 3000000000, address)]
    monkeypatch.setenv("KORCOMM_SCAN_HOSTS", "127.0.0.1:1")
    assert korcomm.scan() == []
