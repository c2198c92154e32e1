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

// A Modbus exception reply to this request: unit id, its function | 0x80, a code.
static bool is_exception(const uint8_t* reply, int length, uint8_t unit, uint8_t function) {
    return length == 3 && reply[0] == unit && reply[1] == (function | 0x80);
}

static constexpr int EXCEPTION_BUSY = 6;

// One deadline for a whole transfer, as S7's: the reply time-out for each of its requests,
// within the context's transfer time-out (at least one reply time-out). One request has
// its reply time-out alone.
static TcpTransport::Deadline transfer_deadline(ModbusContext& context, size_t requests,
                                                const struct timespec* response_timeout) {
    if (response_timeout == nullptr || requests <= 1) return TcpTransport::Deadline::max();
    const double reply = static_cast<double>(response_timeout->tv_sec) +
                         static_cast<double>(response_timeout->tv_nsec) / 1e9;
    const double whole =
        std::min(reply * static_cast<double>(requests), std::max(reply, context.transferTimeout()));
    return TcpTransport::deadlineAfter(whole);
}

// Rule: a read reply is unit id, function 3 and a byte count of twice the registers asked
// for, which fill the frame exactly. An exception reply (function | 0x80) never matches.
static bool read_reply_matches(const uint8_t* reply, int length, uint8_t unit, int quantity) {
    return length == 3 + 2 * quantity && reply[0] == unit &&
           reply[1] == FC_READ_HOLDING_REGISTERS && reply[2] == 2 * quantity;
}

namespace {

// The requests of a read or write of several areas, numbered area by area; with
// firstRequestLast a write's area sends its first request last, alone.
class AreaExchange : public ModbusExchange {
public:
    AreaExchange(MbArea* areas, size_t count, bool write, bool firstLast, uint8_t unit) noexcept
        : areas_(areas), count_(count), write_(write), firstLast_(firstLast), unit_(unit) {
        for (size_t a = 0; a < count_; ++a) {
            areas_[a].done = areas_[a].count == 0;
            areas_[a].failure = MbFailure{};
            areas_[a].answered = 0;
            areas_[a].written = 0;
            requests_ += requestsOf(areas_[a]);
        }
    }

    size_t requests() const noexcept override { return requests_; }

    size_t build(size_t index, uint8_t* request) noexcept override {
        const Place place = placeOf(index);
        const MbArea& area = areas_[place.area];
        if (area.failure.cause != MbCause::None) return 0;
        const int offset = place.chunk * bytesPerRequest();
        const int quantity = chunk_registers(area.count - offset, mostRegisters());
        request[0] = unit_;
        request[1] = function();
        put_u16(request + 2, area.start + offset / 2);
        put_u16(request + 4, quantity);
        if (!write_) return READ_REQUEST_LENGTH;
        request[6] = static_cast<uint8_t>(2 * quantity);
        load_registers(area.source + offset, request + WRITE_HEADER_LENGTH,
                       std::min(area.count - offset, 2 * quantity));
        return static_cast<size_t>(WRITE_HEADER_LENGTH + 2 * quantity);
    }

    bool alone(size_t index) const noexcept override {
        const Place place = placeOf(index);
        return firstLast_ && write_ && place.chunk == 0 && requestsOf(areas_[place.area]) > 1;
    }

    MbTake take(size_t index, const uint8_t* reply, int length, bool mayRetry) noexcept override {
        const Place place = placeOf(index);
        MbArea& area = areas_[place.area];
        if (area.failure.cause != MbCause::None) return MbTake::Taken;  // refused already
        const int offset = place.chunk * bytesPerRequest();
        const int quantity = chunk_registers(area.count - offset, mostRegisters());
        const int taken = std::min(area.count - offset, 2 * quantity);
        if (is_exception(reply, length, unit_, function())) {
            if (reply[2] == EXCEPTION_BUSY && mayRetry) return MbTake::Busy;
            area.failure = {MbCause::Exception, 0, reply[2], area.written};
            return MbTake::Refused;
        }
        if (!answers(reply, length, area, offset, quantity)) return MbTake::Broken;
        if (!write_) store_registers(reply + 3, area.dest + offset, taken);
        if (write_) area.written += taken;
        area.done = ++area.answered == requestsOf(area);
        return MbTake::Taken;
    }

private:
    struct Place {
        size_t area;
        int chunk;
    };

    int mostRegisters() const noexcept {
        return write_ ? MB_MAX_WRITE_REGISTERS : MB_MAX_READ_REGISTERS;
    }
    int bytesPerRequest() const noexcept { return 2 * mostRegisters(); }
    uint8_t function() const noexcept {
        return write_ ? FC_WRITE_MULTIPLE_REGISTERS : FC_READ_HOLDING_REGISTERS;
    }
    int requestsOf(const MbArea& area) const noexcept {
        return (area.count + bytesPerRequest() - 1) / bytesPerRequest();
    }

    Place placeOf(size_t index) const noexcept {
        size_t area = 0;
        while (area + 1 < count_ && index >= static_cast<size_t>(requestsOf(areas_[area]))) {
            index -= static_cast<size_t>(requestsOf(areas_[area]));
            ++area;
        }
        const int requests = requestsOf(areas_[area]);
        const int position = static_cast<int>(index);
        const bool firstLast = firstLast_ && write_ && requests > 1;
        return {area, firstLast ? (position + 1) % requests : position};
    }

    // Rule: a read reply carries exactly the registers asked for; a write reply is the
    // echo of unit id, function, address and quantity.
    bool answers(const uint8_t* reply, int length, const MbArea& area, int offset,
                 int quantity) const noexcept {
        if (!write_) return read_reply_matches(reply, length, unit_, quantity);
        uint8_t echo[WRITE_REPLY_LENGTH] = {unit_, FC_WRITE_MULTIPLE_REGISTERS};
        put_u16(echo + 2, area.start + offset / 2);
        put_u16(echo + 4, quantity);
        return length == WRITE_REPLY_LENGTH && std::memcmp(reply, echo, sizeof echo) == 0;
    }

    MbArea* const areas_;
    const size_t count_;
    const bool write_;
    const bool firstLast_;
    const uint8_t unit_;
    size_t requests_ = 0;
};

}  // namespace

static int transfer_areas(int nd, MbArea* areas, size_t count, bool write,
                          const struct timespec* response_timeout) {
    if (areas == nullptr && count > 0) return MB_TRANSFER_FAILED;
    for (size_t a = 0; a < count; ++a) {
        const void* bytes = write ? static_cast<const void*>(areas[a].source) : areas[a].dest;
        if (!transfer_fits(areas[a].start, areas[a].count, bytes)) return MB_TRANSFER_FAILED;
    }
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    if (context == nullptr) return MB_TRANSFER_FAILED;
    AreaExchange work(areas, count, write, write && context->firstRequestLast(), context->unit());
    const TcpTransport::Deadline whole =
        transfer_deadline(*context, work.requests(), response_timeout);
    const int result = context->exchangeAll(work, response_timeout, whole);
    if (result == MB_OK) return MB_OK;
    MbFailure failure = context->lastFailure();
    for (size_t a = 0; a < count; ++a) {
        if (areas[a].done || areas[a].failure.cause != MbCause::None) continue;
        failure.written = areas[a].written;
        areas[a].failure = failure;
    }
    return MB_TRANSFER_FAILED;
}

int read_areas(int nd, MbArea* areas, size_t count, const struct timespec* response_timeout) {
    return transfer_areas(nd, areas, count, false, response_timeout);
}

int write_areas(int nd, MbArea* areas, size_t count, const struct timespec* response_timeout) {
    return transfer_areas(nd, areas, count, true, response_timeout);
}

// One area, the server's refusal noted as the node's failure.
static int transfer_one(int nd, MbArea& area, bool write, const struct timespec* response_timeout) {
    const int count = area.count;
    const int result = transfer_areas(nd, &area, 1, write, response_timeout);
    if (result == MB_OK && area.done) return count;
    const std::shared_ptr<ModbusContext> context = modbus_context(nd);
    // errno keeps the system's reason of a link's failure; a refusal has none.
    const int error = area.failure.cause == MbCause::Exception ? 0 : errno;
    if (context != nullptr && area.failure.cause != MbCause::None)
        context->noteFailure(area.failure);
    errno = error;
    return MB_TRANSFER_FAILED;
}

int read_bdata(int nd, int start_addr, int count, void* dest,
               const struct timespec* response_timeout) {
    MbArea area;
    area.start = start_addr;
    area.count = count;
    area.dest = static_cast<uint8_t*>(dest);
    return transfer_one(nd, area, false, response_timeout);
}

int write_bdata(int nd, int start_addr, int count, const void* data,
                const struct timespec* response_timeout) {
    MbArea area;
    area.start = start_addr;
    area.count = count;
    area.source = static_cast<const uint8_t*>(data);
    return transfer_one(nd, area, true, response_timeout);
}

}  // namespace Vexlor::Protocol
