#!/usr/bin/env python3
"""vexlor bridge against a real mosquitto broker, watched by an independent subscriber
(Debian's paho-mqtt, payloads decoded by protoc's own code for the Sparkplug schema):
the node's birth, a device's birth with every register of its file and the simulator's
values, a change published alone, the device's death when its controller goes and its
birth when it comes back, and the node's death when the bridge stops.

Usage: bridge_test.py VEXLOR SCHEMA DATA_DIR   (inside tests/netns-run)
"""
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import payload_check  # noqa: E402  (the schema's compiled module)

import paho.mqtt.client as mqtt  # noqa: E402

BROKER_PORT = 1883
GROUP, NODE = "plant", "edge1"
failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: {got!r}, not {wanted!r}")


def wait_port(host, port, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        try:
            with socket.create_connection((host, port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Watcher:
    """Every Sparkplug message of the group, decoded, in the order they arrived."""

    def __init__(self, schema):
        self.schema = schema
        self.messages = queue.Queue()
        self.client = mqtt.Client(client_id="watcher")
        self.client.on_message = lambda c, u, m: self.messages.put((m.topic, m.payload))
        self.client.connect("127.0.0.1", BROKER_PORT)
        self.client.subscribe(f"spBv1.0/{GROUP}/#", qos=1)
        self.client.loop_start()

    def next(self, kind, device=None, seconds=15):
        """The next message of `kind` (NBIRTH, DDATA, ...), skipping others."""
        topic = f"spBv1.0/{GROUP}/{kind}/{NODE}" + (f"/{device}" if device else "")
        end = time.time() + seconds
        while time.time() < end:
            try:
                got, payload = self.messages.get(timeout=max(0.01, end - time.time()))
            except queue.Empty:
                break
            if got == topic:
                decoded = self.schema.Payload()
                decoded.ParseFromString(payload)
                return decoded
        failures.append(f"no {topic} within {seconds} s")
        return None

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


class Simulator:
    def __init__(self, vexlor, file, address):
        self.process = subprocess.Popen([vexlor, "sim", file, "--address", address],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if not wait_port(address, 502 if "mb" in file else 102):
            failures.append("the simulator does not serve")

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def kill(self):
        self.process.kill()
        self.process.wait()


def registers(vexlor, file):
    """DEVICE/BLOCK/REGISTER -> format of every register of the readable blocks."""
    info = json.loads(subprocess.run([vexlor, "info", file, "--json"], check=True,
                                     capture_output=True, text=True).stdout)
    names = {}
    for cls in info["classes"]:
        for block in cls["blocks"]:
            if block["direction"] == "WRITE-ONLY":
                continue
            for device in cls["devices"]:
                for reg in block["registers"]:
                    names[f"{device['label']}/{block['name']}/{reg['name']}"] = reg["format"]
    return names


DATATYPES = {"uInt8": 5, "Int8": 1, "uInt16": 6, "Int16": 2, "uInt32": 7, "Int32": 3,
             "uInt64": 8, "Int64": 4, "Float32": 9, "Float64": 10, "String": 12, "Date": 13}


def main():
    vexlor, schema_file, data = sys.argv[1:4]
    schema = payload_check.load_schema(schema_file)
    work = tempfile.mkdtemp(prefix="vexlor-bridge-")
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as out:
        out.write(f"listener {BROKER_PORT} 127.0.0.1\nallow_anonymous true\n")
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
    file = os.path.join(data, "sim_mb_block.vexlorparam")
    sim = bridge = watcher = None
    try:
        if not wait_port("127.0.0.1", BROKER_PORT):
            failures.append("mosquitto does not listen")
            return
        watcher = Watcher(schema)
        sim = Simulator(vexlor, file, "127.0.0.20")  # plc-mb-1
        sim.command("set dev1.temperature=21.5")
        bridge = subprocess.Popen([vexlor, "bridge", file, "plc-mb-1", "--broker",
                                   f"mqtt://127.0.0.1:{BROKER_PORT}", "--group", GROUP,
                                   "--node", NODE, "--interval", "0.2"],
                                  stdout=subprocess.DEVNULL)

        birth = watcher.next("NBIRTH")
        if birth is None:
            return
        node_metrics = {m.name: m for m in birth.metrics}
        expect("NBIRTH seq", birth.seq, 0)
        expect("rebirth metric", node_metrics["Node Control/Rebirth"].boolean_value, False)
        bd_seq = node_metrics["bdSeq"].long_value

        device = watcher.next("DBIRTH", "plc-mb-1")
        if device is None:
            return
        expect("DBIRTH seq", device.seq, 1)
        wanted = registers(vexlor, file)
        born = {m.name: m for m in device.metrics}
        expect("every register a metric", sorted(born), sorted(wanted))
        for name, fmt in wanted.items():
            if name in born:
                expect(f"{name} datatype", born[name].datatype, DATATYPES[fmt])
        expect("aliases unique", len({m.alias for m in device.metrics}), len(device.metrics))
        temperature = born["dev1/Acq/temperature"]
        expect("temperature", temperature.float_value, 21.5)
        expect("format property", list(temperature.properties.keys), ["format"])

        sim.command("set dev2.counter=4242")
        change = watcher.next("DDATA", "plc-mb-1")
        if change is not None:
            expect("only the change", [m.alias for m in change.metrics],
                   [born["dev2/Acq/counter"].alias])
            expect("changed value", change.metrics[0].int_value, 4242)
            expect("DDATA seq", change.seq, 2)

        sim.kill()
        sim = None
        death = watcher.next("DDEATH", "plc-mb-1", seconds=20)
        if death is not None:
            expect("DDEATH seq", death.seq, 3)
        sim = Simulator(vexlor, file, "127.0.0.20")
        again = watcher.next("DBIRTH", "plc-mb-1", seconds=40)
        if again is not None:
            expect("reborn with every metric", sorted(m.name for m in again.metrics),
                   sorted(wanted))

        bridge.send_signal(signal.SIGTERM)
        bridge.wait(timeout=10)
        bridge = None
        node_death = watcher.next("NDEATH")
        if node_death is not None:
            expect("NDEATH bdSeq", {m.name: m for m in node_death.metrics}["bdSeq"].long_value,
                   bd_seq)
    finally:
        for process in (bridge, sim and sim.process, broker):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        if watcher is not None:
            watcher.stop()


if __name__ == "__main__":
    main()
    for failure in failures:
        print("bridge_test:", failure, file=sys.stderr)
    if not failures:
        print("bridge_test: births, data, deaths and the will as published")
    sys.exit(1 if failures else 0)
