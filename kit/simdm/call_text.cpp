// call_text.cpp - QXSimDMSlotName and QXSimDMFormatCall: a recorded call
// as a line of text, the operation's name and its parameters' names taken
// from the dispatch table's description (qxipcl_dpdmd_ops.def).
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "c_entry.h"
#include "copy_out.h"
#include "qxsimdm.h"

namespace {

struct OpText {
    const char *name;    // nullptr: no operation
    const char *params;  // the parenthesised declarations, "(void)" for none
    bool entryFirst;     // the DPDMDE comes before the own arguments
};

#define QX_SIM_ENTRY_FIRST_N false
#define QX_SIM_ENTRY_FIRST_E true
#define QX_SIM_ENTRY_FIRST_E0 true

OpText opText(uint32_t slot) noexcept
{
    switch (slot) {
#define QX_DPDMD_RESERVED(slot)
#define QX_DPDMD_OP(slot, Name, entry, kind, Ret, nargs, params, args) \
    case slot:                                                         \
        return {#Name, #params, QX_SIM_ENTRY_FIRST_##entry};
#include "qxipcl_dpdmd_ops.def"
#undef QX_DPDMD_OP
#undef QX_DPDMD_RESERVED
    default:
        return {nullptr, nullptr, false};
    }
}

bool isNameChar(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Appends to a caller's buffer snprintf-style: counts the whole length,
// writes what fits, keeps it terminated.
class Line {
public:
    Line(char *buf, size_t size) noexcept : buf_(buf), size_(buf != nullptr ? size : 0)
    {
        qx::kit::copyOut(buf_, size_, "");
    }

    void add(std::string_view text) noexcept
    {
        for (char c : text) {
            if (size_ != 0 && length_ + 1 < size_) {
                buf_[length_] = c;
                buf_[length_ + 1] = '\0';
            }
            ++length_;
        }
    }

    void word(uintptr_t w, bool pointer) noexcept
    {
        char text[32];
        if (pointer && w == 0) {
            add("NULL");
            return;
        }
        std::snprintf(text, sizeof text, pointer ? "0x%" PRIxPTR : "%" PRIuPTR, w);
        add(text);
    }

    size_t length() const noexcept { return length_; }

private:
    char *buf_;
    size_t size_;
    size_t length_ = 0;
};

size_t formatCall(const QXSimDMCall *pCall, char *buf, size_t size)
{
    Line line(buf, size);
    if (pCall == nullptr) {
        return 0;
    }
    const OpText op = opText(pCall->slot);
    if (op.name == nullptr) {
        char head[32];
        std::snprintf(head, sizeof head, "slot %" PRIu32 "(", pCall->slot);
        line.add(head);
        const uint32_t n = pCall->nargs < 5 ? pCall->nargs : 5;
        for (uint32_t i = 0; i < n; ++i) {
            line.add(i == 0 ? "" : ", ");
            line.word(pCall->args[i], true);
        }
        line.add(")");
        return line.length();
    }
    line.add(op.name);
    line.add("(");
    bool first = true;
    if (op.entryFirst) {
        line.add("pDPDMDE=");
        line.word(reinterpret_cast<uintptr_t>(pCall->pEntry), true);
        first = false;
    }
    // Each declaration of "(T *pName, uint32_t name, ...)": the name is its
    // last word, a '*' makes it a pointer; "(void)" declares none.
    std::string_view params(op.params);
    params = params.substr(1, params.size() - 2);
    uint32_t i = 0;
    while (params != "void" && !params.empty() && i < 5) {
        const size_t comma = params.find(',');
        std::string_view decl = params.substr(0, comma);
        params = comma == std::string_view::npos ? std::string_view() : params.substr(comma + 1);
        size_t end = decl.size();
        while (end > 0 && !isNameChar(decl[end - 1])) {
            --end;
        }
        size_t start = end;
        while (start > 0 && isNameChar(decl[start - 1])) {
            --start;
        }
        line.add(first ? "" : ", ");
        first = false;
        line.add(decl.substr(start, end - start));
        line.add("=");
        line.word(pCall->args[i], decl.find('*') != std::string_view::npos);
        ++i;
    }
    line.add(")");
    return line.length();
}

}  // namespace

extern "C" {

const char *QXSimDMSlotName(uint32_t slot) noexcept
{
    return qx::kit::cEntry<const char *>(nullptr, [slot] { return opText(slot).name; });
}

// Nothing here can fail; were it to, the buffer stays terminated (the Line
// wrote it so first) and the length is 0.
size_t QXSimDMFormatCall(const QXSimDMCall *pCall, char *buf, size_t size) noexcept
{
    return qx::kit::cEntry(size_t{0}, [=] { return formatCall(pCall, buf, size); });
}

}  // extern "C"
