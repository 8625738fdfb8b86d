// A small JSON reader for the listings the fixture script writes next to
// each real-world archive (objects, arrays, strings, numbers, literals).
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt {

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // UTF-8
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue& operator[](const std::string& key) const {
        auto it = members.find(key);
        if (it == members.end()) throw std::runtime_error("json: no member " + key);
        return it->second;
    }
};

/// Parses a whole document; throws std::runtime_error on malformed input.
JsonValue ParseJson(const std::string& text);

}  // namespace zt
