#ifndef VEXLOR_PYTHON_ERRORTRANSLATION_H
#define VEXLOR_PYTHON_ERRORTRANSLATION_H

#include <cstdint>
#include <string>

namespace VexlorPython {

// Every VexlorException that reaches Python becomes a vexlor.Error carrying its code,
// category and message; transfer results become one on request (strict).
class ErrorTranslation {
public:
    // Registers the translator with pybind11; once, when the module loads.
    static void install();
    // A transfer's result: nothing for 0, otherwise the error of its code with the
    // detail (which controller, which block, why), raised in Python.
    static void checkResult(int32_t result, const std::string& detail);
};

}  // namespace VexlorPython

#endif
