// catalog_reader.h - the message catalog read in C++: reading, checking and
// rendering.  libqxcatalog (qxcatalog.h), qxipcl-catalog and the kit's
// Redfish service are built on it.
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
// document in one pass and lists the faults it finds, each naming the
// message (or the registry level) and the property at fault; it never
// throws on bad input, so it serves the command-line tool, the kit's
// libraries and the Redfish service alike.  Whatever `parse` accepts,
// every writer (header, registry document) and every reader (Set)
// accepts.
//
// Bounds, so that a hostile document costs memory and time linear in its
// size with a small constant: at most kMaxDocumentBytes of text, nesting
// at most kMaxDepth deep (the reader never recurses), the first
// kMaxFaults faults kept (the rest only counted), and every value quoted
// in a fault cut to kQuoteBytes.  Acceptance never depends on the
// caller's locale: characters are classed as in the "C" locale.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_CATALOG_READER_H
#define QXIPCL_KIT_CATALOG_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx::kit::catalog {

// The most arguments a message may take: printf-style submission makes at
// most five substitutions, and both helpers of a message take the same
// arguments.
inline constexpr int kMaxArgs = 5;
// The longest text (Message, Description, Resolution, an ArgDescriptions
// entry), in bytes: the library's bound on a message text and argument.
inline constexpr std::size_t kMaxTextChars = 255;
// The largest document, in bytes.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{128} << 20;
// The deepest nesting of objects and arrays (the document itself is 1, a
// message 3).
inline constexpr int kMaxDepth = 32;
// Faults kept in a Result; the rest are counted in Result::dropped.
inline constexpr std::size_t kMaxFaults = 100;
// The most bytes of a value that a fault quotes.
inline constexpr std::size_t kQuoteBytes = 40;

enum class ParamType { String, Number };

// A property the reader does not interpret, kept to be written again
// unchanged: its name and its value as compact JSON text.
struct Extra {
    std::string name;
    std::string json;
};

struct Message {
    std::string id;           // the key: this system's message ID
    std::string text;         // Message: template with %1..%n
    std::string description;  // Description
    std::string resolution;   // Resolution
    std::string severity;     // OK, Warning or Critical
    int numberOfArgs = 0;
    std::vector<ParamType> params;
    std::vector<std::string> argDescriptions;  // ArgDescriptions
    bool argDescriptionsGiven = false;
    std::vector<Extra> extras;  // every other property, in document order
};

struct Catalog {
    std::string prefix;   // RegistryPrefix
    std::string version;  // RegistryVersion, Major.Minor.Patch
    unsigned major = 0, minor = 0, patch = 0;
    std::string name, description, language, owningEntity;
    std::string odataType;  // @odata.type as given, or empty
    std::string id;         // Id as given (Prefix.Major.Minor.Patch), or empty
    std::vector<Extra> extras;       // other registry properties, in order
    std::vector<Message> messages;   // in the order of the document

    // The message with this ID, or NULL (constant time).
    const Message *find(std::string_view key) const;
    // Prefix.Major.Minor.Key, the registry form of a message's ID.
    std::string messageId(const Message &m) const;
    // Adds a message at the end and indexes it.
    void add(Message m);
    // Makes room in the index for about n messages.
    void reserve(std::size_t n);

private:
    std::unordered_map<std::string, std::size_t> index_;
};

struct Fault {
    std::string key;       // message ID, or empty for the registry level
    std::string property;  // property at fault, or empty for the whole entry
    std::string what;
};

struct Result {
    Catalog catalog;
    std::vector<Fault> faults;  // the first kMaxFaults
    std::size_t dropped = 0;    // faults found beyond those
    bool ok() const { return faults.empty(); }
    // Adds a fault, or counts it once kMaxFaults are kept.
    void fault(Fault f);
};

// Reads and checks a catalog document.  Every fault is listed (up to the
// bound); the catalog holds the messages that could be read (meaningful
// only when ok()).
Result parse(std::string_view document);

// Reads the file at path and parses it.  A file that cannot be read gives
// one fault naming the reason (strerror), an empty one a fault saying so,
// one over kMaxDocumentBytes a fault before it is read.
Result parseFile(const std::string &path);
// parseFile, with "-" standing for standard input (the programs' rule).
Result parseInput(const std::string &path);

// "PSU0001: NumberOfArgs: ..." or "registry: RegistryVersion: ...", with
// control characters and backslashes of the key and property escaped; a
// fault of the whole document or file is its text alone.
std::string describe(const Fault &f);

// Every fault of r, one a line, each after lead (e.g. "file: "), and a
// last line counting those not kept.
std::string describeAll(const Result &r, const std::string &lead);

// A value as faults quote it: in double quotes, at most kQuoteBytes of it
// (cut at a character boundary, "..." after), control characters, quotes
// and backslashes escaped.
std::string quote(std::string_view value);

// The highest placeholder %n of a template (0 when there is none).  Sets
// zero when the template holds %0, which stands for no argument.
int highestPlaceholder(std::string_view text, bool *zero = nullptr);

// The template with each %n replaced by argument n (1-based).  A
// placeholder without an argument stays as it is written.
std::string render(std::string_view text, const std::vector<std::string> &args);

// Catalogs used together: an event carries only its message ID, so no two
// catalogs of a set may define the same one.
class Set {
public:
    struct Found {
        const Catalog *catalog = nullptr;
        const Message *message = nullptr;
    };
    // One fault per ID of c that the set holds already ("defined already
    // by Prefix.Major.Minor.ID"), capped as a Result's are; none when c
    // may join.
    Result conflicts(const Catalog &c) const;
    // Adds c, which must have no conflicts.  All or nothing: a failed
    // allocation leaves the set as it was.
    void add(Catalog c);
    Found find(std::string_view id) const;
    std::size_t messageCount() const { return index_.size(); }

private:
    std::vector<std::unique_ptr<Catalog>> catalogs_;
    std::unordered_map<std::string, std::size_t> index_;  // ID -> catalog
};

}  // namespace qx::kit::catalog

#endif  // QXIPCL_KIT_CATALOG_READER_H
