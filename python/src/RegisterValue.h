#ifndef VEXLOR_PYTHON_REGISTERVALUE_H
#define VEXLOR_PYTHON_REGISTERVALUE_H

#include <pybind11/pybind11.h>

#include <string>

namespace Vexlor {
class Register;
}

namespace VexlorPython {

// A register's values as Python objects, through the typed interface: int for the
// integer formats, float for Float32 and Float64, datetime (local time) for Date, str
// for String; a list for a 1-D array, a list of rows for a 2-D one.
class RegisterValue {
public:
    // The received values; raises what the typed getters raise.
    static pybind11::object received(const Vexlor::Register& reg);
    // The same as a numpy array (numbers in their own type, dates and texts as objects).
    static pybind11::object receivedArray(const Vexlor::Register& reg);
    // Sets the values to send. Everything is checked before the register is touched:
    // a value of another kind or out of the format's range (PARAM_FORMAT_TYPE_MISMATCH),
    // a count that is not the register's (PARAM_ARRAY_DIMENSION_MISMATCH), a text longer
    // than its string-len (DATA_ARRAY_LENGTH_MISMATCH).
    static void assign(Vexlor::Register& reg, pybind11::handle value);
    // A text from the controller as str; bytes that are not UTF-8 as surrogate escapes.
    static pybind11::object textOf(const std::string& text);
};

}  // namespace VexlorPython

#endif
