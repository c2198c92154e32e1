/*
 * Converts register elements between the transfer buffer and host order for words that are already
 * in host order. Both directions share one conversion, applied to a single element or to a run of
 * them, and elementRunOp names the equivalent operation for a whole run. wordSwapsAreReversals
 * decides whether 2- and 4-byte elements can be left alone.
 */
#include <vexlor/interface/equipment/LittleEndianRegister.h>

#include <cstring>

namespace Vexlor {

LittleEndianRegister::LittleEndianRegister(Device* theDevice,
                                           const std::shared_ptr<ElementXML>& registerNode)
    : PLCRegister(theDevice, registerNode) {}

// The memcpy calls allow data at any alignment. An 8-byte element 01 02 .. 08 becomes 08 .. 02 01;
// a size other than 2, 4 or 8 is left unchanged.
inline void LittleEndianRegister::convertElement(uint8_t* data, uint64_t size) const noexcept {
    if (size == 2) {
        uint16_t s = 0;
        std::memcpy(&s, data, sizeof s);
        s = _swaps(__builtin_bswap16(s));
        std::memcpy(data, &s, sizeof s);
    } else if (size == 4) {
        uint32_t l = 0;
        std::memcpy(&l, data, sizeof l);
        l = _swapl(__builtin_bswap32(l));
        std::memcpy(data, &l, sizeof l);
    } else if (size == 8) {
        uint64_t d = 0;
        std::memcpy(&d, data, sizeof d);
        d = __builtin_bswap64(d);
        std::memcpy(data, &d, sizeof d);
    }
}

// With the plain word swaps the 2- and 4-byte conversions are identities: the run is
// left as it is instead of being reversed twice element by element.
void LittleEndianRegister::convertElements(uint8_t* data, uint64_t count,
                                           uint64_t size) const noexcept {
    if ((size == 2 || size == 4) && wordSwapsAreReversals()) return;
    for (uint64_t k = 0; k < count; ++k) convertElement(data + k * size, size);
}

// Must agree with convertElements: Copy where it returns early, Reverse8 where it reverses 8
// bytes.
RunOp LittleEndianRegister::elementRunOp(uint64_t size) const noexcept {
    if (size == 8) return RunOp::Reverse8;
    if ((size == 2 || size == 4) && wordSwapsAreReversals()) return RunOp::Copy;
    return RunOp::Own;
}

void LittleEndianRegister::swapElementsNToH(uint8_t* data, uint64_t count, uint64_t size) {
    convertElements(data, count, size);
}

void LittleEndianRegister::swapElementsHToN(uint8_t* data, uint64_t count, uint64_t size) {
    convertElements(data, count, size);
}

void LittleEndianRegister::swapBytesNToH(uint8_t* data, uint64_t size) {
    convertElement(data, size);
}

void LittleEndianRegister::swapBytesHToN(uint8_t* data, uint64_t size) {
    convertElement(data, size);
}

}  // namespace Vexlor
