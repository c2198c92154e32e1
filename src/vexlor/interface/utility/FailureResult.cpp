/*
 * Rethrows a captured exception to sort it by type: a VexlorException gives its own code, others
 * are logged as UNEXPECTED_ERROR.
 */
#include <vexlor/interface/utility/FailureResult.h>
#include <vexlor/interface/utility/Log.h>
#include <vexlor/interface/utility/VexlorException.h>

namespace Vexlor {

int32_t failureResult(const std::exception_ptr& failure, const char* where) noexcept {
    // Rethrowing a null pointer would be undefined behaviour.
    if (!failure) return UNEXPECTED_ERROR;
    try {
        std::rethrow_exception(failure);
    } catch (const VexlorException& ex) {
        return ex.getCode();
    } catch (const std::exception& ex) {
        // Logging may throw too, and an exception leaving this noexcept function would terminate
        // the process.
        try {
            VEXLOR_LOG(ERROR) << where << " ERROR: during execution:" << ex.what();
        } catch (...) {
            // The result still tells the failure.
        }
    } catch (...) {
        try {
            VEXLOR_LOG(ERROR) << where
                              << " ERROR: during execution - unknown exception received";
        } catch (...) {
        }
    }
    return UNEXPECTED_ERROR;
}

}  // namespace Vexlor
