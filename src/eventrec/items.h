// items.h - writing one TLV item, shared by the record adds, the list add
// and the stand-alone TLV.
//
//   0      1      3
//   +------+------+---------------------+
//   | tag  | len  | len bytes of value  |
//   +------+------+---------------------+
//           u16, host order, unaligned
#ifndef QXIPCL_SRC_EVENTREC_ITEMS_H
#define QXIPCL_SRC_EVENTREC_ITEMS_H

#include "bytes.h"
#include "qxipcl_eventrec.h"

namespace qx::eventrec {

constexpr uint32_t kTagOffset = 0;
constexpr uint32_t kLengthOffset = 1;
constexpr uint32_t kValueOffset = QX_TLV_HEADER_SIZE;

// Writes an item at `at`, which has room for QX_TLV_HEADER_SIZE + len
// bytes.  With value NULL the value bytes are left as they are.
inline void putItem(uint8_t *at, uint8_t tag, uint16_t len, const void *value) noexcept
{
    at[kTagOffset] = tag;
    store<uint16_t>(at + kLengthOffset, len);
    if (value != nullptr && len != 0) {
        copyBytes(at + kValueOffset, value, len);
    }
}

}  // namespace qx::eventrec

#endif  // QXIPCL_SRC_EVENTREC_ITEMS_H
