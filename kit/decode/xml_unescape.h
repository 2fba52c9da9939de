// xml_unescape.h - the XML unescaper the decoder reads message texts and
// arguments with: the five named entities and character references.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DECODE_XML_UNESCAPE_H
#define QXIPCL_KIT_DECODE_XML_UNESCAPE_H

#include <stddef.h>

namespace qx::kit::decode {

// Unescapes n bytes of text into out (room for n + 1) and terminates it.
// Every entity is at least as long as what it stands for, so the result
// is never longer than the input.  Returns its length.  Anything that is
// not a known entity, or a character reference to a code point that is no
// character (0, a surrogate, above U+10FFFF), is copied as it stands.
size_t unescape(const char *in, size_t n, char *out) noexcept;

}  // namespace qx::kit::decode

#endif  // QXIPCL_KIT_DECODE_XML_UNESCAPE_H
