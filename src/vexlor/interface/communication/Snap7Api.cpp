/*
 * Turns the Snap7 client functions into calls on the library's own types and plain error numbers.
 * A handle from create takes its parameters first, then connects, and the negotiated PDU size
 * decides in SNAP7Connection whether the link may serve. Transfers and diagnostics then run on
 * that handle until it is disconnected and destroyed. Nothing is locked here: SNAP7Connection
 * holds its mutexes around transfers and diagnostics. A nonzero result goes back unchanged, for
 * isLinkError to classify and errorText to word.
 */
#include <vexlor/interface/communication/Snap7Api.h>

#ifdef SNAP7_LIBMAIN_HEADER
#include <snap7_libmain.h>
#else
#include <snap7.h>
#endif

namespace Vexlor {

namespace {

// The two flavours pass the handle of Cli_Destroy and the status of Cli_GetPlcStatus
// by reference (snap7_libmain.h) or by pointer (snap7.h).
#ifdef SNAP7_LIBMAIN_HEADER
void destroyClient(S7Object& client) { Cli_Destroy(client); }
int plcStatus(S7Object client, int& status) { return Cli_GetPlcStatus(client, status); }
int pduLength(S7Object client, int& requested, int& negotiated) {
    return Cli_GetPduLength(client, requested, negotiated);
}
#else
void destroyClient(S7Object& client) { Cli_Destroy(&client); }
int plcStatus(S7Object client, int& status) { return Cli_GetPlcStatus(client, &status); }
int pduLength(S7Object client, int& requested, int& negotiated) {
    return Cli_GetPduLength(client, &requested, &negotiated);
}
#endif

// Snap7's fixed-size texts are zero-terminated, but a full field may lack the zero.
template <size_t N>
std::string fieldText(const char (&field)[N]) {
    // The array reference keeps N, so the scan ends with the field: a char[4] filled with ABCD
    // gives four characters, one holding AB and two zeros gives two.
    size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field, length);
}

}  // namespace

Snap7Api::Client Snap7Api::create() noexcept { return Cli_Create(); }

void Snap7Api::destroy(Client& client) noexcept {
    // The handle is zeroed below, so a second call with the same variable does nothing.
    if (client == 0) return;
    S7Object handle = client;
    destroyClient(handle);
    client = 0;
}

int Snap7Api::connectTo(Client client, const std::string& address, int rack, int slot) noexcept {
    return Cli_ConnectTo(client, address.c_str(), rack, slot);
}

int Snap7Api::setParams(Client client, const Params& params) noexcept {
    // Cli_SetParam reads through an untyped pointer, so each local must have the width its
    // parameter's name states (u16 or i32). The first failure skips the rest.
    uint16_t port = params.port;
    int32_t pduRequest = params.pduRequest;
    int32_t connectMs = params.connectMs;
    int32_t replyMs = params.replyMs;
    int err = Cli_SetParam(client, p_u16_RemotePort, &port);
    if (err == 0) err = Cli_SetParam(client, p_i32_PDURequest, &pduRequest);
    if (err == 0) err = Cli_SetParam(client, p_i32_PingTimeout, &connectMs);
    if (err == 0) err = Cli_SetParam(client, p_i32_SendTimeout, &replyMs);
    if (err == 0) err = Cli_SetParam(client, p_i32_RecvTimeout, &replyMs);
    return err;
}

int Snap7Api::negotiatedPdu(Client client) noexcept {
    int requested = 0;
    int negotiated = 0;
    // A failed query also gives 0, which SNAP7Connection::refusalOf turns away as too small.
    return pduLength(client, requested, negotiated) == 0 ? negotiated : 0;
}

int Snap7Api::disconnect(Client client) noexcept { return Cli_Disconnect(client); }

int Snap7Api::dbRead(Client client, int dbNumber, int start, int size, void* data) noexcept {
    return Cli_DBRead(client, dbNumber, start, size, data);
}

int Snap7Api::dbWrite(Client client, int dbNumber, int start, int size, void* data) noexcept {
    return Cli_DBWrite(client, dbNumber, start, size, data);
}

int Snap7Api::getOrderCode(Client client, UnitCodeType& record) {
    TS7OrderCode code{};
    const int err = Cli_GetOrderCode(client, &code);
    // Returning before the first assignment leaves the caller's record as it was on failure.
    if (err != 0) return err;
    record.code = fieldText(code.Code);
    record.version =
        std::to_string(code.V1) + "." + std::to_string(code.V2) + "." + std::to_string(code.V3);
    return 0;
}

int Snap7Api::getCpuInfo(Client client, CPUInfoType& record) {
    TS7CpuInfo info{};
    const int err = Cli_GetCpuInfo(client, &info);
    if (err != 0) return err;
    record.moduleTypeName = fieldText(info.ModuleTypeName);
    record.serialNumber = fieldText(info.SerialNumber);
    record.asName = fieldText(info.ASName);
    record.copyright = fieldText(info.Copyright);
    record.moduleName = fieldText(info.ModuleName);
    return 0;
}

int Snap7Api::getCpInfo(Client client, CPInfoType& record) noexcept {
    TS7CpInfo info{};
    const int err = Cli_GetCpInfo(client, &info);
    if (err != 0) return err;
    record.maxPduLength = info.MaxPduLengt;
    record.maxConnections = info.MaxConnections;
    record.maxMPIRate = info.MaxMpiRate;
    record.maxBusRate = info.MaxBusRate;
    return 0;
}

int Snap7Api::getPlcStatus(Client client, UnitStatusType& record) noexcept {
    int status = 0;
    const int err = plcStatus(client, status);
    if (err == 0) record.status = status;
    return err;
}

bool Snap7Api::isLinkError(int err) noexcept {
    // Snap7 numbers hold the TCP error in bits 0-15, the ISO error in bits 16-19 and the
    // S7 error above them; the negative ones belong to its library layer.
    constexpr int tcpAndIsoBits = 0x000FFFFF;
    // The sign test comes first because a negative number has high bits set that the mask would
    // match: -1 would leave 0xFFFFF. For positive ones, 0x00050000 keeps its ISO bits and counts
    // as a link error, while 0x00C00000 masks to 0 and does not.
    return err > 0 && (err & tcpAndIsoBits) != 0;
}

std::string Snap7Api::errorText(int err) {
    // Zeroed beforehand, so the text is empty if Snap7 writes nothing.
    char text[100] = {};
    Cli_ErrorText(err, text, sizeof(text));
    return fieldText(text);
}

}  // namespace Vexlor
