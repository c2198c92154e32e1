#ifndef VEXLOR_INTERFACE_COMMUNICATION_PLCTYPES_H
#define VEXLOR_INTERFACE_COMMUNICATION_PLCTYPES_H

namespace Vexlor {

// Identity of a controller as the parameter file gives it. The values are fixed:
// clients and encodings compare against them.

enum PLCBrand { Siemens = 0, Schneider = 1, Ni = 2, Digi = 3, Beckhoff = 4 };

enum PLCModel {
    ET200S = 0,
    S7300 = 1,
    S7400 = 2,
    S71200 = 3,
    S71500 = 4,
    S7VIRTUAL = 5,
    Premium = 6,
    Quantum = 7,
    M340 = 8,
    BC9020 = 9,
    CX9020 = 10,
    RCM4010 = 11,
    RCM2000 = 12,
    CompactRIO = 13,
    PXIRT = 14,
    PXIWindows = 15,
    PCWindows = 16,
    OtherSupportCNV = 17
};

enum PLCSystem {
    Step7 = 0,
    TiaPortal = 1,
    Unity = 2,
    TwinCat = 3,
    StdC = 4,
    ServerS7 = 5,
    Labview = 6
};

enum ProtocolType { MBProtocol = 0, S7Protocol = 1, CNVProtocol = 2 };

enum ProtocolMode { BlockMode = 0, DeviceMode = 1 };

}  // namespace Vexlor

#endif
