// json_text.h - JSON text written by hand, for the catalog's reader (the
// properties it keeps unread) and its registry writer: a string literal,
// and compact JSON text laid out with indentation.  Both walk their input
// once, without recursion.
#ifndef QXIPCL_KIT_CATALOG_JSON_TEXT_H
#define QXIPCL_KIT_CATALOG_JSON_TEXT_H

#include <string>
#include <string_view>

namespace qx::kit::catalog {

// Appends s as a JSON string: in double quotes, with '"', '\\' and the
// control characters escaped (s is valid UTF-8; other bytes are copied).
void appendJsonString(std::string &out, std::string_view s);

// Appends compact JSON text (as the reader keeps it: no whitespace
// outside strings) laid out as nlohmann-json's dump(2) lays out a value
// whose first line starts at the given indent.
void appendIndented(std::string &out, std::string_view compact, int indent);

}  // namespace qx::kit::catalog

#endif  // QXIPCL_KIT_CATALOG_JSON_TEXT_H
