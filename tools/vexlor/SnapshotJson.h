#ifndef VEXLOR_TOOLS_VEXLOR_SNAPSHOTJSON_H
#define VEXLOR_TOOLS_VEXLOR_SNAPSHOTJSON_H

#include <memory>
#include <string>
#include <vector>

#include "ServeSnapshot.h"

namespace VexlorCli {

class JsonWriter;

// The JSON documents of vexlor serve: /api/state (per controller its link, counts,
// and per device and block every register) and /api/history (the plotted series).
class SnapshotJson {
public:
    using Snapshots = std::vector<std::shared_ptr<const ControllerSnapshot>>;
    struct History {
        std::string controller;
        std::vector<Series> series;
    };

    static std::string state(const Snapshots& snapshots, double interval);
    static std::string history(const std::vector<History>& histories);

    static const char* linkName(LinkState link) noexcept;

private:
    static void writeController(JsonWriter& json, const ControllerSnapshot& snapshot);
    static void writeBlock(JsonWriter& json, const BlockSample& block);
    static void writeRegister(JsonWriter& json, const RegisterSample& reg);
};

}  // namespace VexlorCli

#endif
