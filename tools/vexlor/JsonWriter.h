#ifndef VEXLOR_TOOLS_VEXLOR_JSONWRITER_H
#define VEXLOR_TOOLS_VEXLOR_JSONWRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace VexlorCli {

// Builds one JSON text on a single line: objects and arrays opened and closed in
// order, commas placed by the writer. Texts are escaped; floating-point values
// that JSON cannot hold (NaN, infinities) are written as the strings "nan", "inf"
// and "-inf".
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The key of the next member of the open object.
    JsonWriter& key(const std::string& name);

    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text) { return value(std::string(text)); }
    JsonWriter& value(int64_t number);
    JsonWriter& value(uint64_t number);
    JsonWriter& value(int number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(uint32_t number) { return value(static_cast<uint64_t>(number)); }
    JsonWriter& value(double number);
    // The shortest text that reads back as this float (71.52, not 71.5199966430664).
    JsonWriter& value(float number);
    JsonWriter& value(bool flag);
    JsonWriter& null();
    // A value already in JSON form (a number written by the caller).
    JsonWriter& raw(const std::string& json);

    const std::string& text() const noexcept { return out_; }

    static std::string quote(const std::string& text);

private:
    void separate();

    std::string out_;
    // Per open container: whether it has a member yet.
    std::vector<bool> hasMember_;
    bool afterKey_ = false;
};

}  // namespace VexlorCli

#endif
