/*
 * Serves a block of holding registers over Modbus TCP, with libmodbus parsing requests and writing
 * replies. Starting opens a listener and gives it to the loop, whose factory wraps a socket in a
 * client; the client queues what it receives and answers once the queue says a request is due. The
 * clients share one libmodbus context, so each points it at its own socket before use. Replies and
 * the direct read and write methods work on the same registers under one mutex.
 */
#include "ModbusServer.h"

#include <modbus.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace VexlorSim {

using Vexlor::VexlorException;

namespace {

constexpr int listenBacklog = 64;

// Area and offset are byte addresses; their sum is the position in the image.
uint64_t byteAddress(uint64_t area, uint64_t offset) {
    // Tested before adding, because a wrapped sum would look like a small valid address: area
    // UINT64_MAX with offset 2 would give 1 and could pass checkRange.
    if (offset > UINT64_MAX - area)
        throw VexlorException(
            VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
            "byte address " + std::to_string(area) + " + " + std::to_string(offset));
    return area + offset;
}

}  // namespace

void ModbusServer::ContextFree::operator()(_modbus* context) const noexcept {
    // The sockets are ours: detach the last client before libmodbus frees the context.
    modbus_set_socket(context, -1);
    modbus_free(context);
}

// Reads a request with libmodbus (whole, within its byte time-out) and answers it from
// the registers once due.
class ModbusServer::Client : public QueuedClient {
public:
    Client(FileDescriptor socket, ModbusServer& server) noexcept
        : QueuedClient(std::move(socket)), server_(server) {}

    bool receive() override {
        uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
        modbus_set_socket(server_.context_.get(), fd());
        const int length = modbus_receive(server_.context_.get(), request);
        if (length < 0) return false;
        // Nothing was received to queue, but unlike a negative length this does not count as a
        // failure.
        if (length == 0) return true;
        // The bytes are copied because the request waits in the queue after this stack buffer is
        // gone.
        requests().push(std::vector<uint8_t>(request, request + length), true,
                        ServiceQueue::Clock::now(), inFlight(), server_.delay_.get());
        return true;
    }

    bool answerDue() override {
        modbus_set_socket(server_.context_.get(), fd());
        for (;;) {
            const ServiceQueue::Clock::time_point now = ServiceQueue::Clock::now();
            const ServiceQueue::Request* first = requests().due(now);
            if (first == nullptr) return true;
            if (!reply(first->bytes)) return false;
            // Popped only after the reply, which still reads the request's bytes through the
            // pointer into the queue.
            requests().pop(now, inFlight(), server_.delay_.get());
        }
    }

private:
    size_t inFlight() const noexcept { return static_cast<size_t>(server_.inFlight_.load()); }

    bool reply(const std::vector<uint8_t>& request) {
        std::lock_guard<std::mutex> lock(server_.registersMutex_);
        // The mapping borrows registers_ without a copy, so a client's write request changes the
        // served memory directly, hence the lock. The zeroed rest offers no coils, discrete inputs
        // or input registers.
        modbus_mapping_t mapping{};
        mapping.nb_registers = static_cast<int>(server_.registers_.size());
        mapping.tab_registers = server_.registers_.data();
        return modbus_reply(server_.context_.get(), request.data(),
                            static_cast<int>(request.size()), &mapping) >= 0;
    }

    ModbusServer& server_;
};

ModbusServer::ModbusServer(size_t registerCount) : registers_(registerCount, 0) {}

ModbusServer::~ModbusServer() { stop(); }

void ModbusServer::start(const std::string& address, uint16_t port) {
    if (loop_.isRunning()) return;
    const int localPort = port != 0 ? port : MODBUS_TCP_DEFAULT_PORT;
    std::unique_ptr<_modbus, ContextFree> context(modbus_new_tcp(address.c_str(), localPort));
    if (!context)
        throw VexlorException(VEXLOR_HERE,
                              "Cannot serve Modbus on " + address + ": " + modbus_strerror(errno));
    FileDescriptor listener(modbus_tcp_listen(context.get(), listenBacklog));
    if (!listener.isOpen())
        throw VexlorException(VEXLOR_HERE, "Cannot serve Modbus on " + address + ", port " +
                                               std::to_string(localPort) + ": " +
                                               modbus_strerror(errno));
    // Stored only once listening has succeeded, so a failed start leaves the member as it was, and
    // before the loop starts, because clients use it.
    context_ = std::move(context);
    // libmodbus reads a request with select(), which cannot hold a higher descriptor.
    loop_.start(
        std::move(listener),
        [this](FileDescriptor socket) {
            return std::make_unique<Client>(std::move(socket), *this);
        },
        true);
}

// The loop stops before the context is freed, since its clients use that context. The registers
// keep their values for a later start.
void ModbusServer::stop() noexcept {
    loop_.stop();
    context_.reset();
}

void ModbusServer::setInFlight(int count) { inFlight_ = std::max(1, count); }

// Callers hold registersMutex_. Ten registers give 20 units of size 1 or 10 of size 2; 4 bytes
// from 18 are refused, as 20 - 18 is less than 4. Subtracting avoids overflow in first + count,
// and an empty range at the very end passes.
void ModbusServer::checkRange(uint64_t first, uint64_t count, size_t unitSize) const {
    const char* const unit = unitSize == 1 ? " bytes" : " registers";
    const uint64_t served = registers_.size() * 2 / unitSize;
    if (first > served || served - first < count)
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
                              std::to_string(served) + unit + " served, asked for " +
                                  std::to_string(count) + unit + " from " + std::to_string(first));
}

// Bytes come in host order: on a little-endian host, a register of 0x1234 reads as 0x34, 0x12.
std::vector<uint8_t> ModbusServer::read(uint64_t area, uint64_t offset, size_t length) const {
    std::lock_guard<std::mutex> lock(registersMutex_);
    const uint64_t first = byteAddress(area, offset);
    checkRange(first, length, 1);
    const uint8_t* image = reinterpret_cast<const uint8_t*>(registers_.data()) + first;
    return std::vector<uint8_t>(image, image + length);
}

// An odd position or length is accepted and changes just one half of a register at that edge.
void ModbusServer::write(uint64_t area, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(registersMutex_);
    const uint64_t first = byteAddress(area, offset);
    checkRange(first, bytes.size(), 1);
    std::memcpy(reinterpret_cast<uint8_t*>(registers_.data()) + first, bytes.data(), bytes.size());
}

std::vector<uint16_t> ModbusServer::readRegisters(size_t first, size_t count) const {
    std::lock_guard<std::mutex> lock(registersMutex_);
    checkRange(first, count, 2);
    const auto begin = registers_.begin() + static_cast<ptrdiff_t>(first);
    return std::vector<uint16_t>(begin, begin + static_cast<ptrdiff_t>(count));
}

void ModbusServer::writeRegisters(size_t first, const std::vector<uint16_t>& words) {
    std::lock_guard<std::mutex> lock(registersMutex_);
    checkRange(first, words.size(), 2);
    std::copy(words.begin(), words.end(), registers_.begin() + static_cast<ptrdiff_t>(first));
}

void ModbusServer::setPduSize(uint16_t /*bytes*/) {
    throw VexlorException(VEXLOR_HERE, "Modbus has no PDU size to negotiate (S7 only)");
}

}  // namespace VexlorSim
