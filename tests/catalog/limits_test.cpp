// The catalog reader's bounds on hostile documents: nesting refused at a
// fixed depth without recursion, faults capped and counted, every fault's
// text bounded, documents capped in size, syntax errors placed by line and
// column in the reader's own words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "catalog_reader.h"

namespace qxtest {
namespace {

using qx::kit::catalog::Fault;
using qx::kit::catalog::Result;

// Strains the catalog reader with oversized, deeply nested and malformed documents, and checks
// that what comes back stays small and exact. Documents are joined from strings, or set up as
// files, then handed to parse or parseFile; the tests then look at the faults in the Result and at
// the text describe makes of them. kHead opens most of these documents and leaves the outer object
// open, so what follows it must supply Messages and the closing brace. The tests share no changing
// state and need no order among themselves.
const std::string kHead =
    R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0", "OwningEntity": "o", )";

// A sound message whose Oem holds `levels` nested arrays: the message's
// Oem sits at depth 4, so the deepest array is at depth 3 + levels.
std::string nestedOem(std::size_t levels)
{
    // levels - 1 pairs of brackets go below the Oem object: 29 levels give 28 arrays, which end at
    // depth 4 + 28 = 32. levels must be at least 2: at 1 the key V would have no value, and at 0
    // the unsigned subtraction would wrap.
    return kHead + R"("Messages": {"FAN0001": {"Description": "d", "Message": "m",
        "Severity": "OK", "NumberOfArgs": 0, "Resolution": "r", "Oem": {"V": )" +
           std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}}}}";
}

// Adds up the strings the faults hold, without the separators describe puts between them, so it
// measures what a Result keeps rather than what it prints.
std::size_t textBytes(const Result &r)
{
    std::size_t n = 0;
    for (const Fault &f : r.faults) {
        n += f.key.size() + f.property.size() + f.what.size();
    }
    return n;
}

// Searches the text describe makes, not the single fields, so part may run across several of them,
// as "registry: Oem.k: given more than once" does.
bool anyFaultSays(const Result &r, const std::string &part)
{
    for (const Fault &f : r.faults) {
        if (qx::kit::catalog::describe(f).find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(CatalogLimits, NestingIsRefusedAtTheLimitWithoutRecursion)
{
    const std::size_t limit = static_cast<std::size_t>(qx::kit::catalog::kMaxDepth);
    // Depth 3 + levels: Oem's object is level 1 of the nesting below the
    // message, its arrays the rest.
    const Result atLimit = qx::kit::catalog::parse(nestedOem(limit - 3));
    EXPECT_TRUE(atLimit.ok()) << qx::kit::catalog::describeAll(atLimit, "");
    // One level more makes 29 arrays and a depth of 33, the first to be refused; with the document
    // above, the limit is pinned from both sides.
    const Result over = qx::kit::catalog::parse(nestedOem(limit - 2));
    ASSERT_FALSE(over.ok());
    // The documents follow kMaxDepth, but this text has 32 written out, so a new limit must be
    // matched here too.
    EXPECT_TRUE(anyFaultSays(over, "nested more than 32 levels deep"));

    // What crashed the checker: a ParamTypes entry nested 60,000 deep
    // (about 120 KB), once serialised recursively to be quoted.
    const std::string deep = kHead + R"("Messages": {"FAN0001": {"Description": "d",
        "Message": "Fan %1.", "Severity": "OK", "NumberOfArgs": 1, "Resolution": "r",
        "ParamTypes": [)" + std::string(60000, '[') + std::string(60000, ']') + "]}}}";
    const Result r = qx::kit::catalog::parse(deep);
    ASSERT_FALSE(r.ok());
    // One parse has to report both the wrong type of the entry and the nesting; finding the first
    // must not hide the second.
    EXPECT_TRUE(anyFaultSays(r, "ParamTypes: entry 1 is an array, not \"string\" or \"number\""));
    EXPECT_TRUE(anyFaultSays(r, "nested more than"));
    // The input is some 120,000 brackets long, so a total this small shows that no fault quotes
    // the entry itself.
    EXPECT_LT(textBytes(r), 400u);
}

TEST(CatalogLimits, FaultsAreCappedAndCounted)
{
    std::string doc = kHead + R"("Messages": {)";
    // Each message has one fault, its severity, so 1000 messages give 1000 faults: 100 are kept
    // and 900 counted as dropped.
    const int messages = 1000;
    for (int i = 0; i < messages; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "FAN%04d", i);
        doc += std::string(i ? "," : "") + "\"" + id +
               R"(": {"Description": "d", "Message": "m", "Severity": "Bad", "NumberOfArgs": 0,
                      "Resolution": "r"})";
    }
    doc += "}}";
    const Result r = qx::kit::catalog::parse(doc);
    // Fatal, because front() below must not be called on an empty list.
    ASSERT_EQ(r.faults.size(), qx::kit::catalog::kMaxFaults);
    EXPECT_EQ(r.dropped, messages - qx::kit::catalog::kMaxFaults);
    EXPECT_EQ(r.faults.front().key, "FAN0000") << "the first faults are the ones kept";
    const std::string all = qx::kit::catalog::describeAll(r, "f: ");
    // The line that counts the dropped faults carries the caller's prefix like the others.
    EXPECT_NE(all.find("f: and 900 more faults not shown\n"), std::string::npos);
}

TEST(CatalogLimits, EveryFaultTextIsBounded)
{
    // One mebibyte, put in turn into each place whose text a fault may repeat: a value, a message
    // ID, a list entry, a path and the registry's own fields.
    const std::string huge(1 << 20, 'x');
    struct Row {
        std::string doc;
        const char *why;
    } rows[] = {
        {kHead + R"("Messages": {"FAN0001": {"Description": "d", "Message": "m", "Severity": ")" +
             huge + R"(", "NumberOfArgs": 0, "Resolution": "r"}}})",
         "an unknown severity is quoted by its start"},
        {kHead + R"("Messages": {")" + huge +
             R"(": {"Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": 0,
                    "Resolution": "r"}}})",
         "a huge message ID names the message by its start"},
        {kHead + R"("Messages": {"FAN0001": {"Description": "d", "Message": "m", "Severity": "OK",
            "NumberOfArgs": 1, "Resolution": "r", "ParamTypes": [")" + huge + R"("]}}})",
         "a ParamTypes entry is quoted by its start"},
        {kHead + R"("Oem": {")" + huge + R"(": {"k": 1, "k": 2}}, "Messages": {}})",
         "the path of a key given twice is cut"},
        {R"({"RegistryPrefix": ")" + huge + R"(", "RegistryVersion": ")" + huge +
             R"(", "OwningEntity": "o", "Messages": {}})",
         "registry values are quoted by their start"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const Result r = qx::kit::catalog::parse(row.doc);
        ASSERT_FALSE(r.ok());
        // A row may cause more than one fault, and the bound holds for each by itself. On failure
        // the output is cut to 200 characters, or a broken bound would print the whole megabyte.
        for (const Fault &f : r.faults) {
            EXPECT_LT(qx::kit::catalog::describe(f).size(), 400u) << qx::kit::catalog::describe(f).substr(0, 200);
        }
    }
    EXPECT_EQ(qx::kit::catalog::quote("ab\"c\x1b"), "\"ab\\\"c\\x1b\"");
    // The cut keeps 40 of the 60 bytes, and the dots stand outside the closing quote, so they
    // can't be taken for part of the value.
    EXPECT_EQ(qx::kit::catalog::quote(std::string(60, 'y')), "\"" + std::string(40, 'y') + "\"...");
    // Here byte 40 is the first half of a two-byte character, so the cut moves back to 39.
    EXPECT_EQ(qx::kit::catalog::quote(std::string(39, 'y') + "\xC3\xA9"),
              "\"" + std::string(39, 'y') + "\"...")
        << "a cut never splits a UTF-8 character";
}

TEST(CatalogLimits, FaultMemoryStaysLinearOnNestedDuplicates)
{
    // Each level holds a key twice: once one fault per level, each naming
    // the whole path, 160 KB of JSON needed more than 2 GB.
    std::string doc = kHead + R"("Oem": )";
    // Far more levels than kMaxDepth, so the duplicates and the nesting limit are met in the same
    // document.
    const int levels = 20000;
    for (int i = 0; i < levels; ++i) {
        doc += R"({"k": 1, "k": )";
    }
    doc += "0" + std::string(levels, '}') + R"(, "Messages": {}})";
    const Result r = qx::kit::catalog::parse(doc);
    ASSERT_FALSE(r.ok());
    EXPECT_LE(r.faults.size(), qx::kit::catalog::kMaxFaults);
    // Spread over the 100 faults that may be kept, this leaves about 160 bytes for each, too
    // little for paths that grow with the depth.
    EXPECT_LT(textBytes(r), 16u * 1024u) << "faults on " << doc.size() << " bytes";
    EXPECT_TRUE(anyFaultSays(r, "registry: Oem.k: given more than once"));
}

TEST(CatalogLimits, SyntaxErrorsArePlacedByLineAndColumn)
{
    // Lines and columns count from 1. In the first row the brace is the eleventh character of the
    // second line; in the second row the text has 7 characters and the error is placed at column
    // 8, just past its end.
    struct Row {
        std::string doc;
        const char *says;
        const char *why;
    } rows[] = {
        {"{\n  \"a\": [1,}", "line 2, column 11: unexpected '}'", "a bracket out of place"},
        {"{\"a\": 1", "line 1, column 8: the text ends early", "a document cut short"},
        {"", "no JSON text", "nothing at all"},
        {"{\"a\": 1e999}", "a number out of range", "a number no double holds"},
        {"{\"a\": \"\x01\"}", "unexpected byte 0x01", "a raw control character in a string"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        const Result r = qx::kit::catalog::parse(row.doc);
        // A syntax error stands alone, with no further faults about keys that were not reached.
        ASSERT_EQ(r.faults.size(), 1u) << qx::kit::catalog::describeAll(r, "");
        const std::string text = qx::kit::catalog::describe(r.faults[0]);
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
        EXPECT_EQ(text.find("json.exception"), std::string::npos) << "the parser's own words leak";
    }
}

TEST(CatalogLimits, FilesAreCappedAndNamedByTheirFailure)
{
    // mkstemp writes the chosen name over the X's, so this must be an array and not a pointer to a
    // literal.
    char path[] = "/tmp/qxcatalog-limit-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A sparse file one byte over the cap: refused before it is read.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(qx::kit::catalog::kMaxDocumentBytes + 1)), 0);
    close(fd);
    const Result big = qx::kit::catalog::parseFile(path);
    // Removed before the checks, since a failing ASSERT leaves the test at once and would leave
    // the file behind.
    unlink(path);
    ASSERT_EQ(big.faults.size(), 1u);
    // 134217728 is 128 * 1024 * 1024, written out here apart from kMaxDocumentBytes.
    EXPECT_NE(big.faults[0].what.find("more than the 134217728 bytes a catalog may hold"),
              std::string::npos)
        << big.faults[0].what;

    const Result missing = qx::kit::catalog::parseFile("/nonexistent/catalog.json");
    ASSERT_EQ(missing.faults.size(), 1u);
    // The reason is the system's text for the error, and no message key stands before it.
    EXPECT_EQ(qx::kit::catalog::describe(missing.faults[0]), "cannot read: No such file or directory");
    const Result dir = qx::kit::catalog::parseFile("/");
    ASSERT_EQ(dir.faults.size(), 1u);
    EXPECT_EQ(qx::kit::catalog::describe(dir.faults[0]), "cannot read: Is a directory");
    char emptyPath[] = "/tmp/qxcatalog-empty-XXXXXX";
    const int efd = mkstemp(emptyPath);
    ASSERT_GE(efd, 0);
    close(efd);
    // A file of no bytes gets its own wording, unlike the empty string given to parse above, which
    // reports "no JSON text".
    const Result empty = qx::kit::catalog::parseFile(emptyPath);
    unlink(emptyPath);
    ASSERT_EQ(empty.faults.size(), 1u);
    EXPECT_EQ(qx::kit::catalog::describe(empty.faults[0]), "empty: it holds no catalog");
}

}  // namespace
}  // namespace qxtest
