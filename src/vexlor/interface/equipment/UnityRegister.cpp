#include <vexlor/interface/equipment/UnityRegister.h>
#include <vexlor/interface/utility/Log.h>

#include <algorithm>
#include <cstring>

namespace Vexlor {

UnityRegister::UnityRegister(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode)
    : LittleEndianRegister(theDevice, registerNode) {}

// Up to the first zero byte, never more than string-len nor than the element's area.
void UnityRegister::importString(uint8_t* pBuffer, const timeval& ts) {
    if (!pRecvValue_ || format_ != String) return;
    const uint64_t e = elementStride();
    const uint64_t room = std::min<uint64_t>(e, length_);
    const uint8_t* q = pBuffer + address_;
    const uint64_t n = elementCount();
    for (uint64_t k = 0; k < n; ++k, q += e) {
        const char* text = reinterpret_cast<const char*>(q);
        pRecvValue_->refs_[k]->assign(text, strnlen(text, room));
    }
    tod_ = ts;
    VEXLOR_LOG_DETAIL(DATA, RECV) << receivedRecord();
}

// The whole element is cleared, then the text, cut to string-len and to the area, is
// copied in; a text that fills the area has no terminating zero.
void UnityRegister::exportString(uint8_t* pBuffer) {
    if (!pSendValue_ || format_ != String) return;
    VEXLOR_LOG_DETAIL(DATA, SEND) << sendingRecord();
    const uint64_t e = elementStride();
    const uint64_t room = std::min<uint64_t>(e, length_);
    uint8_t* q = pBuffer + address_;
    const uint64_t n = elementCount();
    for (uint64_t k = 0; k < n; ++k, q += e) {
        const std::string& text = *pSendValue_->refs_[k];
        std::memset(q, 0, e);
        std::memcpy(q, text.data(), std::min<uint64_t>(text.size(), room));
    }
}

}  // namespace Vexlor
