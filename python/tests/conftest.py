"""What the package's tests share: firmware files and a connection to a fresh emulator.

Run with the build tree's library (KORCOMM_LIBRARY) and emulator (--vuplus-emulator PATH), the
plugin and pytester loaded: pytest -p pytester -p korcomm.pytest_plugin python/tests
"""

from __future__ import annotations

from pathlib import Path
from typing import Callable, Iterator

import pytest

import korcomm


def firmware_bytes(size: int, seed: int = 0) -> bytes:
    return bytes((i * 131 + seed) & 0xFF for i in range(size))


@pytest.fixture
def firmware(tmp_path: Path) -> Callable[..., Path]:
    """Writes a firmware file of the given size into the test's folder."""

    def make(name: str = "fw_test.ram", size: int = 64 * 1024) -> Path:
        path = tmp_path / name
        path.write_bytes(firmware_bytes(size, len(name)))
        return path

    return make


@pytest.fixture
def unit(vuplus_emulator: Callable[..., str]) -> Iterator[korcomm.Interface]:
    """A connection to an emulator of this test's own (fresh state every test)."""
    with korcomm.open(vuplus_emulator(), timeout=2.0) as interface:
        yield interface
