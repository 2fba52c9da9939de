// input.h - qxipcl-dump's input: a file's bytes, and hex text turned into bytes.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_INPUT_H
#define QXIPCL_KIT_DUMP_INPUT_H

#include <stdint.h>

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::kit::dump {

using Bytes = std::vector<uint8_t>;

// An input that cannot be used; what() is the sentence to print.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every byte of in; name is the input's name in an InputError.
Bytes readAll(std::istream &in, const std::string &name);

// Hex text to bytes: tokens separated by white space, each an even number
// of hex digits, optionally after "0x" ("0x1f 0x00", "1f00", "0x1f00").
// Throws InputError naming the line of a token that is not.
Bytes fromHex(const Bytes &text, const std::string &name);

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_INPUT_H
