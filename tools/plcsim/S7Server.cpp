/*
 * Keeps a simulated controller's data blocks as byte arrays and serves them to S7 clients through
 * Snap7's server or, with more than one job in flight, through S7JobServer. Snap7's requests pass
 * S7AreaHook into serve, which waits out the reply delay and copies the bytes. The job server uses
 * the read and write that return an item code, while the vector versions throw on a bad range. All
 * these paths hold memoryMutex_ from the lookup to the end of the copy. The PDU size and the job
 * count are read in start, so a change has to come before it.
 */
#include "S7Server.h"

#include <vexlor/interface/utility/VexlorException.h>

#ifdef SNAP7_LIBMAIN_HEADER
#include <snap7_libmain.h>
// One header declares Srv_Destroy with a reference and the other with a pointer; the macro passes
// the handle in the form the included one takes.
#define VEXLOR_S7_HANDLE(h) (h)
#else
#include <snap7.h>
#define VEXLOR_S7_HANDLE(h) (&(h))
#endif

#include <algorithm>
#include <cstring>

namespace VexlorSim {

using Vexlor::VexlorException;

namespace {

// Bytes of one element of a request, by Snap7 word length; 0 for those a data
// block does not serve (bits, counters, timers).
int elementSize(int wordLength) {
    switch (wordLength) {
        case S7WLByte:
        case S7WLChar:
            return 1;
        case S7WLWord:
        case S7WLInt:
            return 2;
        case S7WLDWord:
        case S7WLDInt:
        case S7WLReal:
            return 4;
        default:
            return 0;
    }
}

std::string serverErrorText(int error) {
    char text[256] = {};
    Srv_ErrorText(error, text, sizeof(text));
    return text;
}

}  // namespace

// Snap7 calls this for every read and write of an area, from the thread of the
// client's connection, before it answers.
struct S7AreaHook {
    static int S7API call(void* usrPtr, int /*sender*/, int operation, PS7Tag tag, void* data) {
        const int size = elementSize(tag->WordLen);
        // Returning 1 refuses the request, here without waiting out the reply delay. The size
        // counts elements, so serve gets bytes: 10 words become 10 * 2 = 20.
        if (tag->Area != S7AreaDB || size == 0 || tag->Size < 0) return 1;
        S7Server* self = static_cast<S7Server*>(usrPtr);
        return self->serve(operation == OperationWrite, tag->DBNumber, tag->Start, tag->Size * size,
                           static_cast<uint8_t*>(data))
                   ? 0
                   : 1;
    }
};

S7Server::S7Server(const std::map<uint16_t, size_t>& dataBlocks) : server_(Srv_Create()) {
    // Blocks are created and sized only here; later code changes their bytes, never their number
    // or length.
    for (const auto& block : dataBlocks) dataBlocks_[block.first].assign(block.second, 0);
    Srv_SetRWAreaCallback(server_, &S7AreaHook::call, this);
}

S7Server::~S7Server() {
    // Both servers call back into this object from their own threads, so they have to end before
    // its members go.
    stop();
    S7Object server = server_;
    Srv_Destroy(VEXLOR_S7_HANDLE(server));
}

void S7Server::start(const std::string& address, uint16_t port) {
    if (running_) return;
    if (jobs_ > 1) {
        // The PDU it grants: the one set, else the largest.
        const auto pdu = static_cast<uint16_t>(pduSize_ != 0 ? pduSize_ : 960);
        own_.reset(new S7JobServer(*this, delay_, pdu, static_cast<uint16_t>(jobs_)));
        own_->start(address, port);
        // Set only once the start has succeeded: an exception leaves the server not running.
        running_ = true;
        return;
    }
    uint16_t localPort = port != 0 ? port : 102;
    int error = Srv_SetParam(server_, p_u16_LocalPort, &localPort);
    // Each step runs only if the ones before it succeeded, so error keeps the first failure for
    // the message.
    if (error == 0) error = Srv_SetParam(server_, p_i32_PDURequest, &pduSize_);
    if (error == 0) error = Srv_StartTo(server_, address.c_str());
    if (error != 0)
        throw VexlorException(VEXLOR_HERE, "Cannot serve S7 on " + address + ", port " +
                                               std::to_string(localPort) + ": " +
                                               serverErrorText(error));
    running_ = true;
}

void S7Server::stop() noexcept {
    if (!running_) return;
    if (own_) {
        own_->stop();
        // The job server refers to this object's memory and delay, and goes only after its thread
        // has been joined.
        own_.reset();
        running_ = false;
        return;
    }
    // A reply waiting out its delay would hold Snap7's stop up.
    delay_.interrupt();
    Srv_Stop(server_);
    // Ends the interruption, so that replies wait again after another start.
    delay_.resume();
    running_ = false;
}

bool S7Server::serve(bool isWrite, int dbNumber, int start, int length, uint8_t* data) {
    // Waits before taking the lock, so that a slow reply does not keep other clients out of the
    // memory.
    delay_.wait();
    if (dbNumber < 0 || start < 0) return false;
    std::lock_guard<std::mutex> lock(memoryMutex_);
    const auto block = dataBlocks_.find(static_cast<uint16_t>(dbNumber));
    if (block == dataBlocks_.end()) return false;
    std::vector<uint8_t>& bytes = block->second;
    // Compares with the bytes left instead of adding start and length, which could overflow. In a
    // block of 100 bytes, start 96 leaves 4: a length of 4 passes, 5 is refused.
    if (static_cast<size_t>(start) > bytes.size() ||
        bytes.size() - static_cast<size_t>(start) < static_cast<size_t>(length))
        return false;
    if (isWrite) {
        std::memcpy(bytes.data() + start, data, static_cast<size_t>(length));
    } else {
        std::memcpy(data, bytes.data() + start, static_cast<size_t>(length));
    }
    return true;
}

// The caller holds memoryMutex_ and keeps it as long as it uses the returned reference. A number
// above 65535 counts as unknown; cut to 16 bits, 65537 would pass for block 1.
const std::vector<uint8_t>& S7Server::checkedBlock(uint64_t area, uint64_t offset,
                                                   size_t length) const {
    const auto block =
        area <= 0xFFFF ? dataBlocks_.find(static_cast<uint16_t>(area)) : dataBlocks_.end();
    if (block == dataBlocks_.end())
        throw VexlorException(VEXLOR_HERE,
                              "The simulator serves no data block " + std::to_string(area));
    const size_t size = block->second.size();
    if (offset > size || size - offset < length)
        throw VexlorException(VEXLOR_HERE, Vexlor::PARAM_EXCEEDED_BLOCK_SIZE,
                              std::to_string(size) + " bytes in data block " +
                                  std::to_string(area) + ", asked for " + std::to_string(length) +
                                  " at offset " + std::to_string(offset));
    return block->second;
}

std::vector<uint8_t> S7Server::read(uint64_t area, uint64_t offset, size_t length) const {
    std::lock_guard<std::mutex> lock(memoryMutex_);
    const auto first = checkedBlock(area, offset, length).begin() + static_cast<ptrdiff_t>(offset);
    return std::vector<uint8_t>(first, first + static_cast<ptrdiff_t>(length));
}

void S7Server::write(uint64_t area, uint64_t offset, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(memoryMutex_);
    checkedBlock(area, offset, bytes.size());
    // The check above has thrown for an unknown block, so this lookup cannot add an empty one.
    std::vector<uint8_t>& block = dataBlocks_[static_cast<uint16_t>(area)];
    std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<ptrdiff_t>(offset));
}

void S7Server::setInFlight(int count) {
    if (running_)
        throw VexlorException(VEXLOR_HERE, "S7 jobs in flight are set before the server starts");
    jobs_ = std::max(1, count);
}

// Reports a bad block or range as an item code, so one item of a request can fail by itself; out
// is then left untouched.
uint8_t S7Server::read(uint16_t db, size_t offset, size_t length, uint8_t* out) {
    std::lock_guard<std::mutex> lock(memoryMutex_);
    const auto block = dataBlocks_.find(db);
    if (block == dataBlocks_.end()) return ITEM_NOT_AVAILABLE;
    if (offset > block->second.size() || block->second.size() - offset < length)
        return ITEM_OUT_OF_RANGE;
    std::memcpy(out, block->second.data() + offset, length);
    return ITEM_OK;
}

uint8_t S7Server::write(uint16_t db, size_t offset, size_t length, const uint8_t* in) {
    std::lock_guard<std::mutex> lock(memoryMutex_);
    const auto block = dataBlocks_.find(db);
    if (block == dataBlocks_.end()) return ITEM_NOT_AVAILABLE;
    if (offset > block->second.size() || block->second.size() - offset < length)
        return ITEM_OUT_OF_RANGE;
    std::memcpy(block->second.data() + offset, in, length);
    return ITEM_OK;
}

}  // namespace VexlorSim
