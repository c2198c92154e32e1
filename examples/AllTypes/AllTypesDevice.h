#ifndef ALLTYPES_DEVICE_H
#define ALLTYPES_DEVICE_H

#include <vexlor/wrapper/Device.h>

#include <string>

namespace Vexlor {
class Register;
}

namespace AllTypes {

// A device of the design AllTypes: a getter for each of its registers, found once
// when the device is made.
class Device : public VexlorWrapper::Device {
public:
    // A label that the parameter file does not declare raises PARAM_UNKNOWN_DEVICE_NAME.
    Device(const std::string& label, VexlorWrapper::Controller* controller);
    ~Device() override;

    // Block Acquisition, read-only.
    Vexlor::Register* getAcqUInt8() const noexcept { return _acqUInt8; }
    Vexlor::Register* getAcqInt8() const noexcept { return _acqInt8; }
    Vexlor::Register* getAcqUInt16() const noexcept { return _acqUInt16; }
    Vexlor::Register* getAcqInt16() const noexcept { return _acqInt16; }
    Vexlor::Register* getAcqUInt32() const noexcept { return _acqUInt32; }
    Vexlor::Register* getAcqInt32() const noexcept { return _acqInt32; }
    Vexlor::Register* getAcqFloat32() const noexcept { return _acqFloat32; }
    Vexlor::Register* getAcqDate() const noexcept { return _acqDate; }
    Vexlor::Register* getAcqUInt64() const noexcept { return _acqUInt64; }
    Vexlor::Register* getAcqInt64() const noexcept { return _acqInt64; }
    Vexlor::Register* getAcqFloat64() const noexcept { return _acqFloat64; }
    Vexlor::Register* getAcqString() const noexcept { return _acqString; }
    Vexlor::Register* getAcqUInt8Array() const noexcept { return _acqUInt8Array; }
    Vexlor::Register* getAcqInt8Array() const noexcept { return _acqInt8Array; }
    Vexlor::Register* getAcqUInt16Array() const noexcept { return _acqUInt16Array; }
    Vexlor::Register* getAcqInt16Array() const noexcept { return _acqInt16Array; }
    Vexlor::Register* getAcqUInt32Array() const noexcept { return _acqUInt32Array; }
    Vexlor::Register* getAcqInt32Array() const noexcept { return _acqInt32Array; }
    Vexlor::Register* getAcqFloat32Array() const noexcept { return _acqFloat32Array; }
    Vexlor::Register* getAcqDateArray() const noexcept { return _acqDateArray; }
    Vexlor::Register* getAcqUInt64Array() const noexcept { return _acqUInt64Array; }
    Vexlor::Register* getAcqInt64Array() const noexcept { return _acqInt64Array; }
    Vexlor::Register* getAcqFloat64Array() const noexcept { return _acqFloat64Array; }
    Vexlor::Register* getAcqStringArray() const noexcept { return _acqStringArray; }
    Vexlor::Register* getAcqUInt8Array2D() const noexcept { return _acqUInt8Array2D; }
    Vexlor::Register* getAcqInt8Array2D() const noexcept { return _acqInt8Array2D; }
    Vexlor::Register* getAcqUInt16Array2D() const noexcept { return _acqUInt16Array2D; }
    Vexlor::Register* getAcqInt16Array2D() const noexcept { return _acqInt16Array2D; }
    Vexlor::Register* getAcqUInt32Array2D() const noexcept { return _acqUInt32Array2D; }
    Vexlor::Register* getAcqInt32Array2D() const noexcept { return _acqInt32Array2D; }
    Vexlor::Register* getAcqFloat32Array2D() const noexcept { return _acqFloat32Array2D; }
    Vexlor::Register* getAcqDateArray2D() const noexcept { return _acqDateArray2D; }
    Vexlor::Register* getAcqUInt64Array2D() const noexcept { return _acqUInt64Array2D; }
    Vexlor::Register* getAcqInt64Array2D() const noexcept { return _acqInt64Array2D; }
    Vexlor::Register* getAcqFloat64Array2D() const noexcept { return _acqFloat64Array2D; }
    Vexlor::Register* getAcqStringArray2D() const noexcept { return _acqStringArray2D; }

    // Block Setting, read-write.
    Vexlor::Register* getSetUInt8() const noexcept { return _setUInt8; }
    Vexlor::Register* getSetInt8() const noexcept { return _setInt8; }
    Vexlor::Register* getSetUInt16() const noexcept { return _setUInt16; }
    Vexlor::Register* getSetInt16() const noexcept { return _setInt16; }
    Vexlor::Register* getSetUInt32() const noexcept { return _setUInt32; }
    Vexlor::Register* getSetInt32() const noexcept { return _setInt32; }
    Vexlor::Register* getSetFloat32() const noexcept { return _setFloat32; }
    Vexlor::Register* getSetDate() const noexcept { return _setDate; }
    Vexlor::Register* getSetUInt64() const noexcept { return _setUInt64; }
    Vexlor::Register* getSetInt64() const noexcept { return _setInt64; }
    Vexlor::Register* getSetFloat64() const noexcept { return _setFloat64; }
    Vexlor::Register* getSetString() const noexcept { return _setString; }
    Vexlor::Register* getSetUInt8Array() const noexcept { return _setUInt8Array; }
    Vexlor::Register* getSetInt8Array() const noexcept { return _setInt8Array; }
    Vexlor::Register* getSetUInt16Array() const noexcept { return _setUInt16Array; }
    Vexlor::Register* getSetInt16Array() const noexcept { return _setInt16Array; }
    Vexlor::Register* getSetUInt32Array() const noexcept { return _setUInt32Array; }
    Vexlor::Register* getSetInt32Array() const noexcept { return _setInt32Array; }
    Vexlor::Register* getSetFloat32Array() const noexcept { return _setFloat32Array; }
    Vexlor::Register* getSetDateArray() const noexcept { return _setDateArray; }
    Vexlor::Register* getSetUInt64Array() const noexcept { return _setUInt64Array; }
    Vexlor::Register* getSetInt64Array() const noexcept { return _setInt64Array; }
    Vexlor::Register* getSetFloat64Array() const noexcept { return _setFloat64Array; }
    Vexlor::Register* getSetStringArray() const noexcept { return _setStringArray; }
    Vexlor::Register* getSetUInt8Array2D() const noexcept { return _setUInt8Array2D; }
    Vexlor::Register* getSetInt8Array2D() const noexcept { return _setInt8Array2D; }
    Vexlor::Register* getSetUInt16Array2D() const noexcept { return _setUInt16Array2D; }
    Vexlor::Register* getSetInt16Array2D() const noexcept { return _setInt16Array2D; }
    Vexlor::Register* getSetUInt32Array2D() const noexcept { return _setUInt32Array2D; }
    Vexlor::Register* getSetInt32Array2D() const noexcept { return _setInt32Array2D; }
    Vexlor::Register* getSetFloat32Array2D() const noexcept { return _setFloat32Array2D; }
    Vexlor::Register* getSetDateArray2D() const noexcept { return _setDateArray2D; }
    Vexlor::Register* getSetUInt64Array2D() const noexcept { return _setUInt64Array2D; }
    Vexlor::Register* getSetInt64Array2D() const noexcept { return _setInt64Array2D; }
    Vexlor::Register* getSetFloat64Array2D() const noexcept { return _setFloat64Array2D; }
    Vexlor::Register* getSetStringArray2D() const noexcept { return _setStringArray2D; }

    // Block Command, write-only.
    Vexlor::Register* getCmdUInt8() const noexcept { return _cmdUInt8; }
    Vexlor::Register* getCmdInt8() const noexcept { return _cmdInt8; }
    Vexlor::Register* getCmdUInt16() const noexcept { return _cmdUInt16; }
    Vexlor::Register* getCmdInt16() const noexcept { return _cmdInt16; }
    Vexlor::Register* getCmdUInt32() const noexcept { return _cmdUInt32; }
    Vexlor::Register* getCmdInt32() const noexcept { return _cmdInt32; }
    Vexlor::Register* getCmdFloat32() const noexcept { return _cmdFloat32; }
    Vexlor::Register* getCmdDate() const noexcept { return _cmdDate; }
    Vexlor::Register* getCmdUInt64() const noexcept { return _cmdUInt64; }
    Vexlor::Register* getCmdInt64() const noexcept { return _cmdInt64; }
    Vexlor::Register* getCmdFloat64() const noexcept { return _cmdFloat64; }
    Vexlor::Register* getCmdString() const noexcept { return _cmdString; }
    Vexlor::Register* getCmdUInt8Array() const noexcept { return _cmdUInt8Array; }
    Vexlor::Register* getCmdInt8Array() const noexcept { return _cmdInt8Array; }
    Vexlor::Register* getCmdUInt16Array() const noexcept { return _cmdUInt16Array; }
    Vexlor::Register* getCmdInt16Array() const noexcept { return _cmdInt16Array; }
    Vexlor::Register* getCmdUInt32Array() const noexcept { return _cmdUInt32Array; }
    Vexlor::Register* getCmdInt32Array() const noexcept { return _cmdInt32Array; }
    Vexlor::Register* getCmdFloat32Array() const noexcept { return _cmdFloat32Array; }
    Vexlor::Register* getCmdDateArray() const noexcept { return _cmdDateArray; }
    Vexlor::Register* getCmdUInt64Array() const noexcept { return _cmdUInt64Array; }
    Vexlor::Register* getCmdInt64Array() const noexcept { return _cmdInt64Array; }
    Vexlor::Register* getCmdFloat64Array() const noexcept { return _cmdFloat64Array; }
    Vexlor::Register* getCmdStringArray() const noexcept { return _cmdStringArray; }
    Vexlor::Register* getCmdUInt8Array2D() const noexcept { return _cmdUInt8Array2D; }
    Vexlor::Register* getCmdInt8Array2D() const noexcept { return _cmdInt8Array2D; }
    Vexlor::Register* getCmdUInt16Array2D() const noexcept { return _cmdUInt16Array2D; }
    Vexlor::Register* getCmdInt16Array2D() const noexcept { return _cmdInt16Array2D; }
    Vexlor::Register* getCmdUInt32Array2D() const noexcept { return _cmdUInt32Array2D; }
    Vexlor::Register* getCmdInt32Array2D() const noexcept { return _cmdInt32Array2D; }
    Vexlor::Register* getCmdFloat32Array2D() const noexcept { return _cmdFloat32Array2D; }
    Vexlor::Register* getCmdDateArray2D() const noexcept { return _cmdDateArray2D; }
    Vexlor::Register* getCmdUInt64Array2D() const noexcept { return _cmdUInt64Array2D; }
    Vexlor::Register* getCmdInt64Array2D() const noexcept { return _cmdInt64Array2D; }
    Vexlor::Register* getCmdFloat64Array2D() const noexcept { return _cmdFloat64Array2D; }
    Vexlor::Register* getCmdStringArray2D() const noexcept { return _cmdStringArray2D; }

private:
    Vexlor::Register* _acqUInt8;
    Vexlor::Register* _acqInt8;
    Vexlor::Register* _acqUInt16;
    Vexlor::Register* _acqInt16;
    Vexlor::Register* _acqUInt32;
    Vexlor::Register* _acqInt32;
    Vexlor::Register* _acqFloat32;
    Vexlor::Register* _acqDate;
    Vexlor::Register* _acqUInt64;
    Vexlor::Register* _acqInt64;
    Vexlor::Register* _acqFloat64;
    Vexlor::Register* _acqString;
    Vexlor::Register* _acqUInt8Array;
    Vexlor::Register* _acqInt8Array;
    Vexlor::Register* _acqUInt16Array;
    Vexlor::Register* _acqInt16Array;
    Vexlor::Register* _acqUInt32Array;
    Vexlor::Register* _acqInt32Array;
    Vexlor::Register* _acqFloat32Array;
    Vexlor::Register* _acqDateArray;
    Vexlor::Register* _acqUInt64Array;
    Vexlor::Register* _acqInt64Array;
    Vexlor::Register* _acqFloat64Array;
    Vexlor::Register* _acqStringArray;
    Vexlor::Register* _acqUInt8Array2D;
    Vexlor::Register* _acqInt8Array2D;
    Vexlor::Register* _acqUInt16Array2D;
    Vexlor::Register* _acqInt16Array2D;
    Vexlor::Register* _acqUInt32Array2D;
    Vexlor::Register* _acqInt32Array2D;
    Vexlor::Register* _acqFloat32Array2D;
    Vexlor::Register* _acqDateArray2D;
    Vexlor::Register* _acqUInt64Array2D;
    Vexlor::Register* _acqInt64Array2D;
    Vexlor::Register* _acqFloat64Array2D;
    Vexlor::Register* _acqStringArray2D;
    Vexlor::Register* _setUInt8;
    Vexlor::Register* _setInt8;
    Vexlor::Register* _setUInt16;
    Vexlor::Register* _setInt16;
    Vexlor::Register* _setUInt32;
    Vexlor::Register* _setInt32;
    Vexlor::Register* _setFloat32;
    Vexlor::Register* _setDate;
    Vexlor::Register* _setUInt64;
    Vexlor::Register* _setInt64;
    Vexlor::Register* _setFloat64;
    Vexlor::Register* _setString;
    Vexlor::Register* _setUInt8Array;
    Vexlor::Register* _setInt8Array;
    Vexlor::Register* _setUInt16Array;
    Vexlor::Register* _setInt16Array;
    Vexlor::Register* _setUInt32Array;
    Vexlor::Register* _setInt32Array;
    Vexlor::Register* _setFloat32Array;
    Vexlor::Register* _setDateArray;
    Vexlor::Register* _setUInt64Array;
    Vexlor::Register* _setInt64Array;
    Vexlor::Register* _setFloat64Array;
    Vexlor::Register* _setStringArray;
    Vexlor::Register* _setUInt8Array2D;
    Vexlor::Register* _setInt8Array2D;
    Vexlor::Register* _setUInt16Array2D;
    Vexlor::Register* _setInt16Array2D;
    Vexlor::Register* _setUInt32Array2D;
    Vexlor::Register* _setInt32Array2D;
    Vexlor::Register* _setFloat32Array2D;
    Vexlor::Register* _setDateArray2D;
    Vexlor::Register* _setUInt64Array2D;
    Vexlor::Register* _setInt64Array2D;
    Vexlor::Register* _setFloat64Array2D;
    Vexlor::Register* _setStringArray2D;
    Vexlor::Register* _cmdUInt8;
    Vexlor::Register* _cmdInt8;
    Vexlor::Register* _cmdUInt16;
    Vexlor::Register* _cmdInt16;
    Vexlor::Register* _cmdUInt32;
    Vexlor::Register* _cmdInt32;
    Vexlor::Register* _cmdFloat32;
    Vexlor::Register* _cmdDate;
    Vexlor::Register* _cmdUInt64;
    Vexlor::Register* _cmdInt64;
    Vexlor::Register* _cmdFloat64;
    Vexlor::Register* _cmdString;
    Vexlor::Register* _cmdUInt8Array;
    Vexlor::Register* _cmdInt8Array;
    Vexlor::Register* _cmdUInt16Array;
    Vexlor::Register* _cmdInt16Array;
    Vexlor::Register* _cmdUInt32Array;
    Vexlor::Register* _cmdInt32Array;
    Vexlor::Register* _cmdFloat32Array;
    Vexlor::Register* _cmdDateArray;
    Vexlor::Register* _cmdUInt64Array;
    Vexlor::Register* _cmdInt64Array;
    Vexlor::Register* _cmdFloat64Array;
    Vexlor::Register* _cmdStringArray;
    Vexlor::Register* _cmdUInt8Array2D;
    Vexlor::Register* _cmdInt8Array2D;
    Vexlor::Register* _cmdUInt16Array2D;
    Vexlor::Register* _cmdInt16Array2D;
    Vexlor::Register* _cmdUInt32Array2D;
    Vexlor::Register* _cmdInt32Array2D;
    Vexlor::Register* _cmdFloat32Array2D;
    Vexlor::Register* _cmdDateArray2D;
    Vexlor::Register* _cmdUInt64Array2D;
    Vexlor::Register* _cmdInt64Array2D;
    Vexlor::Register* _cmdFloat64Array2D;
    Vexlor::Register* _cmdStringArray2D;
};

}  // namespace AllTypes

#endif
