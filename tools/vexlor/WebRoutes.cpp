/*
 * Maps a request path to a reply built from what the pollers hold. The state and metrics texts go
 * through a render cache and travel as shared bodies, while history and page files are copied into
 * the reply.
 */
#include "WebRoutes.h"

#include "MetricsText.h"
#include "SnapshotJson.h"
#include "WebAssets.h"

namespace VexlorCli {

namespace {

const char* const jsonType = "application/json; charset=utf-8";
// The version of the text exposition that scrapers negotiate.
const char* const metricsType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace

// The list of pollers is kept by reference, so it must outlive this object and its copies.
WebRoutes::WebRoutes(const std::vector<std::unique_ptr<ControllerPoller>>& pollers, double interval)
    : pollers_(pollers), interval_(interval) {}

WebServer::Reply WebRoutes::operator()(const std::string& path) const {
    if (path == "/api/state") {
        // One list serves both as the cache's key and as the renderer's input, so a poll finishing
        // in between cannot pair a text with other snapshots.
        const auto all = snapshots();
        return {200, jsonType, {}, state_->get(all, [&] {
                    return SnapshotJson::state(all, interval_);
                })};
    }
    if (path == "/api/history") return {200, jsonType, history()};
    if (path == "/metrics") {
        const auto all = snapshots();
        return {200, metricsType, {}, metrics_->get(all, [&] { return MetricsText::render(all); })};
    }
    if (const WebAsset* asset = WebAsset::find(path))
        return {200, asset->contentType,
                std::string(reinterpret_cast<const char*>(asset->data), asset->size)};
    return {404, "text/plain; charset=utf-8", "not found\n"};
}

std::vector<std::shared_ptr<const ControllerSnapshot>> WebRoutes::snapshots() const {
    std::vector<std::shared_ptr<const ControllerSnapshot>> all;
    all.reserve(pollers_.size());
    for (const auto& poller : pollers_) all.push_back(poller->snapshot());
    return all;
}

// Pairs each controller's name, taken from its current snapshot, with its history, in poller
// order.
std::string WebRoutes::history() const {
    std::vector<SnapshotJson::History> all;
    all.reserve(pollers_.size());
    for (const auto& poller : pollers_)
        all.push_back({poller->snapshot()->name, poller->history()});
    return SnapshotJson::history(all);
}

}  // namespace VexlorCli
