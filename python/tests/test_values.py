"""Values of every format and shape, both ways through the simulator, and the refusals."""

import datetime
import math
import subprocess
import sys

import pytest
import vexlor
from conftest import ALLTYPES

ERR = vexlor.ErrorCode
WHEN = datetime.datetime(2024, 5, 2, 10, 20, 30)

# One value per format; arrays are made of it and its neighbours.
SCALARS = {
    "UInt8": 250, "Int8": -128, "UInt16": 65535, "Int16": -32768,
    "UInt32": 4294967295, "Int32": -2147483648, "UInt64": 18446744073709551615,
    "Int64": -9223372036854775808, "Float32": 1.5, "Float64": -2.0 ** 0.5,
    "Date": WHEN, "String": "hé, 10 B",
}


def element(kind, k):
    value = SCALARS[kind]
    if kind == "Date":
        return value + datetime.timedelta(days=k, seconds=k)
    if kind == "String":
        return value[: 10 - len(str(k))] + str(k) if k else value
    if isinstance(value, int):
        return value - k if value > 0 else value + k
    return value * (k + 1)


def shaped(kind, shape):
    if shape == "":
        return element(kind, 0)
    if shape == "Array":
        return [element(kind, k) for k in range(3)]
    return [[element(kind, 3 * i + j) for j in range(3)] for i in range(2)]


@pytest.fixture
def alltypes(simulator):
    simulator(ALLTYPES, "Siemens_Step7Device")
    plc = vexlor.connect(str(ALLTYPES), "Siemens_Step7Device", design="AllTypes", version="1")
    yield plc["testDevice1"]
    plc.disconnect()


def test_every_format_and_shape_both_ways(alltypes):
    sent = {f"set{kind}{shape}": shaped(kind, shape)
            for kind in SCALARS for shape in ("", "Array", "Array2D")}
    for name, value in sent.items():
        alltypes[name] = value
    assert alltypes.send("Setting") == 0
    assert alltypes.recv("Setting", strict=True) == 0
    # The floats chosen are exact in Float32; controller dates hold whole seconds.
    for name, value in sent.items():
        assert alltypes[name] == value, name
    assert isinstance(alltypes["setDate"], datetime.datetime)
    assert alltypes.get_register("setDate").timestamp <= datetime.datetime.now()


def test_texts_keep_bytes_that_are_not_utf8(alltypes):
    alltypes["setString"] = b"\xffok"
    alltypes.send("Setting", strict=True)
    alltypes.recv("Setting", strict=True)
    assert alltypes["setString"] == "\udcffok"
    alltypes["setString"] = alltypes["setString"]  # goes back as the same bytes
    assert alltypes.get_register("setString").output_text() == "\udcffok"
    assert alltypes.get_register("setString").input_text() == "\udcffok"


def test_a_longer_text_is_kept_and_cut_by_the_send(alltypes):
    reg = alltypes.get_register("setString")
    text = "x" * (reg.length + 5)
    alltypes["setString"] = text
    assert reg.output_text() == text
    alltypes.send("Setting", strict=True)
    alltypes.recv("Setting", strict=True)
    assert alltypes["setString"] == text[:reg.length]


@pytest.mark.parametrize("name, value, code", [
    ("setUInt16", 65536, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setUInt8", -1, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setInt64", 2 ** 63, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setUInt64", 2 ** 64, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setInt32", 1.5, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setInt32", "12", ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setFloat32", 1e39, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setFloat64", 10 ** 400, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setFloat64", "1.0", ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setDate", datetime.date(2024, 1, 1), ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setDate", math.nan, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setDate", 1e20, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setDate", datetime.datetime(2100, 6, 15), ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setDate", datetime.datetime(1989, 12, 31, 12), ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setUInt16Array", [1, 2, -1], ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setString", 12, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setUInt16", [1], ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setUInt16Array", 1, ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setUInt16Array", [1, 2], ERR.PARAM_ARRAY_DIMENSION_MISMATCH),
    ("setUInt16Array", [1, 2, 70000], ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setStringArray", "abc", ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("setInt8Array2D", [[1, 2, 3]], ERR.PARAM_ARRAY_DIMENSION_MISMATCH),
    ("setInt8Array2D", [[1, 2, 3], [4, 5]], ERR.PARAM_ARRAY_DIMENSION_MISMATCH),
    ("setInt8Array2D", [1, 2], ERR.PARAM_FORMAT_TYPE_MISMATCH),
    ("acqUInt8", 1, ERR.DATA_WRITE_ACCESS_TYPE_MISMATCH),
])
def test_a_refused_value_changes_nothing(name, value, code):
    plc = vexlor.Service.instance().get_cluster("AllTypes", "1").get_plc("localhost", str(ALLTYPES))
    dev = plc["testDevice1"]
    reg = dev.get_register(name)
    before = [reg.output_text(i, j) for i in range(reg.dimension1) for j in range(reg.dimension2)] \
        if reg.has_output_access else None
    with pytest.raises(vexlor.Error) as raised:
        dev[name] = value
    assert raised.value.code == code and name in raised.value.message
    if before is not None:
        assert [reg.output_text(i, j) for i in range(reg.dimension1)
                for j in range(reg.dimension2)] == before


def test_numpy_arrays_both_ways(alltypes):
    numpy = pytest.importorskip("numpy")
    grid = numpy.arange(6, dtype=numpy.uint32).reshape(2, 3) * 1000
    alltypes["setUInt32Array2D"] = grid
    alltypes["setFloat32Array"] = numpy.array([0.5, 1.5, -2.5], dtype=numpy.float32)
    alltypes["setStringArray"] = numpy.array(["a", "b", "c"])
    alltypes.send("Setting", strict=True)
    alltypes.recv("Setting", strict=True)
    back = alltypes.get_register("setUInt32Array2D").to_numpy()
    assert back.dtype == numpy.uint32 and back.shape == (2, 3) and (back == grid).all()
    assert alltypes.get_register("setFloat32Array").to_numpy().tolist() == [0.5, 1.5, -2.5]
    assert alltypes.get_register("setInt16").to_numpy().shape == ()
    assert alltypes.get_register("setStringArray").to_numpy().tolist() == ["a", "b", "c"]


def test_the_module_needs_no_numpy():
    script = (
        "import sys; sys.modules['numpy'] = None\n"
        "import vexlor\n"
        f"plc = vexlor.Service.instance().get_cluster('A', '1').get_plc('localhost', {str(ALLTYPES)!r})\n"
        "reg = plc['testDevice1'].get_register('setInt16Array')\n"
        "assert reg.value == [0, 0, 0]\n"
        "try:\n    reg.to_numpy()\nexcept ImportError:\n    print('no numpy')\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "no numpy\n"
