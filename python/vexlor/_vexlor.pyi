"""Type stubs of the compiled part of vexlor (the classes the package re-exports)."""

import datetime
import enum
from typing import Any, Iterator, List, Optional, Sequence, Tuple, Union

__version__: str

Value = Union[int, float, str, datetime.datetime, List[Any]]
"""A register's value: one element, a list (1-D) or a list of rows (2-D)."""

class AccessType(enum.IntEnum):
    Output: int
    Input: int
    InOut: int

class SynchroType(enum.IntEnum):
    Master: int
    Slave: int
    No: int

class SynchroMode(enum.IntEnum):
    NO_SYNCHRO: int
    MASTER_SYNCHRO: int
    SLAVE_SYNCHRO: int
    FULL_SYNCHRO: int

NO_SYNCHRO: SynchroMode
MASTER_SYNCHRO: SynchroMode
SLAVE_SYNCHRO: SynchroMode
FULL_SYNCHRO: SynchroMode

class FormatType(enum.IntEnum):
    uInt8: int
    Int8: int
    uInt16: int
    Int16: int
    uInt32: int
    Int32: int
    Float32: int
    Date: int
    uInt64: int
    Int64: int
    Float64: int
    String: int

class S7Engine(enum.IntEnum):
    Vexlor: int
    Snap7: int

class Block:
    """A block of a design class as the controller built it."""
    name: str
    access: AccessType
    size: int
    mem_size: int
    address: int
    buffer_size: int
    has_master: bool
    has_slave: bool

class DesignClass:
    """A design class of the parameter file: its devices and blocks."""
    name: str
    device_labels: List[str]
    blocks: List[Block]

class UnitCode:
    code: str
    version: str

class UnitStatus:
    status: int

class CPUInfo:
    module_name: str
    module_type_name: str
    serial_number: str
    as_name: str
    copyright: str

class CPInfo:
    max_pdu_length: int
    max_connections: int
    max_mpi_rate: int
    max_bus_rate: int

class ClusterConfig:
    """Design-wide settings; out-of-range values raise PARAM_INCORRECT_ARGUMENTS."""
    shared_connection: bool
    connect_timeout: float
    reply_timeout: float
    transfer_timeout: float
    reconnect_delays: Optional[Tuple[float, float, float]]
    keep_alive: Tuple[int, int, int]
    first_request_last: bool
    modbus_transactions: int
    s7_rack: int
    s7_slot: int
    s7_pdu_size: int
    s7_engine: S7Engine
    def __init__(self) -> None: ...

class Service:
    """The process's entry to the library; it owns everything else."""
    @staticmethod
    def instance(log: str = "") -> Service: ...
    @staticmethod
    def delete_instance() -> None: ...
    def get_cluster(self, class_name: str, class_version: str) -> Cluster: ...
    def set_log_topics(self, topics: str) -> bool: ...

class Cluster:
    """The controllers that run one design."""
    plcs: List[PLC]
    class_name: str
    class_version: str
    configuration: ClusterConfig
    def get_plc(self, host: str, parameter_file: str) -> PLC: ...
    def block_names(self, access: AccessType) -> List[str]: ...
    def send(self, block: str) -> int: ...
    def recv(self, block: str) -> int: ...
    def send_each(self, block: str) -> List[Tuple[PLC, int]]: ...
    def recv_each(self, block: str) -> List[Tuple[PLC, int]]: ...
    def copy_in_to_out(self, block: str) -> None: ...
    async def send_async(self, block: str) -> int: ...
    async def recv_async(self, block: str) -> int: ...
    async def send_each_async(self, block: str) -> List[Tuple[PLC, int]]: ...
    async def recv_each_async(self, block: str) -> List[Tuple[PLC, int]]: ...

class PLC:
    """One controller; a with block disconnects at its end."""
    name: str
    ip_address: str
    port: int
    domain: str
    brand: str
    model: str
    system: str
    protocol_mode: str
    protocol_type: str
    base_address: int
    local_release: str
    local_owner: str
    local_date: str
    local_checksum: int
    parameter_file: str
    cluster: Cluster
    classes: List[DesignClass]
    devices: List[Device]
    device_labels: List[str]
    failure_reason: str
    thread_priority: int
    modbus_transactions: int
    def get_device(self, label: str) -> Device: ...
    def __getitem__(self, label: str) -> Device: ...
    def __contains__(self, label: str) -> bool: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Device]: ...
    def connect(self, mode: SynchroMode = ..., now: bool = True, checksum: bool = True) -> None: ...
    def disconnect(self) -> None: ...
    def is_enabled(self) -> bool: ...
    def is_connected(self, connect_now: bool = False) -> bool: ...
    def send(self, block: str, strict: bool = False) -> int: ...
    def recv(self, block: str, strict: bool = False) -> int: ...
    def copy_in_to_out(self, block: str) -> None: ...
    def set_read_block_attributes(self, block: str, address: int, offset: int, size: int) -> None: ...
    def reset_read_block_attributes(self, block: str) -> None: ...
    def set_write_block_attributes(self, block: str, address: int, offset: int, size: int) -> None: ...
    def reset_write_block_attributes(self, block: str) -> None: ...
    def unit_code(self) -> UnitCode: ...
    def unit_status(self) -> UnitStatus: ...
    def cpu_info(self) -> CPUInfo: ...
    def cp_info(self) -> CPInfo: ...
    async def connect_async(self, mode: SynchroMode = ..., now: bool = True,
                            checksum: bool = True) -> None: ...
    async def disconnect_async(self) -> None: ...
    async def is_connected_async(self, connect_now: bool = False) -> bool: ...
    async def send_async(self, block: str, strict: bool = False) -> int: ...
    async def recv_async(self, block: str, strict: bool = False) -> int: ...
    def __enter__(self) -> PLC: ...
    def __exit__(self, *args: Any) -> bool: ...

class Device:
    """One instance of a design class; device[name] reads, device[name] = v sets."""
    label: str
    plc: PLC
    address: int
    register_names: List[str]
    def registers(self, block: str = "") -> List[Register]: ...
    def get_register(self, name: str) -> Register: ...
    def __getitem__(self, name: str) -> Value: ...
    def __setitem__(self, name: str, value: Union[Value, Sequence[Any], bytes]) -> None: ...
    def __contains__(self, name: str) -> bool: ...
    def values(self, block: str) -> dict: ...
    def has_block(self, block: str) -> bool: ...
    def send(self, block: str, strict: bool = False) -> int: ...
    def recv(self, block: str, strict: bool = False) -> int: ...
    def copy_in_to_out(self, block: str) -> None: ...
    async def send_async(self, block: str, strict: bool = False) -> int: ...
    async def recv_async(self, block: str, strict: bool = False) -> int: ...

class Register:
    """One controller variable: metadata, received values, values to send."""
    name: str
    block_name: str
    device: Device
    format: FormatType
    synchro: SynchroType
    dimension1: int
    dimension2: int
    shape: Tuple[int, int]
    length: int
    string_capacity: int
    address: int
    size: int
    mem_size: int
    has_input_access: bool
    has_output_access: bool
    is_initialized: bool
    value: Value
    timestamp: datetime.datetime
    def to_numpy(self) -> Any: ...
    def input_text(self, i: int = 0, j: int = 0) -> str: ...
    def output_text(self, i: int = 0, j: int = 0) -> str: ...
