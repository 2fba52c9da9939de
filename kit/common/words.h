// words.h - one machine word from any argument or result of a dispatch
// table operation, and back: how the simulated data manager and the test
// doubles record the calls they receive and hand back their answers
// (kit/README.md).
#ifndef QXIPCL_KIT_COMMON_WORDS_H
#define QXIPCL_KIT_COMMON_WORDS_H

#include <stdint.h>

#include <type_traits>

namespace qx::kit {

template <typename T>
uintptr_t toWord(T v) noexcept
{
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(v);
    } else {
        // Through the unsigned type of the same width: a 32-bit -1 is the
        // word 0xFFFFFFFF on every host.
        return static_cast<uintptr_t>(static_cast<std::make_unsigned_t<T>>(v));
    }
}

template <typename T>
T fromWord(uintptr_t w) noexcept
{
    if constexpr (std::is_void_v<T>) {
        return;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(w);
    } else {
        return static_cast<T>(w);
    }
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_WORDS_H
