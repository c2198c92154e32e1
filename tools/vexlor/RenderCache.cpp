/*
 * Renders while holding the lock, so threads asking at once wait for one rendering; a render that
 * throws leaves the cached text unchanged.
 */
#include "RenderCache.h"

namespace VexlorCli {

std::shared_ptr<const std::string> RenderCache::get(const Snapshots& snapshots,
                                                    const std::function<std::string()>& render) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!text_ || snapshots != rendered_) {
        text_ = std::make_shared<const std::string>(render());
        rendered_ = snapshots;
    }
    return text_;
}

}  // namespace VexlorCli
