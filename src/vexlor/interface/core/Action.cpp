/*
 * Defines Action's destructor out of line, with no work of its own.
 */
#include <vexlor/interface/core/Action.h>

namespace Vexlor {

Action::~Action() = default;

}  // namespace Vexlor
