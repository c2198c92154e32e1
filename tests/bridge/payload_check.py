#!/usr/bin/env python3
"""Decodes the bridge's Sparkplug B payloads with protoc's own code for the schema
(not the bridge's encoder) and checks every field of every case.

Usage: payload_check.py CASES_PROGRAM SCHEMA
"""
import importlib
import math
import os
import struct
import subprocess
import sys
import tempfile


def load_schema(schema):
    out = tempfile.mkdtemp(prefix="vexlor-sparkplug-")
    folder, name = os.path.split(os.path.abspath(schema))
    subprocess.run(["protoc", "--proto_path", folder, "--python_out", out, name], check=True)
    sys.path.insert(0, out)
    return importlib.import_module(name[:-len(".proto")] + "_pb2")


def payloads(program, schema_module):
    decoded = {}
    for line in subprocess.run([program], check=True, capture_output=True, text=True).stdout.split("\n"):
        if not line:
            continue
        name, hex_bytes = line.split(" ")
        payload = schema_module.Payload()
        payload.ParseFromString(bytes.fromhex(hex_bytes))
        decoded[name] = payload
    return decoded


def by_name(payload):
    return {m.name: m for m in payload.metrics}


def le(data, size, signed=False):
    return [int.from_bytes(data[i:i + size], "little", signed=signed) for i in range(0, len(data), size)]


failures = []


def expect(what, got, wanted):
    if got != wanted and not (isinstance(wanted, float) and math.isclose(got, wanted, rel_tol=1e-7)):
        failures.append(f"{what}: {got!r}, not {wanted!r}")


def check(cases):
    birth = cases["birth"]
    expect("birth timestamp", birth.timestamp, 1767225600123)
    expect("birth seq present", birth.HasField("seq"), True)
    expect("birth seq", birth.seq, 0)
    metrics = by_name(birth)
    expect("rebirth type", metrics["Node Control/Rebirth"].datatype, 11)
    expect("rebirth value", metrics["Node Control/Rebirth"].WhichOneof("value"), "boolean_value")
    expect("rebirth false", metrics["Node Control/Rebirth"].boolean_value, False)
    expect("bdSeq", metrics["bdSeq"].long_value, 255)

    scalars = by_name(cases["scalars"])
    expect("seq 255", cases["scalars"].seq, 255)
    # Signed types of up to 32 bits travel as the 32-bit two's complement.
    expect("i8", struct.unpack("<i", struct.pack("<I", scalars["i8"].int_value))[0], -2)
    expect("i8 type", scalars["i8"].datatype, 1)
    expect("i32", struct.unpack("<i", struct.pack("<I", scalars["i32"].int_value))[0], -2147483648)
    expect("u32", scalars["u32"].int_value, 4294967295)
    expect("i64", struct.unpack("<q", struct.pack("<Q", scalars["i64"].long_value))[0], -9000000000)
    expect("u64", scalars["u64"].long_value, 18446744073709551615)
    expect("float", scalars["f"].float_value, struct.unpack("<f", struct.pack("<f", 71.52))[0])
    expect("double", scalars["d"].double_value, -1.0e300)
    expect("bool", scalars["b"].boolean_value, True)
    expect("string", scalars["s"].string_value, "pump été")
    expect("date", scalars["t"].long_value, 1462184430000)
    expect("date type", scalars["t"].datatype, 13)
    for m in cases["scalars"].metrics:
        expect(f"{m.name} not null", m.is_null, False)

    arrays = by_name(cases["arrays"])
    expect("i16 array", le(arrays["i16a"].bytes_value, 2, signed=True), [1, -2, 32767])
    expect("i16 array type", arrays["i16a"].datatype, 23)
    expect("float array", list(struct.unpack("<2f", arrays["fa"].bytes_value)), [1.5, -2.25])
    expect("double array", list(struct.unpack("<d", arrays["da"].bytes_value)), [3.125])
    booleans = arrays["ba"].bytes_value
    expect("boolean count", int.from_bytes(booleans[:4], "little"), 9)
    bits = [(booleans[4 + i // 8] >> (7 - i % 8)) & 1 == 1 for i in range(9)]
    expect("booleans", bits, [True, False, True, True, False, False, False, False, True])
    expect("string array", arrays["sa"].bytes_value.split(b"\0")[:-1], [b"ab", b"", b"c"])
    expect("no seq", cases["arrays"].HasField("seq"), False)

    data = cases["data"].metrics
    expect("alias", data[0].alias, 300)
    expect("alias has no name", data[0].HasField("name"), False)
    expect("metric timestamp", data[0].timestamp, 4)
    expect("historical", data[0].is_historical, True)
    expect("alias value", data[0].float_value, 2.5)
    expect("null", data[1].is_null, True)
    expect("null has no value", data[1].WhichOneof("value"), None)

    described = cases["properties"].metrics[0]
    props = dict(zip(described.properties.keys, described.properties.values))
    expect("property keys", list(described.properties.keys), ["format", "rows", "columns", "big", "stale"])
    expect("format", (props["format"].type, props["format"].string_value), (12, "Int32"))
    expect("rows", (props["rows"].type, props["rows"].int_value), (7, 2))
    expect("big", (props["big"].type, props["big"].long_value), (8, 1 << 40))
    expect("stale", (props["stale"].type, props["stale"].boolean_value), (11, True))
    expect("grid", le(described.bytes_value, 4), [1, 2, 3, 4])


def main():
    program, schema = sys.argv[1], sys.argv[2]
    check(payloads(program, load_schema(schema)))
    for failure in failures:
        print("payload_check:", failure, file=sys.stderr)
    if failures:
        return 1
    print("payload_check: every field decoded as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
