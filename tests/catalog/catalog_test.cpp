// The catalog reader: every fault of a small bad catalog named by message
// and property, rendering of templates, and the Redfish document read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog_reader.h"
#include "generate.h"

namespace qxtest {
namespace {

using qx::kit::catalog::Fault;
using qx::kit::catalog::ParamType;
using qx::kit::catalog::Result;

// This is the inside of a message object, without its braces, so a case can put it under any ID.
// Its parts have to agree: the highest placeholder is %2, NumberOfArgs is 2 and ParamTypes has two
// entries. Changing one of them alone adds a fault to the cases that use it as the sound part.
const std::string kGood =
    R"("Description": "d", "Message": "Fan %1 runs at %2 RPM.", "Severity": "Warning",
       "NumberOfArgs": 2, "ParamTypes": ["string", "number"], "Resolution": "r")";

// A catalog around the given Messages body.
std::string registry(const std::string &messages)
{
    // The argument is the raw inside of the Messages object, keys included. Because it is text and
    // not a JSON value, a case can write the same ID twice or use escapes in a key. The prefix Qx
    // and the version 1.2.3 also show up in the message ID expected further down.
    return R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.2.3", "OwningEntity": "o",
               "Messages": {)" +
           messages + "}}";
}

// One message FAN0001 with the given properties.
std::string one(const std::string &props) { return registry(R"("FAN0001": {)" + props + "}"); }

// One expected fault. Key and property must match exactly, while the text need only contain the
// given part, so the wording around it can change.
struct Want {
    // The ID as it reads after JSON decoding, for example with a real tab where the document has
    // \t. It is empty for a fault of the registry's own properties or of the document as a whole.
    std::string key;
    // Empty when the fault concerns the ID or the message as a whole. A fault deep inside a
    // property is named by its path, as in Oem.V.k.
    std::string property;
    std::string says;  // a part of the fault's text
};

// The table fills this by position, so the order of the fields is part of how the rows are
// written.
struct Case {
    std::string doc;
    std::vector<Want> want;  // empty: the catalog is sound
    const char *why;
};

// Each fault starts on a new line of its own, so the result can be appended directly to a failure
// message that ends in a colon.
std::string faultList(const std::vector<Fault> &faults)
{
    std::string s;
    for (const Fault &f : faults) {
        s += "\n  " + qx::kit::catalog::describe(f);
    }
    // The leading blank makes an empty list read as "faults: none" behind the callers' text.
    return s.empty() ? " none" : s;
}

// Runs each document through the reader and compares its faults with the wanted ones in both
// directions: the count rules out extra faults, and the search rules out missing ones.
TEST(CatalogCheck, EveryFaultNamesItsMessageAndProperty)
{
    // The longest text accepted; one character more, as in t256, is a fault. The parentheses
    // matter, since braces would be taken as a list of characters and not as a count and a fill
    // character.
    const std::string t255(255, 'x');
    // Used for Message, Description and Resolution in turn, because each of them has its own
    // length check to prove.
    const std::string t256(256, 'x');
    // A sound message without arguments: no placeholder, a count of 0 and no ParamTypes. The
    // duplicate-ID case repeats it three times unchanged, so the repeated ID is the only thing
    // left to report.
    const std::string noArgs =
        R"("Description": "d", "Message": "Done.", "Severity": "OK", "NumberOfArgs": 0,
           "Resolution": "r")";
    const Case cases[] = {
        {one(kGood), {}, "a sound message"},
        {registry(R"("1FAN": {)" + kGood + "}"),
         {{"1FAN", "", "STATUS_MSGID_MALFORMED"}},
         "an ID must start with a letter"},
        {registry(R"("FANSPEEDS": {)" + kGood + "}"),
         {{"FANSPEEDS", "", "STATUS_MSGID_TOO_LONG"}},
         "an ID of nine characters"},
        {registry(R"("FAN12345": {)" + kGood + "}"),
         {{"FAN12345", "", "STATUS_MSGID_MALFORMED"}},
         "five digits after the letters"},
        {registry(R"("FAN\t1": {)" + kGood + "}"),
         {{"FAN\t1", "", "STATUS_BAD_PARAMETER"}},
         "a tab is not printable"},
        {registry(R"("FAN\u00001": {)" + kGood + "}"),
         {{std::string("FAN\0" "1", 5), "", "NUL"}},
         "a NUL inside the key would hide the rest from the library's check"},
        {registry(R"("fan1": {)" + kGood + "}"), {}, "letters of either case"},
        {one(R"("Description": "d", "Message": "Fan %1 runs at %2 RPM.", "Severity": "OK",
                "NumberOfArgs": 3, "ParamTypes": ["string", "number"], "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "ParamTypes has 2"},
          {"FAN0001", "NumberOfArgs", "highest placeholder in Message is %2"}},
         "a count above both the types and the placeholders"},
        {one(R"("Description": "d", "Message": "Fan %1 runs at %2 RPM.", "Severity": "OK",
                "NumberOfArgs": 2, "ParamTypes": ["string", "number", "string"],
                "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "ParamTypes has 3"}},
         "one type too many"},
        {one(R"("Description": "d", "Message": "Fan %1 runs at %3 RPM.", "Severity": "OK",
                "NumberOfArgs": 2, "ParamTypes": ["string", "number"], "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "%3"}},
         "a placeholder past the count"},
        {one(R"("Description": "d", "Message": "Fan runs.", "Severity": "OK",
                "NumberOfArgs": 2, "ParamTypes": ["string", "number"], "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "%0"}},
         "arguments that no placeholder shows"},
        {one(R"("Description": "d", "Message": "Fan %0 runs.", "Severity": "OK",
                "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "Message", "%0"}},
         "%0 stands for no argument"},
        {one(R"("Description": "d", "Message": "Fan %1 runs at %2 RPM.", "Severity": "OK",
                "NumberOfArgs": 2, "ParamTypes": ["string", "integer"], "Resolution": "r")"),
         {{"FAN0001", "ParamTypes", "entry 2"}},
         "integer is not a parameter type"},
        {one(R"("Description": "d", "Message": "Fan %1 runs at %2 RPM.", "Severity": "OK",
                "NumberOfArgs": 2, "ParamTypes": [1, "number"], "Resolution": "r")"),
         {{"FAN0001", "ParamTypes", "entry 1"}},
         "a type that is not a string"},
        {one(R"("Description": "d", "Message": "Fan %1 runs at %2 RPM.", "Severity": "OK",
                "NumberOfArgs": 2, "ParamTypes": "string", "Resolution": "r")"),
         {{"FAN0001", "ParamTypes", "not an array"}},
         "ParamTypes must be an array"},
        {one(R"("Description": "d", "Message": "Fan %1 runs at %2 RPM.", "Severity": "OK",
                "NumberOfArgs": 2, "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "ParamTypes has 0"}},
         "arguments without types"},
        {one(R"("Description": "d", "Message": "%1%2%3%4%5%6", "Severity": "OK",
                "NumberOfArgs": 6, "ParamTypes": ["string", "string", "string", "string",
                "string", "string"], "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "more than the 5"}},
         "printf-style submission carries five arguments"},
        {one(R"("Description": "d", "Message": "%1%2%3%4%5", "Severity": "OK",
                "NumberOfArgs": 5, "ParamTypes": ["string", "number", "string", "number",
                "string"], "Resolution": "r")"),
         {},
         "five arguments are the most"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": -1,
                "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "not a count"}},
         "a negative count"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": "0",
                "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "not a count"}},
         "a count given as text"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "Resolution": "r")"),
         {{"FAN0001", "NumberOfArgs", "missing"}},
         "no count"},
        {one(R"("Description": "d", "Message": ")" + t255 +
             R"(", "Severity": "OK", "NumberOfArgs": 0, "Resolution": "r")"),
         {},
         "a Message of 255 characters"},
        {one(R"("Description": "d", "Message": ")" + t256 +
             R"(", "Severity": "OK", "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "Message", "256 characters"}},
         "a Message of 256 characters"},
        {one(R"("Description": ")" + t256 +
             R"(", "Message": "m", "Severity": "OK", "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "Description", "256 characters"}},
         "a Description of 256 characters"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": 0,
                "Resolution": ")" + t256 + R"(")"),
         {{"FAN0001", "Resolution", "256 characters"}},
         "a Resolution of 256 characters"},
        {registry(R"("FAN0001": {)" + noArgs + R"(}, "FAN0002": {)" + noArgs +
                  R"(}, "FAN0001": {)" + noArgs + "}"),
         {{"FAN0001", "", "duplicate ID"}},
         "an ID defined twice; a JSON value would keep only one"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "Severity": "OK",
                "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "Severity", "more than once"}},
         "a property given twice in a message"},
        {one(R"("Description": "d", "Message": "m", "Severity": "Error", "NumberOfArgs": 0,
                "Resolution": "r")"),
         {{"FAN0001", "Severity", "unknown severity"}},
         "Error is not a Redfish severity"},
        {one(R"("Description": "d", "Message": "m", "MessageSeverity": "warning",
                "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "MessageSeverity", "unknown severity"}},
         "severities are case-sensitive"},
        {one(R"("Description": "d", "Message": "m", "MessageSeverity": "Critical",
                "NumberOfArgs": 0, "Resolution": "r")"),
         {},
         "the newer MessageSeverity alone"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK",
                "MessageSeverity": "Critical", "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "MessageSeverity", "differs"}},
         "the two severities disagree"},
        {one(R"("Description": "d", "Message": "m", "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "Severity", "missing"}},
         "no severity at all"},
        {one(R"("Description": "d", "Message": 7, "Severity": "OK", "NumberOfArgs": 0,
                "Resolution": "r")"),
         {{"FAN0001", "Message", "not a string"}},
         "a Message that is not text"},
        {one(R"("Description": "d", "Severity": "OK", "NumberOfArgs": 0)"),
         {{"FAN0001", "Message", "missing"}, {"FAN0001", "Resolution", "missing"}},
         "every missing property is named, not only the first"},
        {registry(R"("FAN0001": [])"), {{"FAN0001", "", "not an object"}}, "a message as an array"},
        {R"({"RegistryVersion": "1.0.0", "OwningEntity": "o", "Messages": {}})",
         {{"", "RegistryPrefix", "missing"}},
         "no prefix for Prefix.Version.Key"},
        {R"({"RegistryPrefix": "Q.x", "RegistryVersion": "1.0.0", "OwningEntity": "o", "Messages": {}})",
         {{"", "RegistryPrefix", "not letters and digits"}},
         "a dot in the prefix would break Prefix.Version.Key"},
        {R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0", "OwningEntity": "o", "Messages": {}})",
         {{"", "RegistryVersion", "Major.Minor.Patch"}},
         "a version of two parts"},
        {R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0", "OwningEntity": "o", "Messages": []})",
         {{"", "Messages", "not an object"}},
         "Messages must be keyed by ID"},
        {R"({"RegistryPrefix": "Qx", "RegistryPrefix": "Qy", "RegistryVersion": "1.0.0",
             "OwningEntity": "o", "Messages": {}})",
         {{"", "RegistryPrefix", "more than once"}},
         "a registry property given twice"},
        // Texts are rendered as sentences: a control character would cut
        // or garble every one of them.
        {one(R"("Description": "d", "Message": "Fan\u0000 lost.", "Severity": "OK",
                "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "Message", "U+0000 at byte 4"}},
         "a NUL cuts the sentence short"},
        {one(R"("Description": "d\u001b[2J", "Message": "m", "Severity": "OK",
                "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "Description", "U+001B"}},
         "an escape sequence would reach the terminal"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": 0,
                "Resolution": "line\nbreak")"),
         {{"FAN0001", "Resolution", "U+000A"}},
         "a newline"},
        {one(R"("Description": "d", "Message": "m\u007f", "Severity": "OK", "NumberOfArgs": 0,
                "Resolution": "r")"),
         {{"FAN0001", "Message", "U+007F"}},
         "DEL is a control character"},
        {one(R"("Description": "d", "Message": "m\u009b31m", "Severity": "OK",
                "NumberOfArgs": 0, "Resolution": "r")"),
         {{"FAN0001", "Message", "U+009B"}},
         "a C1 control (CSI) as UTF-8"},
        {one(R"("Description": "d", "Message": "Caf\u00e9 \u00a0ok", "Severity": "OK",
                "NumberOfArgs": 0, "Resolution": "r")"),
         {},
         "letters and spaces beyond ASCII are text, not controls"},
        {R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0", "Messages": {}})",
         {{"", "OwningEntity", "missing"}},
         "the registry document names its owner"},
        {R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0", "OwningEntity": 3,
             "Messages": {}})",
         {{"", "OwningEntity", "not a string"}},
         "an owner that is not text"},
        {R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0", "OwningEntity": "o",
             "Id": "Qx.1.0.0", "@odata.type": "#MessageRegistry.v1_4_1.MessageRegistry",
             "Messages": {"FAN0001": {)" + kGood + "}}}",
         {},
         "an Id and a type that agree are kept"},
        {R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0", "OwningEntity": "o",
             "Id": "Qx.2.0.0", "Messages": {}})",
         {{"", "Id", "\"Qx.2.0.0\" is not RegistryPrefix.RegistryVersion \"Qx.1.0.0\""}},
         "the registry document would have to change a wrong Id"},
        {R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0", "OwningEntity": "o",
             "@odata.type": "#LogEntry.v1_0_0.LogEntry", "Messages": {}})",
         {{"", "@odata.type", "#MessageRegistry.v1_"}},
         "a type that is not a message registry"},
        {one(R"("Description": "d", "Message": "Fan %1 at %2.", "Severity": "OK",
                "NumberOfArgs": 2, "ParamTypes": ["string", "number"],
                "ArgDescriptions": ["The fan.", "The speed.", "More."], "Resolution": "r")"),
         {{"FAN0001", "ArgDescriptions", "3 entries for 2 arguments"}},
         "descriptions of arguments that do not exist"},
        {one(R"("Description": "d", "Message": "Fan %1.", "Severity": "OK",
                "NumberOfArgs": 1, "ParamTypes": ["string"], "ArgDescriptions": [7],
                "Resolution": "r")"),
         {{"FAN0001", "ArgDescriptions", "entry 1 is a number, not a string"}},
         "a description that is not text"},
        {one(R"("Description": "d", "Message": "Fan %1.", "Severity": "OK",
                "NumberOfArgs": 1, "ParamTypes": ["string"], "ArgDescriptions": "fan",
                "Resolution": "r")"),
         {{"FAN0001", "ArgDescriptions", "not an array"}},
         "descriptions must be an array"},
        {one(R"("Description": "d", "Message": "Fan %1.", "Severity": "OK",
                "NumberOfArgs": 1, "ParamTypes": ["string"], "ArgDescriptions": ["a\u0000b"],
                "Resolution": "r")"),
         {{"FAN0001", "ArgDescriptions", "U+0000"}},
         "a description goes into the header's comments"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": 0,
                "LongDescription": ["x"], "Resolution": "r")"),
         {{"FAN0001", "LongDescription", "not a string"}},
         "the Message schema's LongDescription is a string"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": 0,
                "Oem": "x", "Resolution": "r")"),
         {{"FAN0001", "Oem", "not an object"}},
         "Oem is an object"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": 0,
                "Oem": {"V": {"k": 1, "k": 2}}, "Resolution": "r")"),
         {{"FAN0001", "Oem.V.k", "more than once"}},
         "a key given twice deep inside a property, named by its path"},
        {one(R"("Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": 0,
                "Oem": {"V": {"k": [1, {"x": null}]}}, "ClearingLogic": {"ClearsAll": true},
                "VersionAdded": "1.0.0", "Deprecated": "no", "Resolution": "r")"),
         {},
         "the schema's other properties are kept"},
        {registry(R"("F\u00ea01": {)" + kGood + "}"),
         {{"F\xC3\xAA" "01", "", "STATUS_BAD_PARAMETER"}},
         "an ID beyond ASCII, whatever the locale: it becomes part of C names"},
        {R"({"RegistryPrefix": "Qx", "RegistryVersion": "1.0.0", "Messages": {)",
         {{"", "", "not a JSON document"}},
         "a document cut short"},
        {"", {{"", "", "not a JSON document"}}, "an empty file"},
        {"[1, 2]", {{"", "", "not a JSON object"}}, "a document that is not an object"},
    };
    for (const Case &c : cases) {
        // All rows fail at the same few source lines, so this text is what tells which row a
        // failure belongs to.
        SCOPED_TRACE(c.why);
        // Even an empty or cut-short document has to come back as a result with a fault in it; an
        // exception here would fail the test.
        const Result r = qx::kit::catalog::parse(c.doc);
        // The count catches faults nobody asked for, which the search below cannot notice. With
        // NumberOfArgs 3, two types and %2 as the highest placeholder, exactly two faults are due,
        // one for each disagreement. A wrong count leaves the whole test, so the rows after it are
        // not run.
        ASSERT_EQ(r.faults.size(), c.want.size()) << "faults:" << faultList(r.faults);
        // The order of the faults is left open here; the test of several messages checks it.
        for (const Want &w : c.want) {
            // Starts afresh for each wanted fault, and a fault that matched once can match again.
            // Two wants in one row therefore need texts that no single fault contains, as
            // "ParamTypes has 2" and "highest placeholder in Message is %2" do for the same key
            // and property.
            bool found = false;
            for (const Fault &f : r.faults) {
                // The string comparison covers the full length, embedded NULs included, so the key
                // FAN, NUL, 1 is not mistaken for plain FAN.
                found = found || (f.key == w.key && f.property == w.property &&
                                  f.what.find(w.says) != std::string::npos);
            }
            // This does not stop the test, so one run shows all the wants that a row misses.
            EXPECT_TRUE(found) << "wanted " << w.key << ": " << w.property << ": ..." << w.says
                               << "...; faults:" << faultList(r.faults);
        }
        // Having no faults is not enough, as a reader that dropped the message would also report
        // none. A new sound row must therefore hold exactly one message.
        if (c.want.empty()) {
            EXPECT_EQ(r.catalog.messages.size(), 1u);
        }
    }
}

// Reading goes on after a faulty message: the faults of later messages are still reported, and the
// sound message between them is kept.
TEST(CatalogCheck, FaultsOfSeveralMessagesAreAllListed)
{
    // The first message fails by its severity and the third by its ID, where the dash stands in
    // the place of a digit. Only FAN0002 is sound.
    const Result r = qx::kit::catalog::parse(registry(
        R"("FAN0001": {"Description": "d", "Message": "m", "Severity": "Bad", "NumberOfArgs": 0,
                       "Resolution": "r"},
           "FAN0002": {)" + kGood + R"(},
           "FAN-3": {)" + kGood + "}"));
    // The entries are indexed next, so a wrong count has to end the test before that.
    ASSERT_EQ(r.faults.size(), 2u) << faultList(r.faults);
    // Faults come in document order. Sorting by ID would put FAN-3 first, because the dash sorts
    // before the digit 0.
    EXPECT_EQ(r.faults[0].key, "FAN0001");
    EXPECT_EQ(r.faults[1].key, "FAN-3");
    // A message with a fault is left out of the catalog, so the one that remains is at index 0
    // although it was second in the document.
    ASSERT_EQ(r.catalog.messages.size(), 1u);
    EXPECT_EQ(r.catalog.messages[0].id, "FAN0002");
}

TEST(CatalogRead, MessageTakesItsPropertiesAndRegistryForm)
{
    const Result r = qx::kit::catalog::parse(registry(R"("FAN0001": {)" + kGood + "}"));
    ASSERT_TRUE(r.ok()) << faultList(r.faults);
    const qx::kit::catalog::Message *m = r.catalog.find("FAN0001");
    // The checks below dereference m, so a null pointer must end the test here.
    ASSERT_NE(m, nullptr);
    // An ID that the catalog does not have gives a null pointer.
    EXPECT_EQ(r.catalog.find("FAN0002"), nullptr);
    EXPECT_EQ(m->severity, "Warning");
    EXPECT_EQ(m->numberOfArgs, 2);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(m->params, (std::vector<ParamType>{ParamType::String, ParamType::Number}));
    // The full ID carries only the first two parts of the version: 1.2.3 becomes 1.2 between the
    // prefix and the key. The Id of the whole registry document keeps all three.
    EXPECT_EQ(r.catalog.messageId(*m), "Qx.1.2.FAN0001");
}

// Checks that an argument is chosen by the number in its placeholder and not by where the
// placeholder stands in the text.
TEST(CatalogRender, PlaceholdersTakeTheArgumentsByPosition)
{
    struct Row {
        const char *text;
        // Counted from 0 here but from 1 in the text: the first entry fills %1.
        std::vector<std::string> args;
        const char *want;
        const char *why;
    } rows[] = {
        {"Fan %1 runs at %2 RPM.", {"F1", "900"}, "Fan F1 runs at 900 RPM.", "in order"},
        {"%2 before %1", {"a", "b"}, "b before a", "out of order"},
        {"%1 and %1", {"x"}, "x and x", "one argument twice"},
        {"%1 of %2", {"x"}, "x of %2", "a placeholder without an argument stays"},
        {"%10", {"a"}, "%10", "%10 is the tenth argument, not the first and a 0"},
        {"100% sure, 5%", {}, "100% sure, 5%", "a percent sign not followed by a digit"},
        {"%1", {"%2"}, "%2", "an argument is not rendered again"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // The digits after a percent sign have to be read as one number. Plainly replacing the
        // text %1 by its argument would turn %10 into a0, where the row wants it left alone
        // because there is no tenth argument.
        EXPECT_EQ(qx::kit::catalog::render(r.text, r.args), r.want);
    }
    // Has to be false after the call, as none of the placeholders 2, 12 and 3 is %0.
    bool zero = false;
    // The highest number stands in the middle and has two digits, so neither taking the last
    // placeholder nor reading a single digit gives 12; with single digits the answer would be 3.
    EXPECT_EQ(qx::kit::catalog::highestPlaceholder("%2 %12 %3", &zero), 12);
    EXPECT_FALSE(zero);
}

// Reads a catalog, writes it as a registry document, reads that again and compares the two
// catalogs message by message. A last step checks that a catalog without an owner is refused.
TEST(CatalogRedfish, DocumentReadsBackAsTheSameCatalog)
{
    // The expectations below are all taken from what this call read, with no ID or text spelled
    // out, so messages can be added to the example without changing the test.
    const Result r = qx::kit::catalog::parseFile(QX_EXAMPLE_CATALOG);
    ASSERT_TRUE(r.ok()) << faultList(r.faults);
    // With no messages the comparison loop would pass without having compared anything.
    ASSERT_FALSE(r.catalog.messages.empty());
    std::string error;
    const std::string doc = qx::kit::catalog::redfish(r.catalog, error);
    // A refusal is told through the error text, so it is checked before the document is used.
    ASSERT_TRUE(error.empty()) << error;
    const Result back = qx::kit::catalog::parse(doc);
    ASSERT_TRUE(back.ok()) << faultList(back.faults);
    // Only the major version of the schema is fixed; the search ends after v1_, so the minor one
    // may differ.
    EXPECT_NE(doc.find("\"@odata.type\": \"#MessageRegistry.v1_"), std::string::npos);
    // The Id is the prefix and the full version joined by a dot. This searches the written text
    // itself, so it also relies on the one blank after the colon.
    EXPECT_NE(doc.find("\"Id\": \"" + r.catalog.prefix + "." + r.catalog.version + "\""),
              std::string::npos);
    // The loop runs over the first catalog's size and indexes both, so unequal sizes must stop the
    // test.
    ASSERT_EQ(back.catalog.messages.size(), r.catalog.messages.size());
    // Comparing by index also requires that writing and reading keep the messages in their order.
    for (std::size_t i = 0; i < r.catalog.messages.size(); ++i) {
        const auto &a = r.catalog.messages[i];
        const auto &b = back.catalog.messages[i];
        SCOPED_TRACE(a.id);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.severity, b.severity);
        EXPECT_EQ(a.params, b.params);
        EXPECT_EQ(a.resolution, b.resolution);
        EXPECT_EQ(a.description, b.description);
    }

    // Works on a copy, so that the owner is the only difference from the catalog that was just
    // written successfully.
    qx::kit::catalog::Catalog ownerless = r.catalog;
    ownerless.owningEntity.clear();
    // A refused catalog gives an empty document, not a partial one.
    EXPECT_TRUE(qx::kit::catalog::redfish(ownerless, error).empty());
    // The error was empty after the first write, so this text must come from the refused call.
    EXPECT_NE(error.find("OwningEntity"), std::string::npos);
}

// Compares the written document with its source property by property, then checks what the writer
// adds and that a second round changes nothing.
TEST(CatalogRedfish, EveryGivenPropertyIsCarriedUnchanged)
{
    // FAN0001 gives only MessageSeverity and FAN0002 only Severity, so both directions of
    // completing the pair are covered. The empty object, the empty arrays, the null and the
    // escaped quote are there because a writer could easily drop or alter them. Name and Language
    // are left out on purpose for the checks on completed properties.
    const std::string doc = R"({
      "@odata.type": "#MessageRegistry.v1_5_0.MessageRegistry", "Id": "Qx.1.2.3",
      "RegistryPrefix": "Qx", "RegistryVersion": "1.2.3", "OwningEntity": "o",
      "@Redfish.Copyright": "c", "Oem": {"Vendor": {"List": [1, 2.50, -3, null, true, "s\"q"],
                                                    "Empty": {}, "None": []}},
      "Messages": {
        "FAN0001": {"Description": "d", "LongDescription": "The long form.",
                    "Message": "Fan %1 at %2.", "MessageSeverity": "Warning",
                    "NumberOfArgs": 2, "ParamTypes": ["string", "number"],
                    "ArgDescriptions": ["The fan.", "The speed."],
                    "ArgLongDescriptions": ["The fan's slot name.", "In RPM."],
                    "Oem": {"V": {"x": 1}}, "ClearingLogic": {"ClearsIf": "SameOriginOfCondition"},
                    "VersionAdded": "1.0.0", "VersionDeprecated": "1.2.0",
                    "Deprecated": "Use FAN0002.", "Resolution": "r"},
        "FAN0002": {"Description": "d", "Message": "m", "Severity": "OK", "NumberOfArgs": 0,
                    "ArgDescriptions": [], "Resolution": "r"}}})";
    const Result r = qx::kit::catalog::parse(doc);
    ASSERT_TRUE(r.ok()) << faultList(r.faults);
    std::string error;
    const std::string out = qx::kit::catalog::redfish(r.catalog, error);
    ASSERT_TRUE(error.empty()) << error;

    // Both texts are parsed by the JSON library and not by the catalog reader, so a value that the
    // reader loses cannot go unnoticed. Comparing values also ignores spacing and the order of an
    // object's members.
    const nlohmann::json in = nlohmann::json::parse(doc);
    const nlohmann::json written = nlohmann::json::parse(out);
    // Goes over the source's properties only, so those that the writer adds are not counted as
    // differences.
    for (const auto &[name, value] : in.items()) {
        // Messages cannot be compared as a whole, since each written message has gained the
        // severity property that its source lacks. They are compared one property at a time below.
        if (name != "Messages") {
            // A property missing from the output makes at() throw, which fails the test as well.
            EXPECT_EQ(written.at(name), value) << name;
        }
    }
    for (const auto &[id, message] : in.at("Messages").items()) {
        // The lookup also proves that the message was written under its own ID.
        const nlohmann::json &w = written.at("Messages").at(id);
        for (const auto &[name, value] : message.items()) {
            EXPECT_EQ(w.at(name), value) << id << ": " << name;
        }
        // A message that gives one severity gets the other with the same value: Warning for
        // FAN0001 and OK for FAN0002.
        EXPECT_EQ(w.at("Severity"), w.at("MessageSeverity")) << id << ": both are written";
    }
    // The completed name is built from the registry prefix, Qx here.
    EXPECT_EQ(written.at("Name"), "Qx Message Registry") << "a missing Name is completed";
    EXPECT_EQ(written.at("Language"), "en");
    // This needs the raw text, because once parsed 2.50 and 2.5 are the same number and the
    // comparison above could not tell them apart.
    EXPECT_NE(out.find("2.50"), std::string::npos) << "a number is written as the catalog has it";
    // Read back, the document is the same catalog.
    const Result back = qx::kit::catalog::parse(out);
    ASSERT_TRUE(back.ok()) << faultList(back.faults);
    // Compares the text and not the values, so a second write may not reorder, reformat or add
    // anything, the completed properties included.
    EXPECT_EQ(qx::kit::catalog::redfish(back.catalog, error), out) << "writing is a fixed point";
}

// Checks how free text becomes a C parameter name: the position first, then whatever of the
// description can be used in an identifier.
TEST(CatalogHeader, ParameterNamesComeFromArgDescriptions)
{
    qx::kit::catalog::Message m;
    // The fifth literal is split after \xA9 because the a that follows is a hex digit and would be
    // read as part of the escape.
    m.argDescriptions = {"The name of the probe.", "", "int", "The ", "r\xC3\xA9" "ading in \"C\"",
                         "A very long description of what this argument stands for",
                         "The fan's slot"};
    // A leading article goes, letters become lower case, and blanks become underscores: "The name
    // of the probe." gives name_of_the_probe, with the inner "the" kept. The two bytes of the
    // accented letter give one underscore, while the apostrophe in "fan's" vanishes without one.
    // The long text is cut after a whole word. "The " has nothing left once its article is gone,
    // so only a4 remains.
    const char *want[] = {"a1_name_of_the_probe", "a2",     "a3_int",
                          "a4",                   "a5_r_ading_in_c",
                          "a6_very_long_description_of", "a7_fans_slot"};
    // The bound must match the length of both lists above; the names count from 1, so index 0
    // gives a1.
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(qx::kit::catalog::parameterName(m, i), want[i]) << "entry " << i + 1;
        // The position in front is what makes "int" usable: a3_int is an identifier, whereas int
        // alone is a keyword.
        EXPECT_TRUE(qx::kit::catalog::isCIdentifier(qx::kit::catalog::parameterName(m, i)));
    }
    // Index 7 is one past the seven descriptions, so the name has to be made without reading an
    // entry.
    EXPECT_EQ(qx::kit::catalog::parameterName(m, 7), "a8") << "no description: the position alone";
}

}  // namespace
}  // namespace qxtest
