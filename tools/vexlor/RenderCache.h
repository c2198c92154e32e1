#ifndef VEXLOR_TOOLS_VEXLOR_RENDERCACHE_H
#define VEXLOR_TOOLS_VEXLOR_RENDERCACHE_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ServeSnapshot.h"

namespace VexlorCli {

// One document made from the pollers' snapshots, rendered again only once one of them
// is a newer snapshot: every request between two polls is served the same immutable
// text, without rendering or copying it. Safe from several threads.
class RenderCache {
public:
    using Snapshots = std::vector<std::shared_ptr<const ControllerSnapshot>>;

    std::shared_ptr<const std::string> get(const Snapshots& snapshots,
                                           const std::function<std::string()>& render);

private:
    std::mutex mutex_;
    Snapshots rendered_;  // kept, so that a snapshot's address is not reused meanwhile
    std::shared_ptr<const std::string> text_;
};

}  // namespace VexlorCli

#endif
