"""Vexlor for Python: read and write the variables of programmable logic controllers.

A controller is described by its parameter file (.vexlorparam): devices, blocks and
typed registers. The short path for scripts:

    with vexlor.connect("pump.vexlorparam", "plc-s7-1", design="Pump", version="1.0") as plc:
        pump = plc["pump1"]
        pump.recv("Status", strict=True)
        print(pump["temperature"])

Transfers return the library's result code (0 when done), or raise vexlor.Error with
strict=True; every other failure raises vexlor.Error. Transfers, connects and
diagnostics release the GIL, so other Python threads run meanwhile; the *_async
methods run them in the event loop's executor.
"""

import asyncio
import functools

from ._error import Error, ErrorCategory, ErrorCode
from ._vexlor import (
    FULL_SYNCHRO,
    MASTER_SYNCHRO,
    NO_SYNCHRO,
    PLC,
    SLAVE_SYNCHRO,
    AccessType,
    Block,
    Cluster,
    ClusterConfig,
    CPInfo,
    CPUInfo,
    DesignClass,
    Device,
    FormatType,
    Register,
    S7Engine,
    Service,
    SynchroMode,
    SynchroType,
    UnitCode,
    UnitStatus,
)

from ._vexlor import __version__

__all__ = [
    "AccessType", "Block", "Cluster", "ClusterConfig", "CPInfo", "CPUInfo", "DesignClass",
    "Device", "Error", "ErrorCategory", "ErrorCode", "FormatType", "PLC", "Register",
    "S7Engine", "Service", "SynchroMode", "SynchroType", "UnitCode", "UnitStatus",
    "NO_SYNCHRO", "MASTER_SYNCHRO", "SLAVE_SYNCHRO", "FULL_SYNCHRO", "connect",
]


def connect(parameter_file: str, host: str, *, design: str, version: str,
            mode: SynchroMode = MASTER_SYNCHRO, checksum: bool = True, log: str = "") -> PLC:
    """Builds the controller at host from its parameter file and connects it.

    design and version name the design (the cluster); mode is the synchronization at
    every opening, checksum compares the controller's checksum with the file's. Returns
    the PLC; used in a with block, it disconnects at the block's end.
    """
    plc = Service.instance(log).get_cluster(design, version).get_plc(host, parameter_file)
    plc.connect(mode, True, checksum)
    return plc


async def _in_executor(call, *args, **kwargs):
    # The library has no completion callback: the transfer runs on a thread of the
    # loop's executor, without the GIL while it waits.
    loop = asyncio.get_running_loop()
    return await loop.run_in_executor(None, functools.partial(call, *args, **kwargs))


def _add_async(cls, name):
    call = getattr(cls, name)

    async def method(self, *args, **kwargs):
        return await _in_executor(call, self, *args, **kwargs)

    method.__name__ = name + "_async"
    method.__qualname__ = f"{cls.__name__}.{name}_async"
    method.__doc__ = f"Awaitable {name}: the same arguments and result, run in the executor."
    setattr(cls, method.__name__, method)


for _cls, _names in ((PLC, ("connect", "disconnect", "send", "recv", "is_connected")),
                     (Device, ("send", "recv")),
                     (Cluster, ("send", "recv", "send_each", "recv_each"))):
    for _name in _names:
        _add_async(_cls, _name)
del _cls, _names, _name


def _release_at_exit():
    # Stops the controllers' worker threads while the interpreter still runs.
    Service.delete_instance()


import atexit as _atexit  # noqa: E402

_atexit.register(_release_at_exit)
