/*
 * Turns an error code or a free message into an exception that carries category, code, source
 * position and text. A table supplies category and wording for a code, and the caller's detail is
 * appended to it. The constructors that take a file and line compose the full text once, for
 * what() to return, and then log the error. The record is therefore written when the exception is
 * built, whether or not it is thrown or caught.
 */
#include <vexlor/interface/utility/VexlorException.h>

#include <vexlor/interface/utility/Log.h>

#include <iostream>

namespace Vexlor {

namespace {

// One row of the table below. A text ending in a colon and a space expects the caller's detail
// right after it, as nothing is put between them.
struct CodeEntry {
    ErrorCategory category;
    const char* text;
};

// Indexed by code - 1.
constexpr CodeEntry codeTable[] = {
    {XML_PARSING_FAULT, "This XML parameters file is not well-formed: "},
    {XML_PARSING_FAULT, "XML Element not found within the parameters file: "},
    {XML_PARSING_FAULT,
     "The following rule does not match any XML Element within the parameters file:\n"},
    {XML_PARSING_FAULT, "Cannot create the XML path context."},
    {XML_PARSING_FAULT, "Cannot find evaluate xPath expression."},
    {XML_PARSING_FAULT, "XML Attribute not found within the parameters file."},
    {XML_PARSING_FAULT,
     "Design and Deployment data are not consistent (Registers and Blocks list."},
    {XML_PARSING_FAULT, "XML data type mismatch within the parameters file."},
    {DATA_FAULT, "Register Design has a wrong data format: "},
    {DATA_FAULT, "Block Design has a wrong access-type: "},
    {DATA_FAULT, "Register Design has a wrong synchronization type: "},
    {DATA_FAULT, "Controller Deployment has a wrong manufacturer: "},
    {DATA_FAULT, "Controller Deployment has a wrong model: "},
    {DATA_FAULT, "Controller Deployment has a wrong system: "},
    {DATA_FAULT, "Controller Deployment has a wrong protocol mode: "},
    {DATA_FAULT, "Trying to read a write-only register: "},
    {DATA_FAULT, "Trying to write a read-only register: "},
    {DATA_FAULT, "Synchronization and Access types of this register are not compatible: "},
    {DATA_FAULT, "Array length is not compatible: "},
    {PARAM_FAULT, "Incorrect VEXLOR service arguments."},
    {PARAM_FAULT, "This parameters file does not exist: "},
    {PARAM_FAULT, "Unknown block-name: "},
    {PARAM_FAULT, "Unknown device-name: "},
    {PARAM_FAULT, "Unknown register-name: "},
    {PARAM_FAULT, "Use of inappropriate method (access-type) to access the block: "},
    {PARAM_FAULT, "Use of inappropriate method (format/dimension) to access the register: "},
    {PARAM_FAULT,
     "Trying to access the following array-register with wrong index or dimension: "},
    {PARAM_FAULT, "Trying to access the Time-Stamp of a Write-Only register: "},
    {PARAM_FAULT,
     "Schneider uses 16bit alignment addressing. The Block address should be an even value: "},
    {PARAM_FAULT, "The specified block-size exceeds the one allocated: "},
    {PARAM_FAULT, "This IP address is unknown or not well-formed: "},
    {PARAM_FAULT, "This controller hostname is unknown or not well-formed: "},
    {COMM_FAULT, "Unable to connect the controller: "},
    {COMM_FAULT, "Unable to re-connect the controller: "},
    {COMM_FAULT, "Connection has been closed with the controller: "},
    {COMM_FAULT, "Controller connection already enabled: "},
    {COMM_FAULT, "Controller already connected: "},
    {COMM_FAULT, "Trying to access (send/recv) a controller that is not connected yet: "},
    {COMM_FAULT, "Data-block resizing is allowed only with single device access (send/recv)."},
    {CONFIG_FAULT, "This controller/Design deployment does not exist: "},
    {CONFIG_FAULT,
     "The client configuration is not consistent with the mapping of the controller: "},
    {CONFIG_FAULT,
     "Reading the controller Header data has failed: IP address of that client is not allowed "
     "or the controller memory is empty: "},
    {DIAG_FAULT,
     "Connection is not allowed now because some of retentive slave registers are not "
     "initialized yet: "},
    {DIAG_FAULT,
     "Diagnostic and status report are not supported with this controller type: "},
    {CNV_SYSTEM_FAULT, "CNV library error: "},
    {CLIENT_SYSTEM_FAULT, "Unexpected error: "},
};

// Follows the table's length, so valid codes run from 1 to codeCount. A row inserted in the middle
// shifts the meaning of all later codes; the ErrorCode enumeration has to move with it.
constexpr int codeCount = static_cast<int>(sizeof(codeTable) / sizeof(codeTable[0]));

}  // namespace

VexlorException::VexlorException(const std::string& file, uint32_t line, ErrorCode code,
                                 const std::string& extMsg)
    : errFile_(file), errLine_(line), errCategory_(UNKNOWN_FAULT), errCode_(code) {
    // The order counts: this call overwrites errMessage_, so the detail can only be appended
    // afterwards, and buildFullMessage copies the message as it stands at that moment. Code 33
    // with the detail "plc1" gives "Unable to connect the controller: plc1".
    fillCategoryMessageFromCode(code);
    errMessage_ += extMsg;
    buildFullMessage();
    log();
}

// For errors without a code of their own. The message is used as given, without the table's
// wording for UNEXPECTED_ERROR, and the category is set here directly.
VexlorException::VexlorException(const std::string& file, uint32_t line, const std::string& msg)
    : errFile_(file),
      errLine_(line),
      errCategory_(CLIENT_SYSTEM_FAULT),
      errCode_(UNEXPECTED_ERROR),
      errMessage_(msg) {
    buildFullMessage();
    log();
}

// The error number is dropped, so a caller who wants it shown must put it in the text. A null text
// becomes an empty message, because building a std::string from null is undefined. Delegating
// means the error is logged once.
VexlorException::VexlorException(const std::string& file, uint32_t line, int32_t /*err*/,
                                 const char* str)
    : VexlorException(file, line, std::string(str != nullptr ? str : "")) {}

VexlorException::VexlorException(const VexlorException& ex)
    : std::exception(ex),
      errLine_(-1),
      errCategory_(CLIENT_SYSTEM_FAULT),
      errCode_(UNEXPECTED_ERROR),
      errMessage_(ex.errMessage_) {
    log();
}

// The text was composed beforehand, so nothing is allocated here and noexcept holds. The pointer
// is valid only as long as this exception lives.
const char* VexlorException::what() const noexcept { return errFullMessage_.c_str(); }

void VexlorException::fillCategoryMessageFromCode(ErrorCode code) {
    // Codes start at 1 and rows at 0: code 1 reads row 0, while code 0 gives -1 and is caught by
    // the range test below.
    const int index = static_cast<int>(code) - 1;
    if (index < 0 || index >= codeCount) {
        // errCode_ keeps the number it was given, so the unknown code still shows in the full text
        // and in the log.
        errCategory_ = UNKNOWN_FAULT;
        errMessage_ = "Unknown fault.";
        return;
    }
    errCategory_ = codeTable[index].category;
    errMessage_ = codeTable[index].text;
}

void VexlorException::buildFullMessage() {
    // Gives "category/code file:line message", with category and code as numbers. Call it after
    // the last change to any of these fields, since what() does not compose the text again.
    errFullMessage_ = std::to_string(static_cast<int>(errCategory_)) + "/" +
                      std::to_string(static_cast<int>(errCode_)) + " " + errFile_ + ":" +
                      std::to_string(errLine_) + " " + errMessage_;
}

void VexlorException::log() const {
    // A diagnostic fault carries two topic bits, 4 | 2 = 6, and passes a mask holding either. With
    // the starting syslog mask of 3, 6 & 3 = 2 selects syslog, while a plain ERROR gives 4 & 3 =
    // 0. The combined value is still labelled ERROR, its highest bit. The cast is needed because
    // the OR of two enumerators is an integer.
    const LogTopic topic = errCategory_ == DIAG_FAULT ? LogTopic(ERROR | DIAG) : ERROR;
    VEXLOR_LOG(topic) << "[" << static_cast<int>(errCategory_) << "/" << static_cast<int>(errCode_)
                      << "] " << errFile_ << ":" << errLine_ << ", " << errMessage_;
}

void VexlorException::print() const {
    // Writes straight to standard error, past the topic masks and any sink, so it shows even where
    // the logged record was filtered out.
    std::cerr << "Vexlor::VexlorException [" << static_cast<int>(errCategory_) << "/"
              << static_cast<int>(errCode_) << "] " << errFile_ << ":" << errLine_ << ", "
              << errMessage_ << std::endl;
}

// Returns string literals, so the caller may keep the pointer and must not free it.
const char* VexlorException::categoryName(ErrorCategory category) noexcept {
    switch (category) {
        case CLIENT_SYSTEM_FAULT:
            return "CLIENT_SYSTEM_FAULT";
        case PLC_SYSTEM_FAULT:
            return "PLC_SYSTEM_FAULT";
        case CNV_SYSTEM_FAULT:
            return "CNV_SYSTEM_FAULT";
        case XML_PARSING_FAULT:
            return "XML_PARSING_FAULT";
        case DATA_FAULT:
            return "DATA_FAULT";
        case PARAM_FAULT:
            return "PARAM_FAULT";
        case COMM_FAULT:
            return "COMM_FAULT";
        case CONFIG_FAULT:
            return "CONFIG_FAULT";
        case DIAG_FAULT:
            return "DIAG_FAULT";
        case NO_FAULT:
            return "NO_FAULT";
        // Listed instead of a default label, so that a compiler with switch warnings can report a
        // newly added category. Values outside the enumeration also reach the return below.
        case UNKNOWN_FAULT:
            break;
    }
    return "UNKNOWN_FAULT";
}

}  // namespace Vexlor
