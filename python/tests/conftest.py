"""Fixtures of the suite: the PLC simulator as a child process, a fresh service per test.

Run inside the test namespace (tests/netns-run), where tests/hosts names the test
controllers on 127.0.0.x; CTest sets VEXLOR_PLCSIM and VEXLOR_SOURCE_DIR.
"""

import os
import pathlib
import signal
import subprocess
import time

import pytest
import vexlor

SOURCE = pathlib.Path(os.environ.get("VEXLOR_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
DATA = pathlib.Path(__file__).parent / "data"
ALLTYPES = SOURCE / "examples" / "AllTypes" / "fakeParamFile.vexlorparam"
LINE = DATA / "line_mb.vexlorparam"
PUMP = SOURCE / "python" / "examples" / "pump.vexlorparam"


class Simulator:
    """vexlor-plcsim serving one parameter file on one address until stopped."""

    def __init__(self, param, address, reply_delay_ms=0):
        self.param, self.address, self.reply_delay_ms = str(param), address, reply_delay_ms
        self.process = None

    def start(self):
        command = [os.environ["VEXLOR_PLCSIM"], "--param", self.param, "--address", self.address]
        if self.reply_delay_ms:
            command += ["--reply-delay", str(self.reply_delay_ms)]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        # It prints its "serving" line once its port is open.
        line = self.process.stdout.readline()
        if "serving" not in line:
            self.stop()
            pytest.fail(f"the simulator did not start: {line}")
        return self

    def stop(self):
        if self.process is None:
            return
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process = None


@pytest.fixture
def simulator():
    """Starts simulators: simulator(param, address, reply_delay_ms=0); all stop at the end."""
    started = []

    def start(param, address, reply_delay_ms=0):
        sim = Simulator(param, address, reply_delay_ms).start()
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture(autouse=True)
def fresh_service():
    """Each test builds its controllers anew: the service is deleted after it."""
    yield
    vexlor.Service.delete_instance()


def wait_until(condition, timeout, step=0.1):
    """Polls condition until it holds or timeout seconds have passed; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)
