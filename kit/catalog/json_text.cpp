// json_text.cpp - JSON strings and indentation written by hand.
#include "json_text.h"

namespace qx::kit::catalog {

// Appends JSON text to the end of a caller's string. One function quotes and escapes raw text; the
// other re-lays compact JSON that is already escaped, copying its string literals byte for byte so
// that nothing is escaped twice. They share no state.
void appendJsonString(std::string &out, std::string_view s)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void appendIndented(std::string &out, std::string_view compact, int indent)
{
    auto newline = [&](int level) {
        out += '\n';
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    int level = indent;
    bool inString = false;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (inString) {
            out += c;
            if (c == '\\' && i + 1 < compact.size()) {
                out += compact[++i];
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            out += c;
            break;
        case '{':
        case '[': {
            const char close = c == '{' ? '}' : ']';
            if (i + 1 < compact.size() && compact[i + 1] == close) {
                out += c;  // an empty object or array stays on its line
                out += close;
                ++i;
            } else {
                out += c;
                newline(++level);
            }
            break;
        }
        case '}':
        case ']':
            // The level drops before the line break, so the bracket lines up with the line that
            // opened it. Brackets must balance: a negative level would convert to a huge count of
            // spaces.
            newline(--level);
            out += c;
            break;
        case ',':
            out += c;
            newline(level);
            break;
        case ':':
            out += ": ";
            break;
        default: out += c;
        }
    }
}

}  // namespace qx::kit::catalog
