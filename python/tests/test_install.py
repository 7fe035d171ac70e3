"""The package installs offline into a virtual environment, with its plugin's entry point and py.typed."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[1]


@pytest.mark.skipif(not Path("/usr/bin/python3").exists(), reason="needs the system's Python")
def test_pip_installs_offline_into_a_venv(tmp_path: Path) -> None:
    # A copy: building writes its egg-info and build folders next to the sources.
    source = tmp_path / "python"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    install = subprocess.run(
        [str(venv / "bin" / "pip"), "install", "--no-index", "--disable-pip-version-check", str(source)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert install.returncode == 0, install.stdout + install.stderr
    probe = (
        "import importlib.metadata as m, importlib.resources as r, korcomm\n"
        "print(sorted(e.value for e in m.entry_points(group='pytest11')))\n"
        "print(r.files('korcomm').joinpath('py.typed').is_file())\n"
        "print(korcomm.__file__)\n"
    )
    # Without the source tree on the path: the installed copy must answer.
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    run = subprocess.run([str(venv / "bin" / "python"), "-c", probe], capture_output=True, text=True,
                         cwd=tmp_path, env=environment, timeout=60)
    lines = run.stdout.splitlines()
    assert run.returncode == 0, run.stderr
    assert "korcomm.pytest_plugin" in lines[0]
    assert lines[1] == "True"
    assert lines[2].startswith(str(venv))
