// c_entry.h - the body of a C entry point of a kit library (kit/README.md):
// whatever the C++ inside throws stops here and becomes the entry point's
// documented failure result, so that no exception reaches a C caller or
// crosses into libqxipcl through a dispatch table.
#ifndef QXIPCL_KIT_COMMON_C_ENTRY_H
#define QXIPCL_KIT_COMMON_C_ENTRY_H

#include <new>
#include <utility>

namespace qx::kit {

// fn(), or noMemory when it throws std::bad_alloc and failed when it
// throws anything else (std::length_error, std::system_error, ...).
template <typename R, typename Fn>
R cEntry(R noMemory, R failed, Fn &&fn) noexcept
{
    try {
        return std::forward<Fn>(fn)();
    } catch (const std::bad_alloc &) {
        return noMemory;
    } catch (...) {
        return failed;
    }
}

// fn(), or failed when it throws anything.
template <typename R, typename Fn>
R cEntry(R failed, Fn &&fn) noexcept
{
    return cEntry<R>(failed, failed, std::forward<Fn>(fn));
}

// fn() for an entry point with no result: what it throws is dropped.
template <typename Fn>
void cEntryVoid(Fn &&fn) noexcept
{
    try {
        std::forward<Fn>(fn)();
    } catch (...) {
    }
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_C_ENTRY_H
