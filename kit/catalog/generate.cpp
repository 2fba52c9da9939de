// generate.cpp - the C helper header and the Redfish message registry
// written from a checked catalog.
#include "generate.h"

#include <sstream>

#include "json_text.h"

namespace qx::kit::catalog {
namespace {

// Letters and digits are tested by range, not with isalpha or isdigit, so the result does not hang
// on the locale and a byte of a UTF-8 sequence, negative where char is signed, is plainly neither.
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Works on its own copy of the argument. Bytes outside a to z pass unchanged, so digits,
// underscores and UTF-8 text survive: "qx_1" gives "QX_1".
std::string upper(std::string s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// Catalog text in double quotes, for a comment.
std::string quoted(const std::string &s) { return "\"" + commentText(s) + "\""; }

// The trailing star or space is part of the result, so a parameter name can be put straight after
// it: "const char *a1", "int32_t a2".
const char *cType(ParamType t) { return t == ParamType::String ? "const char *" : "int32_t "; }

// The helpers of one message.
void helpers(std::ostringstream &h, const Catalog &c, const Message &m, const std::string &prefix)
{
    // The count comes from params, not from numberOfArgs; the loops, array sizes and placeholder
    // numbers below all follow it.
    const std::size_t n = m.params.size();
    std::string params;
    std::string names;
    std::string format;
    std::vector<std::string> pn;
    bool anyNumber = false;
    // One pass builds the three forms of the argument list. For a string and then a number without
    // descriptions: params is "const char *a1, int32_t a2", format is "%s%d", and names is ", a1,
    // a2", with a leading comma because it follows the format literal in the call.
    for (std::size_t i = 0; i < n; ++i) {
        pn.push_back(parameterName(m, i));
        params += (i ? ", " : "") + std::string(cType(m.params[i])) + pn[i];
        names += ", " + pn[i];
        format += m.params[i] == ParamType::String ? "%s" : "%d";
        anyNumber = anyNumber || m.params[i] == ParamType::Number;
    }
    // In C before C23 an empty pair of parentheses leaves the arguments unchecked; "void" makes a
    // call with an argument fail to compile.
    if (n == 0) {
        params = "void";
    }

    h << "/*\n * " << m.id << " (" << c.messageId(m) << "), " << m.severity << ": "
      << quoted(m.text) << "\n";
    if (!m.description.empty()) {
        h << " * " << quoted(m.description) << "\n";
    }
    for (std::size_t i = 0; i < n; ++i) {
        h << " *   " << pn[i] << "  %" << (i + 1) << ", a "
          << (m.params[i] == ParamType::String ? "string" : "number");
        // The list of descriptions may be shorter than the list of parameters, so the index is
        // checked before the entry is read; an empty entry adds no text.
        if (i < m.argDescriptions.size() && !m.argDescriptions[i].empty()) {
            h << ": " << quoted(m.argDescriptions[i]);
        }
        h << "\n";
    }
    if (!m.resolution.empty()) {
        h << " * Resolution: " << quoted(m.resolution) << "\n";
    }
    h << " */\n";
    // Just the prefix is put in capitals. Prefix "qx" and ID "PSU0001" give QX_ID_PSU0001, defined
    // as "PSU0001".
    h << "#define " << upper(prefix) << "_ID_" << m.id << " \"" << m.id << "\"\n";

    // The prefix and the ID become parts of C function names here, so both may hold nothing but
    // characters that an identifier allows.
    const std::string agent = prefix + "_agent_" + m.id;
    const std::string populator = prefix + "_populator_" + m.id;
    // Agent: printf-style submission through the registry.
    h << "static inline int32_t " << agent << "(" << params << ")\n{\n";
    if (n == 0) {
        h << "    return QXIPCLSubmitEvent(\"" << m.id << "\", NULL, NULL);\n";
    } else {
        h << "    return QXIPCLSubmitEventPrintfStyle(\"" << m.id << "\", NULL, NULL, \"" << format
          << "\"" << names << ");\n";
    }
    h << "}\n";

    // Populator: the message-argument buffer in a list, through the binding.
    h << "static inline int32_t " << populator << "(" << params << ")\n{\n";
    if (n == 0) {
        h << "    return RVLOGCMNSubmitEvent(\"" << m.id << "\", NULL, NULL);\n";
    } else {
        // Each number gets a text buffer named after its position, so a string followed by a
        // number declares qx_t2 alone. Twelve bytes fit the longest int32_t, "-2147483648", which
        // is 11 characters, and its terminator. The buffers are locals of the generated helper, so
        // the pointers put in qx_args stay valid during the submit call.
        for (std::size_t i = 0; i < n; ++i) {
            if (m.params[i] == ParamType::Number) {
                h << "    char qx_t" << (i + 1) << "[12];\n";
            }
        }
        // Reached with n of at least 1; the branch above keeps a zero-length array, which standard
        // C forbids, out of the header.
        h << "    const char *qx_args[" << n << "];\n";
        for (std::size_t i = 0; i < n; ++i) {
            const std::string k = std::to_string(i + 1);
            if (m.params[i] == ParamType::Number) {
                // PRId32 is written out as a name, to be joined to "%" when the header is
                // compiled; header() includes inttypes.h for it.
                h << "    snprintf(qx_t" << k << ", sizeof qx_t" << k << ", \"%\" PRId32, " << pn[i]
                  << ");\n";
                h << "    qx_args[" << i << "] = qx_t" << k << ";\n";
            } else {
                h << "    qx_args[" << i << "] = " << pn[i] << ";\n";
            }
        }
        h << "    return qxipcl_catalog_populator_submit(\"" << m.id << "\", qx_args, " << n
          << ");\n";
    }
    h << "}\n";

    // A call through the name checks each number argument's type.
    if (anyNumber) {
        // These macros must follow both function definitions, or they would expand inside them.
        // For a string and a number the agent's macro takes (qx_a1, qx_a2) and expands to the
        // function's name in parentheses, called with ((qx_a1), QXIPCL_CATALOG_NUMBER(qx_a2)). A
        // message with strings alone gets no macro, since there is no number to check.
        std::string macroParams;
        std::string macroArgs;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string a = "qx_a" + std::to_string(i + 1);
            macroParams += (i ? ", " : "") + a;
            macroArgs += (i ? ", " : "") +
                         (m.params[i] == ParamType::Number ? "QXIPCL_CATALOG_NUMBER(" + a + ")"
                                                           : "(" + a + ")");
        }
        for (const std::string *name : {&agent, &populator}) {
            h << "#define " << *name << "(" << macroParams << ") (" << *name << ")(" << macroArgs
              << ")\n";
        }
    }
    h << "\n";
}

}  // namespace

// Looks at characters alone: an empty string or a leading digit fails, "_x1" passes, and so does a
// C keyword such as "int".
bool isCIdentifier(const std::string &s)
{
    if (s.empty() || isAsciiDigit(s[0])) {
        return false;
    }
    for (const char c : s) {
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == '_')) {
            return false;
        }
    }
    return true;
}

// Makes text fit for one line inside a C block comment. It walks the bytes, looking up to two
// ahead, turns control characters, newlines included, into a space each, and splits the pairs that
// would open or close a comment or begin a trigraph. Other bytes are copied unchanged.
std::string commentText(const std::string &s)
{
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Past the end the lookahead reads as 0, which matches none of the sequences below, so a
        // cut-off sequence at the end of the text is copied byte by byte.
        const unsigned char d = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        const unsigned char e = i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && d >= 0x80 && d <= 0x9F) {
            // The character takes two bytes; the second is skipped here so that no stray
            // continuation byte is left in the output.
            out += ' ';  // a C1 control
            ++i;
        } else if ((c == 0xE2 && d == 0x80 && (e == 0x8E || e == 0x8F || (e >= 0xAA && e <= 0xAE))) ||
                   (c == 0xE2 && d == 0x81 && e >= 0xA6 && e <= 0xA9) ||
                   (c == 0xD8 && d == 0x9C)) {
            // U+200E, U+200F, U+202A..U+202E, U+2066..U+2069, U+061C:
            // bidirectional controls, which compilers warn about.
            out += ' ';
            // Skips the rest of the sequence, the loop itself stepping over the first byte: one
            // more for the two-byte U+061C, two more for the others, which take three.
            i += c == 0xD8 ? 1 : 2;
        } else if ((c == '*' && d == '/') || (c == '/' && d == '*') || (c == '?' && d == '?')) {
            out += static_cast<char>(c);
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Forms a C parameter name from the position and, where there is one, the description: i = 0 with
// "The probe's name" gives "a1_probes_name". The leading number keeps the names of one message
// distinct even when descriptions repeat, and keeps a word such as "int" from standing alone as a
// name.
std::string parameterName(const Message &m, std::size_t i)
{
    std::string name = "a" + std::to_string(i + 1);
    if (i >= m.argDescriptions.size()) {
        return name;
    }
    const std::string &d = m.argDescriptions[i];
    std::string words;
    std::size_t p = 0;
    // Each round skips separators and then takes one word in lower case. Non-ASCII bytes count as
    // separators. A round always moves p forward, so the loop ends; w is empty just when
    // separators ran to the end of the text.
    while (p < d.size()) {
        while (p < d.size() && !isAsciiLetter(d[p]) && !isAsciiDigit(d[p])) {
            ++p;
        }
        std::string w;
        while (p < d.size() && (isAsciiLetter(d[p]) || isAsciiDigit(d[p]) || d[p] == '\'')) {
            const char c = d[p++];
            if (c != '\'') {  // "probe's" is one word
                w += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
        }
        // Articles are dropped only before the first kept word: "the state of the fan" gives
        // "state_of_the_fan".
        if (w.empty() || ((w == "the" || w == "a" || w == "an") && words.empty())) {
            continue;
        }
        // Holds the words to 24 characters, underscores included. A later word that does not fit
        // ends the name whole: "temperature reading celsius" stops at "temperature_reading" (19),
        // as the next word would make 27. A first word too long by itself is cut instead, so that
        // the name still says something.
        if (words.size() + 1 + w.size() > 24) {
            if (words.empty()) {
                words = w.substr(0, 24);
            }
            break;
        }
        words += (words.empty() ? "" : "_") + w;
    }
    // A description without a usable word, such as one wholly in a non-Latin script, leaves the
    // plain "a1" form.
    return words.empty() ? name : name + "_" + words;
}

// Returns the whole header as text: guard, explanation and shared support code first, then the
// helpers of each message in catalog order. The prefix option goes unchanged into function names,
// so it has to be valid there.
std::string header(const Catalog &c, const HeaderOptions &o)
{
    // With no guard given, prefix "qx" yields QX_CATALOG_H. Two headers made with the same prefix
    // therefore need guards of their own to be included together.
    const std::string guard = o.guard.empty() ? upper(o.prefix) + "_CATALOG_H" : o.guard;
    std::ostringstream h;
    // The shared part has its own guard, so that several catalog headers in one source file define
    // the submit function and the number check once. In the C11 check a floating-point argument
    // selects a bit-field width of -1, which does not compile; it sits inside sizeof, so the
    // argument is evaluated once, in the last line. In the submit function the early returns come
    // before a list exists; from then on both outcomes reach the free call.
    h << "/*\n"
      << " * Submission helpers for the messages of the catalog " << c.prefix << " " << c.version;
    if (!o.source.empty()) {
        h << "\n * (" << quoted(o.source) << ")";
    }
    h << ", written by qxipcl-catalog header.\n"
      << " * Regenerate it from the catalog rather than editing it.\n"
      << " *\n"
      << " * Every message has two helpers, static inline over the library's\n"
      << " * exported functions, each taking exactly the message's arguments in\n"
      << " * order, so that a call with too few or too many does not compile:\n"
      << " *\n"
      << " *   " << o.prefix << "_agent_<ID>(...)      an agent's event, submitted\n"
      << " *       printf-style through the registry's current entry\n"
      << " *       (QXIPCLSubmitEventPrintfStyle; QXIPCLSubmitEvent without arguments);\n"
      << " *   " << o.prefix << "_populator_<ID>(...)  a populator's event: the\n"
      << " *       arguments packed into a message-argument buffer\n"
      << " *       (RVLOGSUPTBuildMsgArgsBuffer), carried as the tag-6 item of a\n"
      << " *       TLV list created for the call, and RVLOGCMNSubmitEvent.\n"
      << " *\n"
      << " * A \"string\" argument is a const char * (NULL is an absent value, logged\n"
      << " * as a single space, as the library does); a \"number\" argument is an\n"
      << " * int32_t, logged in decimal.  Passing a pointer for a number or an\n"
      << " * integer for a string draws a diagnostic (an error under -Werror).  In\n"
      << " * C11 and C++ a floating-point value for a number does not compile (the\n"
      << " * helpers of a message with a number are called through a macro of the\n"
      << " * same name that checks it; in C99 it converts as any argument does).\n"
      << " * Parameters are named a1, a2, ... after their placeholders, followed by\n"
      << " * the words of the catalog's ArgDescriptions where it gives them.  The\n"
      << " * event carries no message text: the catalog's Message, rendered from\n"
      << " * the arguments, is its sentence.\n"
      << " *\n"
      << " * A string over 255 characters takes each road's own course: the agent\n"
      << " * helper logs its first 255 (printf-style submission cuts it there), the\n"
      << " * populator helper refuses it with STATUS_ARG_TOO_LONG.\n"
      << " *\n"
      << " * Each helper returns the status of the submission; the populator\n"
      << " * helper also the failures of RVLOGSUPTBuildMsgArgsBuffer (e.g.\n"
      << " * STATUS_ARG_TOO_LONG for a string over 255 characters),\n"
      << " * RVLOGSUPTCreateTLVList and RVLOGSUPTAddTLVToList.  The list it creates\n"
      << " * is released before it returns.  <ID> macros " << upper(o.prefix)
      << "_ID_<ID> name the IDs.\n"
      << " * Catalog texts are quoted with \"*\" \"/\" and \"?\" pairs broken by a space.\n"
      << " */\n"
      << "#ifndef " << guard << "\n#define " << guard << "\n\n"
      << "#include <inttypes.h>\n#include <stddef.h>\n#include <stdint.h>\n#include <stdio.h>\n\n"
      << "#include <qxipcl/qxipcl.h>\n\n"
      << "#ifndef QXIPCL_CATALOG_POPULATOR_SUBMIT\n"
      << "#define QXIPCL_CATALOG_POPULATOR_SUBMIT\n"
      << "/* Shared by the populator helpers of every catalog header. */\n"
      << "static inline int32_t qxipcl_catalog_populator_submit(const char *pMsgID,\n"
      << "                                                      const char *const *ppArgs,\n"
      << "                                                      int32_t argCount)\n"
      << "{\n"
      << "    uint8_t buffer[512]; /* what printf-style submission packs into, too */\n"
      << "    uint32_t size = (uint32_t)sizeof buffer;\n"
      << "    TLVList *pList = NULL;\n"
      << "    /* The builder takes the execv form and only reads the strings. */\n"
      << "    int32_t status = RVLOGSUPTBuildMsgArgsBuffer((char *const *)ppArgs, argCount, buffer,\n"
      << "                                                 &size);\n"
      << "    if (status != STATUS_OK) {\n"
      << "        return status;\n"
      << "    }\n"
      << "    status = RVLOGSUPTCreateTLVList(&pList);\n"
      << "    if (status != STATUS_OK) {\n"
      << "        return status;\n"
      << "    }\n"
      << "    status = RVLOGSUPTAddTLVToList((uint8_t)QX_TAG_MSG_ARGS, (uint16_t)size, buffer, pList);\n"
      << "    if (status == STATUS_OK) {\n"
      << "        status = RVLOGCMNSubmitEvent(pMsgID, NULL, pList);\n"
      << "    }\n"
      << "    RVLOGSUPTFreeTLVList(pList);\n"
      << "    return status;\n"
      << "}\n"
      << "/* A number argument, refused when it is floating-point (C11 and C++). */\n"
      << "#if defined(__cplusplus)\n"
      << "#include <type_traits>\n"
      << "template <typename T>\n"
      << "inline int32_t qxipcl_catalog_number(T value)\n"
      << "{\n"
      << "    static_assert(!std::is_floating_point<T>::value,\n"
      << "                  \"a number argument of a catalog helper takes an integer, not a \"\n"
      << "                  \"floating-point value\");\n"
      << "    return value;\n"
      << "}\n"
      << "#define QXIPCL_CATALOG_NUMBER(x) qxipcl_catalog_number(x)\n"
      << "#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L\n"
      << "#define QXIPCL_CATALOG_NUMBER(x)                                                    \\\n"
      << "    ((void)sizeof(struct {                                                          \\\n"
      << "         int qxipcl_catalog_number_argument_is_floating_point                       \\\n"
      << "             : _Generic((x), float: -1, double: -1, long double: -1, default: 1);   \\\n"
      << "     }),                                                                           \\\n"
      << "     (x))\n"
      << "#else\n"
      << "#define QXIPCL_CATALOG_NUMBER(x) (x)\n"
      << "#endif\n"
      << "#endif\n\n";
    // The helpers come after the shared part because a populator helper with arguments calls the
    // submit function defined there.
    for (const Message &m : c.messages) {
        helpers(h, c, m, o.prefix);
    }
    h << "#endif /* " << guard << " */\n";
    return h.str();
}

// Writes the document straight into one string, in a fixed order of properties. The one failure it
// reports is an empty OwningEntity: the result is then empty and error holds the reason.
std::string redfish(const Catalog &c, std::string &error)
{
    // Cleared first, so that a message left from an earlier call is not taken for a failure of
    // this one.
    error.clear();
    if (c.owningEntity.empty()) {
        error = "registry: OwningEntity: missing; a message registry names its owner";
        return {};
    }
    std::string out;
    // A rough guess that saves reallocations; the string grows past it when needed.
    out.reserve(256 + c.messages.size() * 400);
    // Tells whether the next member is the first of its object and so takes no comma. The lambdas
    // and the loops below share it: it must be set to true after each opening brace that members
    // follow, and be false once a nested object is closed.
    bool first = true;
    // Starts a member and leaves its value to the caller. Level 1 is indented by 2 spaces, level 3
    // by 6.
    auto member = [&](int level, std::string_view name) {
        out += first ? "\n" : ",\n";
        first = false;
        out.append(static_cast<std::size_t>(level) * 2, ' ');
        appendJsonString(out, name);
        out += ": ";
    };
    auto text = [&](int level, std::string_view name, std::string_view value) {
        member(level, name);
        appendJsonString(out, value);
    };
    // The value of an Extra is JSON text already, so it is appended as such; passing it through
    // text() would turn an object or number into a quoted string.
    auto extras = [&](int level, const std::vector<Extra> &xs) {
        for (const Extra &x : xs) {
            member(level, x.name);
            appendIndented(out, x.json, level);
        }
    };

    out += "{";
    // Where a choice between a literal and a string makes a temporary, it lives until the call
    // ends, and text() has copied the characters by then.
    text(1, "@odata.type",
         c.odataType.empty() ? "#MessageRegistry.v1_6_0.MessageRegistry" : c.odataType);
    // Without an Id of its own, prefix "Qx" and version "1.0.0" give "Qx.1.0.0".
    text(1, "Id", c.id.empty() ? c.prefix + "." + c.version : c.id);
    text(1, "Name", c.name.empty() ? c.prefix + " Message Registry" : c.name);
    text(1, "Language", c.language.empty() ? "en" : c.language);
    if (!c.description.empty()) {
        text(1, "Description", c.description);
    }
    text(1, "RegistryPrefix", c.prefix);
    text(1, "RegistryVersion", c.version);
    text(1, "OwningEntity", c.owningEntity);
    extras(1, c.extras);
    member(1, "Messages");
    // Handled apart so that an empty catalog gives "{}" on the same line, not a pair of braces
    // with a line break between.
    if (c.messages.empty()) {
        out += "{}";
    } else {
        out += "{";
        first = true;
        for (const Message &m : c.messages) {
            member(2, m.id);
            out += "{";
            first = true;
            text(3, "Description", m.description);
            text(3, "Message", m.text);
            text(3, "Severity", m.severity);
            // The same value goes out under both names, so a client that reads either one finds
            // it.
            text(3, "MessageSeverity", m.severity);
            member(3, "NumberOfArgs");
            // The number comes from its own field while the array below comes from params; the two
            // must agree for the document to be consistent.
            out += std::to_string(m.numberOfArgs);
            if (!m.params.empty()) {
                member(3, "ParamTypes");
                out += "[";
                for (std::size_t i = 0; i < m.params.size(); ++i) {
                    // Array elements sit one step below level 3, hence 8 spaces, and the closing
                    // bracket returns to 6. The commas are placed by index, leaving the shared
                    // flag alone.
                    out += i ? ",\n" : "\n";
                    out.append(8, ' ');
                    appendJsonString(out, m.params[i] == ParamType::String ? "string" : "number");
                }
                out += "\n      ]";
            }
            // The flag tells a property that was absent from one given as an empty list: the first
            // is left out, the second is written as "[]".
            if (m.argDescriptionsGiven) {
                member(3, "ArgDescriptions");
                if (m.argDescriptions.empty()) {
                    out += "[]";
                } else {
                    out += "[";
                    for (std::size_t i = 0; i < m.argDescriptions.size(); ++i) {
                        out += i ? ",\n" : "\n";
                        out.append(8, ' ');
                        appendJsonString(out, m.argDescriptions[i]);
                    }
                    out += "\n      ]";
                }
            }
            text(3, "Resolution", m.resolution);
            extras(3, m.extras);
            out += "\n    }";
            // The message just closed is itself a member of Messages, so the next one has to begin
            // with a comma.
            first = false;
        }
        out += "\n  }";
    }
    out += "\n}\n";
    return out;
}

}  // namespace qx::kit::catalog
