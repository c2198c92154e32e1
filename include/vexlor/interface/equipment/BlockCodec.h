#ifndef VEXLOR_INTERFACE_EQUIPMENT_BLOCKCODEC_H
#define VEXLOR_INTERFACE_EQUIPMENT_BLOCKCODEC_H

#include <sys/time.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Vexlor {

class Register;
enum class RunOp : uint8_t;

/// The import and export of one device's registers of one block, worked out once when
/// the device is built: per register a run of bytes copied as they are or of same-width
/// elements each reversed, between the transfer buffer and the register's values, so
/// that a transfer makes no call per element. Registers that need their own conversion
/// (dates, strings, strided bytes, word orders of their own) keep it, in register order.
/// A run reads the transfer buffer without converting it in place.
///
/// Threads: made with its block's registers, then only read; runs under the block's
/// lock.
class BlockCodec {
public:
    explicit BlockCodec(const std::vector<Register*>& registers);

    /// Every register that has received values, stamped ts.
    void importAll(uint8_t* pBuffer, const timeval& ts) const;
    /// Every register that has values to send.
    void exportAll(uint8_t* pBuffer) const;

    /// memcpy with a constant size for the common scalars, so that their copy makes no call.
    static void copyBytes(uint8_t* dst, const uint8_t* src, uint64_t count) noexcept {
        switch (count) {
            case 1:
                *dst = *src;
                return;
            case 2:
                std::memcpy(dst, src, 2);
                return;
            case 4:
                std::memcpy(dst, src, 4);
                return;
            case 8:
                std::memcpy(dst, src, 8);
                return;
            default:
                std::memcpy(dst, src, count);
        }
    }

private:
    struct Step {
        uint8_t* host;  // the register's values; unused for RunOp::Own
        Register* reg;
        uint32_t offset;  // in the transfer buffer
        uint32_t count;   // bytes of a copy, elements of a reversal
        RunOp op;
    };

    static Step stepFor(Register* reg, uint8_t* host);

    std::vector<Step> imports_;
    std::vector<Step> exports_;
};

}  // namespace Vexlor

#endif
