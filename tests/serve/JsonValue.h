#ifndef VEXLOR_TESTS_SERVE_JSONVALUE_H
#define VEXLOR_TESTS_SERVE_JSONVALUE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace serve_test {

// A parsed JSON document, enough to check what vexlor serve answers: a strict
// parser that refuses anything malformed or trailing.
class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    // Raises std::runtime_error telling where the text is not JSON.
    static JsonValue parse(const std::string& text);

    Kind kind() const noexcept { return kind_; }
    double number() const;
    const std::string& string() const;
    bool boolean() const;
    const std::vector<JsonValue>& array() const;
    // A member of an object; raises when absent.
    const JsonValue& operator[](const std::string& key) const;
    bool has(const std::string& key) const;
    // The first element of an array of objects whose members have these values.
    const JsonValue& find(const std::map<std::string, std::string>& members) const;

private:
    class Parser;

    Kind kind_ = Kind::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<JsonValue> array_;
    std::map<std::string, JsonValue> object_;
};

}  // namespace serve_test

#endif
