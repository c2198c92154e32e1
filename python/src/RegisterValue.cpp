#include "RegisterValue.h"

#include <pybind11/numpy.h>
#include <vexlor/interface/equipment/VexlorRegister.h>
#include <vexlor/interface/utility/VexlorException.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace py = pybind11;

namespace VexlorPython {

using Vexlor::Register;

namespace {

// The six copy members of one type name.
template <typename T>
struct Members {
    using value_type = T;
    // VEXLOR_PY_MEMBERS fills these fields by position, so both must keep the same order. The
    // signatures must match Register's exactly, which is why set takes T by value even for
    // strings.
    T (Register::*get)() const;
    void (Register::*set)(T);
    void (Register::*getArray)(T*, uint32_t) const;
    void (Register::*setArray)(const T*, uint32_t);
    void (Register::*getArray2D)(T*, uint32_t, uint32_t) const;
    void (Register::*setArray2D)(const T*, uint32_t, uint32_t);
};

// The array members are overloaded with the wider signed types: the casts pick T's.
#define VEXLOR_PY_MEMBERS(X, T)                                                               \
    Members<T> {                                                                              \
        &Register::getVal##X, &Register::setVal##X,                                           \
            static_cast<void (Register::*)(T*, uint32_t) const>(&Register::getVal##X##Array), \
            static_cast<void (Register::*)(const T*, uint32_t)>(&Register::setVal##X##Array), \
            static_cast<void (Register::*)(T*, uint32_t, uint32_t) const>(                    \
                &Register::getVal##X##Array2D),                                               \
            static_cast<void (Register::*)(const T*, uint32_t, uint32_t)>(                    \
                &Register::setVal##X##Array2D)                                                \
    }

// Being noreturn, it may end a function that has to return a value, as in
// IntegerCodec::fromPython.
[[noreturn]] void refuse(const Register& reg, Vexlor::ErrorCode code, const std::string& what) {
    throw Vexlor::VexlorException(VEXLOR_HERE, code, reg.getName() + ": " + what);
}

// The offending value as the message shows it: its repr, cut short.
std::string shown(py::handle value) {
    // Lengths are in bytes: a repr of 40 stays whole, one of 41 becomes its first 37 and three
    // dots. The cut can split a UTF-8 character, which textOf tolerates when the message is
    // raised.
    std::string text = py::repr(value);
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

[[noreturn]] void refuseValue(const Register& reg, py::handle value, const char* expected) {
    refuse(reg, Vexlor::PARAM_FORMAT_TYPE_MISMATCH,
           shown(value) + " is not " + expected + " for " + reg.getFormatAsString());
}

template <typename T>
struct IntegerCodec {
    static py::object toPython(const Register&, T v) {
        if constexpr (std::is_signed_v<T>)
            return py::reinterpret_steal<py::object>(PyLong_FromLongLong(v));
        else
            return py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(v));
    }

    // Takes whatever offers __index__, so numpy integers pass, and so does True, written as 1.
    static T fromPython(const Register& reg, py::handle value) {
        // A float would lose its fraction without a word.
        if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
            refuseValue(reg, value, "an integer");
        const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!number) throw py::error_already_set();
        int overflow = 0;
        const long long read = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        // -1 is both a proper value and the error mark; only PyErr_Occurred tells them apart.
        if (read == -1 && PyErr_Occurred()) throw py::error_already_set();
        constexpr T low = std::numeric_limits<T>::min();
        constexpr T high = std::numeric_limits<T>::max();
        // The sign is tested before the unsigned comparison, since a negative number cast to
        // unsigned becomes huge. For Int8, -5 passes as it is not below -128 and is negative; 200
        // fails because it exceeds 127. For uInt8, -5 already fails against the lower bound 0.
        if (overflow == 0 && read >= static_cast<long long>(low) &&
            (read < 0 || static_cast<unsigned long long>(read) <= high))
            return static_cast<T>(read);
        if constexpr (std::is_same_v<T, uint64_t>) {
            // Values from 2^63 to 2^64-1 overflow long long but fit uint64_t, so they get a second
            // reading. Beyond that Python sets an error, which is cleared so that the refusal
            // below can name the range instead.
            if (overflow == 1) {
                const unsigned long long wide = PyLong_AsUnsignedLongLong(number.ptr());
                if (!PyErr_Occurred()) return wide;
                PyErr_Clear();
            }
        }
        refuse(reg, Vexlor::PARAM_FORMAT_TYPE_MISMATCH,
               shown(value) + " is out of range for " + reg.getFormatAsString() + " (" +
                   std::to_string(static_cast<long long>(low)) + " to " +
                   std::to_string(static_cast<unsigned long long>(high)) + ")");
    }
};

bool isNumber(py::handle value) {
    // The nb_float slot admits types such as Decimal. A str has no such slot, so "1.5" is refused
    // although Python's float() would parse it. tp_as_number itself may be null.
    const PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
    return PyFloat_Check(value.ptr()) || PyIndex_Check(value.ptr()) ||
           (number != nullptr && number->nb_float != nullptr);
}

double numberOf(const Register& reg, py::handle value) {
    if (!isNumber(value)) refuseValue(reg, value, "a number");
    const double read = PyFloat_AsDouble(value.ptr());
    // As with integers, -1.0 may be a real value. An int such as 10**400 lands here.
    if (read == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();  // an integer beyond double's range
        refuse(reg, Vexlor::PARAM_FORMAT_TYPE_MISMATCH,
               shown(value) + " is out of range for " + reg.getFormatAsString());
    }
    return read;
}

template <typename T>
struct FloatCodec {
    static py::object toPython(const Register&, T v) { return py::float_(static_cast<double>(v)); }

    static T fromPython(const Register& reg, py::handle value) {
        const double read = numberOf(reg, value);
        // Infinity and NaN have a float form and pass; a finite 1e39 has none, as FLT_MAX is about
        // 3.4e38. Precision is not checked: 0.1 written to a Float32 reads back as
        // 0.10000000149011612.
        if (std::is_same_v<T, float> && std::isfinite(read) && std::fabs(read) > FLT_MAX)
            refuse(reg, Vexlor::PARAM_FORMAT_TYPE_MISMATCH,
                   shown(value) + " is out of range for Float32");
        return static_cast<T>(read);
    }
};

// Dates are seconds since the epoch; Python sees them as naive datetimes in local time,
// as datetime.fromtimestamp gives them.
struct DateCodec {
    static py::object datetimeType() { return py::module_::import("datetime").attr("datetime"); }

    static py::object toPython(const Register& reg, double seconds) {
        // fromtimestamp raises for years outside 1 to 9999 and for NaN; the register's name and
        // the raw seconds tell the user more than Python's error.
        try {
            return datetimeType().attr("fromtimestamp")(seconds);
        } catch (const py::error_already_set&) {
            refuse(reg, Vexlor::UNEXPECTED_ERROR,
                   "the date " + std::to_string(seconds) +
                       " s since the epoch is beyond what a datetime holds");
        }
    }

    static double fromPython(const Register& reg, py::handle value) {
        // timestamp() reads a naive datetime as local time, matching toPython, and an aware one by
        // its own offset: midnight UTC on 2 January 1970 gives 86400. Plain numbers are taken as
        // seconds.
        const double seconds = py::isinstance(value, datetimeType())
                                   ? value.attr("timestamp")().cast<double>()
                                   : numberOf(reg, value);
        if (!std::isfinite(seconds)) refuseValue(reg, value, "a date");
        return seconds;
    }
};

// Texts keep their bytes both ways: what is not UTF-8 comes through as surrogate escapes.
struct StringCodec {
    static py::object toPython(const Register&, const std::string& text) {
        return RegisterValue::textOf(text);
    }

    static std::string fromPython(const Register& reg, py::handle value) {
        std::string text;
        if (PyBytes_Check(value.ptr())) {
            text = py::reinterpret_borrow<py::bytes>(value);
        } else if (PyUnicode_Check(value.ptr())) {
            const auto encoded = py::reinterpret_steal<py::object>(
                PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape"));
            if (!encoded) throw py::error_already_set();
            text = py::reinterpret_borrow<py::bytes>(encoded);
        } else {
            refuseValue(reg, value, "a str");
        }
        // Kept whole, as the library keeps it; the send cuts it to string-len.
        return text;
    }
};

// Calls act(members, codec) with the members and the codec of the register's format.
template <typename Act>
auto dispatch(Vexlor::FormatType format, Act&& act) {
    // Each case instantiates act with other types, yet all must return the same type, or the auto
    // return type fails to compile.
    switch (format) {
        case Vexlor::uInt8:
            return act(VEXLOR_PY_MEMBERS(UInt8, uint8_t), IntegerCodec<uint8_t>{});
        case Vexlor::Int8:
            return act(VEXLOR_PY_MEMBERS(Int8, int8_t), IntegerCodec<int8_t>{});
        case Vexlor::uInt16:
            return act(VEXLOR_PY_MEMBERS(UInt16, uint16_t), IntegerCodec<uint16_t>{});
        case Vexlor::Int16:
            return act(VEXLOR_PY_MEMBERS(Int16, int16_t), IntegerCodec<int16_t>{});
        case Vexlor::uInt32:
            return act(VEXLOR_PY_MEMBERS(UInt32, uint32_t), IntegerCodec<uint32_t>{});
        case Vexlor::Int32:
            return act(VEXLOR_PY_MEMBERS(Int32, int32_t), IntegerCodec<int32_t>{});
        case Vexlor::uInt64:
            return act(VEXLOR_PY_MEMBERS(UInt64, uint64_t), IntegerCodec<uint64_t>{});
        case Vexlor::Int64:
            return act(VEXLOR_PY_MEMBERS(Int64, int64_t), IntegerCodec<int64_t>{});
        case Vexlor::Float32:
            return act(VEXLOR_PY_MEMBERS(Float32, float), FloatCodec<float>{});
        case Vexlor::Float64:
            return act(VEXLOR_PY_MEMBERS(Float64, double), FloatCodec<double>{});
        case Vexlor::Date:
            return act(VEXLOR_PY_MEMBERS(Date, double), DateCodec{});
        case Vexlor::String:
            // Leaves the switch so that the function ends in a return for whatever value format
            // has.
            break;
    }
    return act(VEXLOR_PY_MEMBERS(String, std::string), StringCodec{});
}

template <typename Codec, typename T>
py::list listOf(const Register& reg, const std::vector<T>& values, size_t first, size_t count) {
    // The new list has empty slots, and PyList_SET_ITEM takes over the reference it is given,
    // hence release(). If toPython throws midway, the list is freed correctly with slots still
    // empty.
    py::list list(count);
    for (size_t k = 0; k < count; ++k)
        PyList_SET_ITEM(list.ptr(), k, Codec::toPython(reg, values[first + k]).release().ptr());
    return list;
}

template <typename Codec, typename T>
py::object readValues(const Register& reg, const Members<T>& m) {
    if (reg.isScalar()) return Codec::toPython(reg, (reg.*m.get)());
    const uint32_t dim1 = reg.getDimension1();
    const uint32_t dim2 = reg.getDimension2();
    // Widened before multiplying, so the product of two 32-bit dimensions cannot wrap.
    std::vector<T> values(static_cast<size_t>(dim1) * dim2);
    if (reg.isSingleArray()) {
        (reg.*m.getArray)(values.data(), dim1);
        return listOf<Codec>(reg, values, 0, dim1);
    }
    (reg.*m.getArray2D)(values.data(), dim1, dim2);
    py::list rows(dim1);
    // The copy is flat, row after row: in a register of 2 by 3, row 1 starts at index 3.
    for (uint32_t i = 0; i < dim1; ++i)
        PyList_SET_ITEM(rows.ptr(), i,
                        listOf<Codec>(reg, values, size_t{i} * dim2, dim2).release().ptr());
    return rows;
}

// A list, tuple, numpy array...; a text is one element of a String register, not a
// sequence of characters.
bool isSequence(py::handle value, bool textElements) {
    // A str never counts as a sequence. Bytes do for numeric registers, where b"\x01\x02" fills a
    // uInt8 array of two with 1 and 2. Sets and generators fail the last test.
    if (PyUnicode_Check(value.ptr())) return false;
    if (textElements && PyBytes_Check(value.ptr())) return false;
    return PySequence_Check(value.ptr()) != 0;
}

// Appends `count` elements of one row (or of a 1-D array) to `values`.
template <typename Codec, typename T>
void takeRow(const Register& reg, py::handle row, size_t count, std::vector<T>& values) {
    const bool text = std::is_same_v<T, std::string>;
    if (!isSequence(row, text))
        refuse(reg, Vexlor::PARAM_FORMAT_TYPE_MISMATCH,
               shown(row) + " is not a sequence of " + std::to_string(count) + " values");
    // Returns a list or tuple itself and copies other sequences into a list. The item pointers
    // below are borrowed from it, so fast must outlive the loop.
    const auto fast = py::reinterpret_steal<py::object>(PySequence_Fast(row.ptr(), "a sequence"));
    if (!fast) throw py::error_already_set();
    const size_t size = static_cast<size_t>(PySequence_Fast_GET_SIZE(fast.ptr()));
    // The count must match exactly; short rows are not padded and long ones not cut.
    if (size != count)
        refuse(reg, Vexlor::PARAM_ARRAY_DIMENSION_MISMATCH,
               std::to_string(size) + " values where the register has " + std::to_string(count));
    PyObject** items = PySequence_Fast_ITEMS(fast.ptr());
    for (size_t k = 0; k < size; ++k) values.push_back(Codec::fromPython(reg, items[k]));
}

template <typename Codec, typename T>
void writeValues(Register& reg, const Members<T>& m, py::handle value) {
    const bool text = std::is_same_v<T, std::string>;
    if (reg.isScalar()) {
        // Tested before the codec so that a list gets this clearer message. Bytes are refused here
        // too, unless the register is a String.
        if (isSequence(value, text))
            refuse(reg, Vexlor::PARAM_FORMAT_TYPE_MISMATCH,
                   "a scalar register takes one value, not " + shown(value));
        (reg.*m.set)(Codec::fromPython(reg, value));
        return;
    }
    const uint32_t dim1 = reg.getDimension1();
    const uint32_t dim2 = reg.getDimension2();
    // Collects the elements in row order: [[1, 2, 3], [4, 5, 6]] becomes 1 to 6.
    std::vector<T> values;
    values.reserve(static_cast<size_t>(dim1) * dim2);
    if (reg.isSingleArray()) {
        takeRow<Codec>(reg, value, dim1, values);
        (reg.*m.setArray)(values.data(), dim1);
        return;
    }
    if (!isSequence(value, text))
        refuse(reg, Vexlor::PARAM_FORMAT_TYPE_MISMATCH,
               shown(value) + " is not a sequence of " + std::to_string(dim1) + " rows");
    const auto rows = py::reinterpret_steal<py::object>(PySequence_Fast(value.ptr(), "rows"));
    if (!rows) throw py::error_already_set();
    const size_t count = static_cast<size_t>(PySequence_Fast_GET_SIZE(rows.ptr()));
    if (count != dim1)
        refuse(reg, Vexlor::PARAM_ARRAY_DIMENSION_MISMATCH,
               std::to_string(count) + " rows where the register has " + std::to_string(dim1));
    PyObject** items = PySequence_Fast_ITEMS(rows.ptr());
    // takeRow checks each row against dim2, so values holds exactly dim1 * dim2 elements when the
    // setter reads them. [[1, 2, 3], [4, 5]] is refused at its second row.
    for (size_t i = 0; i < count; ++i) takeRow<Codec>(reg, items[i], dim2, values);
    (reg.*m.setArray2D)(values.data(), dim1, dim2);
}

}  // namespace

py::object RegisterValue::textOf(const std::string& text) {
    // Bytes that are not UTF-8 become surrogates U+DC80 to U+DCFF, one for each byte. The explicit
    // size keeps embedded zero bytes.
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(decoded);
}

py::object RegisterValue::received(const Register& reg) {
    // The codec argument only carries its type. It is taken by value, so decltype gives the plain
    // class without const or reference.
    return dispatch(reg.getFormat(), [&reg](const auto& members, auto codec) {
        return readValues<decltype(codec)>(reg, members);
    });
}

void RegisterValue::assign(Register& reg, py::handle value) {
    dispatch(reg.getFormat(), [&reg, value](const auto& members, auto codec) {
        writeValues<decltype(codec)>(reg, members, value);
    });
}

py::object RegisterValue::receivedArray(const Register& reg) {
    // Imported only here, so received and assign work without numpy; if it is missing, the
    // ImportError goes to the caller.
    const py::module_ numpy = py::module_::import("numpy");
    // These elements stay Python objects. Without the object dtype numpy would turn texts into its
    // own fixed-width type.
    if (reg.getFormat() == Vexlor::Date || reg.getFormat() == Vexlor::String)
        return numpy.attr("array")(received(reg), py::arg("dtype") = "object");
    return dispatch(reg.getFormat(), [&reg](const auto& m, auto) -> py::object {
        using T = typename std::decay_t<decltype(m)>::value_type;
        // Must be decided at compile time: dispatch instantiates this lambda for std::string too,
        // and array_t does not accept that type.
        if constexpr (std::is_arithmetic_v<T>) {
            const uint32_t dim1 = reg.getDimension1();
            const uint32_t dim2 = reg.getDimension2();
            // Left empty for a scalar, which gives an array of no dimensions with one element. A
            // register of 2 by 3 gets the shape (2, 3).
            std::vector<py::ssize_t> shape;
            if (reg.isSingleArray()) shape = {dim1};
            if (reg.isDoubleArray()) shape = {dim1, dim2};
            py::array_t<T> array(shape);
            // array_t lays out a new array contiguously in row order, the layout readValues relies
            // on too, so the register can copy straight into its buffer.
            T* data = array.mutable_data();
            if (reg.isScalar())
                *data = (reg.*m.get)();
            else if (reg.isSingleArray())
                (reg.*m.getArray)(data, dim1);
            else
                (reg.*m.getArray2D)(data, dim1, dim2);
            return std::move(array);
        } else {
            return py::none();  // texts went the object way above
        }
    });
}

}  // namespace VexlorPython
