"""pytest plugin: a connected VU+ interface for every test of a rack.

Options:
  --vuplus TARGET[,TARGET...]  usb:N, tcp:HOST[:PORT], com:N, port:PATH or emulator (the default:
                               a fresh vuplus-emu on a free port for the session, stopped at its end)
  --vuplus-emulator PATH       the emulator program (default: vuplus-emu on PATH)
  --vuplus-timeout SECONDS     the time-out of every wait (default 0.5)

Fixtures:
  vuplus              an open korcomm.Interface, closed after the test
  vuplus_identity     its korcomm.Identity
  vuplus_target       the target text this session (or xdist worker) works with
  vuplus_emulator     a factory: vuplus_emulator("--delay-ms", "50") starts an emulator with those
                      options and returns its target text ("tcp:127.0.0.1:PORT", for korcomm.open;
                      its .tcp is "127.0.0.1:PORT" for open(tcp=...)); stopped after the test

With pytest-xdist and several targets, worker k takes target k: one unit per worker. More workers
than targets is a usage error; with the emulator every worker starts its own.
"""

from __future__ import annotations

import os
from typing import Callable, Iterator, Optional

import pytest

from . import errors
from .emulator import Emulator, EmulatorError, OptionList, Target, flatten_options
from .identity import Identity
from .interface import Interface, open, parse_target

EMULATOR = "emulator"


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("vuplus", "VU+ interfaces (korcomm)")
    group.addoption(
        "--vuplus",
        dest="vuplus",
        default=EMULATOR,
        metavar="TARGET[,TARGET...]",
        help="interfaces to test: usb:N, tcp:HOST[:PORT], com:N, port:PATH or emulator (default); "
        "with pytest-xdist worker k takes target k",
    )
    group.addoption(
        "--vuplus-emulator",
        dest="vuplus_emulator",
        default=None,
        metavar="PATH",
        help="the vuplus-emu program (default: vuplus-emu on PATH)",
    )
    group.addoption(
        "--vuplus-timeout",
        dest="vuplus_timeout",
        default=0.5,
        type=float,
        metavar="SECONDS",
        help="time-out of every wait for the interface (default 0.5)",
    )


def _targets(config: pytest.Config) -> list[str]:
    text = str(config.getoption("vuplus") or EMULATOR)
    targets = [word.strip() for word in text.split(",")]
    if any(not word for word in targets):
        raise pytest.UsageError(f"--vuplus: an empty target in {text!r}")
    for target in targets:
        if target != EMULATOR:
            try:
                parse_target(target)
            except errors.BadInput as error:
                raise pytest.UsageError(f"--vuplus: {error.detail}") from None
    return targets


def _only_emulators(targets: list[str]) -> bool:
    return all(target == EMULATOR for target in targets)


def _worker_count(config: pytest.Config) -> Optional[int]:
    workerinput = getattr(config, "workerinput", None)
    if workerinput is not None:
        return int(workerinput.get("workercount", 1))
    count = getattr(config.option, "numprocesses", None)
    return count if isinstance(count, int) else None


def pytest_configure(config: pytest.Config) -> None:
    program = config.getoption("vuplus_emulator")
    if program and os.sep in program:
        # A path counts from where pytest was started, whatever directory a test works in.
        config.option.vuplus_emulator = str(config.invocation_params.dir / program)
    targets = _targets(config)
    workers = _worker_count(config)
    if workers and workers > len(targets) and not _only_emulators(targets):
        raise pytest.UsageError(
            f"--vuplus names {len(targets)} target(s) for {workers} workers: each worker needs a unit of its own"
        )


@pytest.hookimpl(optionalhook=True)  # type: ignore[misc]  # pluggy's marker carries no types
def pytest_xdist_auto_num_workers(config: pytest.Config) -> Optional[int]:
    # "-n auto" with units named: one worker per unit.
    targets = _targets(config)
    return None if _only_emulators(targets) else len(targets)


def _worker_index(config: pytest.Config) -> int:
    workerinput = getattr(config, "workerinput", None)
    if workerinput is None:
        return 0
    return int(str(workerinput["workerid"]).lstrip("gw") or 0)


def _start_emulator(options: list[str], program: Optional[str]) -> Emulator:
    failure = ""
    try:
        return Emulator(options, program=program)
    except EmulatorError as error:
        failure = str(error)
    pytest.fail(failure, pytrace=False)


@pytest.fixture(scope="session")
def vuplus_target(request: pytest.FixtureRequest) -> Iterator[str]:
    """The target this session or worker tests: worker k takes target k; "emulator" starts one."""
    config = request.config
    targets = _targets(config)
    index = _worker_index(config)
    if index >= len(targets):
        if not _only_emulators(targets):
            raise pytest.UsageError(f"worker {index} has no target of its own in --vuplus")
        index = 0
    target = targets[index]
    if target != EMULATOR:
        yield target
        return
    emulator = _start_emulator([], config.getoption("vuplus_emulator"))
    try:
        yield emulator.target
    finally:
        emulator.stop()


@pytest.fixture
def vuplus(vuplus_target: str, request: pytest.FixtureRequest) -> Iterator[Interface]:
    """An open connection to this session's interface, closed after the test."""
    timeout = float(request.config.getoption("vuplus_timeout"))
    with open(vuplus_target, timeout=timeout) as interface:
        yield interface


@pytest.fixture
def vuplus_identity(vuplus: Interface) -> Identity:
    """The identification of this session's interface."""
    return vuplus.identity


@pytest.fixture
def vuplus_emulator(request: pytest.FixtureRequest) -> Iterator[Callable[..., Target]]:
    """A factory of emulators for one test: call it with vuplus-emu options (words or lists of words);
    it returns the new emulator's target text. Every emulator it started stops after the test."""
    started: list[Emulator] = []
    program = request.config.getoption("vuplus_emulator")

    def start(*options: OptionList) -> Target:
        emulator = _start_emulator(flatten_options(options), program)
        started.append(emulator)
        return emulator.target

    try:
        yield start
    finally:
        for emulator in started:
            emulator.stop()
