/*
 * Defines Action's virtual destructor out of line, in one translation unit.
 */
#include <vexlor/interface/equipment/Action.h>

namespace Vexlor {

Action::~Action() = default;

}  // namespace Vexlor
