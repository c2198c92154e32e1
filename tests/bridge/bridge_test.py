#!/usr/bin/env python3
"""vexlor bridge against a real mosquitto broker, watched by an independent subscriber
(Debian's paho-mqtt, payloads decoded by protoc's own code for the Sparkplug schema):
the node's birth, a device's birth with every register of its file and the simulator's
values, a change published alone, the device's death when its controller goes and its
birth when it comes back, and the node's death when the bridge stops.

Usage: bridge_test.py VEXLOR SCHEMA DATA_DIR   (inside tests/netns-run)
"""
import calendar
import json
import os
import queue
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import payload_check  # noqa: E402  (the schema's compiled module)

import paho.mqtt.client as mqtt  # noqa: E402

BROKER_PORT = 1883
GROUP = "plant"
NODE = "edge1"
failures = []


def crowded(args):
    """The command with descriptors 3 to 1,100 taken before it starts, so that its own
    take numbers past FD_SETSIZE (1,024), as the links of a thousand controllers do."""
    fill = 'ulimit -n 4096; for fd in $(seq 3 1100); do eval "exec $fd</dev/null"; done'
    return ["bash", "-c", fill + '; exec "$@"', "crowded", *args]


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
        # A session the broker keeps (and its queue) through a restart of its own.
        self.client = mqtt.Client(client_id="watcher", clean_session=False)
        self.client.reconnect_delay_set(min_delay=1, max_delay=1)
        self.client.on_message = lambda c, u, m: self.messages.put((m.topic, m.payload))
        self.client.on_connect = lambda c, u, f, rc: c.subscribe(f"spBv1.0/{GROUP}/#", qos=1)
        self.client.connect("127.0.0.1", BROKER_PORT)
        self.client.loop_start()

    def next(self, kind, device=None, seconds=15, node=None):
        """The next message of `kind` (NBIRTH, DDATA, ...), skipping others."""
        topic = f"spBv1.0/{GROUP}/{kind}/{node or NODE}" + (f"/{device}" if device else "")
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

    def send(self, topic, payload):
        self.client.publish(topic, payload.SerializeToString(), qos=1).wait_for_publish()

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()


class Broker:
    def __init__(self, conf):
        self.conf = conf
        self.start()

    def start(self):
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.conf],
                                        stderr=subprocess.DEVNULL)
        if not wait_port("127.0.0.1", BROKER_PORT):
            failures.append("mosquitto does not listen")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)  # it saves the sessions
        self.process.wait(timeout=10)

    def poll(self):
        return self.process.poll()

    def kill(self):
        self.process.kill()
        self.process.wait()


class Simulator:
    def __init__(self, vexlor, file, address):
        self.process = subprocess.Popen([vexlor, "sim", file, "--address", address],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if not wait_port(address, 502 if "mb" in file else 102):
            failures.append("the simulator does not serve")

    def command(self, text):
        """The simulator's answer: 'D.R=VALUE' or 'error: ...'; other lines passed over."""
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        register = text.split(" ", 1)[1].split("=")[0]
        while True:
            line = self.process.stdout.readline()
            if not line or line.startswith(register + "=") or line.startswith("error:"):
                return line.strip()

    def kill(self):
        self.process.kill()
        self.process.wait()


def registers(vexlor, file, shapes=False):
    """DEVICE/BLOCK/REGISTER -> format (and, with shapes, whether it is an array) of every
    register of the readable blocks."""
    info = json.loads(subprocess.run([vexlor, "info", file, "--json"], check=True,
                                     capture_output=True, text=True).stdout)
    names = {}
    for cls in info["classes"]:
        for block in cls["blocks"]:
            if block["direction"] == "WRITE-ONLY":
                continue
            for device in cls["devices"]:
                for reg in block["registers"]:
                    key = f"{device['label']}/{block['name']}/{reg['name']}"
                    names[key] = (reg["format"], reg["dimensions"] != [1, 1]) if shapes \
                        else reg["format"]
    return names


DATATYPES = {"uInt8": 5, "Int8": 1, "uInt16": 6, "Int16": 2, "uInt32": 7, "Int32": 3,
             "uInt64": 8, "Int64": 4, "Float32": 9, "Float64": 10, "String": 12, "Date": 13}
ARRAY_DATATYPES = {"Int8": 22, "Int16": 23, "Int32": 24, "Int64": 25, "uInt8": 26, "uInt16": 27,
                   "uInt32": 28, "uInt64": 29, "Float32": 30, "Float64": 31, "String": 33,
                   "Date": 34}


def all_types(vexlor, schema, watcher, data):
    """The AllTypes file: every register of every format and shape born with its type;
    DCMD writes of dates, arrays, 2-D arrays and string arrays reach the controller's
    memory, and an array of another length is refused."""
    file = os.path.join(os.path.dirname(data), "..", "examples", "AllTypes",
                        "fakeParamFile.vexlorparam")
    node = "edge-alltypes"
    sim = Simulator(vexlor, file, "127.0.0.10")  # Siemens_Step7Device
    bridge = subprocess.Popen([vexlor, "bridge", file, "Siemens_Step7Device", "--broker",
                               f"mqtt://127.0.0.1:{BROKER_PORT}", "--group", GROUP, "--node", node,
                               "--listen", "127.0.0.1:8181", "--allow-writes"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        device = watcher.next("DBIRTH", "Siemens_Step7Device", node=node)
        if device is None:
            return
        born = {m.name: m for m in device.metrics}
        wanted = registers(vexlor, file, shapes=True)
        expect("every AllTypes register a metric", sorted(born), sorted(wanted))
        for name, (fmt, array) in wanted.items():
            if name in born:
                expect(f"{name} type", born[name].datatype,
                       (ARRAY_DATATYPES if array else DATATYPES)[fmt])
        expect("every format there", {fmt for fmt, _ in wanted.values()} >= set(DATATYPES), True)
        # The metrics endpoint of serve, in the bridge too.
        metrics = urllib.request.urlopen("http://127.0.0.1:8181/metrics", timeout=5).read().decode()
        for family in ("vexlor_link_up{controller=", "vexlor_round_trip_seconds_bucket{"):
            expect(f"/metrics has {family}", family in metrics, True)
        typed_writes(schema, watcher, sim, node)
    finally:
        bridge.kill()
        _, err = bridge.communicate()
        sim.kill()
    for register in ("setInt16Array", "setUInt8"):
        expect(f"{register} refused", f"DCMD testDevice1/Setting/{register} refused: " in err, True)


def millis(text):
    """Milliseconds since the epoch of an ISO text in UTC with milliseconds."""
    whole, fraction = text.split(".")
    return calendar.timegm(time.strptime(whole, "%Y-%m-%dT%H:%M:%S")) * 1000 + int(fraction)


def typed_writes(schema, watcher, sim, node):
    dcmd = f"spBv1.0/{GROUP}/DCMD/{node}/Siemens_Step7Device"
    dates = ["2024-05-02T10:20:30.250", "1999-12-31T23:59:59.999", "2000-01-01T00:00:00.001",
             "2030-06-15T12:00:00.500", "2001-02-03T04:05:06.007", "2089-12-31T23:59:59.000"]
    seconds = [d.split(".")[0] for d in dates]  # what the S7 dates of the file hold
    writes = [  # register, datatype, field, value, what the simulator shows
        ("setDate", 13, "long_value", millis(dates[0]), seconds[0]),
        ("setFloat64", 10, "double_value", 1e-300, "1e-300"),
        ("setInt16Array", 23, "bytes_value", struct.pack("<3h", -1, 2, -32768), "-1,2,-32768"),
        ("setFloat32Array", 30, "bytes_value", struct.pack("<3f", 1e-7, 2.5, -3), "1e-07,2.5,-3"),
        ("setUInt64Array", 29, "bytes_value", struct.pack("<3Q", 0, 1, 2**64 - 1),
         f"0,1,{2**64 - 1}"),
        ("setStringArray", 33, "bytes_value", b"a,b\0x\0\0", "a\\,b,x,"),
        ("setDateArray2D", 34, "bytes_value", struct.pack("<6q", *map(millis, dates)),
         ",".join(seconds[:3]) + ";" + ",".join(seconds[3:])),
    ]
    for register, datatype, field, value, _ in writes:
        watcher.send(dcmd, command(schema, f"testDevice1/Setting/{register}", datatype,
                                   **{field: value}))
    # Two elements for three, and 300 for a UInt8: refused, the memory left as it is.
    watcher.send(dcmd, command(schema, "testDevice1/Setting/setInt16Array", 23,
                               bytes_value=struct.pack("<2h", 9, 9)))
    watcher.send(dcmd, command(schema, "testDevice1/Setting/setUInt8", 5, int_value=300))
    for register, _, _, _, shown in writes:
        end, got = time.time() + 10, None
        while time.time() < end:
            got = sim.command(f"show testDevice1.{register}")
            if got == f"testDevice1.{register}={shown}":
                break
            time.sleep(0.2)
        expect(f"DCMD {register} in the controller", got, f"testDevice1.{register}={shown}")


def command(schema, name, datatype, **value):
    payload = schema.Payload()
    payload.timestamp = int(time.time() * 1000)
    metric = payload.metrics.add()
    metric.name = name
    metric.datatype = datatype
    for field, v in value.items():
        setattr(metric, field, v)
    return payload


def data_of(message, alias):
    for m in message.metrics if message else []:
        if m.alias == alias:
            return m
    return None


def commands_scenario(vexlor, schema, watcher, data, allow_writes):
    """NCMD rebirth and DCMD writes, carried out with --allow-writes, refused without."""
    node = "edge-writes" if allow_writes else "edge-readonly"
    file = os.path.join(data, "sim_s7_device.vexlorparam")
    sim = Simulator(vexlor, file, "127.0.0.11")  # plc-s7-1
    sim.command("set dev1.limit=5")
    args = [vexlor, "bridge", file, "plc-s7-1", "--broker", f"mqtt://127.0.0.1:{BROKER_PORT}",
            "--group", GROUP, "--node", node, "--interval", "0.2"]
    bridge = subprocess.Popen(args + (["--allow-writes"] if allow_writes else []),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        device = watcher.next("DBIRTH", "plc-s7-1", node=node)
        if device is None:
            return
        limit = {m.name: m for m in device.metrics}["dev1/Config/limit"]
        expect("limit at birth", struct_int(limit.int_value), 5)
        dcmd = f"spBv1.0/{GROUP}/DCMD/{node}/plc-s7-1"
        watcher.send(dcmd, command(schema, "dev1/Config/nope", 3, int_value=1))
        watcher.send(dcmd, command(schema, "dev1/Config/limit", 9, float_value=1.5))  # wrong type
        watcher.send(dcmd, command(schema, "dev1/Config/limit", 3, int_value=(-77) & 0xFFFFFFFF))
        # A refusal publishes the actual value back; a write, once read again, the new one.
        wanted = -77 if allow_writes else 5
        expect("published", value_arrives(watcher, node, limit.alias, wanted), True)
        expect("in the controller", sim.command("show dev1.limit"), f"dev1.limit={wanted}")
        watcher.send(f"spBv1.0/{GROUP}/NCMD/{node}",
                     command(schema, "Node Control/Rebirth", 11, boolean_value=True))
        expect("rebirth: the node", watcher.next("NBIRTH", node=node) is not None, True)
        expect("rebirth: the device", watcher.next("DBIRTH", "plc-s7-1", node=node) is not None,
               True)
        expect("the bridge still runs", bridge.poll(), None)
    finally:
        bridge.kill()
        _, err = bridge.communicate()
        sim.kill()
    said = ["DCMD dev1/Config/nope refused"]
    said.append("DCMD dev1/Config/limit refused: of data type 9, not the metric's 3" if allow_writes
                else "DCMD dev1/Config/limit refused: writes are refused (the bridge runs without "
                     "--allow-writes)")
    for text in said:
        expect(f"said: {text}", text in err, True)


def value_arrives(watcher, node, alias, wanted, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        metric = data_of(watcher.next("DDATA", "plc-s7-1", node=node, seconds=seconds), alias)
        if metric is not None and struct_int(metric.int_value) == wanted:
            return True
    return False


def outage_scenario(vexlor, watcher, broker, data):
    """The broker gone for 10 s as values change: every change arrives after the
    reconnect, historical and in order, after the births and before live data, seq
    gapless within the session."""
    node = "edge-outage"
    file = os.path.join(data, "sim_mb_block.vexlorparam")
    sim = Simulator(vexlor, file, "127.0.0.20")  # plc-mb-1
    sim.command("set dev2.counter=0")
    bridge = subprocess.Popen([vexlor, "bridge", file, "plc-mb-1", "--broker",
                               f"mqtt://127.0.0.1:{BROKER_PORT}", "--group", GROUP, "--node",
                               node, "--interval", "0.2"], stdout=subprocess.DEVNULL)
    try:
        first = watcher.next("NBIRTH", node=node)
        device = watcher.next("DBIRTH", "plc-mb-1", node=node)
        if first is None or device is None:
            return
        counter = {m.name: m for m in device.metrics}["dev2/Acq/counter"].alias
        broker.stop()
        for value in range(1, 11):
            sim.command(f"set dev2.counter={value}")
            time.sleep(1)
        broker.start()
        birth = watcher.next("NBIRTH", node=node, seconds=40)
        if birth is None:
            return
        expect("a new session's bdSeq", {m.name: m for m in birth.metrics}["bdSeq"].long_value,
               ({m.name: m for m in first.metrics}["bdSeq"].long_value + 1) % 256)
        reborn = watcher.next("DBIRTH", "plc-mb-1", node=node)
        expect("reborn with the current value",
               reborn and {m.name: m for m in reborn.metrics}["dev2/Acq/counter"].int_value, 10)
        historical, seqs = [], [birth.seq, reborn.seq if reborn else None]
        while len(historical) < 10:
            message = watcher.next("DDATA", "plc-mb-1", node=node, seconds=5)
            if message is None:
                break
            seqs.append(message.seq)
            for m in message.metrics:
                if m.alias == counter:
                    historical.append((m.int_value, m.is_historical))
        expect("every change, historical, in order", historical,
               [(v, True) for v in range(1, 11)])
        expect("seq gapless in the session", seqs, list(range(len(seqs))))
        sim.command("set dev2.counter=11")
        live = data_of(watcher.next("DDATA", "plc-mb-1", node=node), counter)
        expect("then live", live and (live.int_value, live.is_historical), (11, False))
    finally:
        bridge.kill()
        bridge.wait()
        sim.kill()


def restart_scenario(vexlor, watcher, broker, data, work):
    """With --store, the changes kept through an outage outlive the bridge: the next run
    publishes them, historical, after its births."""
    node = "edge-store"
    store = os.path.join(work, "store")
    os.mkdir(store)
    file = os.path.join(data, "sim_mb_block.vexlorparam")
    sim = Simulator(vexlor, file, "127.0.0.20")
    sim.command("set dev2.counter=100")
    args = [vexlor, "bridge", file, "plc-mb-1", "--broker", f"mqtt://127.0.0.1:{BROKER_PORT}",
            "--group", GROUP, "--node", node, "--interval", "0.2", "--store", store]
    bridge = subprocess.Popen(args, stdout=subprocess.DEVNULL)
    try:
        device = watcher.next("DBIRTH", "plc-mb-1", node=node)
        if device is None:
            return
        counter = {m.name: m for m in device.metrics}["dev2/Acq/counter"].alias
        broker.stop()
        for value in (101, 102, 103):
            sim.command(f"set dev2.counter={value}")
            time.sleep(0.5)
        bridge.send_signal(signal.SIGTERM)
        bridge.wait(timeout=10)
        broker.start()
        bridge = subprocess.Popen(args, stdout=subprocess.DEVNULL)
        watcher.next("DBIRTH", "plc-mb-1", node=node, seconds=40)
        kept = []
        while len(kept) < 3:
            message = watcher.next("DDATA", "plc-mb-1", node=node, seconds=5)
            if message is None:
                break
            kept += [(m.int_value, m.is_historical) for m in message.metrics if m.alias == counter]
        expect("the stored changes after a restart", kept, [(v, True) for v in (101, 102, 103)])
    finally:
        bridge.kill()
        bridge.wait()
        sim.kill()


def fnv1a(text):
    value = 14695981039346656037
    for byte in text.encode():
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return value


def sparkplug_messages(watcher, until, seconds):
    """(kind, node, device) of every message of the group until `until(seen)` holds."""
    seen, end = [], time.time() + seconds
    while time.time() < end and not until(seen):
        try:
            topic, _ = watcher.messages.get(timeout=0.5)
        except queue.Empty:
            continue
        parts = topic.split("/")
        if len(parts) >= 4 and parts[0] == "spBv1.0":
            seen.append((parts[2], parts[3], parts[4] if len(parts) > 4 else None))
    return seen


def shards_scenario(vexlor, watcher, data):
    """Three instances with the same arguments and --shard K/3 over 300 controllers (one
    simulator on every local address): each controller born by exactly one node, the one
    its hash names; a killed instance's node dies (its will, which stands for its
    devices' deaths), its births come back with it, and the other nodes say nothing."""
    hosts = [f"127.5.{k // 250}.{k % 250 + 1}" for k in range(300)]
    owner = {h: f"shard-{fnv1a(h) % 3}" for h in hosts}
    file = os.path.join(data, "sim_s7_block.vexlorparam")
    sim = Simulator(vexlor, file, "0.0.0.0")

    def instance(k):
        return subprocess.Popen([vexlor, "bridge", file, *hosts, "--broker",
                                 f"mqtt://127.0.0.1:{BROKER_PORT}", "--group", GROUP, "--node",
                                 "shard", "--interval", "0.5", "--shard", f"{k}/3"],
                                stdout=subprocess.DEVNULL)

    def born(seen):
        births = {}
        for kind, node, device in seen:
            if kind == "DBIRTH" and node.startswith("shard-"):
                births.setdefault(device, set()).add(node)
        return births

    bridges = [instance(k) for k in range(3)]
    try:
        seen = sparkplug_messages(watcher, lambda s: len(born(s)) == len(hosts), 60)
        expect("each controller born by one node, its hash's",
               {h: sorted(n) for h, n in born(seen).items()},
               {h: [owner[h]] for h in hosts})
        victim = "shard-0"
        bridges[0].kill()
        bridges[0].wait()
        bridges[0] = instance(0)
        mine = {h for h in hosts if owner[h] == victim}
        seen = sparkplug_messages(watcher, lambda s: set(born(s)) >= mine, 60)
        expect("the killed instance's will", (("NDEATH", victim, None) in seen), True)
        expect("its devices born again", set(born(seen)) >= mine, True)
        expect("the other nodes untouched",
               [m for m in seen if m[1] != victim and m[0] != "DDATA"], [])
    finally:
        for bridge in bridges:
            bridge.kill()
            bridge.wait()
        sim.kill()


def usage_errors(vexlor, data):
    """Options refused before anything is reached: one line and status 2."""
    file = os.path.join(data, "sim_mb_block.vexlorparam")
    base = [vexlor, "bridge", file, "plc-mb-1"]
    cases = [
        (["--broker", "http://127.0.0.1", "--group", "g", "--node", "n"], "--broker takes"),
        (["--broker", "mqtt://127.0.0.1:99999", "--group", "g", "--node", "n"], "--broker takes"),
        (["--broker", "mqtt://127.0.0.1", "--group", "a/b", "--node", "n"], "--group takes"),
        (["--broker", "mqtt://127.0.0.1", "--group", "g"], "expects --node"),
        (["--broker", "mqtt://127.0.0.1", "--group", "g", "--node", "n", "--shard", "2/2"],
         "--shard takes"),
        (["--broker", "mqtt://127.0.0.1", "--group", "g", "--node", "n", "--password-file",
          "/nonexistent"], "--password-file"),
    ]
    for args, said in cases:
        run = subprocess.run(base + args, capture_output=True, text=True, timeout=10)
        expect(f"{args}: status", run.returncode, 2)
        expect(f"{args}: said", said in run.stderr and run.stderr.count("\n") == 1, True)


def refused_login(vexlor, data, work):
    """A broker that refuses the login: said on standard error, and the bridge goes on."""
    port = 1884
    passwords = os.path.join(work, "passwords")
    subprocess.run(["/usr/bin/mosquitto_passwd", "-c", "-b", passwords, "edge", "right"],
                   check=True, capture_output=True)
    # Started as root, mosquitto reads its files as the user mosquitto.
    os.chmod(passwords, 0o644)
    conf = os.path.join(work, "login.conf")
    with open(conf, "w") as out:
        out.write(f"listener {port} 127.0.0.1\nallow_anonymous false\n"
                  f"password_file {passwords}\n")
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
    login = os.path.join(work, "login")
    with open(login, "w") as out:
        out.write("edge\nwrong\n")
    try:
        if not wait_port("127.0.0.1", port):
            failures.append("the broker with a login does not listen")
            return
        bridge = subprocess.Popen([vexlor, "bridge", os.path.join(data, "sim_mb_block.vexlorparam"),
                                   "plc-mb-1", "--broker", f"mqtt://127.0.0.1:{port}", "--group",
                                   GROUP, "--node", "login", "--password-file", login],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(2)
        expect("the bridge goes on", bridge.poll(), None)
        bridge.kill()
        _, err = bridge.communicate()
        expect("the refusal said", "the broker refused the session" in err, True)
        expect("the password never said", "wrong" in err, False)
    finally:
        broker.kill()
        broker.wait()


def primary_host(vexlor, watcher, data):
    """With --primary-host the node is born once the host says online, and dies when it
    says offline."""
    node = "edge-primary"
    file = os.path.join(data, "sim_mb_block.vexlorparam")
    sim = Simulator(vexlor, file, "127.0.0.20")
    state = "spBv1.0/STATE/scada"
    watcher.client.publish(state, b'{"online": false, "timestamp": 1}', qos=1,
                           retain=True).wait_for_publish()
    bridge = subprocess.Popen([vexlor, "bridge", file, "plc-mb-1", "--broker",
                               f"mqtt://127.0.0.1:{BROKER_PORT}", "--group", GROUP, "--node", node,
                               "--interval", "0.2", "--primary-host", "scada"],
                              stdout=subprocess.DEVNULL)
    try:
        time.sleep(1.5)
        early = []
        while not watcher.messages.empty():
            topic, _ = watcher.messages.get()
            if f"/{node}" in topic:
                early.append(topic)
        expect("nothing before the host is online", early, [])
        watcher.client.publish(state, b'{"online" : true, "timestamp": 2}', qos=1,
                               retain=True).wait_for_publish()
        expect("born once online", watcher.next("NBIRTH", node=node) is not None, True)
        expect("its device too", watcher.next("DBIRTH", "plc-mb-1", node=node) is not None, True)
        watcher.client.publish(state, b'{"online":false,"timestamp":3}', qos=1,
                               retain=True).wait_for_publish()
        expect("dead once offline", watcher.next("NDEATH", node=node) is not None, True)
    finally:
        watcher.client.publish(state, b"", qos=1, retain=True).wait_for_publish()
        bridge.kill()
        bridge.wait()
        sim.kill()


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def certificates(work):
    """A CA and the broker's certificate for 127.0.0.1 signed by it, and another CA."""
    tls = os.path.join(work, "tls")
    os.mkdir(tls)
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key",
                "-out", f"{ca}.pem", "-days", "2", "-subj", f"/CN={ca}", cwd=tls)
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "broker.key", "-out",
            "broker.csr", "-subj", "/CN=127.0.0.1", cwd=tls)
    with open(os.path.join(tls, "ext.cnf"), "w") as out:
        out.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "broker.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "broker.pem", "-days", "2", "-extfile", "ext.cnf", cwd=tls)
    for name in os.listdir(tls):
        os.chmod(os.path.join(tls, name), 0o644)
    os.chmod(tls, 0o755)
    return tls


def over_tls(vexlor, schema, data, work):
    """mqtts:// with the CA that signed the broker's certificate works; with another the
    handshake is refused, said on standard error, and the bridge goes on."""
    tls = certificates(work)
    conf = os.path.join(work, "tls.conf")
    with open(conf, "w") as out:
        out.write(f"per_listener_settings false\nallow_anonymous true\n"
                  f"listener 8883 127.0.0.1\ncafile {tls}/ca.pem\ncertfile {tls}/broker.pem\n"
                  f"keyfile {tls}/broker.key\nlistener 1886 127.0.0.1\n")
    broker = subprocess.Popen(["/usr/sbin/mosquitto", "-c", conf], stderr=subprocess.DEVNULL)
    file = os.path.join(data, "sim_mb_block.vexlorparam")
    watcher = None
    bridges = []
    try:
        if not wait_port("127.0.0.1", 8883) or not wait_port("127.0.0.1", 1886):
            failures.append("the TLS broker does not listen")
            return
        watcher = mqtt.Client(client_id="tls-watcher")
        arrived = queue.Queue()
        watcher.on_message = lambda c, u, m: arrived.put(m.topic)
        watcher.connect("127.0.0.1", 1886)
        watcher.subscribe(f"spBv1.0/{GROUP}/#", qos=1)
        watcher.loop_start()
        for node, ca in (("tls-right", "ca.pem"), ("tls-wrong", "other-ca.pem")):
            bridges.append(subprocess.Popen(
                [vexlor, "bridge", file, "plc-mb-1", "--broker", "mqtts://127.0.0.1:8883",
                 "--ca", os.path.join(tls, ca), "--group", GROUP, "--node", node],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
        topics, end = set(), time.time() + 10
        while time.time() < end and f"spBv1.0/{GROUP}/NBIRTH/tls-right" not in topics:
            try:
                topics.add(arrived.get(timeout=0.5))
            except queue.Empty:
                pass
        expect("born over TLS", f"spBv1.0/{GROUP}/NBIRTH/tls-right" in topics, True)
        time.sleep(1)
        expect("no session with another CA", f"spBv1.0/{GROUP}/NBIRTH/tls-wrong" in topics, False)
        expect("the refused one goes on", bridges[1].poll(), None)
    finally:
        errors = []
        for bridge in bridges:
            bridge.kill()
            errors.append(bridge.communicate()[1])
        if len(errors) == 2:
            expect("the refused handshake said", "vexlor bridge: MQTT:" in errors[1], True)
        if watcher is not None:
            watcher.loop_stop()
        broker.kill()
        broker.wait()


def struct_int(unsigned):
    return unsigned - (1 << 32) if unsigned >= 1 << 31 else unsigned


def main():
    vexlor, schema_file, data = sys.argv[1:4]
    os.environ["TZ"] = "UTC"  # the simulator shows dates in local time
    schema = payload_check.load_schema(schema_file)
    work = tempfile.mkdtemp(prefix="vexlor-bridge-")
    os.chmod(work, 0o777)
    conf = os.path.join(work, "mosquitto.conf")
    with open(conf, "w") as out:
        out.write(f"listener {BROKER_PORT} 127.0.0.1\nallow_anonymous true\n"
                  f"persistence true\npersistence_location {work}/\nqueue_qos0_messages true\n")
    broker = Broker(conf)
    file = os.path.join(data, "sim_mb_block.vexlorparam")
    sim = bridge = watcher = None
    try:
        if failures:
            return
        watcher = Watcher(schema)
        sim = Simulator(vexlor, file, "127.0.0.20")  # plc-mb-1
        sim.command("set dev1.temperature=21.5")
        bridge = subprocess.Popen(crowded([vexlor, "bridge", file, "plc-mb-1", "--broker",
                                           f"mqtt://127.0.0.1:{BROKER_PORT}", "--group", GROUP,
                                           "--node", NODE, "--interval", "0.2", "--deadband",
                                           "1"]),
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
        props = dict(zip(temperature.properties.keys, temperature.properties.values))
        expect("properties", list(props), ["format", "access", "synchro"])
        expect("format", props["format"].string_value, "Float32")
        expect("access", props["access"].string_value, "read-only")
        label = dict(zip(born["dev1/Acq/label"].properties.keys,
                         born["dev1/Acq/label"].properties.values))
        expect("string length", (label["stringLength"].type, label["stringLength"].int_value),
               (7, 12))

        sim.command("set dev2.counter=4242")
        change = watcher.next("DDATA", "plc-mb-1")
        if change is not None:
            expect("only the change", [m.alias for m in change.metrics],
                   [born["dev2/Acq/counter"].alias])
            expect("changed value", change.metrics[0].int_value, 4242)
            expect("DDATA seq", change.seq, 2)
        # A float change within the deadband (1) is held back, a larger one is not.
        sim.command("set dev1.temperature=21.9")
        sim.command("set dev2.counter=4243")
        held = watcher.next("DDATA", "plc-mb-1")
        if held is not None:
            expect("within the deadband", [m.alias for m in held.metrics],
                   [born["dev2/Acq/counter"].alias])
        sim.command("set dev1.temperature=30")
        beyond = watcher.next("DDATA", "plc-mb-1")
        if beyond is not None:
            expect("beyond the deadband", [(m.alias, m.float_value) for m in beyond.metrics],
                   [(temperature.alias, 30.0)])
            expect("DDATA seq", beyond.seq, 4)

        sim.kill()
        sim = None
        death = watcher.next("DDEATH", "plc-mb-1", seconds=20)
        if death is not None:
            expect("DDEATH seq", death.seq, 5)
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
        sim.kill()
        sim = None
        for allow_writes in (True, False):
            commands_scenario(vexlor, schema, watcher, data, allow_writes)
        outage_scenario(vexlor, watcher, broker, data)
        restart_scenario(vexlor, watcher, broker, data, work)
        primary_host(vexlor, watcher, data)
        shards_scenario(vexlor, watcher, data)
        all_types(vexlor, schema, watcher, data)
        usage_errors(vexlor, data)
        refused_login(vexlor, data, work)
        over_tls(vexlor, schema, data, work)
    finally:
        for process in (bridge, sim and sim.process, broker.process):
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
