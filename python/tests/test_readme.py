"""The example of the README's section Python is pump.py, and it runs."""

import re
import subprocess
import sys

from conftest import PUMP, SOURCE


def readme_example():
    readme = (SOURCE / "README.md").read_text()
    section = readme.split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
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
