#include <vexlor/interface/equipment/S7Register.h>
#include <vexlor/interface/utility/Log.h>

#include <algorithm>
#include <cstring>

namespace Vexlor {

namespace {

// Byte 0 holds the maximum length, byte 1 the current length, the characters follow.
constexpr uint64_t HEADER_BYTES = 2;

}  // namespace

S7Register::S7Register(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode)
    : BigEndianRegister(theDevice, registerNode) {}

uint64_t S7Register::getStringCapacity() const noexcept {
    return format_ == String ? elementStride() - HEADER_BYTES : 0;
}

// A current length beyond the element's room or beyond string-len is clipped, so the
// import never reads past the register's own area.
void S7Register::importString(uint8_t* pBuffer, const timeval& ts) {
    if (!pRecvValue_ || format_ != String) return;
    const uint64_t e = elementStride();
    const uint64_t room = std::min<uint64_t>(e - HEADER_BYTES, length_);
    const uint8_t* q = pBuffer + address_;
    const uint64_t n = elementCount();
    for (uint64_t k = 0; k < n; ++k, q += e) {
        const uint64_t count = std::min<uint64_t>(q[1], room);
        pRecvValue_->refs_[k]->assign(reinterpret_cast<const char*>(q + HEADER_BYTES), count);
    }
    tod_ = ts;
    VEXLOR_LOG_DETAIL(DATA, RECV) << receivedRecord();
}

// The text is cut to string-len, and to the element's room; the current-length byte
// tells how many characters were written. The rest of the area keeps its content.
void S7Register::exportString(uint8_t* pBuffer) {
    if (!pSendValue_ || format_ != String) return;
    VEXLOR_LOG_DETAIL(DATA, SEND) << sendingRecord();
    const uint64_t e = elementStride();
    const uint64_t room = std::min<uint64_t>(e - HEADER_BYTES, length_);
    uint8_t* q = pBuffer + address_;
    const uint64_t n = elementCount();
    for (uint64_t k = 0; k < n; ++k, q += e) {
        const std::string& text = *pSendValue_->refs_[k];
        const uint64_t count = std::min<uint64_t>(text.size(), room);
        q[0] = static_cast<uint8_t>(length_);
        q[1] = static_cast<uint8_t>(count);
        std::memcpy(q + HEADER_BYTES, text.data(), count);
    }
}

}  // namespace Vexlor
