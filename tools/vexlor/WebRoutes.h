#ifndef VEXLOR_TOOLS_VEXLOR_WEBROUTES_H
#define VEXLOR_TOOLS_VEXLOR_WEBROUTES_H

#include <memory>
#include <string>
#include <vector>

#include "ControllerPoller.h"
#include "RenderCache.h"
#include "WebServer.h"

namespace VexlorCli {

// What vexlor serve answers: the page and its files, /api/state, /api/history,
// /metrics; 404 for anything else. Every answer is made from the pollers' last
// snapshots, never from the registers.
class WebRoutes {
public:
    WebRoutes(const std::vector<std::unique_ptr<ControllerPoller>>& pollers, double interval);

    WebServer::Reply operator()(const std::string& path) const;

private:
    std::vector<std::shared_ptr<const ControllerSnapshot>> snapshots() const;
    std::string history() const;

    const std::vector<std::unique_ptr<ControllerPoller>>& pollers_;
    const double interval_;
    // Shared by the copies the server's handler makes.
    std::shared_ptr<RenderCache> state_ = std::make_shared<RenderCache>();
    std::shared_ptr<RenderCache> metrics_ = std::make_shared<RenderCache>();
};

}  // namespace VexlorCli

#endif
