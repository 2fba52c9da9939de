// catalog_reader.h - the message catalog read in C++: reading, checking and
// rendering.  libqxcatalog (qxcatalog.h) and qxipcl-catalog are built on it.
//
// A catalog is a JSON document shaped as a Redfish message registry:
//
//   { "RegistryPrefix": "Qx", "RegistryVersion": "1.0.0",
//     "OwningEntity": "...", "Name": "...", "Description": "...",
//     "Messages": {
//       "PSU0001": { "Description": "...", "Message": "Power supply %1 lost input.",
//                    "Severity": "Critical", "NumberOfArgs": 1,
//                    "ParamTypes": ["string"], "Resolution": "..." } } }
//
// Messages are keyed by this system's message IDs.  `parse` reads a
// document and lists every fault it finds, each naming the message (or
// the registry level) and the property at fault; it never throws on bad
// input, so it serves the command-line tool and the kit's libraries alike.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_CATALOG_READER_H
#define QXIPCL_KIT_CATALOG_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::kit::catalog {

// The most arguments a message may take: printf-style submission makes at
// most five substitutions, and both helpers of a message take the same
// arguments.
inline constexpr int kMaxArgs = 5;
// The longest text (Message, Description, Resolution), in bytes: the
// library's bound on a message text and on a message argument.
inline constexpr std::size_t kMaxTextChars = 255;

enum class ParamType { String, Number };

struct Message {
    std::string id;           // the key: this system's message ID
    std::string text;         // Message: template with %1..%n
    std::string description;  // Description
    std::string resolution;   // Resolution
    std::string severity;     // OK, Warning or Critical
    int numberOfArgs = 0;
    std::vector<ParamType> params;
};

struct Catalog {
    std::string prefix;   // RegistryPrefix
    std::string version;  // RegistryVersion, Major.Minor.Patch
    unsigned major = 0, minor = 0, patch = 0;
    std::string name, description, language, owningEntity;
    std::vector<Message> messages;  // in the order of the document

    const Message *find(std::string_view id) const;
    // Prefix.Major.Minor.Key, the registry form of a message's ID.
    std::string messageId(const Message &m) const;
};

struct Fault {
    std::string key;       // message ID, or empty for the registry level
    std::string property;  // property at fault, or empty for the whole entry
    std::string what;
};

struct Result {
    Catalog catalog;
    std::vector<Fault> faults;
    bool ok() const { return faults.empty(); }
};

// Reads and checks a catalog document.  Every fault is listed; the catalog
// holds the messages that could be read (meaningful only when ok()).
Result parse(std::string_view document);

// Reads the file at path and parses it; a file that cannot be read gives
// one fault.
Result parseFile(const std::string &path);

// "PSU0001: NumberOfArgs: ..." or "registry: RegistryVersion: ...".
std::string describe(const Fault &f);

// The highest placeholder %n of a template (0 when there is none).  Sets
// zero when the template holds %0, which stands for no argument.
int highestPlaceholder(std::string_view text, bool *zero = nullptr);

// The template with each %n replaced by argument n (1-based).  A
// placeholder without an argument stays as it is written.
std::string render(std::string_view text, const std::vector<std::string> &args);

}  // namespace qx::kit::catalog

#endif  // QXIPCL_KIT_CATALOG_READER_H
