// Escaping of one text value for the programs' machine-readable output: a
// JSON string (quotes, backslashes and control characters escaped) and a CSV
// field (quoted when it holds a comma, a quote or a line break).
#pragma once

#include <cstdio>
#include <string>

namespace textesc {

inline std::string jsonString(const std::string& t) {
    std::string s = "\"";
    for (char c : t) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            s += b;
        } else {
            s += c;
        }
    }
    return s + "\"";
}

inline std::string csvField(const std::string& t) {
    if (t.find_first_of(",\"\n") == std::string::npos) return t;
    std::string s = "\"";
    for (char c : t) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + "\"";
}

}  // namespace textesc
