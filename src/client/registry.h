// registry.h - what the client's own sources share about the registry.
//
// The current entry is looked up under the registry's locks and handed
// back with every lock released: its user calls the data manager with no
// lock held.
#ifndef QXIPCL_SRC_CLIENT_REGISTRY_H
#define QXIPCL_SRC_CLIENT_REGISTRY_H

#include "qxipcl_dpdmd.h"

extern "C" {

// The DPDMDE of the earliest registration still present, or NULL.  Not
// exported.
DPDMDE *QXIPCLGetCurrentDPDMDE(void) noexcept;

}  // extern "C"

namespace qx::client {

// The current entry when it has a table, otherwise NULL: a registered
// entry whose table pointer is NULL counts as no entry.
inline DPDMDE *currentEntryWithTable() noexcept
{
    DPDMDE *pDE = QXIPCLGetCurrentDPDMDE();
    return pDE != nullptr && pDE->pDPDMDTable != nullptr ? pDE : nullptr;
}

}  // namespace qx::client

#endif  // QXIPCL_SRC_CLIENT_REGISTRY_H
