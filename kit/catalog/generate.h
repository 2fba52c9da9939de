// generate.h - what is written from a checked catalog: the C header of
// typed submission helpers and the Redfish message registry document.
// Both take any catalog that parse() accepts; neither recurses or costs
// more than linear time.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_CATALOG_GENERATE_H
#define QXIPCL_KIT_CATALOG_GENERATE_H

#include <string>

#include "catalog_reader.h"

namespace qx::kit::catalog {

struct HeaderOptions {
    std::string prefix = "qxmsg";  // helpers are <prefix>_agent_<ID>, <prefix>_populator_<ID>
    std::string guard;             // include guard; empty: derived from the prefix
    std::string source;            // the catalog's file name, for the header's banner
};

// True when s can start a C identifier and holds only ASCII letters,
// digits and '_' (whatever the locale).
bool isCIdentifier(const std::string &s);

// Catalog text as the header's comments quote it: control characters and
// bidirectional controls become spaces, and "*/", "/*" and "??" are broken
// by a space, so that no text ends or opens a comment, forms a trigraph
// or draws a warning.  The header writes it between double quotes, so a
// final backslash never splices lines.
std::string commentText(const std::string &s);

// The C name of parameter i (from 0) of m: a<i+1>, followed by '_' and the
// words of its ArgDescriptions entry (ASCII letters and digits, lower
// case, at most 24 characters) when the catalog gives one.  The leading
// a<i+1> keeps the names apart from each other, from keywords and macros.
std::string parameterName(const Message &m, std::size_t i);

// The header text.  The catalog must be free of faults.
std::string header(const Catalog &c, const HeaderOptions &o);

// The Redfish MessageRegistry document, as JSON text: every property the
// catalog gives, unchanged and in its order, with both Severity and
// MessageSeverity; Id (Prefix.Major.Minor.Patch), @odata.type
// (MessageRegistry v1_6_0), Name ("<Prefix> Message Registry") and
// Language ("en") added when the catalog does not give them.  The catalog
// must name its OwningEntity, as parse() requires (error is set and the
// result is empty otherwise).
std::string redfish(const Catalog &c, std::string &error);

}  // namespace qx::kit::catalog

#endif  // QXIPCL_KIT_CATALOG_GENERATE_H
