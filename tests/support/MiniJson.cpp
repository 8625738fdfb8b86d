/*
 * Parses JSON text into a JsonValue tree with a recursive-descent Parser that moves one index
 * through a borrowed string. Document reads one value and then requires that only whitespace
 * remains. Value dispatches on the first non-blank character to objects, arrays, strings, the
 * literals or a number, and objects and arrays call Value again for each member. Every error
 * throws std::runtime_error with a "json: " prefix, and ParseJson makes a fresh Parser for each
 * call.
 */
#include "support/MiniJson.h"

#include <cstdlib>

namespace zt {

namespace {

class Parser {
public:
    // The parser holds a reference, so the text must outlive it; ParseJson keeps the text alive
    // for the whole call.
    explicit Parser(const std::string& t) : s(t) {}
    JsonValue Document() {
        JsonValue v = Value();
        Skip();
        if (i != s.size()) Fail("trailing text");
        return v;
    }

private:
    [[noreturn]] void Fail(const char* what) { throw std::runtime_error(std::string("json: ") + what); }
    void Skip() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
    }
    bool Take(char c) {
        Skip();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Take(c)) Fail("unexpected character");
    }
    // Writes one code point as one to four UTF-8 bytes; for example 0xE9 becomes 0xC3 0xA9.
    static void PutUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    uint32_t Hex4() {
        if (i + 4 > s.size()) Fail("short escape");
        const uint32_t v = static_cast<uint32_t>(std::strtoul(s.substr(i, 4).c_str(), nullptr, 16));
        i += 4;
        return v;
    }
    std::string String() {
        Expect('"');
        std::string out;
        while (i < s.size() && s[i] != '"') {
            char c = s[i++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size()) Fail("bad escape");
            c = s[i++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    uint32_t cp = Hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                        i += 2;
                        const uint32_t low = Hex4();
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    PutUtf8(out, cp);
                    break;
                }
                // Any other escaped character, such as a quote, a backslash or a slash, is kept as
                // itself.
                default: out += c;
            }
        }
        Expect('"');
        return out;
    }
    JsonValue Value() {
        Skip();
        if (i >= s.size()) Fail("unexpected end");
        JsonValue v;
        const char c = s[i];
        if (c == '{') {
            ++i;
            v.kind = JsonValue::Object;
            // An empty object ends here; otherwise members repeat while a comma follows, and a
            // repeated key keeps the last value read.
            if (Take('}')) return v;
            do {
                Skip();
                std::string key = String();
                Expect(':');
                v.members[key] = Value();
            } while (Take(','));
            Expect('}');
        } else if (c == '[') {
            ++i;
            v.kind = JsonValue::Array;
            if (Take(']')) return v;
            do v.items.push_back(Value());
            while (Take(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::String;
            v.text = String();
        } else if (s.compare(i, 4, "true") == 0 || s.compare(i, 5, "false") == 0) {
            v.kind = JsonValue::Bool;
            v.boolean = s[i] == 't';
            i += v.boolean ? 4 : 5;
        } else if (s.compare(i, 4, "null") == 0) {
            // null leaves the value at its default Null kind.
            i += 4;
        } else {
            char* end = nullptr;
            v.kind = JsonValue::Number;
            // Anything else is read by strtod. If strtod consumes nothing the value is rejected;
            // otherwise the index jumps to where strtod stopped.
            v.number = std::strtod(s.c_str() + i, &end);
            if (end == s.c_str() + i) Fail("bad value");
            i = static_cast<size_t>(end - s.c_str());
        }
        return v;
    }

    const std::string& s;
    size_t i = 0;
};

}  // namespace

JsonValue ParseJson(const std::string& text) { return Parser(text).Document(); }

}  // namespace zt
