"""The pytest plugin, run in pytest sessions of its own (pytester)."""

from __future__ import annotations

from pathlib import Path

import pytest

from korcomm.emulator import Emulator, find_program


@pytest.fixture
def emulator_program(request: pytest.FixtureRequest) -> str:
    return find_program(request.config.getoption("vuplus_emulator"))


def run(pytester: pytest.Pytester, program: str, *arguments: str) -> pytest.RunResult:
    return pytester.runpytest_subprocess(
        "-p", "korcomm.pytest_plugin", "-p", "no:cacheprovider", "--vuplus-emulator", program, *arguments,
        timeout=240,
    )


def test_fixtures_give_a_connected_interface_and_emulators(pytester: pytest.Pytester, emulator_program: str) -> None:
    pytester.makepyfile(
        test_inner="""
        import korcomm
        import pytest

        def test_session_unit(vuplus, vuplus_identity, vuplus_target):
            assert vuplus_identity.serial_number == "4711"
            assert vuplus.send(b"\\x01\\x02").data == b"\\x01\\x02"
            assert vuplus_target.startswith("tcp:127.0.0.1:")

        def test_factory(vuplus_emulator, tmp_path):
            target = vuplus_emulator("--serial-number", "815")
            other = vuplus_emulator(["--serial-number", "816"])
            assert other.tcp == "127.0.0.1:%d" % other.port and other.host == "127.0.0.1"
            with korcomm.open(target) as a, korcomm.open(tcp=other.tcp) as b:
                assert (a.identity.serial_number, b.identity.serial_number) == ("815", "816")
            (tmp_path.parent / "targets").write_text(target + "\\n" + other)

        def test_factory_emulators_are_gone(tmp_path):
            for target in (tmp_path.parent / "targets").read_text().split():
                with pytest.raises(korcomm.NotReachable):
                    korcomm.open(target)
        """
    )
    result = run(pytester, emulator_program, "-p", "no:randomly")
    result.assert_outcomes(passed=3)


def test_the_interface_is_closed_after_each_test(pytester: pytest.Pytester, emulator_program: str) -> None:
    pytester.makepyfile(
        test_inner="""
        kept = []

        def test_first(vuplus):
            kept.append(vuplus)

        def test_second(vuplus):
            assert not kept[0].is_open and vuplus.is_open
        """
    )
    run(pytester, emulator_program).assert_outcomes(passed=2)


def test_each_xdist_worker_takes_its_own_unit(
    pytester: pytest.Pytester, emulator_program: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    with Emulator(["--serial-number", "501"], program=emulator_program) as first, Emulator(
        ["--serial-number", "502"], program=emulator_program
    ) as second:
        pytester.makepyfile(
            test_inner="""
            import os, pytest

            @pytest.mark.parametrize("n", range(6))
            def test_unit(vuplus_identity, n):
                worker = os.environ["PYTEST_XDIST_WORKER"]
                with open(os.environ["SEEN"], "a") as seen:
                    seen.write(worker + " " + vuplus_identity.serial_number + "\\n")
            """
        )
        seen = tmp_path / "seen"
        monkeypatch.setenv("SEEN", str(seen))
        result = run(pytester, emulator_program, "-n", "2", "--vuplus", f"{first.target},{second.target}")
        result.assert_outcomes(passed=6)
    pairs = set(seen.read_text().split("\n")) - {""}
    assert pairs <= {"gw0 501", "gw1 502"}
    assert len(pairs) == 2


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["-n", "3", "--vuplus", "tcp:127.0.0.1:7501,tcp:127.0.0.1:7502"], "2 target(s) for 3 workers"),
        (["--vuplus", "serial:3"], "--vuplus:"),
        (["--vuplus", "tcp:127.0.0.1:7501,"], "an empty target"),
    ],
    ids=["more-workers-than-units", "unknown-kind", "empty-target"],
)
def test_usage_errors(pytester: pytest.Pytester, emulator_program: str, arguments: list[str], message: str) -> None:
    pytester.makepyfile(test_inner="def test_nothing(vuplus):\n    pass\n")
    result = run(pytester, emulator_program, *arguments)
    assert result.ret == pytest.ExitCode.USAGE_ERROR
    assert message in result.stderr.str()


def test_several_workers_each_start_an_emulator(pytester: pytest.Pytester, emulator_program: str) -> None:
    pytester.makepyfile(
        test_inner="""
        import pytest

        @pytest.mark.parametrize("n", range(4))
        def test_unit(vuplus, n):
            assert vuplus.send(bytes([1, n])).data == bytes([1, n])
        """
    )
    run(pytester, emulator_program, "-n", "2").assert_outcomes(passed=4)


def test_a_missing_emulator_fails_the_test_clearly(pytester: pytest.Pytester, tmp_path: Path) -> None:
    pytester.makepyfile(test_inner="def test_unit(vuplus):\n    pass\n")
    result = run(pytester, str(tmp_path / "no-such-emu"))
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*cannot start*no-such-emu*"])
