/*
 * Turns controller snapshots and recorded series into JSON text. Both public builders fill a local
 * JsonWriter and return its text, so nothing is kept between calls. For the state, the controller,
 * block and register writers nest on that one writer. Each opens and closes its own object, so a
 * begin without its end, or a key without its value, would spoil everything written after it.
 */
#include "SnapshotJson.h"

#include "DateText.h"
#include "JsonWriter.h"

namespace VexlorCli {

// With no default case, a compiler can warn when a new enumerator is not handled; a value outside
// the enumerators ends as "connecting" too.
const char* SnapshotJson::linkName(LinkState link) noexcept {
    switch (link) {
        case LinkState::Up:
            return "up";
        case LinkState::Lost:
            return "lost";
        case LinkState::Connecting:
            break;
    }
    return "connecting";
}

std::string SnapshotJson::state(const Snapshots& snapshots, double interval) {
    JsonWriter json;
    json.beginObject();
    json.key("interval").value(interval);
    json.key("controllers").beginArray();
    // Entries are dereferenced unchecked, so the list must hold no null pointer.
    for (const auto& snapshot : snapshots) writeController(json, *snapshot);
    json.endArray().endObject();
    return json.text();
}

void SnapshotJson::writeController(JsonWriter& json, const ControllerSnapshot& snapshot) {
    json.beginObject();
    json.key("name").value(snapshot.name);
    json.key("address").value(snapshot.address);
    json.key("link").value(linkName(snapshot.link));
    json.key("reason").value(snapshot.reason);
    json.key("polls").value(snapshot.polls);
    json.key("updated").value(snapshot.updated);
    json.key("transfers").value(snapshot.counts.transfers);
    json.key("requests").value(snapshot.linkStats.requests);
    json.key("lastRoundTrip").value(snapshot.linkStats.lastRoundTrip);
    json.key("lateReplies").value(snapshot.linkStats.lateReplies);
    json.key("fallBacks").value(snapshot.linkStats.fallBacks);
    json.key("errors").beginObject();
    // JSON keys must be strings, so the numeric code becomes text: code 5 counted 3 times is
    // written as "5": 3.
    for (const auto& [code, count] : snapshot.counts.errorsByCode)
        json.key(std::to_string(code)).value(count);
    json.endObject();
    json.key("blocks").beginArray();
    for (const BlockSample& block : snapshot.blocks) writeBlock(json, block);
    json.endArray().endObject();
}

void SnapshotJson::writeBlock(JsonWriter& json, const BlockSample& block) {
    json.beginObject();
    json.key("device").value(block.device);
    json.key("block").value(block.block);
    json.key("result").value(block.result);
    json.key("reason").value(block.reason);
    json.key("registers").beginArray();
    for (const RegisterSample& reg : block.registers) writeRegister(json, reg);
    json.endArray().endObject();
}

void SnapshotJson::writeRegister(JsonWriter& json, const RegisterSample& reg) {
    const double epoch = reg.epoch();
    json.beginObject();
    json.key("name").value(reg.name);
    json.key("format").value(reg.format);
    // A register with no positive epoch gets a null time instead of a formatted date, while its
    // epoch is still written as a number.
    json.key("time");
    if (epoch > 0)
        json.value(DateText::formatTimeStamp(reg.stamp));
    else
        json.null();
    json.key("epoch").value(epoch);
    json.key("text").value(reg.values.text());
    json.key("value");
    reg.values.writeJson(json);
    json.endObject();
}

std::string SnapshotJson::history(const std::vector<History>& histories) {
    JsonWriter json;
    json.beginObject().key("controllers").beginArray();
    for (const History& entry : histories) {
        json.beginObject();
        json.key("name").value(entry.controller);
        json.key("series").beginArray();
        for (const Series& series : entry.series) {
            json.beginObject();
            json.key("device").value(series.device);
            json.key("block").value(series.block);
            json.key("register").value(series.name);
            json.key("points").beginArray();
            // Each point is a pair, [time, value], which saves repeating key names over a long
            // series.
            for (const auto& [time, value] : series.points) {
                json.beginArray().value(time);
                // Points are held as doubles. A single-precision 0.1 widened to double is
                // 0.10000000149011612, so the cast goes back to the precision the register has.
                if (series.single)
                    json.value(static_cast<float>(value));
                else
                    json.value(value);
                json.endArray();
            }
            json.endArray().endObject();
        }
        json.endArray().endObject();
    }
    json.endArray().endObject();
    return json.text();
}

}  // namespace VexlorCli
