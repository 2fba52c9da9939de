// page.h - the web page of the Redfish service: the event log, newest
// first, kept up to date from the event stream.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_PAGE_H
#define QXIPCL_KIT_REDFISH_PAGE_H

#include <string>

namespace qx::redfish {

// The page, reading the entries at entriesPath (a path of letters, digits,
// '/', '-' and '_' only: it is written into the page's script as it is).
std::string pageHtml(const std::string &entriesPath);

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_PAGE_H
