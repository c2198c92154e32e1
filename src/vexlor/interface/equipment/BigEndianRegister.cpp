/*
 * Converts register elements between the controller's big-endian bytes and host values by
 * reversing them. Both directions share one helper, since a second reversal restores the first,
 * and elementRunOp names the same reversal so that whole runs can be converted without a call per
 * element.
 */
#include <vexlor/interface/equipment/BigEndianRegister.h>

#include <cstring>

namespace Vexlor {

namespace {

// Goes through memcpy because data may have any alignment, which a cast to T* would not allow.
template <typename T, typename Swap>
void swapInPlace(uint8_t* data, Swap swap) noexcept {
    T value;
    std::memcpy(&value, data, sizeof value);
    value = swap(value);
    std::memcpy(data, &value, sizeof value);
}

// 2, 4 and 8 bytes are reversed; any other width is not a number and stays as it is.
void reverseElement(uint8_t* data, uint64_t size) noexcept {
    switch (size) {
        case 2:
            return swapInPlace<uint16_t>(data, [](uint16_t v) { return __builtin_bswap16(v); });
        case 4:
            return swapInPlace<uint32_t>(data, [](uint32_t v) { return __builtin_bswap32(v); });
        case 8:
            return swapInPlace<uint64_t>(data, [](uint64_t v) { return __builtin_bswap64(v); });
        default:
            return;
    }
}

}  // namespace

BigEndianRegister::BigEndianRegister(Device* theDevice,
                                     const std::shared_ptr<ElementXML>& registerNode)
    : PLCRegister(theDevice, registerNode) {}

void BigEndianRegister::swapBytesNToH(uint8_t* data, uint64_t size) { reverseElement(data, size); }

void BigEndianRegister::swapBytesHToN(uint8_t* data, uint64_t size) { reverseElement(data, size); }

// These widths must match those of reverseElement, or runs and single elements would convert
// differently.
RunOp BigEndianRegister::elementRunOp(uint64_t size) const noexcept {
    switch (size) {
        case 2:
            return RunOp::Reverse2;
        case 4:
            return RunOp::Reverse4;
        case 8:
            return RunOp::Reverse8;
        default:
            return RunOp::Own;
    }
}

}  // namespace Vexlor
