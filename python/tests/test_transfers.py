"""Transfers against the simulator: results and strict, diagnostics, threads without the
GIL, asyncio, and a controller that is lost and comes back."""

import asyncio
import threading
import time

import pytest
import vexlor
from conftest import LINE, PUMP, wait_until

ERR = vexlor.ErrorCode


def line(host="plc-mb-1", **kwargs):
    return vexlor.connect(str(LINE), host, design="Line", version="1", checksum=False, **kwargs)


def test_results_and_strict(simulator):
    simulator(PUMP, "plc-s7-1")
    with vexlor.connect(str(PUMP), "plc-s7-1", design="Pump", version="1.0") as plc:
        assert plc.is_connected()
        # The header device lacks the block: the devices that hold it are received.
        assert plc.recv("Status", strict=True) == 0
        plc.set_read_block_attributes("Status", 0, 0, 2)
        assert plc.recv("Status") == ERR.COMM_BLOCK_RESIZING_NOT_ALLOWED
        with pytest.raises(vexlor.Error) as raised:
            plc.recv("Status", strict=True)
        assert raised.value.code == ERR.COMM_BLOCK_RESIZING_NOT_ALLOWED
        assert "recv Status on plc-s7-1 (127.0.0.11)" in raised.value.message
        plc.reset_read_block_attributes("Status")
        assert plc["pump1"].recv("Status", strict=True) == 0
    assert not plc.is_enabled()  # the with block disconnected
    # A controller that is not connected transfers nothing: 0, and strict refuses it.
    for transfer in (plc.recv, plc["pump1"].recv):
        assert transfer("Status") == 0
        with pytest.raises(vexlor.Error) as raised:
            transfer("Status", strict=True)
        assert raised.value.code == ERR.COMM_NOT_CONNECTED_YET
        assert "recv Status on plc-s7-1 (127.0.0.11): not connected" in raised.value.message


def test_connects_in_a_row_open_at_once(simulator):
    simulator(PUMP, "plc-s7-1")
    for _ in range(2):
        with vexlor.connect(str(PUMP), "plc-s7-1", design="Pump", version="1.0") as plc:
            assert plc.is_connected()
    plc.connect(vexlor.MASTER_SYNCHRO, True, True)
    plc.disconnect()
    plc.connect(vexlor.MASTER_SYNCHRO, True, True)
    assert plc.is_connected()
    plc.disconnect()


def test_diagnostics(simulator):
    simulator(PUMP, "plc-s7-1")
    simulator(LINE, "plc-mb-1")
    with vexlor.connect(str(PUMP), "plc-s7-1", design="Pump", version="1.0") as plc:
        assert plc.unit_code().code.startswith("6ES7")
        assert plc.unit_status().status == 8
        assert plc.cp_info().max_pdu_length > 0
    with line() as modbus, pytest.raises(vexlor.Error) as raised:
        modbus.unit_code()
    assert raised.value.code == ERR.DIAG_PLC_REPORT_NOT_SUPPORTED


def test_a_waiting_transfer_lets_other_threads_run(simulator):
    simulator(LINE, "plc-mb-1", reply_delay_ms=400)
    plc = line()
    ticks, stop = [0], threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        before = ticks[0]
        assert plc["dev1"].recv("Acq", strict=True) == 0
        during = ticks[0] - before
    finally:
        stop.set()
        ticker.join()
    # With the GIL held for the 400 ms the ticker could not have moved at all.
    assert during >= 20


def test_transfers_from_threads_and_group_transfers(simulator):
    simulator(LINE, "plc-mb-1")
    simulator(LINE, "plc-mb-2")
    first, second = line("plc-mb-1"), line("plc-mb-2")
    for n, plc in enumerate((first, second)):
        for dev in plc:
            dev["counter"] = 100 * n + int(dev.label[-1])
            dev["samples"] = [n, -n, 7, -7]
        assert plc.send("Acq", strict=True) == 0
    results = []

    def receive(dev):
        for _ in range(20):
            results.append(dev.recv("Acq"))

    threads = [threading.Thread(target=receive, args=(dev,)) for plc in (first, second) for dev in plc]
    threads += [threading.Thread(target=first.cluster.recv, args=("Acq",)) for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [0] * 80
    assert [[d["counter"] for d in plc] for plc in (first, second)] == [[1, 2], [101, 102]]
    assert second["dev2"]["samples"] == [1, -1, 7, -7]


def test_group_results_name_every_controller_and_wait_for_none_that_is_not_open(simulator):
    simulator(LINE, "plc-mb-1")
    live = line("plc-mb-1")
    cluster = live.cluster
    lost = cluster.get_plc("plc-unreachable", str(LINE))
    lost.connect(vexlor.NO_SYNCHRO, False, False)  # enabled; opens in the background
    started = time.monotonic()
    results = dict(cluster.recv_each("Acq"))
    assert time.monotonic() - started < 1.0  # not the connection time-out of 2 s
    assert results == {live: 0, lost: ERR.COMM_NOT_CONNECTED_YET}
    assert cluster.recv("Acq") == ERR.COMM_NOT_CONNECTED_YET  # the first failure
    assert dict(asyncio.run(cluster.send_each_async("Acq")))[live] == 0
    lost.disconnect()


def test_asyncio_helpers(simulator):
    simulator(LINE, "plc-mb-1", reply_delay_ms=200)
    plc = line()
    plc["dev1"]["label"] = "async"
    ticks = []

    async def ticker(done):
        while not done.is_set():
            ticks.append(1)
            await asyncio.sleep(0.01)

    async def main():
        done = asyncio.Event()
        task = asyncio.create_task(ticker(done))
        sent = await plc.send_async("Acq", strict=True)
        received = await asyncio.gather(plc.recv_async("Acq"), plc["dev2"].recv_async("Acq"))
        done.set()
        await task
        return sent, received

    assert asyncio.run(main()) == (0, [0, 0])
    assert plc["dev1"]["label"] == "async"
    assert len(ticks) >= 10  # the loop went on while the transfers waited


def test_a_lost_controller_and_its_reconnection(simulator):
    sim = simulator(LINE, "plc-mb-1")
    plc = line()
    dev = plc["dev1"]
    dev["counter"] = 41
    assert plc.send("Acq", strict=True) == 0 and plc.recv("Acq", strict=True) == 0
    sim.stop()
    dev["counter"] = 42
    with pytest.raises(vexlor.Error) as raised:
        dev.recv("Acq", strict=True)
    assert raised.value.code == ERR.UNEXPECTED_ERROR
    # The failure closed the link: the write waits for its next attempt.
    with pytest.raises(vexlor.Error) as raised:
        dev.send("Acq", strict=True)
    assert raised.value.code == ERR.COMM_NOT_CONNECTED_YET
    assert dev["counter"] == 41  # a failed receive keeps the values
    simulator(LINE, "plc-mb-1")
    # New TCP connections once the reconnection delay allows them.
    assert wait_until(lambda: dev.recv("Acq") == 0 and plc.is_connected(), timeout=10)
    assert dev["counter"] == 0  # what the new controller holds
    assert dev.send("Acq", strict=True) == 0 and dev.recv("Acq", strict=True) == 0
    assert dev["counter"] == 42


def test_deleting_the_service_waits_for_a_running_transfer(simulator):
    simulator(LINE, "plc-mb-1", reply_delay_ms=300)
    dev = line()["dev1"]
    results = []
    receiver = threading.Thread(target=lambda: results.append(dev.recv("Acq")))
    receiver.start()
    time.sleep(0.1)  # the receive waits for its reply now
    vexlor.Service.delete_instance()
    receiver.join()
    assert results == [0]
    with pytest.raises(vexlor.Error) as raised:
        dev.recv("Acq")
    assert "deleted" in raised.value.message


def _use(service):
    """What a caller does with a service handle: a cluster, a controller, its name."""
    return service.get_cluster("Line", "1").get_plc("plc-mb-1", str(LINE)).name


@pytest.mark.parametrize("order", ["instance during the deletion", "two deletions at once",
                                   "a transfer during the deletion"])
def test_the_service_lifetime_holds_under_every_interleaving(simulator, order):
    # A receive that waits 300 ms for its reply without the GIL; a deletion from a
    # second thread waits for it; a third party meanwhile. A handle is of the service it
    # names or refuses to be used: never freed memory (AddressSanitizer in make test).
    simulator(LINE, "plc-mb-1", reply_delay_ms=300)
    dev = line()["dev1"]
    threads = [threading.Thread(target=dev.recv, args=("Acq",)),
               threading.Thread(target=vexlor.Service.delete_instance)]
    if order == "two deletions at once":
        threads.append(threading.Thread(target=vexlor.Service.delete_instance))
    threads[0].start()
    time.sleep(0.1)  # the receive waits for its reply now
    for thread in threads[1:]:
        thread.start()
    time.sleep(0.1)  # the deletion waits for the receive now
    outcomes = []
    try:
        if order == "a transfer during the deletion":
            outcomes.append(dev.recv("Acq"))
        else:
            service = vexlor.Service.instance()
            for thread in threads:
                thread.join()
            outcomes.append(_use(service))
    except vexlor.Error as error:
        assert error.code == ERR.UNEXPECTED_ERROR and "deleted" in error.message
        outcomes.append("refused")
    for thread in threads:
        thread.join()
    assert outcomes[0] in ("plc-mb-1", "refused", 0)
    assert _use(vexlor.Service.instance()) == "plc-mb-1"
