// The Redfish service in process, over an event log in memory: the
// resources and their links, paging, entries by Id in both byte orders,
// refusals of bad requests, access with credentials, the event stream,
// and a store that fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <httplib.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "catalog_reader.h"
#include "events.h"
#include "eventually.h"
#include "generate.h"
#include "http_client.h"
#include "logentry.h"
#include "memory_source.h"
#include "page.h"
#include "server.h"
#include "service_limits.h"

namespace {

using namespace qx::redfish;
using namespace qx::redfish::test;
using Json = qx::logentry::Json;

const std::string kEntries = "/redfish/v1/Systems/system/LogServices/EventLog/Entries";

// A path of this test process's own: ctest runs each test in a process of
// its own, several at once.
std::string tempPath(const std::string &name)
{
    return ::testing::TempDir() + "redfish_" + std::to_string(getpid()) + "_" + name;
}

std::string writeFile(const std::string &name, const std::string &text, mode_t mode = 0600)
{
    const std::string path = tempPath(name);
    unlink(path.c_str());
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
}

std::string repeated(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

Json bodyOf(const Reply &r)
{
    return Json::parse(r.body, nullptr, false);
}

using qxtest::eventually;

class ServerTest : public ::testing::Test {
protected:
    explicit ServerTest(uint64_t capacity = 0) : source(capacity) {}

    // Starts the server with the test catalog and any options changed by
    // the test; fails the test when it does not start.
    void start(ServerOptions o = {})
    {
        o.catalogs.push_back(writeFile("catalog.json", kTestCatalog));
        server = std::make_unique<Server>(source, o);
        std::string error;
        port = server->start(error);
        ASSERT_NE(port, 0) << error;
    }

    uint64_t add(const char *id, const char *text, const std::vector<std::string> &args)
    {
        const Bytes b = request(id, text, args);
        EXPECT_FALSE(b.empty());
        return source.append(b, std::endian::native == std::endian::big);
    }

    MemorySource source;
    std::unique_ptr<Server> server;
    uint16_t port = 0;
};

TEST_F(ServerTest, EveryResourceIsReachedFromTheRootByItsLinks)
{
    start();
    add("TMP0042", "t", {"CPU1", "-5", "90"});
    // Walk every @odata.id reachable from the service root.
    std::vector<std::string> todo = {"/redfish/v1"}, seen;
    while (!todo.empty()) {
        const std::string path = todo.back();
        todo.pop_back();
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) {
            continue;
        }
        seen.push_back(path);
        SCOPED_TRACE(path);
        const Reply r = get(port, path);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.headers.at("content-type"), "application/json");
        EXPECT_EQ(r.headers.at("odata-version"), "4.0");
        const Json j = bodyOf(r);
        ASSERT_FALSE(j.is_discarded());
        if (j.contains("@odata.id")) {
            EXPECT_EQ(j["@odata.id"], path);
        }
        std::function<void(const Json &)> collect = [&](const Json &v) {
            if (v.is_object()) {
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (it.key() == "@odata.id" && it.value().is_string()) {
                        todo.push_back(it.value());
                    } else if (it.key() == "Uri" && it.value().is_string()) {
                        todo.push_back(it.value());
                    } else {
                        collect(it.value());
                    }
                }
            } else if (v.is_array()) {
                for (const Json &x : v) {
                    collect(x);
                }
            }
        };
        collect(j);
    }
    for (const char *must : {"/redfish/v1/Systems/system/LogServices/EventLog",
                             "/redfish/v1/Systems/system/LogServices/EventLog/Entries/1",
                             "/redfish/v1/Registries/QxTest.1.2/Registry",
                             "/redfish/v1/EventService"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), must), seen.end()) << must;
    }
    const Json es = bodyOf(get(port, "/redfish/v1/EventService"));
    EXPECT_EQ(es["ServerSentEventUri"], "/redfish/v1/EventService/SSE");
}

TEST_F(ServerTest, RegistryIsTheCatalogToolsDocument)
{
    start();
    const Json file = bodyOf(get(port, "/redfish/v1/Registries/QxTest.1.2"));
    EXPECT_EQ(file["Registry"], "QxTest.1.2");
    const std::string uri = file["Location"][0]["Uri"];
    std::string error;
    const std::string expected =
        qx::kit::catalog::redfish(qx::kit::catalog::parse(kTestCatalog).catalog, error);
    EXPECT_EQ(bodyOf(get(port, uri)), Json::parse(expected));
}

TEST_F(ServerTest, EntriesPageWithTopSkipAndNextLink)
{
    start();
    for (int i = 0; i < 5; ++i) {
        add("PSU0003", nullptr, {"PS" + std::to_string(i)});
    }
    // Follow the nextLinks from $top=2: pages of 2, 2 and 1.
    std::vector<std::string> ids;
    std::string next = kEntries + "?$top=2";
    int pages = 0;
    while (!next.empty() && pages < 10) {
        const Json c = bodyOf(get(port, next));
        EXPECT_EQ(c["Members@odata.count"], 5);
        for (const Json &m : c["Members"]) {
            ids.push_back(m["Id"]);
            EXPECT_EQ(m["@odata.id"], kEntries + "/" + m["Id"].get<std::string>());
        }
        next = c.value("Members@odata.nextLink", "");
        ++pages;
    }
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
    const Json end = bodyOf(get(port, kEntries + "?$skip=5"));
    EXPECT_TRUE(end["Members"].empty());
    EXPECT_FALSE(end.contains("Members@odata.nextLink"));
    const Json all = bodyOf(get(port, kEntries));
    EXPECT_EQ(all["Members"].size(), 5u) << "no $top: one page of up to 100";
    EXPECT_EQ(all["Members"][3]["Message"], "Power supply PS3 lost its input.");
}

TEST_F(ServerTest, PagesAreBounded)
{
    start();
    const Bytes b = request("AGT0001", nullptr, {});
    for (int i = 0; i < 1002; ++i) {
        source.append(b, std::endian::native == std::endian::big);
    }
    const Json plain = bodyOf(get(port, kEntries));
    EXPECT_EQ(plain["Members"].size(), 100u) << "a page without $top";
    EXPECT_EQ(plain["Members@odata.nextLink"], kEntries + "?$skiptoken=100");
    const Json big = bodyOf(get(port, kEntries + "?$top=5000"));
    EXPECT_EQ(big["Members"].size(), 1000u) << "$top above the largest page";
    EXPECT_EQ(big["Members@odata.count"], 1002);
    ASSERT_EQ(big["Members@odata.nextLink"], kEntries + "?$skiptoken=1000&$top=5000");
    const Json rest = bodyOf(get(port, big["Members@odata.nextLink"].get<std::string>()));
    EXPECT_EQ(rest["Members"].size(), 2u);
    EXPECT_EQ(rest["Members"][1]["Id"], "1002");
    EXPECT_FALSE(rest.contains("Members@odata.nextLink"));
}

class CappedServerTest : public ServerTest {
protected:
    CappedServerTest() : ServerTest(3) {}
};

TEST_F(CappedServerTest, OldestDroppedIdsKeepTheirNumbers)
{
    start();
    for (int i = 0; i < 5; ++i) {
        add("AGT0001", nullptr, {});
    }
    const Json svc = bodyOf(get(port, "/redfish/v1/Systems/system/LogServices/EventLog"));
    EXPECT_EQ(svc["MaxNumberOfRecords"], 3);
    EXPECT_EQ(svc["OverWritePolicy"], "WrapsWhenFull");
    EXPECT_EQ(svc["Oem"]["Qxipcl"]["DroppedEntries"], 2);
    const Json c = bodyOf(get(port, kEntries));
    EXPECT_EQ(c["Members@odata.count"], 3);
    EXPECT_EQ(c["Members"][0]["Id"], "3");
    EXPECT_EQ(get(port, kEntries + "/2").status, 404) << "dropped";
    EXPECT_EQ(get(port, kEntries + "/3").status, 200);
}

// Ids of a collection page, and its nextLink ("" when none).
std::vector<std::string> idsOf(const Json &page, std::string &next)
{
    std::vector<std::string> ids;
    for (const Json &m : page["Members"]) {
        ids.push_back(m["Id"]);
    }
    next = page.value("Members@odata.nextLink", "");
    return ids;
}

TEST_F(CappedServerTest, NextLinkResumesAfterTheLastIdWhileOldOnesAreDropped)
{
    start();
    for (int i = 0; i < 3; ++i) {
        add("AGT0001", nullptr, {});
    }
    std::string next;
    EXPECT_EQ(idsOf(bodyOf(get(port, kEntries + "?$top=2")), next),
              (std::vector<std::string>{"1", "2"}));
    ASSERT_EQ(next, kEntries + "?$skiptoken=2&$top=2");
    // Two more arrive and push 1 and 2 out: counting positions would now
    // start at 5 and skip 3 and 4.
    add("AGT0001", nullptr, {});
    add("AGT0001", nullptr, {});
    EXPECT_EQ(idsOf(bodyOf(get(port, next)), next), (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(idsOf(bodyOf(get(port, next)), next), (std::vector<std::string>{"5"}));
    EXPECT_EQ(next, "");
    // A token older than everything held starts at the oldest held.
    EXPECT_EQ(idsOf(bodyOf(get(port, kEntries + "?$skiptoken=1")), next),
              (std::vector<std::string>{"3", "4", "5"}));
}

// LogService.ClearLog: announced in the LogService's Actions, taken from
// those with ConfigureComponents (Administrator, Operator), refused to the
// others, to bodies it does not take and to a LogEntriesETag that is not
// the collection's now, each refusal leaving the log as it was; a clear
// empties the log, the Ids go on above the cleared ones, a nextLink of
// before the clear still pages, and the counts show it.
TEST_F(ServerTest, ClearLogEmptiesTheLogForThoseAllowedAndIdsGoOnAbove)
{
    ServerOptions o;
    o.credentialsFile = writeFile("clear_creds", "alice:s3cret\nop:0p:Operator\nrob:r0b:ReadOnly\n");
    start(o);
    const std::string log = "/redfish/v1/Systems/system/LogServices/EventLog";
    const std::string action = log + "/Actions/LogService.ClearLog";
    const std::string admin = "Authorization: Basic YWxpY2U6czNjcmV0\r\n";  // alice:s3cret
    const std::string op = "Authorization: Basic b3A6MHA=\r\n";            // op:0p
    const std::string ro = "Authorization: Basic cm9iOnIwYg==\r\n";        // rob:r0b
    for (int i = 0; i < 3; ++i) {
        add("TMP0042", "t", {"CPU1", "-5", "90"});
    }
    const Json svc = bodyOf(get(port, log, admin));
    EXPECT_EQ(svc["Actions"]["#LogService.ClearLog"]["target"], action);
    std::string next;
    EXPECT_EQ(idsOf(bodyOf(get(port, kEntries + "?$top=2", admin)), next),
              (std::vector<std::string>{"1", "2"}));

    const struct {
        const char *why;
        std::string method, auth, body;
        int status;
        const char *code;  // the error's MessageId
    } refused[] = {
        {"no credentials", "POST", "", "{}", 401, "Base.1.22.NoValidSession"},
        {"a wrong password", "POST", "Authorization: Basic cm9iOnIwQg==\r\n", "{}", 401,
         "Base.1.22.NoValidSession"},
        {"a ReadOnly account", "POST", ro, "{}", 403, "Base.1.22.InsufficientPrivilege"},
        {"GET", "GET", admin, "", 405, "Base.1.22.OperationNotAllowed"},
        {"PATCH", "PATCH", admin, "{}", 405, "Base.1.22.OperationNotAllowed"},
        {"malformed JSON", "POST", op, "{\"", 400, "Base.1.22.MalformedJSON"},
        {"a body that is not an object", "POST", op, "[]", 400, "Base.1.22.MalformedJSON"},
        {"a parameter it does not know", "POST", op, "{\"Force\": true}", 400,
         "Base.1.22.ActionParameterUnknown"},
        {"LogEntriesETag not a string", "POST", op, "{\"LogEntriesETag\": 3}", 400,
         "Base.1.22.ActionParameterValueTypeError"},
        {"LogEntriesETag of another collection", "POST", op,
         "{\"LogEntriesETag\": \"W/\\\"2-2\\\"\"}", 428, "Base.1.22.PreconditionFailed"},
        {"LogEntriesETag not one the service gives", "POST", op,
         "{\"LogEntriesETag\": \"\\\"x\\\"\"}", 428, "Base.1.22.PreconditionFailed"},
    };
    for (const auto &row : refused) {
        SCOPED_TRACE(row.why);
        const Reply r = send(port, row.method, action, row.body, row.auth);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(bodyOf(r)["error"]["code"], row.code) << r.body;
        if (row.status == 405) {
            EXPECT_EQ(r.headers.at("allow"), "POST");
        }
        EXPECT_EQ(bodyOf(get(port, kEntries, admin))["Members@odata.count"], 3) << "nothing cleared";
    }

    // The collection's ETag names what it holds: one more entry changes it,
    // and a clear with the old one is refused.
    const std::string tag = get(port, kEntries + "?$top=1", admin).headers.at("etag");
    EXPECT_EQ(get(port, kEntries, admin).headers.at("etag"), tag) << "every page carries it";
    add("TMP0042", "t", {"CPU1", "-5", "90"});
    const std::string now = get(port, kEntries, admin).headers.at("etag");
    EXPECT_NE(now, tag);
    const Reply stale = send(port, "POST", action, Json{{"LogEntriesETag", tag}}.dump(), op);
    EXPECT_EQ(stale.status, 428);
    EXPECT_EQ(bodyOf(get(port, kEntries, admin))["Members@odata.count"], 4) << "nothing cleared";

    // An Operator may (ConfigureComponents), with the tag as it is now;
    // annotations in the body are passed over.
    const Reply ok = send(port, "POST", action,
                          Json{{"LogEntriesETag", now}, {"@odata.type", "#LogService.ClearLog"}}.dump(),
                          op);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(bodyOf(ok)["@Message.ExtendedInfo"][0]["MessageId"], "Base.1.22.Success");
    EXPECT_EQ(source.clearedBy(), "op");
    const Json empty = bodyOf(get(port, kEntries, admin));
    EXPECT_EQ(empty["Members@odata.count"], 0);
    EXPECT_TRUE(empty["Members"].empty());
    EXPECT_EQ(get(port, kEntries + "/1", admin).status, 404);
    EXPECT_NE(get(port, kEntries, admin).headers.at("etag"), now);
    EXPECT_EQ(add("TMP0042", "t", {"CPU1", "-5", "90"}), 5u);
    EXPECT_EQ(add("TMP0042", "t", {"CPU1", "-5", "90"}), 6u);
    // The nextLink given before the clear pages on over what came after it.
    EXPECT_EQ(idsOf(bodyOf(get(port, next, admin)), next), (std::vector<std::string>{"5", "6"}));
    EXPECT_EQ(next, "");
    const Json counted = bodyOf(get(port, log, admin))["Oem"]["Qxipcl"];
    EXPECT_EQ(counted["EntryCount"], 2);
    EXPECT_EQ(counted["ClearedEntries"], 4);
    EXPECT_EQ(counted["ClearCount"], 1);
    EXPECT_TRUE(counted.contains("LastCleared"));

    // An Administrator may, with no body at all; a store that fails says so.
    EXPECT_EQ(send(port, "POST", action, "", admin).status, 200);
    EXPECT_EQ(bodyOf(get(port, log, admin))["Oem"]["Qxipcl"]["ClearedEntries"], 6);
    source.setFailing(true);
    EXPECT_EQ(send(port, "POST", action, "{}", admin).status, 500);
}

TEST_F(ServerTest, FilterKeepsTheEntriesThatMatchAndPagesThroughThem)
{
    start();
    const bool big = std::endian::native == std::endian::big;
    // Created: the record's own time, or the arrival for one that does not decode.
    const Bytes psu = request("PSU0003", nullptr, {"PS1"}, 1600000001);
    Bytes swapped = request("PSU0003", nullptr, {"PS1"}, 1600000003);
    ASSERT_TRUE(qxtest::swapRequest(swapped));
    source.append(request("AGT0001", nullptr, {}), big, 10, 1600000000000000, "fan-agent");  // 1
    source.append(psu, big, 20, 1600000001000000, "psu-agent");                             // 2
    source.append(request("TMP0042", "t", {"CPU1", "-5", "90"}, 1600000002), big, 20, 1600000002000000,
                  "psu-agent");                                                           // 3
    source.append(swapped, !big, 30, 1600000003000000, "psu-agent");                       // 4
    source.append({1, 2, 3}, big, 30, 1600000004000000, "psu-agent");                      // 5
    const struct {
        const char *why;
        std::string filter;
        std::vector<std::string> ids;
    } rows[] = {
        {"severity, in either byte order", "Severity eq 'Critical'", {"2", "4"}},
        {"an ordered enum", "Severity ge 'Warning'", {"2", "3", "4"}},
        {"no severity (undecodable) is unequal", "Severity ne 'OK'", {"2", "3", "4", "5"}},
        {"MessageId", "MessageId eq 'QxTest.1.2.AGT0001'", {"1"}},
        {"Created, as instants", "Created ge 2020-09-13T13:26:42+01:00", {"3", "4", "5"}},
        {"the process and its pid", "Oem/Qxipcl/Process eq 'psu-agent' and Oem/Qxipcl/ProcessId ne 30",
         {"2", "3"}},
        {"Id and not, or", "not (Id le 2) or EntryType ne 'Event'", {"3", "4", "5"}},
        {"nothing matches", "Id gt 5", {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        std::string encoded;
        for (char ch : row.filter) {
            encoded += ch == ' ' ? std::string("%20") : ch == '+' ? std::string("%2B") : std::string(1, ch);
        }
        const Reply r = get(port, kEntries + "?$filter=" + encoded);
        ASSERT_EQ(r.status, 200) << r.body;
        std::string next;
        EXPECT_EQ(idsOf(bodyOf(r), next), row.ids);
        EXPECT_EQ(bodyOf(r)["Members@odata.count"], row.ids.size());
        EXPECT_EQ(next, "");
    }
    // Pages of one through the matches: the count is of the matches from
    // the page on, the filter rides along in each nextLink.
    std::vector<std::string> ids;
    std::vector<int> counts;
    std::string next = kEntries + "?$top=1&$filter=Severity%20eq%20'Critical'";
    for (int pages = 0; !next.empty() && pages < 5; ++pages) {
        const Json page = bodyOf(get(port, next));
        counts.push_back(page["Members@odata.count"]);
        for (const std::string &id : idsOf(page, next)) {
            ids.push_back(id);
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(counts, (std::vector<int>{2, 1}));
    // A refusal names the value and the parameter in its message ('+' is a space).
    const Reply bad = get(port, kEntries + "?$filter=Id+eq");
    EXPECT_EQ(bad.status, 400);
    const Json info = bodyOf(bad)["error"]["@Message.ExtendedInfo"][0];
    EXPECT_EQ(info["MessageArgs"], Json::array({"Id eq", "$filter"}));
    EXPECT_EQ(info["Message"], "The value 'Id eq' for the parameter $filter is of a different "
                               "format than the parameter can accept.");
    const Json root = bodyOf(get(port, "/redfish/v1"));
    EXPECT_EQ(root["ProtocolFeaturesSupported"]["FilterQuery"], true);
}

TEST_F(ServerTest, AFilterReadsABoundedPartOfTheLogAndGoesOnWhereItStopped)
{
    start();
    const Bytes ok = request("AGT0001", nullptr, {});
    const bool big = std::endian::native == std::endian::big;
    for (uint64_t i = 0; i < kMaxFilterScan + 1; ++i) {
        source.append(ok, big);
    }
    const uint64_t last = add("PSU0003", nullptr, {"PS1"});
    std::string next;
    EXPECT_TRUE(idsOf(bodyOf(get(port, kEntries + "?$filter=Severity%20eq%20'Critical'")), next)
                    .empty());
    ASSERT_EQ(next, kEntries + "?$skiptoken=" + std::to_string(kMaxFilterScan) +
                        "&$filter=Severity%20eq%20%27Critical%27");
    EXPECT_EQ(idsOf(bodyOf(get(port, next)), next),
              (std::vector<std::string>{std::to_string(last)}));
    EXPECT_EQ(next, "");
}

TEST_F(ServerTest, EntryInTheClientsByteOrderReadsAsInOurs)
{
    start();
    Bytes host = request("TMP0042", "t", {"CPU1", "-5", "90"});
    Bytes other = host;
    ASSERT_TRUE(qxtest::swapRequest(other));
    const bool big = std::endian::native == std::endian::big;
    source.append(host, big, 11, 1600000000123456);
    source.append(other, !big, 11, 1600000000123456);
    source.append({1, 2, 3}, big, 12);
    Json a = bodyOf(get(port, kEntries + "/1"));
    Json b = bodyOf(get(port, kEntries + "/2"));
    EXPECT_EQ(a["Message"],
              "Temperature probe CPU1 reads -5 degrees C, outside its limit of 90 degrees C.");
    EXPECT_EQ(a["Oem"]["Qxipcl"]["Received"], "2020-09-13T12:26:40.123456+00:00");
    EXPECT_EQ(a["Oem"]["Qxipcl"]["ProcessId"], 11);
    EXPECT_EQ(a["Oem"]["Qxipcl"]["Process"], "qxtest-agent");
    EXPECT_EQ(b["Oem"]["Qxipcl"]["ByteOrder"], big ? "LittleEndian" : "BigEndian");
    for (Json *j : {&a, &b}) {
        (*j)["Oem"]["Qxipcl"].erase("ByteOrder");
        (*j).erase("@odata.id");
        (*j).erase("Id");
        (*j).erase("Name");
    }
    EXPECT_EQ(a, b);
    const Reply bad = get(port, kEntries + "/3");
    EXPECT_EQ(bad.status, 200) << "a stored request that does not decode is still an entry";
    EXPECT_NE(bodyOf(bad)["Message"].get<std::string>().find("does not decode"), std::string::npos);
}

TEST_F(ServerTest, BadRequestsGetTheirRefusalsWithARedfishError)
{
    start();
    add("AGT0001", nullptr, {});
    const std::string e = kEntries;
    const struct {
        const char *why;
        std::string raw;  // the whole request
        int status;
        const char *messageKey;  // of error.code; nullptr: any
    } rows[] = {
        {"$top not a number", "GET " + e + "?$top=abc HTTP/1.1\r\n\r\n", 400,
         "QueryParameterValueTypeError"},
        {"negative $skip", "GET " + e + "?$skip=-1 HTTP/1.1\r\n\r\n", 400,
         "QueryParameterOutOfRange"},
        {"a query parameter not served", "GET " + e + "?$orderby=Id HTTP/1.1\r\n\r\n", 501,
         "QueryParameterUnsupported"},
        {"a $filter that does not parse", "GET " + e + "?$filter=Id%20eq HTTP/1.1\r\n\r\n", 400,
         "QueryParameterValueFormatError"},
        {"a $filter literal of the wrong type",
         "GET " + e + "?$filter=Created%20gt%20'x' HTTP/1.1\r\n\r\n", 400,
         "QueryParameterValueTypeError"},
        {"a $filter nested past the bound",
         "GET " + e + "?$filter=" + std::string(17, '(') + "Id%20eq%201" + std::string(17, ')') +
             " HTTP/1.1\r\n\r\n",
         400, "QueryParameterOutOfRange"},
        {"a $filter past its length",
         "GET " + e + "?$filter=Id%20eq%201" + repeated("%20or%20Id%20eq%201", 100) +
             " HTTP/1.1\r\n\r\n",
         400, "QueryParameterOutOfRange"},
        {"$filter on a resource that takes none",
         "GET /redfish/v1/Systems?$filter=Id%20eq%201 HTTP/1.1\r\n\r\n", 400,
         "QueryNotSupportedOnResource"},
        {"$skip with $skiptoken", "GET " + e + "?$skip=1&$skiptoken=1 HTTP/1.1\r\n\r\n", 400,
         "QueryCombinationInvalid"},
        {"$select is not served either", "GET /redfish/v1?$select=Id HTTP/1.1\r\n\r\n", 501,
         "QueryParameterUnsupported"},
        {"OData-Version other than 4.0", "GET /redfish/v1 HTTP/1.1\r\nOData-Version: 4.1\r\n\r\n",
         412, "HeaderInvalid"},
        {"'..' in the path", "GET /redfish/v1/../../etc/passwd HTTP/1.1\r\n\r\n", 400,
         "GeneralError"},
        {"encoded '..'", "GET /redfish/v1/%2e%2e/x HTTP/1.1\r\n\r\n", 400, "GeneralError"},
        {"encoded NUL in the path", "GET /redfish/v1/Systems%00 HTTP/1.1\r\n\r\n", 400,
         "GeneralError"},
        {"a path over the bound", "GET /" + std::string(600, 'a') + " HTTP/1.1\r\n\r\n", 400,
         "GeneralError"},
        {"unknown path", "GET /redfish/v1/Chassis HTTP/1.1\r\n\r\n", 404, "ResourceMissingAtURI"},
        {"an entry never logged", "GET " + e + "/99 HTTP/1.1\r\n\r\n", 404,
         "ResourceMissingAtURI"},
        {"an Id not written as the service writes it", "GET " + e + "/01 HTTP/1.1\r\n\r\n", 404,
         "ResourceMissingAtURI"},
        {"an Id beyond 64 bits", "GET " + e + "/18446744073709551616 HTTP/1.1\r\n\r\n", 404,
         "ResourceMissingAtURI"},
        {"POST to a resource", "POST /redfish/v1/Systems HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
         405, "OperationNotAllowed"},
        {"DELETE an entry", "DELETE " + e + "/1 HTTP/1.1\r\n\r\n", 405, "OperationNotAllowed"},
        {"PATCH the log service",
         "PATCH /redfish/v1/Systems/system/LogServices/EventLog HTTP/1.1\r\n\r\n", 405,
         "OperationNotAllowed"},
        {"a method the service does not know", "BREW /redfish/v1 HTTP/1.1\r\n\r\n", 501,
         "MethodNotImplemented"},
        {"not HTTP at all", "\x01\x02\x03\r\n\r\n", 400, nullptr},
        {"a head over the bound",
         "GET /redfish/v1 HTTP/1.1\r\nX-Long: " + std::string(kMaxHeaderBytes, 'x') + "\r\n\r\n",
         431, "GeneralError"},
        {"more header fields than the bound",
         [] {
             std::string r = "GET /redfish/v1 HTTP/1.1\r\n";
             for (size_t i = 0; i <= kMaxHeaderCount; ++i) {
                 r += "X-" + std::to_string(i) + ": 1\r\n";
             }
             return r + "\r\n";
         }(),
         431, "GeneralError"},
        {"a body over the bound",
         "POST /redfish/v1/SessionService/Sessions HTTP/1.1\r\nContent-Length: " +
             std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n",
         413, "GeneralError"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        std::string raw = row.raw;
        raw.insert(raw.find("\r\n") + 2, "Host: 127.0.0.1\r\nConnection: close\r\n");
        const Reply r = exchangeRaw(port, raw);
        EXPECT_EQ(r.status, row.status) << r.body;
        const Json j = bodyOf(r);
        ASSERT_TRUE(j.is_object()) << r.body;
        ASSERT_TRUE(j["error"].is_object()) << r.body;
        EXPECT_TRUE(j["error"]["message"].is_string());
        EXPECT_FALSE(j["error"]["@Message.ExtendedInfo"].empty());
        if (row.messageKey != nullptr) {
            EXPECT_EQ(j["error"]["code"], std::string("Base.1.22.") + row.messageKey);
        }
        if (row.status == 405) {
            EXPECT_EQ(r.headers.at("allow"), "GET, HEAD");
        }
    }
    EXPECT_EQ(get(port, "/redfish/v1").status, 200) << "the server still serves";
}

TEST_F(ServerTest, HeadAnswersWithoutBody)
{
    start();
    const Reply r = request(port, "HEAD", "/redfish/v1");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
}

TEST_F(ServerTest, ABrokenStoreGives500)
{
    start();
    add("AGT0001", nullptr, {});
    source.setFailing(true);
    for (const std::string &path : {kEntries, kEntries + "/1",
                                    std::string("/redfish/v1/Systems/system/LogServices/EventLog")}) {
        const Reply r = get(port, path);
        EXPECT_EQ(r.status, 500) << path;
        EXPECT_EQ(bodyOf(r)["error"]["code"], "Base.1.22.InternalError");
    }
}

TEST_F(ServerTest, CredentialsGuardEveryResourceButTheRoot)
{
    ServerOptions o;
    o.credentialsFile = writeFile("creds", "alice:s3cret\n");
    start(o);
    EXPECT_EQ(get(port, "/redfish/v1").status, 200) << "the service root stays open";
    const std::string good = "Authorization: Basic YWxpY2U6czNjcmV0\r\n";  // alice:s3cret
    const struct {
        const char *why;
        std::string header;
        int status;
    } rows[] = {
        {"no credentials", "", 401},
        {"wrong password", "Authorization: Basic YWxpY2U6czNjcmVU\r\n", 401},
        {"the right ones with a byte more", "Authorization: Basic YWxpY2U6czNjcmV0eA==\r\n", 401},
        {"not base64", "Authorization: Basic !!!!\r\n", 401},
        {"another scheme", "Authorization: Bearer YWxpY2U6czNjcmV0\r\n", 401},
        {"the right ones", good, 200},
        {"scheme names are case-insensitive", "Authorization: basic YWxpY2U6czNjcmV0\r\n", 200},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        for (const std::string &path : {kEntries, std::string("/"),
                                        std::string("/redfish/v1/Nope")}) {
            const Reply r = get(port, path, row.header);
            const int want = row.status == 200 && path == "/redfish/v1/Nope" ? 404 : row.status;
            EXPECT_EQ(r.status, want) << path;
            if (want == 401) {
                EXPECT_EQ(r.headers.at("www-authenticate"), "Basic realm=\"qxipcl\"");
                EXPECT_EQ(bodyOf(r)["error"]["code"], "Base.1.22.NoValidSession");
            }
        }
    }
}

// A self-signed certificate and its owner-only key, made once by openssl.
struct TlsFiles {
    std::string cert, key;
};

const TlsFiles &tlsFiles()
{
    static const TlsFiles files = [] {
        TlsFiles f{tempPath("cert.pem"), tempPath("key.pem")};
        unlink(f.cert.c_str());
        unlink(f.key.c_str());
        const std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj /CN=localhost -days 2 -keyout " + f.key + " -out " + f.cert + " 2>/dev/null";
        EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
        chmod(f.key.c_str(), 0600);
        return f;
    }();
    return files;
}

TEST(ServerStart, RefusesWhatWouldServeUnsafelyOrWrongly)
{
    MemorySource source;
    const std::string good = writeFile("good", "bob:pw\n");
    const TlsFiles &tls = tlsFiles();
    const std::string keyText = [&] {
        std::ifstream in(tls.key);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    const struct {
        const char *why;
        std::string address, credentials, catalog, systemId, cert, key;
        const char *error;  // a part of the error
    } rows[] = {
        {"another address without credentials", "0.0.0.0", "", "", "system", tls.cert, tls.key,
         "needs a credentials file and a TLS"},
        {"another address without TLS: Basic would travel readable", "0.0.0.0", good, "",
         "system", "", "", "needs a credentials file and a TLS"},
        {"credentials others can read", "127.0.0.1", writeFile("open", "bob:pw\n", 0644), "",
         "system", "", "", "owner-only"},
        {"credentials others can write", "127.0.0.1", writeFile("gw", "bob:pw\n", 0620), "",
         "system", "", "", "owner-only"},
        {"credentials through a symbolic link", "127.0.0.1",
         [&] {
             const std::string link = tempPath("link");
             unlink(link.c_str());
             EXPECT_EQ(symlink(good.c_str(), link.c_str()), 0);
             return link;
         }(),
         "", "system", "", "", "credentials file"},
        {"credentials missing", "127.0.0.1", "/nonexistent/creds", "", "system", "", "",
         "No such file"},
        {"credentials without a password", "127.0.0.1", writeFile("nopw", "bob:\n"), "",
         "system", "", "", "user:password"},
        {"a directory as credentials", "127.0.0.1", ::testing::TempDir(), "", "system", "", "",
         "credentials file"},
        {"a TLS key others can read", "127.0.0.1", good, "", "system", tls.cert,
         writeFile("open_key.pem", keyText, 0640), "owner-only"},
        {"a certificate without its key", "127.0.0.1", good, "", "system", tls.cert, "",
         "both a certificate and its key"},
        {"a key that is not PEM", "127.0.0.1", good, "", "system", tls.cert, good,
         "not a PEM private key"},
        {"a certificate that is not PEM", "127.0.0.1", good, "", "system", good, tls.key,
         "not a PEM certificate"},
        {"a catalog with faults", "127.0.0.1", "", writeFile("bad.json", "{\"Messages\": 3}"),
         "system", "", "", "bad.json"},
        {"a system id that would change the paths", "127.0.0.1", "", "", "../x", "", "",
         "system id"},
        {"an address that cannot be bound", "192.0.2.1", good, "", "system", tls.cert, tls.key,
         "cannot listen"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        ServerOptions o;
        o.address = row.address;
        o.credentialsFile = row.credentials;
        o.tlsCertificate = row.cert;
        o.tlsKey = row.key;
        if (!row.catalog.empty()) {
            o.catalogs.push_back(row.catalog);
        }
        o.systemId = row.systemId;
        Server s(source, o);
        std::string error;
        EXPECT_EQ(s.start(error), 0);
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
    // Credentials and TLS, owner-only, on another address: it serves.  The
    // IPv4-mapped form of 127.0.0.1 counts as another address, yet reaches
    // no network beyond this host.
    ServerOptions o;
    o.address = "::ffff:127.0.0.1";
    o.credentialsFile = good;
    o.tlsCertificate = tls.cert;
    o.tlsKey = tls.key;
    Server s(source, o);
    std::string error;
    const uint16_t port = s.start(error);
    ASSERT_NE(port, 0) << error;
    httplib::SSLClient cli("127.0.0.1", port);
    cli.enable_server_certificate_verification(false);
    auto r = cli.Get(kEntries.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(s.start(error), 0) << "a second start";
}

// A stop that comes at once after the start still ends the server: the
// listening thread may not have begun to listen yet.  (A stop that missed
// it would leave that thread listening and the join waiting for ever.)
TEST(ServerStart, AStopRightAfterTheStartEndsTheServer)
{
    MemorySource source;
    for (int round = 0; round < 200; ++round) {
        Server s(source, ServerOptions{});
        std::string error;
        ASSERT_NE(s.start(error), 0) << error;
        s.stop();
    }
}

// A stop while connections end: the stop may take the last reference to a
// session whose last handler has just run, and that session then ends
// inside the stop (it once waited for the server's lock, held by the stop
// itself, for ever).
TEST(ServerStart, AStopWhileConnectionsEndEndsTheServer)
{
    MemorySource source;
    for (int round = 0; round < 100; ++round) {
        Server s(source, ServerOptions{});
        std::string error;
        const uint16_t port = s.start(error);
        ASSERT_NE(port, 0) << error;
        std::vector<int> fds;
        for (int i = 0; i < 4; ++i) {
            const int fd = connectLoopback(port);
            ASSERT_GE(fd, 0);
            const std::string req =
                "GET /redfish/v1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
            ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
            fds.push_back(fd);
        }
        for (int fd : fds) {
            EXPECT_EQ(parseReply(readSome(fd, 20000, false)).status, 200);
        }
        for (int fd : fds) {
            close(fd);  // each session's last read ends now, as the stop runs
        }
        s.stop();
    }
}

TEST(ServerTls, CarriesTheServiceAndItsCredentials)
{
    MemorySource source;
    source.append(request("AGT0001", nullptr, {}), std::endian::native == std::endian::big);
    ServerOptions o;
    o.credentialsFile = writeFile("tls_creds", "alice:s3cret\n");
    o.tlsCertificate = tlsFiles().cert;
    o.tlsKey = tlsFiles().key;
    Server s(source, o);
    std::string error;
    const uint16_t port = s.start(error);
    ASSERT_NE(port, 0) << error;
    httplib::SSLClient cli("127.0.0.1", port);
    cli.enable_server_certificate_verification(false);
    auto root = cli.Get("/redfish/v1");
    ASSERT_TRUE(root) << "TLS handshake";
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->get_header_value("OData-Version"), "4.0");
    auto refused = cli.Get(kEntries.c_str());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    cli.set_basic_auth("alice", "s3cret");
    auto entries = cli.Get(kEntries.c_str());
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->status, 200);
    EXPECT_EQ(Json::parse(entries->body)["Members@odata.count"], 1);
    EXPECT_EQ(get(port, "/redfish/v1").status, 0) << "no plain HTTP on a TLS port";
    // Over TLS the service's own origin is https://<Host> (cpp-httplib
    // sends Host 127.0.0.1:<port>); a change from it is taken.
    const std::string at = "127.0.0.1:" + std::to_string(port);
    const std::string body = R"({"UserName": "alice", "Password": "s3cret"})";
    for (const auto &[origin, status] :
         {std::pair<std::string, int>{"https://" + at, 201}, {"http://" + at, 403}}) {
        auto r = cli.Post("/redfish/v1/SessionService/Sessions", httplib::Headers{{"Origin", origin}},
                          body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status) << origin;
    }
}

// The SSE "data:" payloads of an open stream, as JSON (readEventData).
std::vector<Json> readEvents(int fd, size_t n, std::string buf = {})
{
    std::vector<Json> events;
    for (const std::string &data : readEventData(fd, n, std::move(buf))) {
        events.push_back(Json::parse(data, nullptr, false));
    }
    return events;
}

TEST_F(ServerTest, EventStreamBringsEachNewEntryAsTheCollectionHasIt)
{
    start();
    add("AGT0001", nullptr, {});  // before the stream: not sent
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string req = "GET /redfish/v1/EventService/SSE HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    const Reply head = parseReply(readSome(fd, 20000, false));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.at("content-type"), "text/event-stream");
    // The listener is registered once the reply has begun.
    add("PSU0003", nullptr, {"PS1"});
    add("TMP0042", "t", {"CPU1", "-5", "90"});
    add("ZZZ0009", "in no catalog", {});
    const std::vector<Json> events = readEvents(fd, 3, head.body);
    ASSERT_EQ(events.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // A Redfish Event whose record carries the entry's message and links it.
        const std::string id = std::to_string(i + 2);
        const Json entry = bodyOf(get(port, kEntries + "/" + id));
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(events[i]["@odata.type"], "#Event.v1_13_0.Event");
        EXPECT_EQ(events[i]["Id"], id);
        ASSERT_EQ(events[i]["Events"].size(), 1u);
        const Json &rec = events[i]["Events"][0];
        EXPECT_EQ(rec["LogEntry"]["@odata.id"], entry["@odata.id"]);
        EXPECT_EQ(rec["EventTimestamp"], entry["Created"]);
        if (i < 2) {  // in the catalog: its message
            EXPECT_EQ(rec["MessageId"], entry["MessageId"]);
            EXPECT_EQ(rec["MessageArgs"], entry["MessageArgs"]);
            EXPECT_EQ(rec["Message"], entry["Message"]);
            EXPECT_EQ(rec["MessageSeverity"], entry["Severity"]);
        } else {  // in no catalog: announced as the entry created
            EXPECT_EQ(rec["MessageId"], "ResourceEvent.1.4.ResourceCreated");
        }
    }
    // Stopping with the stream open ends it, and stop returns.
    server->stop();
    EXPECT_EQ(readSome(fd, 3000).find("data:"), std::string::npos);
    close(fd);
}

TEST_F(ServerTest, EventStreamFiltersAndResumesAfterTheLastEventIdFromTheLog)
{
    start();
    add("AGT0001", nullptr, {});                // 1: before the Id given
    add("PSU0003", nullptr, {"PS1"});           // 2: replayed
    add("TMP0042", "t", {"CPU1", "-5", "90"});  // 3: filtered out
    add("ZZZ0009", "in no catalog", {});        // 4: ResourceEvent: filtered out
    const std::string sse = "/redfish/v1/EventService/SSE";
    const std::string filter =
        "RegistryPrefix%20eq%20'QxTest'%20and%20MessageId%20ne%20'QxTest.1.2.TMP0042'%20and%20"
        "EventFormatType%20eq%20'Event'%20and%20OriginResource%20eq%20"
        "'/redfish/v1/Systems/system/LogServices/EventLog'";
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string req = "GET " + sse + "?$filter=" + filter +
                            " HTTP/1.1\r\nHost: x\r\nLast-Event-ID: 1\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    const Reply head = parseReply(readSome(fd, 20000, false));
    EXPECT_EQ(head.status, 200);
    add("TMP0042", "t", {"CPU1", "-5", "90"});  // 5: filtered out
    add("AGT0001", nullptr, {});                // 6
    const std::vector<Json> events = readEvents(fd, 2, head.body);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["Id"], "2");
    EXPECT_EQ(events[1]["Id"], "6");
    close(fd);

    // A stream's filter takes the stream's properties only.
    const struct {
        const char *why;
        std::string target;
        int status;
    } rows[] = {
        {"not a stream property", sse + "?$filter=Severity%20eq%20'OK'", 400},
        {"does not parse", sse + "?$filter=MessageId%20eq", 400},
        {"no such format", sse + "?$filter=EventFormatType%20eq%20'Log'", 400},
        {"$skiptoken is not the stream's", sse + "?$skiptoken=1", 400},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(get(port, row.target).status, row.status);
    }
}

// A clear is announced on each open stream whose $filter keeps DMTF's
// LogService LogCleared, before the entries committed after it.
TEST_F(ServerTest, AClearIsAnnouncedOnTheStreamsThatAskForIt)
{
    start();
    add("AGT0001", nullptr, {});
    const auto open = [&](const std::string &query) {
        const int fd = connectLoopback(port);
        const std::string req =
            "GET /redfish/v1/EventService/SSE" + query + " HTTP/1.1\r\nHost: x\r\n\r\n";
        EXPECT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        const Reply head = parseReply(readSome(fd, 20000, false));
        EXPECT_EQ(head.status, 200);
        return std::make_pair(fd, head.body);
    };
    const auto all = open("");
    const auto agents = open("?$filter=RegistryPrefix%20eq%20'QxTest'");
    ASSERT_TRUE(eventually([&] { return source.listenerCount() == 2; }));
    const std::string clear =
        "/redfish/v1/Systems/system/LogServices/EventLog/Actions/LogService.ClearLog";
    ASSERT_EQ(send(port, "POST", clear, "").status, 200);
    const uint64_t after = add("AGT0001", nullptr, {});
    const std::vector<Json> got = readEvents(all.first, 2, all.second);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["Events"][0]["MessageId"], "LogService.1.1.0.LogCleared");
    EXPECT_EQ(got[0]["Events"][0]["OriginOfCondition"]["@odata.id"],
              "/redfish/v1/Systems/system/LogServices/EventLog");
    EXPECT_EQ(got[1]["Id"], std::to_string(after)) << "then the entries after the clear";
    const std::vector<Json> kept = readEvents(agents.first, 1, agents.second);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["Id"], std::to_string(after)) << "filtered out: the announcement";
    close(all.first);
    close(agents.first);
}

TEST_F(ServerTest, OpenStreamsAreBounded)
{
    start();
    const std::string req = "GET /redfish/v1/EventService/SSE HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> open;
    for (int i = 0; i < 8; ++i) {  // as many as the server holds open at once
        open.push_back(connectLoopback(port));
        ASSERT_EQ(write(open.back(), req.data(), req.size()), static_cast<ssize_t>(req.size()));
        EXPECT_EQ(parseReply(readSome(open.back(), 20000, false)).status, 200) << "stream " << i;
    }
    const Reply refused = get(port, "/redfish/v1/EventService/SSE");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(bodyOf(refused)["error"]["code"], "Base.1.22.ServiceTemporarilyUnavailable");
    EXPECT_EQ(get(port, kEntries).status, 200) << "the rest is still served";
    for (int fd : open) {
        close(fd);
    }
}

TEST_F(ServerTest, ClosedStreamsLeaveNoListener)
{
    start();
    for (int i = 0; i < 12; ++i) {  // more than the streams open at once
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        const std::string req = "GET /redfish/v1/EventService/SSE HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
        EXPECT_EQ(parseReply(readSome(fd, 20000, false)).status, 200) << "stream " << i;
        close(fd);
        // The closed stream is noticed (the connection reads its end) and
        // its listener goes.
        EXPECT_TRUE(eventually([&] { return source.listenerCount() == 0; })) << "stream " << i;
    }
    EXPECT_EQ(get(port, "/redfish/v1").status, 200);
    EXPECT_TRUE(eventually([&] { return server->connections() == 0; }));
}

TEST_F(ServerTest, AStreamItsClientDoesNotReadIsEndedNotBuffered)
{
    start();
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    const int small = 4096;  // a small receive buffer: the backlog fills sooner
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string req = "GET /redfish/v1/EventService/SSE HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    ASSERT_TRUE(eventually([&] { return source.listenerCount() == 1; }));
    // Entries of about 1 KiB each, and the client reads none: past the
    // backlog the stream is ended and its listener removed.
    const std::vector<std::string> big = {std::string(100, 'x'), std::string(100, 'y')};
    size_t logged = 0;
    while (source.listenerCount() != 0 && logged < 20 * kStreamBacklog) {
        add("TMP0042", "t", {"CPU1", big[0], big[1]});
        ++logged;
    }
    EXPECT_EQ(source.listenerCount(), 0u) << logged << " entries logged";
    EXPECT_GE(logged, kStreamBacklog / 4) << "ended before it fell behind";
    EXPECT_EQ(get(port, kEntries + "?$top=1").status, 200) << "the others are served";
    close(fd);
}

// The answers on one connection, read until count of them are whole.
std::vector<Reply> readReplies(int fd, size_t count)
{
    std::vector<Reply> out;
    std::string buf;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
        const std::string more = readSome(fd, 1000, false);
        buf += more;
        for (;;) {
            const Reply r = parseReply(buf);
            const auto len = r.headers.find("content-length");
            if (r.status == 0 || len == r.headers.end() || r.body.size() < std::stoul(len->second)) {
                break;
            }
            const size_t whole = buf.find("\r\n\r\n") + 4 + std::stoul(len->second);
            Reply one = parseReply(buf.substr(0, whole));
            out.push_back(std::move(one));
            buf.erase(0, whole);
        }
    }
    return out;
}

TEST_F(ServerTest, RequestsOnOneConnectionAreEachAnsweredInOrder)
{
    start();
    add("AGT0001", nullptr, {});
    {
        SCOPED_TRACE("three pipelined requests in one write");
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        const std::string three = "GET /redfish/v1 HTTP/1.1\r\nHost: x\r\n\r\n"
                                  "GET " + kEntries + "/1 HTTP/1.1\r\nHost: x\r\n\r\n"
                                  "GET /redfish/v1/Nope HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(write(fd, three.data(), three.size()), static_cast<ssize_t>(three.size()));
        const std::vector<Reply> r = readReplies(fd, 3);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].status, 200);
        EXPECT_EQ(bodyOf(r[0])["@odata.id"], "/redfish/v1");
        EXPECT_EQ(bodyOf(r[1])["Id"], "1");
        EXPECT_EQ(r[2].status, 404);
        close(fd);
    }
    {
        SCOPED_TRACE("a refused POST whose body comes in a second write, then a GET");
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        const std::string head =
            "POST /redfish/v1/Systems HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 9\r\n\r\n";
        ASSERT_EQ(write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // two writes, as clients do
        const std::string rest = "{\"a\": 1}\nGET /redfish/v1 HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        const std::vector<Reply> r = readReplies(fd, 2);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].status, 405);
        EXPECT_EQ(r[0].headers.at("allow"), "GET, HEAD");
        EXPECT_EQ(r[1].status, 200) << "the body was not read as a request";
        close(fd);
    }
}

TEST_F(ServerTest, ClientsTricklingBytesStopNobodyElse)
{
    start();
    std::vector<int> slow;
    for (int i = 0; i < 50; ++i) {
        const int fd = connectLoopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "GET /redfish/v1 HTTP/1.1\r\nX-Slow: ", 34), 34);
        slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (int fd : slow) {
                (void)!write(fd, "a", 1);
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    // Each is answered while the 50 trickle (the old pool of threads, each
    // held by one, answered none for a minute).
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(get(port, kEntries).status, 200) << i;
    }
    done = true;
    trickle.join();
    for (int fd : slow) {
        close(fd);
    }
}

TEST_F(ServerTest, ConnectionsFromOneAddressAreBounded)
{
    start();
    std::vector<int> held;
    for (size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
        held.push_back(connectLoopback(port));
        ASSERT_GE(held.back(), 0);
    }
    ASSERT_TRUE(eventually([&] { return server->connections() == kMaxConnectionsPerAddress; }));
    const Reply refused = get(port, "/redfish/v1");
    EXPECT_EQ(refused.status, 503) << "one past the bound";
    close(held.back());
    held.pop_back();
    ASSERT_TRUE(eventually([&] { return server->connections() < kMaxConnectionsPerAddress; }));
    EXPECT_EQ(get(port, "/redfish/v1").status, 200) << "room again once one closed";
    for (int fd : held) {
        close(fd);
    }
}

TEST_F(ServerTest, GetAndHeadCarryAllowCacheControlAndTheirSchema)
{
    start();
    add("AGT0001", nullptr, {});
    const struct {
        std::string path, allow, schema;
    } rows[] = {
        {"/redfish/v1", "GET, HEAD", "ServiceRoot.v1_20_0"},
        {kEntries, "GET, HEAD", "LogEntryCollection"},
        {kEntries + "/1", "GET, HEAD", "LogEntry.v1_15_0"},
        {"/redfish/v1/SessionService/Sessions", "GET, HEAD, POST", "SessionCollection"},
        {"/redfish/v1/AccountService/Roles/ReadOnly", "GET, HEAD", "Role.v1_3_3"},
    };
    for (const auto &row : rows) {
        for (const char *method : {"GET", "HEAD"}) {
            SCOPED_TRACE(std::string(method) + " " + row.path);
            const Reply r = request(port, method, row.path);
            ASSERT_EQ(r.status, 200);
            EXPECT_EQ(r.headers.at("allow"), row.allow);
            EXPECT_EQ(r.headers.at("cache-control"), "no-cache");
            EXPECT_EQ(r.headers.at("link"), "<https://redfish.dmtf.org/schemas/v1/" + row.schema +
                                                ".json>; rel=describedby");
            if (std::string(method) == "GET" && r.headers.at("content-type") == "application/json") {
                // The Link names the version @odata.type has.
                const std::string type = bodyOf(r)["@odata.type"];
                EXPECT_EQ(type.substr(1, row.schema.size()), row.schema);
            }
        }
    }
    EXPECT_TRUE(request(port, "GET", "/redfish/v1/AccountService/Roles/ReadOnly")
                    .headers.count("etag"));
    EXPECT_EQ(get(port, "/redfish/v1?only").status, 200) << "a parameter without '$' is ignored";
}

TEST_F(ServerTest, TheServiceDescribesItself)
{
    ServerOptions o;
    o.uuid = "0f4c3a1e-9b7d-4c2a-8e5f-1a2b3c4d5e6f";
    o.credentialsFile = writeFile("describe_creds", "alice:s3cret\n");
    start(o);
    // Readable without credentials.
    const Reply meta = get(port, "/redfish/v1/$metadata");
    ASSERT_EQ(meta.status, 200);
    EXPECT_EQ(meta.headers.at("content-type"), "application/xml");
    for (const char *must : {"http://redfish.dmtf.org/schemas/v1/LogEntry_v1.xml",
                             "Namespace=\"LogEntry.v1_15_0\"", "/redfish/v1/schemas/QxipclOem_v1.xml",
                             "<EntityContainer Name=\"Service\""}) {
        EXPECT_NE(meta.body.find(must), std::string::npos) << must;
    }
    const Reply oem = get(port, "/redfish/v1/schemas/QxipclOem_v1.xml");
    ASSERT_EQ(oem.status, 200);
    EXPECT_NE(oem.body.find("Namespace=\"QxipclOem.v1_0_0\""), std::string::npos);
    const Json odata = bodyOf(get(port, "/redfish/v1/odata"));
    EXPECT_EQ(odata["@odata.context"], "/redfish/v1/$metadata");
    EXPECT_TRUE(odata["value"].is_array() && !odata["value"].empty());
    const Json root = bodyOf(get(port, "/redfish/v1"));
    EXPECT_EQ(root["UUID"], o.uuid);
    EXPECT_EQ(root["Links"]["Sessions"]["@odata.id"], "/redfish/v1/SessionService/Sessions");
    EXPECT_EQ(root["ProtocolFeaturesSupported"]["TopSkipQuery"], true);
    EXPECT_EQ(root["ProtocolFeaturesSupported"]["FilterQuery"], true);
}

// A login by POST; the token, or "" when refused (status set).
std::string login(uint16_t port, const std::string &body, int &status, std::string *location = nullptr)
{
    const Reply r = exchangeRaw(port, "POST /redfish/v1/SessionService/Sessions HTTP/1.1\r\n"
                                      "Host: x\r\nContent-Type: application/json\r\n"
                                      "Connection: close\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
    status = r.status;
    if (location != nullptr) {
        *location = r.headers.count("location") ? r.headers.at("location") : "";
    }
    return r.headers.count("x-auth-token") ? r.headers.at("x-auth-token") : "";
}

TEST_F(ServerTest, SessionsLogInAndOutAndRolesBoundWhatTheyMayDo)
{
    ServerOptions o;
    o.credentialsFile = writeFile("session_creds", "alice:s3cret\nrob:r0b:ReadOnly\n");
    start(o);
    add("AGT0001", nullptr, {});
    int status = 0;
    std::string at;
    const std::string token = login(port, R"({"UserName": "alice", "Password": "s3cret"})", status, &at);
    ASSERT_EQ(status, 201);
    ASSERT_EQ(token.size(), 32u);
    ASSERT_EQ(at.rfind("/redfish/v1/SessionService/Sessions/", 0), 0u) << at;
    const std::string auth = "X-Auth-Token: " + token + "\r\n";
    EXPECT_EQ(get(port, kEntries, auth).status, 200);
    EXPECT_EQ(bodyOf(get(port, at, auth))["UserName"], "alice");

    // Refused logins: the same answer whatever part was wrong.
    std::string refusal;
    for (const char *body : {R"({"UserName": "alice", "Password": "s3creT"})",
                             R"({"UserName": "nobody", "Password": "s3cret"})",
                             R"({"UserName": "", "Password": ""})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(login(port, body, status), "");
        EXPECT_EQ(status, 401);
    }
    EXPECT_EQ(login(port, "{\"UserName\": \"alice\"", status), "");
    EXPECT_EQ(status, 400) << "malformed JSON";
    EXPECT_EQ(login(port, R"({"UserName": "alice"})", status), "");
    EXPECT_EQ(status, 400) << "no Password";

    // A ReadOnly account reads the log but not another's account.
    const std::string rob = login(port, R"({"UserName": "rob", "Password": "r0b"})", status);
    ASSERT_EQ(status, 201);
    const std::string robAuth = "X-Auth-Token: " + rob + "\r\n";
    EXPECT_EQ(get(port, kEntries, robAuth).status, 200);
    EXPECT_EQ(get(port, "/redfish/v1/AccountService/Accounts/rob", robAuth).status, 200);
    EXPECT_EQ(get(port, "/redfish/v1/AccountService/Accounts/alice", robAuth).status, 404);
    EXPECT_EQ(get(port, "/redfish/v1/AccountService/Accounts/alice", auth).status, 200);
    EXPECT_EQ(request(port, "DELETE", at, robAuth).status, 404) << "another's session";
    const Json role = bodyOf(get(port, "/redfish/v1/AccountService/Roles/ReadOnly", auth));
    EXPECT_EQ(role["AssignedPrivileges"], Json::array({"Login", "ConfigureSelf"}));

    // Logout: the token is refused from then on.
    const Reply out = request(port, "DELETE", at, auth);
    EXPECT_EQ(out.status, 204);
    EXPECT_EQ(out.headers.count("content-length"), 0u) << "a 204 has none";
    EXPECT_EQ(get(port, kEntries, auth).status, 401);
    EXPECT_EQ(request(port, "DELETE", at, auth).status, 401);
}

// The page loads nothing but its own script and style sheet, and runs no
// inline script (a log's text made markup could run none); a change to the
// service from a page of another origin, which a browser sends with its
// cached login, is refused, a read or a client that is no browser is not.
TEST_F(ServerTest, ThePageIsItsOwnPartsAndChangesComeOnlyFromItsOrigin)
{
    ServerOptions o;
    o.credentialsFile = writeFile("page_creds", "alice:s3cret\n");
    start(o);
    const std::string auth = "Authorization: Basic YWxpY2U6czNjcmV0\r\n";  // alice:s3cret
    const Reply page = get(port, "/", auth);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=utf-8");
    const std::string csp = page.headers.at("content-security-policy");
    for (const char *want : {"default-src 'none'", "script-src 'self'", "style-src 'self'",
                             "connect-src 'self'"}) {
        EXPECT_NE(csp.find(want), std::string::npos) << want << " in " << csp;
    }
    EXPECT_EQ(csp.find("unsafe"), std::string::npos) << csp;
    EXPECT_EQ(page.body.find("<style"), std::string::npos);
    EXPECT_EQ(page.body.find(" style="), std::string::npos);
    for (size_t at = page.body.find("<script"); at != std::string::npos;
         at = page.body.find("<script", at + 1)) {
        EXPECT_EQ(page.body.compare(at, 13, "<script src=\""), 0) << "an inline script";
    }
    EXPECT_NE(page.body.find("data-log=\"/redfish/v1/Systems/system/LogServices/EventLog\""),
              std::string::npos);
    const struct {
        const char *path, *type;
    } parts[] = {{kPageScriptPath, "text/javascript; charset=utf-8"},
                 {kPageStylePath, "text/css; charset=utf-8"}};
    for (const auto &part : parts) {
        SCOPED_TRACE(part.path);
        EXPECT_NE(page.body.find(std::string("\"") + part.path + "\""), std::string::npos);
        const Reply r = get(port, part.path, auth);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers.at("content-type"), part.type);
        EXPECT_GT(r.body.size(), 100u);
        EXPECT_EQ(get(port, part.path).status, 401) << "the page's parts need a login too";
    }

    // The test client asks for Host 127.0.0.1: its own origin is
    // http://127.0.0.1.  A login stands for any request that changes the
    // service.
    const std::string body = R"({"UserName": "alice", "Password": "s3cret"})";
    const struct {
        const char *why;
        const char *origin;  // NULL: none sent
        int status;
    } rows[] = {
        {"no Origin: no browser, or no other site", nullptr, 201},
        {"the service's own page", "http://127.0.0.1", 201},
        {"origins compare without case", "HTTP://127.0.0.1", 201},
        {"another port is another origin", "http://127.0.0.1:8080", 403},
        {"another host", "http://attacker.example", 403},
        {"another scheme", "https://127.0.0.1", 403},
        {"an opaque origin", "null", 403},
        {"a longer name that starts alike", "http://127.0.0.1.attacker.example", 403},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        const std::string origin = row.origin ? std::string("Origin: ") + row.origin + "\r\n" : "";
        const Reply r = exchangeRaw(port, "POST /redfish/v1/SessionService/Sessions HTTP/1.1\r\n"
                                          "Host: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                                              origin + "Connection: close\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body);
        EXPECT_EQ(r.status, row.status);
        if (row.status == 403) {
            EXPECT_EQ(bodyOf(r)["error"]["code"], "Base.1.22.InsufficientPrivilege");
        }
        if (row.origin != nullptr) {
            EXPECT_EQ(get(port, kEntries, auth + origin).status, 200) << "a read is never refused";
        }
    }
}

TEST(ServerStart, RefusesABusyPortAndSecretsItCannotTrust)
{
    MemorySource source;
    // Another process's listener, even one that allows sharing the port.
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(other, 4), 0);
    socklen_t len = sizeof a;
    getsockname(other, reinterpret_cast<sockaddr *>(&a), &len);
    {
        ServerOptions o;
        o.port = ntohs(a.sin_port);
        Server s(source, o);
        std::string error;
        EXPECT_EQ(s.start(error), 0);
        EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
    }
    close(other);

    const TlsFiles &tls = tlsFiles();
    const std::string dir = tempPath("");
    const std::string encrypted = tempPath("enc_key.pem"), otherKey = tempPath("other_key.pem"),
                      otherCert = tempPath("other_cert.pem");
    unlink(encrypted.c_str());
    unlink(otherKey.c_str());
    ASSERT_EQ(system(("openssl pkey -in " + tls.key + " -aes256 -passout pass:pw -out " +
                      encrypted + " 2>/dev/null && chmod 600 " + encrypted)
                         .c_str()),
              0);
    ASSERT_EQ(system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-subj /CN=other -days 2 -keyout " + otherKey + " -out " + otherCert +
                      " 2>/dev/null && chmod 600 " + otherKey)
                         .c_str()),
              0);
    const std::string othersFile = writeFile("others_creds", "bob:pw\n");
    const bool root = geteuid() == 0;
    if (root) {
        EXPECT_EQ(chown(othersFile.c_str(), 65534, 65534), 0);  // nobody's
    }
    const struct {
        const char *why;
        std::string credentials, cert, key;
        const char *error;
    } rows[] = {
        {"an encrypted key: refused, never a prompt", "", tls.cert, encrypted, "encrypted"},
        {"a certificate of another key", "", otherCert, tls.key, "does not match"},
        {"credentials with an empty user name", writeFile("nouser", ":pw\n"), "", "",
         "user name is empty"},
        {"credentials group-readable", writeFile("grp", "bob:pw\n", 0640), "", "", "owner-only"},
        {"a role that does not exist is part of the password, and a second line is refused",
         writeFile("dup", "bob:pw\nbob:pw:ReadOnly\n"), "", "", "a second account"},
        {"a '$' password that is no hash", writeFile("nohash", "bob:$nothash\n"), "", "",
         "crypt(3)"},
        {"credentials of another user", root ? othersFile : std::string(), "", "",
         root ? "another user" : ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        if (*row.error == '\0') {
            continue;  // not root: no other user's file can be made
        }
        ServerOptions o;
        o.credentialsFile = row.credentials;
        o.tlsCertificate = row.cert;
        o.tlsKey = row.key;
        Server s(source, o);
        std::string error;
        EXPECT_EQ(s.start(error), 0);
        EXPECT_NE(error.find(row.error), std::string::npos) << error;
    }
}

}  // namespace
