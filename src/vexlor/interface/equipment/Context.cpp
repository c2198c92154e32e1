/*
 * Anchors the context's virtual destructor, so its vtable is emitted here.
 */
#include <vexlor/interface/equipment/Context.h>

namespace Vexlor {

Context::~Context() = default;

}  // namespace Vexlor
