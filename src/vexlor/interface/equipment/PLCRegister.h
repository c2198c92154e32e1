#ifndef VEXLOR_INTERFACE_EQUIPMENT_PLCREGISTER_H
#define VEXLOR_INTERFACE_EQUIPMENT_PLCREGISTER_H

#include <vexlor/interface/equipment/VexlorRegister.h>

namespace Vexlor {

// Moves numeric values between a register's buffers and its bytes in a block's transfer
// buffer. The byte order of one element is left to the controller families below.
class PLCRegister : public Register {
public:
    ~PLCRegister() override = default;

protected:
    PLCRegister(Device* theDevice, const std::shared_ptr<ElementXML>& registerNode);

    void importValue(uint8_t* pBuffer, const timeval& ts) override;
    void exportValue(uint8_t* pBuffer) override;
    void copyValue() override;
    RunOp runOp() const noexcept override;
    // The run that moves one element of `size` bytes: Own unless a family knows better.
    virtual RunOp elementRunOp(uint64_t size) const noexcept;

    // Word swaps for derived encodings; _swapl goes through _swaps, _swapf and _swapd
    // through _swapl, all virtually, so one replacement changes the whole chain.
    virtual uint16_t _swaps(uint16_t s) const noexcept;
    virtual uint32_t _swapl(uint32_t l) const noexcept;
    virtual float _swapf(float f) const noexcept;
    virtual double _swapd(double d) const noexcept;
    // One element of `size` bytes at `data`, converted in place.
    virtual void swapBytesNToH(uint8_t* data, uint64_t size) = 0;
    virtual void swapBytesHToN(uint8_t* data, uint64_t size) = 0;
    // All `count` elements of `size` bytes from `data`, converted in place: one call
    // per register, so a family may convert the whole run at once.
    virtual void swapElementsNToH(uint8_t* data, uint64_t count, uint64_t size);
    virtual void swapElementsHToN(uint8_t* data, uint64_t count, uint64_t size);

private:
    void importBytes(const uint8_t* p);
    void importDates(const uint8_t* p);
    void importNumbers(const uint8_t* p);
    void exportBytes(uint8_t* p) const;
    void exportDates(uint8_t* p);
    void exportNumbers(uint8_t* p);
};

}  // namespace Vexlor

#endif
