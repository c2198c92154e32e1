/*
 * Gives C++ names to the registers of one device. A getter passes its fixed register name to
 * named(), which asks the underlying Vexlor device for it, so this class has no fields of its own.
 * The getters only find a register: values move when a client calls recv or send on the Vexlor
 * device with a block name, and are read or set through the returned pointer. The three groups
 * repeat the same twelve formats as scalar, array and 2D array, under the prefixes acq, set and
 * cmd.
 */
#ifndef ALLTYPES_DEVICE_H
#define ALLTYPES_DEVICE_H

#include <vexlor/interface/equipment/Device.h>
#include <vexlor/wrapper/Device.h>

#include <string>

namespace AllTypes {

// A device of the design AllTypes: a getter for each of its registers. A register
// that the controller's parameter file lacks raises PARAM_UNKNOWN_REGISTER_NAME
// when its getter is called.
class Device : public VexlorWrapper::Device {
public:
    // A label that the parameter file does not declare raises PARAM_UNKNOWN_DEVICE_NAME.
    Device(const std::string& label, VexlorWrapper::Controller* controller);
    ~Device() override;

    // Block Acquisition, read-only.
    Vexlor::Register* getAcqUInt8() const { return named("acqUInt8"); }
    // Printed as a character, so a received 65 shows as A.
    Vexlor::Register* getAcqInt8() const { return named("acqInt8"); }
    Vexlor::Register* getAcqUInt16() const { return named("acqUInt16"); }
    Vexlor::Register* getAcqInt16() const { return named("acqInt16"); }
    Vexlor::Register* getAcqUInt32() const { return named("acqUInt32"); }
    Vexlor::Register* getAcqInt32() const { return named("acqInt32"); }
    Vexlor::Register* getAcqFloat32() const { return named("acqFloat32"); }
    // Dates pass through the register as double, in seconds on the scale of std::time.
    Vexlor::Register* getAcqDate() const { return named("acqDate"); }
    Vexlor::Register* getAcqUInt64() const { return named("acqUInt64"); }
    Vexlor::Register* getAcqInt64() const { return named("acqInt64"); }
    Vexlor::Register* getAcqFloat64() const { return named("acqFloat64"); }
    Vexlor::Register* getAcqString() const { return named("acqString"); }
    // One-dimensional from here on: isSingleArray holds and getDimension1 is the element count.
    Vexlor::Register* getAcqUInt8Array() const { return named("acqUInt8Array"); }
    Vexlor::Register* getAcqInt8Array() const { return named("acqInt8Array"); }
    Vexlor::Register* getAcqUInt16Array() const { return named("acqUInt16Array"); }
    Vexlor::Register* getAcqInt16Array() const { return named("acqInt16Array"); }
    Vexlor::Register* getAcqUInt32Array() const { return named("acqUInt32Array"); }
    Vexlor::Register* getAcqInt32Array() const { return named("acqInt32Array"); }
    Vexlor::Register* getAcqFloat32Array() const { return named("acqFloat32Array"); }
    Vexlor::Register* getAcqDateArray() const { return named("acqDateArray"); }
    Vexlor::Register* getAcqUInt64Array() const { return named("acqUInt64Array"); }
    Vexlor::Register* getAcqInt64Array() const { return named("acqInt64Array"); }
    Vexlor::Register* getAcqFloat64Array() const { return named("acqFloat64Array"); }
    Vexlor::Register* getAcqStringArray() const { return named("acqStringArray"); }
    // Two-dimensional from here on. An element is named by a pair (i, j), with i below
    // getDimension1 and j below getDimension2, as in getInputValAsString(i, j).
    Vexlor::Register* getAcqUInt8Array2D() const { return named("acqUInt8Array2D"); }
    Vexlor::Register* getAcqInt8Array2D() const { return named("acqInt8Array2D"); }
    Vexlor::Register* getAcqUInt16Array2D() const { return named("acqUInt16Array2D"); }
    Vexlor::Register* getAcqInt16Array2D() const { return named("acqInt16Array2D"); }
    Vexlor::Register* getAcqUInt32Array2D() const { return named("acqUInt32Array2D"); }
    Vexlor::Register* getAcqInt32Array2D() const { return named("acqInt32Array2D"); }
    Vexlor::Register* getAcqFloat32Array2D() const { return named("acqFloat32Array2D"); }
    Vexlor::Register* getAcqDateArray2D() const { return named("acqDateArray2D"); }
    Vexlor::Register* getAcqUInt64Array2D() const { return named("acqUInt64Array2D"); }
    Vexlor::Register* getAcqInt64Array2D() const { return named("acqInt64Array2D"); }
    Vexlor::Register* getAcqFloat64Array2D() const { return named("acqFloat64Array2D"); }
    Vexlor::Register* getAcqStringArray2D() const { return named("acqStringArray2D"); }

    // Block Setting, read-write.
    Vexlor::Register* getSetUInt8() const { return named("setUInt8"); }
    // The example client sends letters: on testDevice1 (seed 1) element 0 is 'A' + 10 % 26, which
    // is 'K', and an element 16 would start again at 'A'.
    Vexlor::Register* getSetInt8() const { return named("setInt8"); }
    // Registers of this block keep the received value apart from the value to send, which lets the
    // client compare getInputValAsString with getOutputValAsString after reading the block back.
    Vexlor::Register* getSetUInt16() const { return named("setUInt16"); }
    // The client sends negative values, -1000 - 10 = -1010 for element 0 of testDevice1, so the
    // sign has to survive the round trip.
    Vexlor::Register* getSetInt16() const { return named("setInt16"); }
    Vexlor::Register* getSetUInt32() const { return named("setUInt32"); }
    Vexlor::Register* getSetInt32() const { return named("setInt32"); }
    // A sent value such as 10.5 is exact in binary, so rounding does not disturb the comparison of
    // the texts.
    Vexlor::Register* getSetFloat32() const { return named("setFloat32"); }
    // Set it to whole seconds: the controller drops a fraction, and the value read back would then
    // differ from the one sent.
    Vexlor::Register* getSetDate() const { return named("setDate"); }
    // The client's 10000000010 is above 4294967295, the largest value that the 32-bit register can
    // take.
    Vexlor::Register* getSetUInt64() const { return named("setUInt64"); }
    Vexlor::Register* getSetInt64() const { return named("setInt64"); }
    Vexlor::Register* getSetFloat64() const { return named("setFloat64"); }
    // The client's text-10 has 7 characters. With a limit of 10, the prefix leaves room for five
    // digits.
    Vexlor::Register* getSetString() const { return named("setString"); }
    // The client narrows its numbers to 8 bits: on testDevice1 an element 246 would be 256 and
    // become 0.
    Vexlor::Register* getSetUInt8Array() const { return named("setUInt8Array"); }
    Vexlor::Register* getSetInt8Array() const { return named("setInt8Array"); }
    Vexlor::Register* getSetUInt16Array() const { return named("setUInt16Array"); }
    Vexlor::Register* getSetInt16Array() const { return named("setInt16Array"); }
    Vexlor::Register* getSetUInt32Array() const { return named("setUInt32Array"); }
    Vexlor::Register* getSetInt32Array() const { return named("setInt32Array"); }
    Vexlor::Register* getSetFloat32Array() const { return named("setFloat32Array"); }
    // Elements lie one minute apart: on testDevice1 element 0 is 600 seconds ahead of the current
    // time and element 1 is 660.
    Vexlor::Register* getSetDateArray() const { return named("setDateArray"); }
    Vexlor::Register* getSetUInt64Array() const { return named("setUInt64Array"); }
    Vexlor::Register* getSetInt64Array() const { return named("setInt64Array"); }
    Vexlor::Register* getSetFloat64Array() const { return named("setFloat64Array"); }
    Vexlor::Register* getSetStringArray() const { return named("setStringArray"); }
    // The 2D setters take one flat buffer of dimension 1 times dimension 2 values, then both
    // dimensions: a 5 by 10 register needs 50 values.
    Vexlor::Register* getSetUInt8Array2D() const { return named("setUInt8Array2D"); }
    Vexlor::Register* getSetInt8Array2D() const { return named("setInt8Array2D"); }
    Vexlor::Register* getSetUInt16Array2D() const { return named("setUInt16Array2D"); }
    Vexlor::Register* getSetInt16Array2D() const { return named("setInt16Array2D"); }
    Vexlor::Register* getSetUInt32Array2D() const { return named("setUInt32Array2D"); }
    Vexlor::Register* getSetInt32Array2D() const { return named("setInt32Array2D"); }
    Vexlor::Register* getSetFloat32Array2D() const { return named("setFloat32Array2D"); }
    Vexlor::Register* getSetDateArray2D() const { return named("setDateArray2D"); }
    Vexlor::Register* getSetUInt64Array2D() const { return named("setUInt64Array2D"); }
    Vexlor::Register* getSetInt64Array2D() const { return named("setInt64Array2D"); }
    Vexlor::Register* getSetFloat64Array2D() const { return named("setFloat64Array2D"); }
    Vexlor::Register* getSetStringArray2D() const { return named("setStringArray2D"); }

    // Block Command, write-only.
    Vexlor::Register* getCmdUInt8() const { return named("cmdUInt8"); }
    // A value of this block cannot be confirmed by reading it back, so the client receives and
    // compares Setting alone.
    Vexlor::Register* getCmdInt8() const { return named("cmdInt8"); }
    Vexlor::Register* getCmdUInt16() const { return named("cmdUInt16"); }
    Vexlor::Register* getCmdInt16() const { return named("cmdInt16"); }
    Vexlor::Register* getCmdUInt32() const { return named("cmdUInt32"); }
    Vexlor::Register* getCmdInt32() const { return named("cmdInt32"); }
    Vexlor::Register* getCmdFloat32() const { return named("cmdFloat32"); }
    // The two devices get different times: element 0 is 600 seconds ahead on testDevice1 and 1200
    // on testDevice2.
    Vexlor::Register* getCmdDate() const { return named("cmdDate"); }
    Vexlor::Register* getCmdUInt64() const { return named("cmdUInt64"); }
    Vexlor::Register* getCmdInt64() const { return named("cmdInt64"); }
    Vexlor::Register* getCmdFloat64() const { return named("cmdFloat64"); }
    Vexlor::Register* getCmdString() const { return named("cmdString"); }
    Vexlor::Register* getCmdUInt8Array() const { return named("cmdUInt8Array"); }
    Vexlor::Register* getCmdInt8Array() const { return named("cmdInt8Array"); }
    Vexlor::Register* getCmdUInt16Array() const { return named("cmdUInt16Array"); }
    Vexlor::Register* getCmdInt16Array() const { return named("cmdInt16Array"); }
    Vexlor::Register* getCmdUInt32Array() const { return named("cmdUInt32Array"); }
    Vexlor::Register* getCmdInt32Array() const { return named("cmdInt32Array"); }
    // Element k gets 10 * seed + k + 0.5, so on testDevice2 (seed 2) the array starts 20.5, 21.5.
    Vexlor::Register* getCmdFloat32Array() const { return named("cmdFloat32Array"); }
    Vexlor::Register* getCmdDateArray() const { return named("cmdDateArray"); }
    Vexlor::Register* getCmdUInt64Array() const { return named("cmdUInt64Array"); }
    Vexlor::Register* getCmdInt64Array() const { return named("cmdInt64Array"); }
    Vexlor::Register* getCmdFloat64Array() const { return named("cmdFloat64Array"); }
    Vexlor::Register* getCmdStringArray() const { return named("cmdStringArray"); }
    // The devices differ element for element although their ranges can overlap: an element 10 on
    // testDevice1 is 20, the same as element 0 on testDevice2.
    Vexlor::Register* getCmdUInt8Array2D() const { return named("cmdUInt8Array2D"); }
    Vexlor::Register* getCmdInt8Array2D() const { return named("cmdInt8Array2D"); }
    Vexlor::Register* getCmdUInt16Array2D() const { return named("cmdUInt16Array2D"); }
    Vexlor::Register* getCmdInt16Array2D() const { return named("cmdInt16Array2D"); }
    Vexlor::Register* getCmdUInt32Array2D() const { return named("cmdUInt32Array2D"); }
    Vexlor::Register* getCmdInt32Array2D() const { return named("cmdInt32Array2D"); }
    Vexlor::Register* getCmdFloat32Array2D() const { return named("cmdFloat32Array2D"); }
    Vexlor::Register* getCmdDateArray2D() const { return named("cmdDateArray2D"); }
    Vexlor::Register* getCmdUInt64Array2D() const { return named("cmdUInt64Array2D"); }
    Vexlor::Register* getCmdInt64Array2D() const { return named("cmdInt64Array2D"); }
    Vexlor::Register* getCmdFloat64Array2D() const { return named("cmdFloat64Array2D"); }
    Vexlor::Register* getCmdStringArray2D() const { return named("cmdStringArray2D"); }

private:
    // The name is looked up on each call, so a misspelt literal compiles and fails only when its
    // getter runs. No block is given, so a name has to identify the register within the whole
    // device, which the three prefixes ensure.
    Vexlor::Register* named(const char* name) const { return getVexlorDevice()->getRegister(name); }
};

}  // namespace AllTypes

#endif
