"""The README's Python example runs as written (against an emulator in place of 127.0.0.1:7501)."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path
from typing import Callable

README = Path(__file__).resolve().parents[2] / "README.md"


def test_the_readme_example_runs(vuplus_emulator: Callable[..., str], tmp_path: Path) -> None:
    text = README.read_text(encoding="utf-8")
    section = text[text.index("## Python") :]
    example = re.search(r"```python\n(.*?)```", section, re.S)
    assert example is not None, "no Python example in the README's Python section"
    address = vuplus_emulator().removeprefix("tcp:")
    code = example.group(1).replace("127.0.0.1:7501", address)
    (tmp_path / "firmware.ram").write_bytes(bytes(range(256)) * 64)
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                         env=dict(os.environ), timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[0] == "4711 VUPLUS_FW.ram"
    assert "programming 100" in run.stdout
