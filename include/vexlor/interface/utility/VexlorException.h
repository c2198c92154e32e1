#ifndef VEXLOR_INTERFACE_UTILITY_VEXLOREXCEPTION_H
#define VEXLOR_INTERFACE_UTILITY_VEXLOREXCEPTION_H

#include <vexlor/interface/utility/Export.h>

#include <cstdint>
#include <exception>
#include <string>

// Every raising site passes its own position: throw VexlorException(VEXLOR_HERE, ...).
#define VEXLOR_HERE __FILE__, __LINE__

namespace Vexlor {

enum ErrorCategory {
    CLIENT_SYSTEM_FAULT = 1,
    PLC_SYSTEM_FAULT = 2,
    CNV_SYSTEM_FAULT = 3,
    XML_PARSING_FAULT = 4,
    DATA_FAULT = 5,
    PARAM_FAULT = 6,
    COMM_FAULT = 7,
    CONFIG_FAULT = 8,
    DIAG_FAULT = 9,
    NO_FAULT = 10,
    UNKNOWN_FAULT = 11
};

enum ErrorCode {
    XML_FILE_NOT_WELLFORMED = 1,
    XML_ELEMENT_NOT_FOUND,
    XML_EXPRESSION_MISMATCH,
    XML_CREATE_XPATH_FAULT,
    XML_EVALUATE_XPATH_FAULT,
    XML_ATTRIBUTE_NOT_FOUND,
    XML_DATA_NOT_CONSISTENT,
    XML_DATA_TYPE_MISMATCH,
    DATA_UNKNOWN_FORMAT_TYPE,
    DATA_UNKNOWN_ACCESS_TYPE,
    DATA_UNKNOWN_SYNCHRO_TYPE,
    DATA_UNKNOWN_PLC_MANUFACTURER,
    DATA_UNKNOWN_PLC_MODEL,
    DATA_UNKNOWN_PLC_SYSTEM,
    DATA_UNKNOWN_PROTOCOL_MODE,
    DATA_READ_ACCESS_TYPE_MISMATCH,
    DATA_WRITE_ACCESS_TYPE_MISMATCH,
    DATA_SYNCHRO_ACCESS_TYPE_MISMATCH,
    DATA_ARRAY_LENGTH_MISMATCH,
    PARAM_INCORRECT_ARGUMENTS,
    PARAM_FILE_NOT_FOUND,
    PARAM_UNKNOWN_BLOCK_NAME,
    PARAM_UNKNOWN_DEVICE_NAME,
    PARAM_UNKNOWN_REGISTER_NAME,
    PARAM_ACCESS_TYPE_MISMATCH,
    PARAM_FORMAT_TYPE_MISMATCH,
    PARAM_ARRAY_DIMENSION_MISMATCH,
    PARAM_NO_TIME_STAMP,
    PARAM_INCORRECT_BLOCK_ADDRESS,
    PARAM_EXCEEDED_BLOCK_SIZE,
    PARAM_UNKNOWN_IP_ADDRESS,
    PARAM_UNKNOWN_PLC_HOSTNAME,
    COMM_CONNECT_FAILURE,
    COMM_RECONNECT_FAILURE,
    COMM_CONNECT_CLOSED,
    COMM_ALREADY_ENABLED,
    COMM_ALREADY_CONNECTED,
    COMM_NOT_CONNECTED_YET,
    COMM_BLOCK_RESIZING_NOT_ALLOWED,
    CONFIG_CLASS_NOT_DEPLOYED,
    CONFIG_CLIENT_PLC_NOT_CONSISTENT,
    CONFIG_CLIENT_PLC_NOT_AVAILABLE,
    DIAG_SLAVE_REGISTER_NOT_INITIALIZED,
    DIAG_PLC_REPORT_NOT_SUPPORTED,
    CNV_INTERNAL_ERROR,
    UNEXPECTED_ERROR,
    UNKNOWN_ERROR
};

/// The one exception type of the library: a code, its category, a message made of the
/// code's fixed text and the raising site's text, and where it was raised. It logs
/// itself when it is made.
///
/// Threads: a value; made, copied and read in any thread.
class VEXLOR_API VexlorException : public std::exception {
public:
    VexlorException(const std::string& file, uint32_t line, ErrorCode code,
                    const std::string& extMsg);
    /// Keeps a literal extra text from binding to the system-error form below.
    VexlorException(const std::string& file, uint32_t line, ErrorCode code, const char* extMsg)
        : VexlorException(file, line, code, std::string(extMsg != nullptr ? extMsg : "")) {}
    VexlorException(const std::string& file, uint32_t line, const std::string& msg);
    VexlorException(const std::string& file, uint32_t line, int32_t err, const char* str);
    /// A copy keeps only the message; it reads as an unexpected error of no position.
    VexlorException(const VexlorException& ex);
    VexlorException& operator=(const VexlorException&) = delete;
    ~VexlorException() noexcept override = default;

    const char* what() const noexcept override;
    ErrorCategory getCategory() const noexcept { return errCategory_; }
    /// "PARAM_FAULT" and the like; "UNKNOWN_FAULT" for a value outside the list.
    static const char* categoryName(ErrorCategory category) noexcept;
    ErrorCode getCode() const noexcept { return errCode_; }
    const char* getMessage() const noexcept { return errMessage_.c_str(); }
    void print() const;

private:
    void fillCategoryMessageFromCode(ErrorCode code);
    void buildFullMessage();
    void log() const;

    std::string errFile_;
    int64_t errLine_;
    ErrorCategory errCategory_;
    ErrorCode errCode_;
    std::string errMessage_;
    std::string errFullMessage_;
};

}  // namespace Vexlor

#endif
