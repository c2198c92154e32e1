/*
 * Moves a device's registers between the transfer buffer and the registers' own value storage. The
 * constructor prepares one step per register and direction, and importAll and exportAll only walk
 * these lists: a copied or reversed run is moved here, anything else goes to the register's own
 * import or export method. Steps hold raw pointers, so the registers and their values must stay in
 * place while the codec is in use.
 */
#include <vexlor/interface/equipment/BlockCodec.h>
#include <vexlor/interface/equipment/VexlorRegister.h>

#include <cstring>
#include <limits>

namespace Vexlor {

namespace {

inline uint16_t reversed(uint16_t v) noexcept { return __builtin_bswap16(v); }
inline uint32_t reversed(uint32_t v) noexcept { return __builtin_bswap32(v); }
inline uint64_t reversed(uint64_t v) noexcept { return __builtin_bswap64(v); }

// Each element passes through a local value, so neither side needs alignment and the source stays
// unconverted.
template <typename T>
inline void copyReversed(uint8_t* dst, const uint8_t* src, uint32_t count) noexcept {
    for (uint32_t k = 0; k < count; ++k, dst += sizeof(T), src += sizeof(T)) {
        T v;
        std::memcpy(&v, src, sizeof v);
        v = reversed(v);
        std::memcpy(dst, &v, sizeof v);
    }
}

// False for RunOp::Own, which the caller hands to the register.
inline bool move(RunOp op, uint8_t* dst, const uint8_t* src, uint32_t count) noexcept {
    switch (op) {
        case RunOp::Copy:
            BlockCodec::copyBytes(dst, src, count);
            return true;
        case RunOp::Reverse2:
            copyReversed<uint16_t>(dst, src, count);
            return true;
        case RunOp::Reverse4:
            copyReversed<uint32_t>(dst, src, count);
            return true;
        case RunOp::Reverse8:
            copyReversed<uint64_t>(dst, src, count);
            return true;
        case RunOp::Own:
            break;
    }
    return false;
}

// Bytes per counted unit; a copy counts single bytes.
uint64_t runWidth(RunOp op) noexcept {
    switch (op) {
        case RunOp::Reverse2:
            return 2;
        case RunOp::Reverse4:
            return 4;
        case RunOp::Reverse8:
            return 8;
        default:
            return 1;
    }
}

}  // namespace

BlockCodec::BlockCodec(const std::vector<Register*>& registers) {
    for (Register* reg : registers) {
        // The value storage must exist by now: a register gets no step for a direction whose
        // values are null.
        if (reg->pRecvValue_) imports_.push_back(stepFor(reg, reg->pRecvValue_->bytes_));
        if (reg->pSendValue_) exports_.push_back(stepFor(reg, reg->pSendValue_->bytes_));
    }
}

// A run covers the register's elements back to back: n x size bytes from its address.
BlockCodec::Step BlockCodec::stepFor(Register* reg, uint8_t* host) {
    Step step{host, reg, 0, 0, reg->runOp()};
    const uint64_t bytes = reg->elementCount() * reg->size_;
    constexpr uint64_t most = std::numeric_limits<uint32_t>::max();
    // Offset and count are kept in 32 bits. A run that would not fit falls back to the register's
    // own conversion instead of being cut short.
    if (step.op == RunOp::Own || reg->address_ > most || bytes > most) {
        step.op = RunOp::Own;
        return step;
    }
    step.offset = static_cast<uint32_t>(reg->address_);
    // Ten elements of 4 bytes make 40 bytes: Reverse4 counts 10, Copy counts 40.
    step.count = static_cast<uint32_t>(bytes / runWidth(step.op));
    return step;
}

void BlockCodec::importAll(uint8_t* pBuffer, const timeval& ts) const {
    for (const Step& step : imports_) {
        if (move(step.op, step.host, pBuffer + step.offset, step.count)) {
            // A run bypasses the register's import methods, so the time stamp is set here.
            step.reg->tod_ = ts;
        } else if (step.reg->format_ == String) {
            step.reg->importString(pBuffer, ts);
        } else {
            step.reg->importValue(pBuffer, ts);
        }
    }
}

void BlockCodec::exportAll(uint8_t* pBuffer) const {
    for (const Step& step : exports_) {
        if (move(step.op, pBuffer + step.offset, step.host, step.count)) continue;
        if (step.reg->format_ == String)
            step.reg->exportString(pBuffer);
        else
            step.reg->exportValue(pBuffer);
    }
}

}  // namespace Vexlor
