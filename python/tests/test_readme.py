"""The example of docs/python.md is pump.py, and it runs."""

import re
import subprocess
import sys

from conftest import PUMP, SOURCE


def readme_example():
    section = (SOURCE / "docs" / "python.md").read_text()
    block = re.search(r"\n\n((?:    .*\n|\n)+)", section).group(1)
    return "\n".join(line[4:] for line in block.rstrip("\n").split("\n")) + "\n"


def test_the_readme_example_is_pump_py_and_runs(simulator):
    example = PUMP.parent / "pump.py"
    assert readme_example() == example.read_text()
    simulator(PUMP, "plc-s7-1")
    done = subprocess.run([sys.executable, example.name], cwd=example.parent, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "running: 0 temperature: 0.0\nspeed: 1450 mode: auto\n"
