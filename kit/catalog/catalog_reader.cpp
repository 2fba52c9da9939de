// catalog_reader.cpp - reading and checking a message catalog.
//
// Two passes over the document: a SAX pass that finds syntax errors (with
// their position) and keys given twice in one object, which a parsed JSON
// value can no longer show, then the parse proper, whose value is walked
// message by message.  Nothing here throws on bad input.
#include "catalog_reader.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include <nlohmann/json.hpp>

#include "qxipcl.h"
#include "status_table.h"

namespace qx::kit::catalog {
namespace {

using Json = nlohmann::ordered_json;

// Finds keys that one object holds twice.  Only the structure is tracked;
// values are not kept.
class DuplicateFinder {
public:
    explicit DuplicateFinder(std::vector<Fault> &faults) : faults_(faults) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const Json::string_t &) { return value(); }
    bool string(Json::string_t &) { return value(); }
    bool binary(Json::binary_t &) { return value(); }
    bool start_object(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool key(Json::string_t &k)
    {
        Frame &f = frames_.back();
        f.current = k;
        if (!f.keys.insert(k).second) {
            report(k);
        }
        return true;
    }

    bool parse_error(std::size_t position, const std::string &, const nlohmann::json::exception &e)
    {
        faults_.push_back({"", "", "not a JSON document at byte " + std::to_string(position) +
                                       ": " + e.what()});
        return false;
    }

private:
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string current;
    };

    bool value() { return true; }
    bool open(bool object)
    {
        frames_.push_back({object, {}, {}});
        return true;
    }
    bool close()
    {
        frames_.pop_back();
        return true;
    }

    // frames_[0] is the document, frames_[1] the object of a top-level
    // property (Messages), frames_[2] a message.
    void report(const std::string &k)
    {
        const std::size_t depth = frames_.size();
        const bool inMessages = depth >= 2 && frames_[0].object && frames_[0].current == "Messages";
        if (depth == 1) {
            faults_.push_back({"", k, "given more than once"});
        } else if (inMessages && depth == 2) {
            faults_.push_back({k, "", "duplicate ID: the message is defined more than once"});
        } else if (inMessages && depth == 3 && frames_[1].object) {
            faults_.push_back({frames_[1].current, k, "given more than once"});
        } else {
            std::string where;
            for (std::size_t i = 0; i + 1 < depth; ++i) {
                where += (i ? "." : "") + (frames_[i].object ? frames_[i].current : "[]");
            }
            faults_.push_back({"", where + "." + k, "given more than once"});
        }
    }

    std::vector<Fault> &faults_;
    std::vector<Frame> frames_;
};

const char *statusName(int32_t s)
{
    const qx::kit::StatusInfo *info = qx::kit::findStatus(s);
    return info != nullptr ? info->name : "a failure";
}

std::string hex(int32_t s)
{
    std::ostringstream o;
    o << "0x" << std::uppercase << std::hex << static_cast<uint32_t>(s);
    return o.str();
}

bool parseVersion(const std::string &v, unsigned &major, unsigned &minor, unsigned &patch)
{
    unsigned parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= v.size() || v[pos] != '.') {
                return false;
            }
            ++pos;
        }
        const std::size_t start = pos;
        unsigned long n = 0;
        while (pos < v.size() && std::isdigit(static_cast<unsigned char>(v[pos])) && pos - start < 9) {
            n = n * 10 + static_cast<unsigned>(v[pos] - '0');
            ++pos;
        }
        if (pos == start) {
            return false;
        }
        parts[i] = static_cast<unsigned>(n);
    }
    if (pos != v.size()) {
        return false;
    }
    major = parts[0];
    minor = parts[1];
    patch = parts[2];
    return true;
}

class Checker {
public:
    explicit Checker(Result &r) : r_(r) {}

    void registry(const Json &doc)
    {
        if (!doc.is_object()) {
            fault("", "", "the document is not a JSON object");
            return;
        }
        Catalog &c = r_.catalog;
        if (text(doc, "", "RegistryPrefix", c.prefix, true)) {
            bool alnum = !c.prefix.empty();
            for (unsigned char ch : c.prefix) {
                alnum = alnum && std::isalnum(ch);
            }
            if (!alnum) {
                fault("", "RegistryPrefix", "\"" + c.prefix + "\" is not letters and digits");
            }
        }
        if (text(doc, "", "RegistryVersion", c.version, true) &&
            !parseVersion(c.version, c.major, c.minor, c.patch)) {
            fault("", "RegistryVersion", "\"" + c.version + "\" is not Major.Minor.Patch");
        }
        text(doc, "", "Name", c.name, false);
        text(doc, "", "Description", c.description, false);
        text(doc, "", "Language", c.language, false);
        text(doc, "", "OwningEntity", c.owningEntity, false);

        const auto it = doc.find("Messages");
        if (it == doc.end()) {
            fault("", "Messages", "missing");
            return;
        }
        if (!it->is_object()) {
            fault("", "Messages", "not an object of messages keyed by message ID");
            return;
        }
        for (const auto &[id, value] : it->items()) {
            message(id, value);
        }
    }

private:
    void fault(const std::string &key, const std::string &property, std::string what)
    {
        r_.faults.push_back({key, property, std::move(what)});
    }

    // Reads a string property; a missing one is a fault only when required.
    bool text(const Json &obj, const std::string &key, const char *name, std::string &out,
              bool required)
    {
        const auto it = obj.find(name);
        if (it == obj.end()) {
            if (required) {
                fault(key, name, "missing");
            }
            return false;
        }
        if (!it->is_string()) {
            fault(key, name, "not a string");
            return false;
        }
        out = it->get_ref<const std::string &>();
        return true;
    }

    void bounded(const std::string &key, const char *name, const std::string &s)
    {
        if (s.size() > kMaxTextChars) {
            fault(key, name, std::to_string(s.size()) + " characters, more than " +
                                 std::to_string(kMaxTextChars));
        }
    }

    void message(const std::string &id, const Json &value)
    {
        Message m;
        m.id = id;
        bool good = true;
        auto bad = [&](const char *property, std::string what) {
            fault(id, property, std::move(what));
            good = false;
        };

        // The library's own check decides which IDs are IDs.
        if (id.find('\0') != std::string::npos) {
            bad("", "not a message ID: holds a NUL character");
        } else if (const int32_t s = RVLOGSUPTValidateMessageID(id.c_str()); s != STATUS_OK) {
            bad("", std::string("not a message ID: RVLOGSUPTValidateMessageID gives ") +
                        statusName(s) + " (" + hex(s) + ")");
        }
        if (!value.is_object()) {
            bad("", "not an object");
            return;
        }

        const std::size_t before = r_.faults.size();
        text(value, id, "Message", m.text, true);
        text(value, id, "Description", m.description, true);
        text(value, id, "Resolution", m.resolution, true);
        bounded(id, "Message", m.text);
        bounded(id, "Description", m.description);
        bounded(id, "Resolution", m.resolution);

        std::string sev, msgSev;
        const bool hasSev = text(value, id, "Severity", sev, false);
        const bool hasMsgSev = text(value, id, "MessageSeverity", msgSev, false);
        for (const auto &[name, s, has] : {std::tuple{"Severity", sev, hasSev},
                                           std::tuple{"MessageSeverity", msgSev, hasMsgSev}}) {
            if (has && s != "OK" && s != "Warning" && s != "Critical") {
                fault(id, name, "unknown severity \"" + s + "\" (OK, Warning or Critical)");
            }
        }
        if (hasSev && hasMsgSev && sev != msgSev) {
            fault(id, "MessageSeverity", "\"" + msgSev + "\" differs from Severity \"" + sev + "\"");
        }
        if (value.find("Severity") == value.end() && value.find("MessageSeverity") == value.end()) {
            fault(id, "Severity", "missing (Severity or MessageSeverity)");
        }
        m.severity = hasMsgSev ? msgSev : sev;

        bool countKnown = false;
        const auto n = value.find("NumberOfArgs");
        if (n == value.end()) {
            fault(id, "NumberOfArgs", "missing");
        } else if (!n->is_number_integer() || n->get<int64_t>() < 0) {
            fault(id, "NumberOfArgs", "not a count of arguments (an integer of 0 or more)");
        } else if (n->get<int64_t>() > kMaxArgs) {
            fault(id, "NumberOfArgs", std::to_string(n->get<int64_t>()) + ", more than the " +
                                          std::to_string(kMaxArgs) +
                                          " arguments an event carries through printf-style "
                                          "submission");
        } else {
            m.numberOfArgs = static_cast<int>(n->get<int64_t>());
            countKnown = true;
        }

        bool typesKnown = true;
        const auto p = value.find("ParamTypes");
        if (p != value.end() && !p->is_array()) {
            fault(id, "ParamTypes", "not an array");
            typesKnown = false;
        } else if (p != value.end()) {
            std::size_t i = 0;
            for (const auto &t : *p) {
                ++i;
                if (t.is_string() && t.get_ref<const std::string &>() == "string") {
                    m.params.push_back(ParamType::String);
                } else if (t.is_string() && t.get_ref<const std::string &>() == "number") {
                    m.params.push_back(ParamType::Number);
                } else {
                    fault(id, "ParamTypes", "entry " + std::to_string(i) + " is " + t.dump() +
                                                ", not \"string\" or \"number\"");
                    typesKnown = false;
                }
            }
        }

        if (countKnown && typesKnown && m.params.size() != static_cast<std::size_t>(m.numberOfArgs)) {
            fault(id, "NumberOfArgs", std::to_string(m.numberOfArgs) + ", but ParamTypes has " +
                                          std::to_string(m.params.size()) +
                                          (m.params.size() == 1 ? " entry" : " entries"));
        }
        bool zero = false;
        const int highest = highestPlaceholder(m.text, &zero);
        if (zero) {
            fault(id, "Message", "holds %0; placeholders count from %1");
        }
        if (countKnown && highest != m.numberOfArgs) {
            fault(id, "NumberOfArgs", std::to_string(m.numberOfArgs) +
                                          ", but the highest placeholder in Message is %" +
                                          std::to_string(highest));
        }
        if (good && r_.faults.size() == before) {
            r_.catalog.messages.push_back(std::move(m));
        }
    }

    Result &r_;
};

}  // namespace

const Message *Catalog::find(std::string_view id) const
{
    for (const Message &m : messages) {
        if (m.id == id) {
            return &m;
        }
    }
    return nullptr;
}

std::string Catalog::messageId(const Message &m) const
{
    return prefix + "." + std::to_string(major) + "." + std::to_string(minor) + "." + m.id;
}

int highestPlaceholder(std::string_view text, bool *zero)
{
    int highest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size() ||
            !std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            continue;
        }
        int n = 0;
        std::size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            if (n < 100000) {
                n = n * 10 + (text[j] - '0');
            }
            ++j;
        }
        if (n == 0 && zero != nullptr) {
            *zero = true;
        }
        highest = std::max(highest, n);
        i = j - 1;
    }
    return highest;
}

std::string render(std::string_view text, const std::vector<std::string> &args)
{
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size() ||
            !std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += text[i];
            continue;
        }
        std::size_t j = i + 1;
        std::size_t n = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
            if (n < 100000) {
                n = n * 10 + static_cast<std::size_t>(text[j] - '0');
            }
            ++j;
        }
        if (n >= 1 && n <= args.size()) {
            out += args[n - 1];
        } else {
            out.append(text.substr(i, j - i));
        }
        i = j - 1;
    }
    return out;
}

Result parse(std::string_view document)
{
    Result r;
    DuplicateFinder finder(r.faults);
    if (!Json::sax_parse(document, &finder)) {
        return r;
    }
    const Json doc = Json::parse(document, nullptr, false);
    if (doc.is_discarded()) {
        r.faults.push_back({"", "", "not a JSON document"});
        return r;
    }
    Checker(r).registry(doc);
    return r;
}

Result parseFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    if (in) {
        s << in.rdbuf();
    }
    if (!in || in.bad()) {
        Result r;
        r.faults.push_back({"", "", "cannot read " + path});
        return r;
    }
    return parse(s.str());
}

std::string describe(const Fault &f)
{
    std::string s = f.key.empty() ? "registry" : f.key;
    if (!f.property.empty()) {
        s += ": " + f.property;
    }
    return s + ": " + f.what;
}

}  // namespace qx::kit::catalog
