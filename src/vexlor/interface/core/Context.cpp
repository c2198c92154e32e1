/*
 * Defines Context's destructor out of line, with no work of its own.
 */
#include <vexlor/interface/core/Context.h>

namespace Vexlor {

Context::~Context() = default;

}  // namespace Vexlor
