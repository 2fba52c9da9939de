// generate.cpp - the C99 helper header and the Redfish message registry
// written from a checked catalog.
#include "generate.h"

#include <cctype>
#include <sstream>

#include <nlohmann/json.hpp>

namespace qx::kit::catalog {
namespace {

// Catalog text placed inside a C block comment: no control characters,
// and no "*/" that would close the comment early.
std::string commentText(const std::string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c == '*' && i + 1 < s.size() && s[i + 1] == '/') {
            out += "* ";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string upper(std::string s)
{
    for (char &c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

const char *cType(ParamType t) { return t == ParamType::String ? "const char *" : "int32_t "; }

// The helpers of one message.
void helpers(std::ostringstream &h, const Catalog &c, const Message &m, const std::string &prefix)
{
    const std::size_t n = m.params.size();
    std::string params;
    std::string names;
    std::string format;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string a = "a" + std::to_string(i + 1);
        params += (i ? ", " : "") + std::string(cType(m.params[i])) + a;
        names += ", " + a;
        format += m.params[i] == ParamType::String ? "%s" : "%d";
    }
    if (n == 0) {
        params = "void";
    }

    h << "/*\n * " << m.id << " (" << c.messageId(m) << "), " << m.severity << ": \""
      << commentText(m.text) << "\"\n";
    if (!m.description.empty()) {
        h << " * " << commentText(m.description) << "\n";
    }
    for (std::size_t i = 0; i < n; ++i) {
        h << " *   a" << (i + 1) << "  %" << (i + 1) << ", a "
          << (m.params[i] == ParamType::String ? "string" : "number") << "\n";
    }
    if (!m.resolution.empty()) {
        h << " * Resolution: " << commentText(m.resolution) << "\n";
    }
    h << " */\n";
    h << "#define " << upper(prefix) << "_ID_" << m.id << " \"" << m.id << "\"\n";

    // Agent: printf-style submission through the registry.
    h << "static inline int32_t " << prefix << "_agent_" << m.id << "(" << params << ")\n{\n";
    if (n == 0) {
        h << "    return QXIPCLSubmitEvent(\"" << m.id << "\", NULL, NULL);\n";
    } else {
        h << "    return QXIPCLSubmitEventPrintfStyle(\"" << m.id << "\", NULL, NULL, \"" << format
          << "\"" << names << ");\n";
    }
    h << "}\n";

    // Populator: the message-argument buffer in a list, through the binding.
    h << "static inline int32_t " << prefix << "_populator_" << m.id << "(" << params << ")\n{\n";
    if (n == 0) {
        h << "    return RVLOGCMNSubmitEvent(\"" << m.id << "\", NULL, NULL);\n";
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            if (m.params[i] == ParamType::Number) {
                h << "    char t" << (i + 1) << "[12];\n";
            }
        }
        h << "    const char *args[" << n << "];\n";
        for (std::size_t i = 0; i < n; ++i) {
            const std::string k = std::to_string(i + 1);
            if (m.params[i] == ParamType::Number) {
                h << "    snprintf(t" << k << ", sizeof t" << k << ", \"%\" PRId32, a" << k
                  << ");\n";
                h << "    args[" << i << "] = t" << k << ";\n";
            } else {
                h << "    args[" << i << "] = a" << k << ";\n";
            }
        }
        h << "    return qxipcl_catalog_populator_submit(\"" << m.id << "\", args, " << n
          << ");\n";
    }
    h << "}\n\n";
}

}  // namespace

bool isCIdentifier(const std::string &s)
{
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '_') || c >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string header(const Catalog &c, const HeaderOptions &o)
{
    const std::string guard = o.guard.empty() ? upper(o.prefix) + "_CATALOG_H" : o.guard;
    std::ostringstream h;
    h << "/*\n"
      << " * Submission helpers for the messages of the catalog " << commentText(c.prefix) << " "
      << commentText(c.version);
    if (!o.source.empty()) {
        h << "\n * (" << commentText(o.source) << ")";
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
      << " * integer for a string draws a diagnostic (an error under -Werror).  The\n"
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
      << "#endif\n\n";
    for (const Message &m : c.messages) {
        helpers(h, c, m, o.prefix);
    }
    h << "#endif /* " << guard << " */\n";
    return h.str();
}

std::string redfish(const Catalog &c, std::string &error)
{
    if (c.owningEntity.empty()) {
        error = "registry: OwningEntity: missing; a message registry names its owner";
        return {};
    }
    using Json = nlohmann::ordered_json;
    Json doc;
    doc["@odata.type"] = "#MessageRegistry.v1_6_0.MessageRegistry";
    doc["Id"] = c.prefix + "." + c.version;
    doc["Name"] = c.name.empty() ? c.prefix + " Message Registry" : c.name;
    doc["Language"] = c.language.empty() ? "en" : c.language;
    if (!c.description.empty()) {
        doc["Description"] = c.description;
    }
    doc["RegistryPrefix"] = c.prefix;
    doc["RegistryVersion"] = c.version;
    doc["OwningEntity"] = c.owningEntity;
    Json messages = Json::object();
    for (const Message &m : c.messages) {
        Json e;
        e["Description"] = m.description;
        e["Message"] = m.text;
        e["Severity"] = m.severity;
        e["MessageSeverity"] = m.severity;
        e["NumberOfArgs"] = m.numberOfArgs;
        if (!m.params.empty()) {
            Json types = Json::array();
            for (ParamType t : m.params) {
                types.push_back(t == ParamType::String ? "string" : "number");
            }
            e["ParamTypes"] = types;
        }
        e["Resolution"] = m.resolution;
        messages[m.id] = e;
    }
    doc["Messages"] = messages;
    return doc.dump(2) + "\n";
}

}  // namespace qx::kit::catalog
