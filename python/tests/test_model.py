"""The model built from a parameter file, and the errors of the calls that need no peer."""

import ast
import pathlib
import re

import pytest
import vexlor
from conftest import ALLTYPES, PUMP, SOURCE

ERR = vexlor.ErrorCode


def pump_plc(host="localhost"):
    return vexlor.Service.instance().get_cluster("Pump", "1.0").get_plc(host, str(PUMP))


def test_model_from_the_file():
    plc = pump_plc()
    assert (plc.name, plc.ip_address, plc.port) == ("localhost", "127.0.0.1", 102)
    assert (plc.brand, plc.protocol_mode, plc.local_checksum) == ("siemens", "block_mode", 2718281828)
    assert plc.device_labels == ["VexlorHeader", "pump1", "pump2"]
    assert [d.label for d in plc] == plc.device_labels and "pump2" in plc and "pump3" not in plc
    pump = next(c for c in plc.classes if c.name == "Pump")
    assert pump.device_labels == ["pump1", "pump2"]
    blocks = {b.name: b for b in pump.blocks}
    assert blocks["Status"].access == vexlor.AccessType.Input
    assert blocks["Setting"].access == vexlor.AccessType.InOut
    assert (blocks["Setting"].mem_size, blocks["Setting"].buffer_size) == (14, 42)
    dev = plc["pump1"]
    assert dev.register_names == ["running", "temperature", "hours", "speed", "mode"]
    assert [r.name for r in dev.registers("Setting")] == ["speed", "mode"]
    mode = dev.get_register("mode")
    assert (mode.format, mode.shape, mode.length, mode.string_capacity) == (
        vexlor.FormatType.String, (1, 1), 10, 10)
    assert (mode.has_input_access, mode.has_output_access) == (True, True)
    # The same controller again, by name or by address; the same library objects.
    assert pump_plc("127.0.0.1") == plc and plc["pump1"] == dev and dev.plc == plc


def test_shapes_and_formats_of_the_alltypes_file():
    plc = vexlor.Service.instance().get_cluster("AllTypes", "1").get_plc("localhost", str(ALLTYPES))
    dev = plc["testDevice1"]
    reg = dev.get_register("setInt16Array2D")
    assert (reg.format, reg.dimension1, reg.dimension2) == (vexlor.FormatType.Int16, 2, 3)
    # Before any receive: zeros and empty texts, in the register's shape.
    assert dev["setInt16Array2D"] == [[0, 0, 0], [0, 0, 0]]
    assert dev["setStringArray"] == ["", "", ""]
    assert isinstance(dev["setFloat64"], float) and isinstance(dev["setUInt64"], int)


@pytest.mark.parametrize("call, code", [
    (lambda: vexlor.Service.instance().get_cluster("X", "1").get_plc("localhost", "missing.vexlorparam"),
     ERR.UNEXPECTED_ERROR),
    (lambda: vexlor.Service.instance().get_cluster("X", "1").get_plc(
        "localhost", str(SOURCE / "tests/cli/data/bad_format.vexlorparam")), ERR.DATA_UNKNOWN_FORMAT_TYPE),
    (lambda: vexlor.Service.instance().get_cluster("X", "1").get_plc("no-such-host", str(PUMP)),
     ERR.PARAM_UNKNOWN_PLC_HOSTNAME),
    (lambda: pump_plc()["pump9"], ERR.PARAM_UNKNOWN_DEVICE_NAME),
    (lambda: pump_plc()["pump1"]["nothing"], ERR.PARAM_UNKNOWN_REGISTER_NAME),
    (lambda: pump_plc()["pump1"].recv("Nothing"), ERR.PARAM_UNKNOWN_BLOCK_NAME),
    (lambda: pump_plc()["pump1"].send("Status"), ERR.PARAM_ACCESS_TYPE_MISMATCH),
    (lambda: pump_plc()["pump1"].__setitem__("temperature", 1.0), ERR.DATA_WRITE_ACCESS_TYPE_MISMATCH),
    (lambda: vexlor.Service.instance("ERROR,NOPE"), ERR.PARAM_INCORRECT_ARGUMENTS),
])
def test_errors_carry_their_code(call, code):
    with pytest.raises(vexlor.Error) as raised:
        call()
    error = raised.value
    assert error.code == code and isinstance(error.code, vexlor.ErrorCode)
    assert isinstance(error.category, vexlor.ErrorCategory) and error.message
    assert str(error).startswith(f"{int(code)} {error.category.name}: ")


def test_objects_of_a_deleted_service_refuse_to_be_used():
    plc = pump_plc()
    dev, reg = plc["pump1"], plc["pump1"].get_register("speed")
    vexlor.Service.delete_instance()
    for use in (lambda: plc.name, lambda: dev["speed"], lambda: reg.value, lambda: plc.recv("Status")):
        with pytest.raises(vexlor.Error) as raised:
            use()
        assert raised.value.code == ERR.UNEXPECTED_ERROR and "deleted" in raised.value.message
    # A new service builds the controller anew.
    assert pump_plc()["pump1"]["speed"] == 0


def test_configuration_is_refused_once_a_controller_is_enabled():
    cluster = vexlor.Service.instance().get_cluster("Pump", "1.0")
    config = cluster.configuration
    config.reply_timeout = 0.5
    with pytest.raises(vexlor.Error) as raised:
        config.s7_pdu_size = 100
    assert raised.value.code == ERR.PARAM_INCORRECT_ARGUMENTS
    cluster.configuration = config
    assert cluster.configuration.reply_timeout == 0.5
    plc = cluster.get_plc("plc-silent", str(PUMP))
    plc.connect(vexlor.NO_SYNCHRO, False, False)  # enables without opening
    with pytest.raises(vexlor.Error) as raised:
        cluster.configuration = vexlor.ClusterConfig()
    assert raised.value.code == ERR.COMM_ALREADY_ENABLED


def test_link_settings_round_trip_and_refuse_what_is_out_of_range():
    config = vexlor.ClusterConfig()
    assert config.reconnect_delays is None  # the classic schedule
    assert config.keep_alive == (4, 2, 3)
    assert config.transfer_timeout == 30.0 and not config.first_request_last
    config.reconnect_delays = (1.0, 5.0, 0.2)
    config.keep_alive = (10, 5, 4)
    config.transfer_timeout = 3.5
    config.first_request_last = True
    assert (config.reconnect_delays, config.keep_alive, config.transfer_timeout,
            config.first_request_last) == ((1.0, 5.0, 0.2), (10, 5, 4), 3.5, True)
    config.reconnect_delays = None
    assert config.reconnect_delays is None
    for setting, value in (("reconnect_delays", (5.0, 1.0, 0.0)),
                           ("reconnect_delays", (1.0, 5.0, 1.5)),
                           ("keep_alive", (0, 1, 1)),
                           ("transfer_timeout", 0.0)):
        with pytest.raises(vexlor.Error) as raised:
            setattr(config, setting, value)
        assert raised.value.code == ERR.PARAM_INCORRECT_ARGUMENTS, setting


def test_stubs_name_what_the_module_has():
    stub = ast.parse((pathlib.Path(vexlor.__file__).parent / "_vexlor.pyi").read_text())
    classes = [node for node in stub.body if isinstance(node, ast.ClassDef)]
    assert {c.name for c in classes} >= {"Service", "Cluster", "PLC", "Device", "Register"}
    for node in classes:
        cls = getattr(vexlor._vexlor, node.name)
        documented = {m.name for m in node.body
                      if isinstance(m, (ast.FunctionDef, ast.AsyncFunctionDef))}
        documented |= {m.target.id for m in node.body if isinstance(m, ast.AnnAssign)}
        documented = {n for n in documented if not n.startswith("_")}
        if hasattr(cls, "__members__"):
            public = set(cls.__members__)
        else:
            public = {n for n in vars(cls) if not n.startswith("_")}
        assert public == documented, f"{node.name}: {sorted(public ^ documented)}"


def test_version_is_the_project_version_of_the_library():
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    declared = re.search(r"project\(Vexlor VERSION ([0-9.]+)", cmake).group(1)
    assert vexlor.__version__ == declared
