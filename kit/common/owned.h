// owned.h - owning wrappers for what the kit's C interfaces hand out: a
// decoded event, request or argument buffer, a catalog rendering and a set
// of catalogs, each released with its own free function on every path
// (kit/README.md).
#ifndef QXIPCL_KIT_COMMON_OWNED_H
#define QXIPCL_KIT_COMMON_OWNED_H

#include <memory>

#include "qxcatalog.h"
#include "qxdecode.h"

namespace qx::kit {

// A result structure the C interface fills (cleared to start with) and
// that Free releases; releasing a cleared one is harmless.
template <typename T, void (*Free)(T *) noexcept>
class Owned {
public:
    Owned() noexcept = default;
    ~Owned() { Free(&value_); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    T *out() noexcept { return &value_; }  // for the call that fills it
    const T &operator*() const noexcept { return value_; }
    const T *operator->() const noexcept { return &value_; }
    const T *get() const noexcept { return &value_; }

private:
    T value_{};
};

using DecodedEvent = Owned<qxdec_event, qxdec_event_free>;
using DecodedRequest = Owned<qxdec_request, qxdec_request_free>;
using DecodedArgs = Owned<qxdec_args, qxdec_args_free>;
using Rendering = Owned<qxcat_rendering, qxcat_rendering_free>;

struct CatalogSetFree {
    void operator()(qxcat_catalog *set) const noexcept { qxcat_free(set); }
};
// A set of catalogs (qxcat_new), freed with qxcat_free.
using CatalogSet = std::unique_ptr<qxcat_catalog, CatalogSetFree>;

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_OWNED_H
