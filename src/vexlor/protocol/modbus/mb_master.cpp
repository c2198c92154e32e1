#include <vexlor/protocol/modbus/mb_master.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Vexlor::Protocol {

static constexpr uint8_t FC_READ_HOLDING_REGISTERS = 3;
static constexpr uint8_t FC_WRITE_MULTIPLE_REGISTERS = 16;
static constexpr int READ_REQUEST_LENGTH = 6;  // unit, function, address, quantity
static constexpr int WRITE_HEADER_LENGTH = 7;  // the same and the byte count
static constexpr int WRITE_REPLY_LENGTH = 6;   // unit, function, address, quantity

// Registers of the next request: the most one request carries while more bytes remain
// than those, else the registers that hold the rest.
static int chunk_registers(int remaining, int most) {
    return remaining > 2 * most ? most : (remaining + 1) / 2;
}

// The transfer must stay within registers 0 to 65535: a request past the last one would
// otherwise go on silently at register 0.
static bool transfer_fits(int start_addr, int count, const void* buffer) {
    if (start_addr < 0 || start_addr > 0xFFFF || count < 0) return false;
    if (count > 0 && buffer == nullptr) return false;
    return start_addr + (static_cast<int64_t>(count) + 1) / 2 <= 0x10000;
}

static void put_u16(uint8_t* at, int value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}

static int get_u16(const uint8_t* at) { return at[0] << 8 | at[1]; }

// Big-endian registers to their host-order image; an odd byte count keeps only the first
// byte of the last register's image.
static void store_registers(const uint8_t* wire, uint8_t* dest, int bytes) {
    int i = 0;
    for (; i + 1 < bytes; i += 2) {
        const uint16_t value = static_cast<uint16_t>(get_u16(wire + i));
        std::memcpy(dest + i, &value, sizeof value);
    }
    if (i < bytes) {
        const uint16_t value = static_cast<uint16_t>(get_u16(wire + i));
        std::memcpy(dest + i, &value, 1);
    }
}

// Host-order image to big-endian registers; after an odd byte count the last register's
// other byte is 0, and the byte after the caller's count is never read.
static void load_registers(const uint8_t* src, uint8_t* wire, int bytes) {
    int i = 0;
    for (; i + 1 < bytes; i += 2) {
        uint16_t value;
        std::memcpy(&value, src + i, sizeof value);
        put_u16(wire + i, value);
    }
    if (i < bytes) {
        const uint8_t image[2] = {src[i], 0};
        uint16_t value;
        std::memcpy(&value, image, sizeof value);
        put_u16(wire + i, value);
    }
}

// A reply that does not answer its request: the server is not to be trusted with the
// next one on this connection. errno 0: no system error behind it.
static int refuse(ModbusContext& context) {
    context.closeLink();
    context.noteFailure({MbCause::Malformed, 0, 0});
    errno = 0;
    return MB_TRANSFER_FAILED;
}

// A Modbus exception reply to this request (unit id, its function | 0x80, a code): the
// server refused the request in a frame of its own, so the connection stays in step and
// is kept; the transfer fails all the same, with the server's code. errno 0: no system
// error behind it.
static int refused_by_server(ModbusContext& context, const uint8_t* reply, int length,
                             uint8_t unit, uint8_t function) {
    errno = 0;
    if (length != 3 || reply[0] != unit || reply[1] != (function | 0x80)) return MB_OK;
    context.noteFailure({MbCause::Exception, 0, reply[2]});
    return MB_TRANSFER_FAILED;
}

// One deadline for a whole transfer, as S7's: the reply time-out for each of its requests,
// within the context's transfer time-out (at least one reply time-out). One request has
// its reply time-out alone.
static TcpTransport::Deadline transfer_deadline(ModbusContext& context, int requests,
                                                const struct timespec* response_timeout) {
    if (response_timeout == nullptr || requests <= 1) return TcpTransport::Deadline::max();
    const double reply = static_cast<double>(response_timeout->tv_sec) +
                         static_cast<double>(response_timeout->tv_nsec) / 1e9;
    const double whole = std::min(reply * requests, std::max(reply, context.transferTimeout()));
    return TcpTransport::deadlineAfter(whole);
}

// Rule: a read reply is unit id, function 3 and a byte count of twice the registers asked
// for, which fill the frame exactly. An exception reply (function | 0x80) never matches.
static bool read_reply_matches(const uint8_t* reply, int length, uint8_t unit, int quantity) {
    return length == 3 + 2 * quantity && reply[0] == unit &&
           reply[1] == FC_READ_HOLDING_REGISTERS && reply[2] == 2 * quantity;
}

// Rule: a write reply is unit id, function 16 and the echo of address and quantity.
static bool write_reply_matches(const uint8_t* reply, int length, const uint8_t* request) {
    return length == WRITE_REPLY_LENGTH && std::memcmp(reply, request, WRITE_REPLY_LENGTH) == 0;
}

int read_bdata(int nd, int start_addr, int count, void* dest,
               const struct timespec* response_timeout) {
    if (!transfer_fits(start_addr, count, dest)) return MB_TRANSFER_FAILED;
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_TRANSFER_FAILED;
    const uint8_t unit = context->unit();
    const int requests = (count + 2 * MB_MAX_READ_REGISTERS - 1) / (2 * MB_MAX_READ_REGISTERS);
    const TcpTransport::Deadline whole = transfer_deadline(*context, requests, response_timeout);
    uint8_t* out = static_cast<uint8_t*>(dest);
    uint8_t request[READ_REQUEST_LENGTH];
    uint8_t reply[MB_TCP_RECV_BUFFER_SIZE];
    int address = start_addr;
    int done = 0;
    while (done < count) {
        const int quantity = chunk_registers(count - done, MB_MAX_READ_REGISTERS);
        request[0] = unit;
        request[1] = FC_READ_HOLDING_REGISTERS;
        put_u16(request + 2, address);
        put_u16(request + 4, quantity);
        const int length =
            context->exchange(request, READ_REQUEST_LENGTH, reply, response_timeout, whole);
        if (length < 0) return MB_TRANSFER_FAILED;
        if (!read_reply_matches(reply, length, unit, quantity)) {
            if (refused_by_server(*context, reply, length, unit, FC_READ_HOLDING_REGISTERS) !=
                MB_OK)
                return MB_TRANSFER_FAILED;
            return refuse(*context);
        }
        const int taken = count - done < 2 * quantity ? count - done : 2 * quantity;
        store_registers(reply + 3, out + done, taken);
        done += taken;
        address += quantity;
    }
    return done;
}

// One write request: bytes [offset, offset + 246) of data (fewer at the end) to the
// registers from start_addr + offset / 2; the bytes it carried, or MB_TRANSFER_FAILED.
static int write_request(ModbusContext& context, uint8_t unit, int start_addr,
                         const uint8_t* data, int offset, int count,
                         const struct timespec* response_timeout, TcpTransport::Deadline whole) {
    uint8_t request[WRITE_HEADER_LENGTH + 2 * MB_MAX_WRITE_REGISTERS];
    uint8_t reply[MB_TCP_RECV_BUFFER_SIZE];
    const int quantity = chunk_registers(count - offset, MB_MAX_WRITE_REGISTERS);
    const int taken = count - offset < 2 * quantity ? count - offset : 2 * quantity;
    request[0] = unit;
    request[1] = FC_WRITE_MULTIPLE_REGISTERS;
    put_u16(request + 2, start_addr + offset / 2);
    put_u16(request + 4, quantity);
    request[6] = static_cast<uint8_t>(2 * quantity);
    load_registers(data + offset, request + WRITE_HEADER_LENGTH, taken);
    const int length =
        context.exchange(request, static_cast<size_t>(WRITE_HEADER_LENGTH + 2 * quantity), reply,
                         response_timeout, whole);
    if (length < 0) return MB_TRANSFER_FAILED;
    if (write_reply_matches(reply, length, request)) return taken;
    if (refused_by_server(context, reply, length, unit, FC_WRITE_MULTIPLE_REGISTERS) != MB_OK)
        return MB_TRANSFER_FAILED;
    return refuse(context);
}

// The requests go in order, or with the node's firstRequestLast the first one last.
int write_bdata(int nd, int start_addr, int count, const void* data,
                const struct timespec* response_timeout) {
    if (!transfer_fits(start_addr, count, data)) return MB_TRANSFER_FAILED;
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_TRANSFER_FAILED;
    const uint8_t unit = context->unit();
    constexpr int bytesPerRequest = 2 * MB_MAX_WRITE_REGISTERS;
    const int requests = (count + bytesPerRequest - 1) / bytesPerRequest;
    const TcpTransport::Deadline whole = transfer_deadline(*context, requests, response_timeout);
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const bool firstLast = requests > 1 && context->firstRequestLast();
    int written = 0;
    for (int k = 0; k < requests; ++k) {
        const int index = firstLast ? (k + 1) % requests : k;
        const int taken = write_request(*context, unit, start_addr, in,
                                        index * bytesPerRequest, count, response_timeout,
                                        whole);
        if (taken < 0) {
            MbFailure failure = context->lastFailure();
            failure.written = written;
            context->noteFailure(failure);
            return MB_TRANSFER_FAILED;
        }
        written += taken;
    }
    return written;
}

}  // namespace Vexlor::Protocol
