/*
 * Wraps Snap7's C calls for a server and a client, each object owning one handle from constructor
 * to destructor. The server answers from the vectors in blocks_, whose storage is registered with
 * it, so the map and the registrations have to change together. The client passes Snap7's error
 * numbers through, and its multi-variable calls fold the per-item results into one.
 */
#include "S7TestServer.h"

#ifdef SNAP7_LIBMAIN_HEADER
#include <snap7_libmain.h>
// One header takes these arguments by reference, the other by pointer; the macros let the calls
// below read the same for both.
#define VEXLOR_S7_HANDLE(h) (h)
#define VEXLOR_S7_REF(v) (v)
#else
#include <snap7.h>
#define VEXLOR_S7_HANDLE(h) (&(h))
#define VEXLOR_S7_REF(v) (&(v))
#endif

namespace vexlor_test {

S7TestServer::S7TestServer() : server_(Srv_Create()) {}

S7TestServer::~S7TestServer() {
    stop();
    S7Object server = server_;
    Srv_Destroy(VEXLOR_S7_HANDLE(server));
}

std::vector<uint8_t>& S7TestServer::addDataBlock(uint16_t number, size_t size) {
    // The server holds a raw pointer to the block's bytes, so a replaced block is unregistered
    // before its vector goes. Adding other blocks moves nothing, as map nodes stay put, but
    // resizing the returned vector could leave the server on freed memory.
    removeDataBlock(number);
    std::vector<uint8_t>& block = blocks_[number];
    block.assign(size, 0);
    Srv_RegisterArea(server_, srvAreaDB, number, block.data(), static_cast<int>(size));
    return block;
}

void S7TestServer::removeDataBlock(uint16_t number) {
    if (blocks_.count(number) == 0) return;
    Srv_UnregisterArea(server_, srvAreaDB, number);
    blocks_.erase(number);
}

int S7TestServer::start(const std::string& address) {
    const int err = Srv_StartTo(server_, address.c_str());
    // A failed start leaves this false, so stop() then does nothing.
    running_ = err == 0;
    return err;
}

void S7TestServer::stop() {
    if (!running_) return;
    Srv_Stop(server_);
    running_ = false;
}

void S7TestServer::lock(uint16_t number) { Srv_LockArea(server_, srvAreaDB, number); }
void S7TestServer::unlock(uint16_t number) { Srv_UnlockArea(server_, srvAreaDB, number); }

S7TestClient::S7TestClient() : client_(Cli_Create()) {}

S7TestClient::~S7TestClient() {
    Cli_Disconnect(client_);
    S7Object client = client_;
    Cli_Destroy(VEXLOR_S7_HANDLE(client));
}

int S7TestClient::connect(const std::string& address, int rack, int slot, uint16_t port) {
    // The port has to be set before connecting; if that fails, no connection is tried.
    const int err = Cli_SetParam(client_, p_u16_RemotePort, &port);
    return err != 0 ? err : Cli_ConnectTo(client_, address.c_str(), rack, slot);
}

int S7TestClient::setPduRequest(int bytes) {
    int32_t value = bytes;
    return Cli_SetParam(client_, p_i32_PDURequest, &value);
}

int S7TestClient::negotiatedPduLength() {
    int requested = 0;
    int negotiated = 0;
    Cli_GetPduLength(client_, VEXLOR_S7_REF(requested), VEXLOR_S7_REF(negotiated));
    return negotiated;
}

int S7TestClient::dbRead(int db, int start, int size, void* data) {
    return Cli_DBRead(client_, db, start, size, data);
}

int S7TestClient::dbWrite(int db, int start, int size, void* data) {
    return Cli_DBWrite(client_, db, start, size, data);
}

int S7TestClient::dbReadAsync(int db, int start, int size, void* data) {
    // The call returns before the data is there, so the buffer must outlive the wait for
    // completion.
    return Cli_AsDBRead(client_, db, start, size, data);
}

int S7TestClient::waitAsync(int timeoutMs) { return Cli_WaitAsCompletion(client_, timeoutMs); }

namespace {

std::vector<TS7DataItem> itemsOf(const std::vector<S7TestClient::DbArea>& areas) {
    std::vector<TS7DataItem> items(areas.size());
    for (size_t i = 0; i < areas.size(); ++i) {
        items[i].Area = S7AreaDB;
        // Byte elements make Start and Amount count bytes.
        items[i].WordLen = S7WLByte;
        items[i].Result = 0;
        items[i].DBNumber = areas[i].db;
        items[i].Start = areas[i].start;
        items[i].Amount = areas[i].size;
        items[i].pdata = areas[i].data;
    }
    return items;
}

// An error of the whole call wins; otherwise item results 0, 5, 7 give 5.
int firstError(int err, const std::vector<TS7DataItem>& items) {
    if (err != 0) return err;
    for (const TS7DataItem& item : items)
        if (item.Result != 0) return item.Result;
    return 0;
}

}  // namespace

int S7TestClient::dbReadMulti(const std::vector<DbArea>& areas) {
    std::vector<TS7DataItem> items = itemsOf(areas);
    return firstError(Cli_ReadMultiVars(client_, items.data(), static_cast<int>(items.size())),
                      items);
}

int S7TestClient::dbWriteMulti(const std::vector<DbArea>& areas) {
    std::vector<TS7DataItem> items = itemsOf(areas);
    return firstError(Cli_WriteMultiVars(client_, items.data(), static_cast<int>(items.size())),
                      items);
}

std::string S7TestClient::errorText(int err) {
    char text[100] = {};
    Cli_ErrorText(err, text, sizeof(text));
    return text;
}

}  // namespace vexlor_test
