#ifndef VEXLOR_INTERFACE_COMMUNICATION_SNAP7API_H
#define VEXLOR_INTERFACE_COMMUNICATION_SNAP7API_H

#include <vexlor/interface/communication/DiagnosticTypes.h>

#include <cstdint>
#include <string>

namespace Vexlor {

// The Snap7 client calls the library makes. Snap7 ships two header flavours that
// differ in a few signatures, and its headers bring `using namespace std` next to a
// typedef `byte`, which breaks C++17 code: they are included by Snap7Api.cpp alone.
class Snap7Api {
public:
    // A Snap7 client handle (Snap7's S7Object).
    using Client = uintptr_t;

    struct Params {
        uint16_t port = 102;
        int32_t pduRequest = 960;
        int32_t connectMs = 2000;
        int32_t replyMs = 2000;
    };

    // Every call below returns 0 on success, a Snap7 error number otherwise.
    static Client create() noexcept;
    static void destroy(Client& client) noexcept;
    static int connectTo(Client client, const std::string& address, int rack, int slot) noexcept;
    static int setParams(Client client, const Params& params) noexcept;
    // The PDU size agreed with the controller; 0 when not connected.
    static int negotiatedPdu(Client client) noexcept;
    static int disconnect(Client client) noexcept;
    static int dbRead(Client client, int dbNumber, int start, int size, void* data) noexcept;
    static int dbWrite(Client client, int dbNumber, int start, int size, void* data) noexcept;
    // The diagnostics records in the library's own types ("V1.V2.V3" for the version).
    static int getOrderCode(Client client, UnitCodeType& record);
    static int getCpuInfo(Client client, CPUInfoType& record);
    static int getCpInfo(Client client, CPInfoType& record) noexcept;
    static int getPlcStatus(Client client, UnitStatusType& record) noexcept;
    static std::string errorText(int err);
    // Whether an error number tells of a link that cannot serve another request (a TCP or
    // ISO error, a time-out among them): a Snap7 client never connects again by itself,
    // and after a time-out the late reply would be taken for the next request's. An error
    // of the CPU alone (a missing data block, say) leaves the link usable.
    static bool isLinkError(int err) noexcept;

    Snap7Api() = delete;
};

}  // namespace Vexlor

#endif
