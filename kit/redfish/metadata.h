// metadata.h - the documents in which the Redfish service describes
// itself: the CSDL metadata document ($metadata: each DMTF schema the
// service uses, by its published URI, and the service's own OEM schema),
// the OData service document's entries, and the OEM schema of Oem.Qxipcl
// (served at /redfish/v1/schemas/QxipclOem_v1.xml).
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_METADATA_H
#define QXIPCL_KIT_REDFISH_METADATA_H

#include <string>
#include <utility>
#include <vector>

namespace qx::redfish {

inline constexpr const char *kOemSchemaFile = "QxipclOem_v1.xml";
inline constexpr const char *kOemLogServiceType = "#QxipclOem.v1_0_0.LogService";

const std::string &metadataXml();
const std::string &oemSchemaXml();
// The service document's entries: name and URL of each top-level resource.
const std::vector<std::pair<std::string, std::string>> &serviceDocumentEntries();

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_METADATA_H
