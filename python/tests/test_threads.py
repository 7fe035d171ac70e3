"""Threads: each with its own unit, and several sharing one connection, with Ctrl-C during a flash."""

from __future__ import annotations

import os
import signal
import threading
import time
from pathlib import Path
from typing import Callable

import pytest

import korcomm

# Long enough for many interleavings; the 20-second soak is the same loop run longer.
SOAK_SECONDS = float(os.environ.get("KORCOMM_SOAK_SECONDS", "3"))


def tagged(sender: int, number: int) -> bytes:
    return bytes([0x01, sender, number >> 16 & 0xFF, number >> 8 & 0xFF, number & 0xFF]) + bytes(59)


def test_own_units_and_a_shared_connection_side_by_side(
    vuplus_emulator: Callable[..., str], firmware: Callable[..., Path]
) -> None:
    targets = [vuplus_emulator("--serial-number", str(100 + k)) for k in range(4)]
    shared_target = vuplus_emulator()
    image = firmware("soak.ram", 32 * 1024)
    failures: list[str] = []
    counts = [0] * 6
    deadline = time.monotonic() + SOAK_SECONDS

    def own(k: int) -> None:
        try:
            with korcomm.open(targets[k], timeout=5) as unit:
                number = 0
                while time.monotonic() < deadline:
                    if unit.identity.serial_number != str(100 + k):
                        failures.append(f"unit {k} reported another serial number")
                    block = tagged(k, number)
                    if unit.send(block).data != block:
                        failures.append(f"unit {k} got a wrong reply")
                    if number % 25 == 0:
                        unit.flash(image)
                    number += 1
                    counts[k] = number
        except Exception as error:  # reported below, with the thread that met it
            failures.append(f"unit {k}: {error!r}")

    with korcomm.open(shared_target, timeout=5) as shared:

        def sharing(k: int) -> None:
            try:
                number = 0
                while time.monotonic() < deadline:
                    block = tagged(k, number)
                    if shared.send(block).data != block:
                        failures.append(f"sharer {k} got another thread's reply")
                    number += 1
                    counts[k] = number
            except Exception as error:
                failures.append(f"sharer {k}: {error!r}")

        threads = [threading.Thread(target=own, args=(k,)) for k in range(4)]
        threads += [threading.Thread(target=sharing, args=(k,)) for k in (4, 5)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert failures == []
    assert all(count > 0 for count in counts)


def test_ctrl_c_during_a_flash_closes_the_connection_and_raises(
    vuplus_emulator: Callable[..., str], firmware: Callable[..., Path]
) -> None:
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    target = vuplus_emulator()
    image = firmware("long.ram", 8 * 1024 * 1024)
    seen: list[int] = []

    def interrupt_once(phase: str, percent: int) -> None:
        seen.append(percent)
        if len(seen) == 2:
            os.kill(os.getpid(), signal.SIGINT)

    unit = korcomm.open(target, timeout=5)
    with pytest.raises(KeyboardInterrupt):
        unit.flash(image, progress=interrupt_once)
    assert not unit.is_open
    assert seen[-1] < 100  # the transfer ended early
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with korcomm.open(target) as again:  # the interface took the abort in its stride
        assert again.send(b"\x01").data == b"\x01"


def test_closing_from_another_thread_waits_for_the_running_flash(
    vuplus_emulator: Callable[..., str], firmware: Callable[..., Path]
) -> None:
    unit = korcomm.open(vuplus_emulator(), timeout=5)
    running = threading.Event()
    outcome: list[object] = []

    def flash() -> None:
        try:
            unit.flash(firmware("closing.ram", 512 * 1024), progress=lambda phase, percent: running.set())
            outcome.append("done")
        except korcomm.Error as error:
            outcome.append(error)

    thread = threading.Thread(target=flash)
    thread.start()
    assert running.wait(60)
    unit.close()
    thread.join(60)
    assert outcome == ["done"]
    assert not unit.is_open
