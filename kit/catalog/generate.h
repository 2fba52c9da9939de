// generate.h - what qxipcl-catalog writes from a checked catalog: the C99
// header of typed submission helpers and the Redfish message registry.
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

// True when s can start a C identifier and holds only letters, digits, '_'.
bool isCIdentifier(const std::string &s);

// The header text.  The catalog must be free of faults.
std::string header(const Catalog &c, const HeaderOptions &o);

// The Redfish MessageRegistry document, as JSON text.  Missing Name and
// Language take "<Prefix> Message Registry" and "en"; the catalog must
// name its OwningEntity (error is set and the result is empty otherwise).
std::string redfish(const Catalog &c, std::string &error);

}  // namespace qx::kit::catalog

#endif  // QXIPCL_KIT_CATALOG_GENERATE_H
