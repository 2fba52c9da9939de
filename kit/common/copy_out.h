// copy_out.h - the one way the kit's C interfaces hand a text back in a
// caller's buffer (kit/README.md).
#ifndef QXIPCL_KIT_COMMON_COPY_OUT_H
#define QXIPCL_KIT_COMMON_COPY_OUT_H

#include <stddef.h>
#include <string.h>

#include <string_view>

namespace qx::kit {

// Copies text into buf (size bytes), truncated to fit and always
// terminated; writes nothing when buf is NULL or size is 0.
inline void copyOut(char *buf, size_t size, std::string_view text) noexcept
{
    if (buf == nullptr || size == 0) {
        return;
    }
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

}  // namespace qx::kit

#endif  // QXIPCL_KIT_COMMON_COPY_OUT_H
