// Pushed subscriptions of the Redfish service, in process, over an event
// log in memory, each destination a real HTTP server (cpp-httplib) on
// 127.0.0.1: what is pushed and in which order, what each subscription
// asks for, refusals, a failing destination suspended or ended and a
// suspended one resumed without loss, test events, and the destinations
// a subscription may name.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <set>
#include <thread>

#include "delivery.h"
#include "events.h"
#include "eventually.h"
#include "http_client.h"
#include "logentry.h"
#include "memory_source.h"
#include "server.h"
#include "temp_dir.h"
#include "test_certificates.h"

namespace {

using namespace qx::redfish;
using namespace qx::redfish::test;
using Json = qx::logentry::Json;

const std::string kSubs = "/redfish/v1/EventService/Subscriptions";
const std::string kEntries = "/redfish/v1/Systems/system/LogServices/EventLog/Entries";

using qxtest::eventually;

// An event listener on 127.0.0.1: keeps each POST's body and headers, and
// answers with status (changeable while it runs); over TLS with the
// certificate and key given.
class Listener {
public:
    explicit Listener(const std::string &certificate = "", const std::string &key = "")
        : server_(certificate.empty()
                      ? std::make_unique<httplib::Server>()
                      : std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str())),
          scheme_(certificate.empty() ? "http" : "https")
    {
        server_->Post(".*", [this](const httplib::Request &q, httplib::Response &r) {
            std::lock_guard<std::mutex> hold(mu_);
            r.status = status_;
            ++attempts_;
            if (status_ / 100 == 2) {
                bodies_.push_back(Json::parse(q.body, nullptr, false));
                auth_.push_back(q.get_header_value("X-Token"));
                peers_.insert(q.remote_port);
            }
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        eventually([this] { return server_->is_running(); });
    }
    ~Listener()
    {
        server_->stop();
        thread_.join();
    }
    std::string url(const std::string &path = "/events") const
    {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    void answer(int status)
    {
        std::lock_guard<std::mutex> hold(mu_);
        status_ = status;
    }
    std::vector<Json> bodies()
    {
        std::lock_guard<std::mutex> hold(mu_);
        return bodies_;
    }
    std::vector<std::string> tokens()
    {
        std::lock_guard<std::mutex> hold(mu_);
        return auth_;
    }
    // How many connections the bodies came over.
    size_t connections()
    {
        std::lock_guard<std::mutex> hold(mu_);
        return peers_.size();
    }
    int attempts()
    {
        std::lock_guard<std::mutex> hold(mu_);
        return attempts_;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mu_;
    int status_ = 204;
    int attempts_ = 0;
    std::vector<Json> bodies_;
    std::vector<std::string> auth_;
    std::set<int> peers_;
};

class SubscriptionTest : public ::testing::Test {
protected:
    void start(ServerOptions o = {})
    {
        std::string path = ::testing::TempDir() + "subs_" + std::to_string(getpid()) + ".json";
        std::ofstream(path) << kTestCatalog;
        o.catalogs.push_back(path);
        o.deliveryRetryAttempts = 1;
        o.deliveryRetryIntervalS = 1;
        o.log = [this](const std::string &line) {
            std::lock_guard<std::mutex> hold(logMu);
            logged.push_back(line);
        };
        server.reset();
        logged.clear();
        server = std::make_unique<Server>(source, o, keep ? &source : nullptr);
        std::string error;
        port = server->start(error);
        ASSERT_NE(port, 0) << error;
    }
    uint64_t add(const char *id, const std::vector<std::string> &args)
    {
        return source.append(request(id, nullptr, args), std::endian::native == std::endian::big);
    }
    // POSTs a subscription; its path, "" when refused.
    std::string subscribe(const Json &body, int *status = nullptr)
    {
        const Reply r = send(port, "POST", kSubs, body.dump());
        if (status != nullptr) {
            *status = r.status;
        }
        const auto at = r.headers.find("location");
        return r.status == 201 && at != r.headers.end() ? at->second : "";
    }
    Json getJson(const std::string &path) { return Json::parse(get(port, path).body, nullptr, false); }

    // The lines the server told its log.
    std::vector<std::string> log()
    {
        std::lock_guard<std::mutex> hold(logMu);
        return logged;
    }

    MemorySource source;
    bool keep = false;  // the source keeps the subscriptions across restarts
    std::mutex logMu;
    std::vector<std::string> logged;
    std::unique_ptr<Server> server;
    uint16_t port = 0;
};

// The MessageId of a refusal's first extended message.
std::string refusalOf(const Reply &r)
{
    const Json body = Json::parse(r.body, nullptr, false);
    const Json *info = body.is_object() && body.contains("error") ? &body["error"] : nullptr;
    if (info == nullptr || !info->contains("@Message.ExtendedInfo") ||
        (*info)["@Message.ExtendedInfo"].empty()) {
        return "";
    }
    return (*info)["@Message.ExtendedInfo"][0].value("MessageId", "");
}

TEST_F(SubscriptionTest, EachMatchingEntryIsPushedInOrderAsAnEvent)
{
    start();
    Listener all, power;
    const std::string a = subscribe({{"Destination", all.url()},
                                     {"Protocol", "Redfish"},
                                     {"Context", "every entry"},
                                     {"HttpHeaders", Json::array({{{"X-Token", "abc"}}})}});
    ASSERT_NE(a, "");
    const std::string p = subscribe({{"Destination", power.url()},
                                     {"Context", "power"},
                                     {"MessageIds", Json::array({"QxTest.PSU0003"})}});
    ASSERT_NE(p, "");
    std::vector<uint64_t> seqs;
    for (int i = 0; i < 20; ++i) {
        seqs.push_back(i % 4 == 0 ? add("PSU0003", {"PS" + std::to_string(i)})
                                  : add("AGT0001", {}));
    }
    ASSERT_TRUE(eventually([&] { return all.bodies().size() == seqs.size(); }))
        << all.bodies().size();
    ASSERT_TRUE(eventually([&] { return power.bodies().size() == 5; })) << power.bodies().size();

    const std::vector<Json> got = all.bodies();
    for (size_t i = 0; i < seqs.size(); ++i) {
        SCOPED_TRACE(i);
        const Json &ev = got[i];
        EXPECT_EQ(ev["@odata.type"], "#Event.v1_13_0.Event");
        EXPECT_EQ(ev["Context"], "every entry");
        ASSERT_EQ(ev["Events"].size(), 1u);
        const Json &rec = ev["Events"][0];
        EXPECT_EQ(rec["EventId"], std::to_string(seqs[i])) << "in the order committed";
        EXPECT_EQ(rec["Context"], "every entry");
        EXPECT_EQ(rec["LogEntry"]["@odata.id"], kEntries + "/" + std::to_string(seqs[i]));
        EXPECT_EQ(rec["OriginOfCondition"]["@odata.id"],
                  "/redfish/v1/Systems/system/LogServices/EventLog");
        EXPECT_EQ(rec["MessageId"], i % 4 == 0 ? "QxTest.1.2.PSU0003" : "QxTest.1.2.AGT0001");
        for (const char *k : {"EventTimestamp", "Message", "MessageSeverity", "MessageArgs"}) {
            EXPECT_TRUE(rec.contains(k)) << k;
        }
    }
    EXPECT_EQ(all.tokens()[0], "abc") << "the subscription's HttpHeaders are sent";
    EXPECT_LT(all.connections(), seqs.size()) << "a connection serves more than one event";
    for (const Json &ev : power.bodies()) {
        EXPECT_EQ(ev["Events"][0]["MessageId"], "QxTest.1.2.PSU0003");
        EXPECT_EQ(ev["Context"], "power");
    }
    EXPECT_EQ(power.bodies()[1]["Events"][0]["MessageArgs"], Json::array({"PS4"}));

    // Shown, HttpHeaders never; listed; deleted, nothing more sent.
    const Json shown = getJson(a);
    EXPECT_EQ(shown["Destination"], all.url());
    EXPECT_EQ(shown["HttpHeaders"], Json::array());
    EXPECT_EQ(shown["Status"]["State"], "Enabled");
    EXPECT_EQ(getJson(kSubs)["Members@odata.count"], 2);
    EXPECT_EQ(request(port, "DELETE", a).status, 204);
    EXPECT_EQ(get(port, a).status, 404);
    EXPECT_EQ(request(port, "DELETE", a).status, 404);
    EXPECT_EQ(getJson(kSubs)["Members@odata.count"], 1);
}

TEST_F(SubscriptionTest, RefusesWhatItCannotKeepOrMustNotReach)
{
    start();
    Listener l;
    const struct {
        Json body;
        const char *why;
    } rows[] = {
        {Json::object(), "no Destination"},
        {{{"Destination", 5}}, "not a string"},
        {{{"Destination", "ftp://127.0.0.1/x"}}, "not HTTP"},
        {{{"Destination", "http://localhost:80/x"}}, "a host name"},
        {{{"Destination", "http://user@127.0.0.1/x"}}, "user information"},
        {{{"Destination", "http://127.0.0.1:99999/x"}}, "a port out of range"},
        {{{"Destination", l.url()}, {"Protocol", "SNMPv2c"}}, "another protocol"},
        {{{"Destination", l.url()}, {"EventFormatType", "MetricReport"}}, "another format"},
        {{{"Destination", l.url()}, {"DeliveryRetryPolicy", "Sometimes"}}, "an unknown policy"},
        {{{"Destination", l.url()}, {"HttpHeaders", Json::array({{{"X-A", "1\r\nX-B: 2"}}})}},
         "a header that would split"},
        {{{"Destination", l.url()}, {"HttpHeaders", Json::array({{{"Bad Name", "1"}}})}},
         "a header name that is no token"},
        {{{"Destination", l.url()}, {"MessageIds", "QxTest.PSU0003"}}, "not a list"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        int status = 0;
        EXPECT_EQ(subscribe(row.body, &status), "");
        EXPECT_EQ(status, 400);
    }
    EXPECT_EQ(send(port, "POST", kSubs, "{\"Destination\":").status, 400) << "malformed JSON";
    EXPECT_EQ(getJson(kSubs)["Members@odata.count"], 0) << "nothing kept";

    // Kept but never sent to: a network it was not told it may reach.  A
    // PATCH does not enable them.
    for (const char *url : {"http://10.1.2.3/x", "http://[2001:db8::1]:8080/x",
                            "https://10.1.2.3/x"}) {
        SCOPED_TRACE(url);
        const std::string kept = subscribe({{"Destination", url}});
        ASSERT_NE(kept, "");
        EXPECT_EQ(getJson(kept)["Status"]["State"], "Disabled");
        EXPECT_EQ(send(port, "PATCH", kept, R"({"Context": "x"})").status, 200);
        EXPECT_EQ(getJson(kept)["Status"]["State"], "Disabled");
        EXPECT_EQ(request(port, "DELETE", kept).status, 204);
    }

    const std::string at = subscribe({{"Destination", l.url()}});
    ASSERT_NE(at, "");
    for (const char *readOnly : {R"({"Destination": "http://127.0.0.1:1/"})",
                                 R"({"Status": {"State": "Enabled"}})"}) {
        const Reply refused = send(port, "PATCH", at, readOnly);
        EXPECT_EQ(refused.status, 400) << readOnly;
        EXPECT_NE(refusalOf(refused).find("PropertyNotWritable"), std::string::npos) << refused.body;
    }
    EXPECT_EQ(send(port, "PATCH", at, R"({"DeliveryRetryPolicy": "Never"})").status, 400);
    EXPECT_EQ(send(port, "PATCH", kSubs + "/999", R"({"Context": "x"})").status, 404);
    const Reply patched = send(port, "PATCH", at, R"({"Context": "changed"})");
    EXPECT_EQ(patched.status, 200);
    EXPECT_EQ(getJson(at)["Context"], "changed");
}

TEST_F(SubscriptionTest, CreatingChangingAndDeletingNeedConfigureManager)
{
    const std::string creds = ::testing::TempDir() + "subs_creds_" + std::to_string(getpid());
    std::ofstream(creds) << "alice:s3cret\nrob:r0b:ReadOnly\n";
    ASSERT_EQ(chmod(creds.c_str(), 0600), 0);
    ServerOptions o;
    o.credentialsFile = creds;
    start(o);
    Listener l;
    const std::string alice = "Authorization: Basic YWxpY2U6czNjcmV0\r\n";  // alice:s3cret
    const std::string rob = "Authorization: Basic cm9iOnIwYg==\r\n";        // rob:r0b
    const std::string body = Json{{"Destination", l.url()}}.dump();
    EXPECT_EQ(send(port, "POST", kSubs, body).status, 401);
    EXPECT_EQ(send(port, "POST", kSubs, body, rob).status, 403);
    const Reply made = send(port, "POST", kSubs, body, alice);
    ASSERT_EQ(made.status, 201);
    const std::string at = made.headers.at("location");
    EXPECT_EQ(get(port, at, rob).status, 200) << "reading needs only Login";
    EXPECT_EQ(send(port, "PATCH", at, R"({"Context": "x"})", rob).status, 403);
    EXPECT_EQ(request(port, "DELETE", at, rob).status, 403);
    EXPECT_EQ(send(port, "POST", "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent",
                   "{}", rob)
                  .status,
              403);
    EXPECT_EQ(request(port, "DELETE", at, alice).status, 204);
}

TEST_F(SubscriptionTest, AFailingDestinationIsSuspendedOrEndedAndResumesWithoutLoss)
{
    start();
    Listener failing, ending, healthy;
    failing.answer(500);
    ending.answer(503);
    const std::string f =
        subscribe({{"Destination", failing.url()}, {"DeliveryRetryPolicy", "SuspendRetries"}});
    const std::string e = subscribe(
        {{"Destination", ending.url()}, {"DeliveryRetryPolicy", "TerminateAfterRetries"}});
    const std::string h = subscribe({{"Destination", healthy.url()}});
    ASSERT_NE(f, "");
    ASSERT_NE(e, "");
    for (int i = 0; i < 5; ++i) {
        add("PSU0003", {"PS" + std::to_string(i)});
    }
    ASSERT_TRUE(eventually([&] { return healthy.bodies().size() == 5; }))
        << "the others' failures delay no one";
    ASSERT_TRUE(eventually([&] { return getJson(f)["Status"]["State"] == "StandbyOffline"; }));
    EXPECT_EQ(getJson(f)["Status"]["Health"], "Warning");
    EXPECT_EQ(failing.attempts(), 2) << "one attempt and DeliveryRetryAttempts more";
    ASSERT_TRUE(eventually([&] { return get(port, e).status == 404; })) << "ended";
    EXPECT_EQ(ending.attempts(), 2);

    // Resumed by a PATCH: from the entry it stopped at, each once, in order.
    failing.answer(200);
    add("AGT0001", {});
    ASSERT_EQ(send(port, "PATCH", f, R"({"Context": "back"})").status, 200);
    ASSERT_TRUE(eventually([&] { return failing.bodies().size() == 6; })) << failing.bodies().size();
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(failing.bodies()[i]["Events"][0]["EventId"], std::to_string(i + 1));
    }
    EXPECT_EQ(getJson(f)["Status"]["State"], "Enabled");
}

// Kept by a store, subscriptions outlive the server: each resumes after a
// restart from its cursor (kept while it runs, once it caught up, and at
// the stop), so that what was committed meanwhile arrives once and in
// order; its fields, its HttpHeaders and a suspension by its policy stay,
// one deleted or ended by its policy stays gone, and no Id is given twice.
TEST_F(SubscriptionTest, KeptSubscriptionsResumeFromTheirCursorsAfterARestart)
{
    keep = true;
    start();
    Listener l, down, gone, ending;
    down.answer(500);
    ending.answer(500);
    const std::string a = subscribe({{"Destination", l.url()},
                                     {"Context", "kept"},
                                     {"RegistryPrefixes", Json::array({"QxTest"})},
                                     {"DeliveryRetryPolicy", "SuspendRetries"},
                                     {"HttpHeaders", Json::array({{{"X-Token", "abc"}}})}});
    const std::string d =
        subscribe({{"Destination", down.url()}, {"DeliveryRetryPolicy", "SuspendRetries"}});
    const std::string g = subscribe({{"Destination", gone.url()}});
    const std::string e = subscribe(
        {{"Destination", ending.url()}, {"DeliveryRetryPolicy", "TerminateAfterRetries"}});
    ASSERT_NE(a, "");
    ASSERT_NE(d, "");
    ASSERT_NE(e, "");
    ASSERT_EQ(request(port, "DELETE", g).status, 204);
    const std::string id = a.substr(a.rfind('/') + 1);
    for (int i = 0; i < 3; ++i) {
        add("PSU0003", {"PS" + std::to_string(i)});
    }
    ASSERT_TRUE(eventually([&] { return l.bodies().size() == 3; }));
    ASSERT_TRUE(eventually([&] { return source.keptSubscriptions()[id].delivered == 3; }))
        << "the cursor is kept once the destination caught up, while the server runs";
    ASSERT_TRUE(eventually([&] { return getJson(d)["Status"]["State"] == "StandbyOffline"; }));
    ASSERT_TRUE(eventually([&] { return get(port, e).status == 404; })) << "ended by its policy";
    EXPECT_EQ(source.keptSubscriptions().count(e.substr(e.rfind('/') + 1)), 0u) << "and forgotten";
    server.reset();  // a clean stop

    add("PSU0003", {"PS3"});  // committed while the service is away
    add("PSU0003", {"PS4"});
    start();
    ASSERT_TRUE(eventually([&] { return l.bodies().size() == 5; })) << l.bodies().size();
    add("PSU0003", {"PS5"});
    ASSERT_TRUE(eventually([&] { return l.bodies().size() == 6; })) << l.bodies().size();
    const std::vector<Json> got = l.bodies();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i]["Events"][0]["EventId"], std::to_string(i + 1))
            << "each once, in order, across the restart";
        EXPECT_EQ(got[i]["Context"], "kept");
    }
    EXPECT_EQ(l.tokens(), std::vector<std::string>(6, "abc")) << "HttpHeaders are kept";
    const Json shown = getJson(a);
    EXPECT_EQ(shown["RegistryPrefixes"], Json::array({"QxTest"}));
    EXPECT_EQ(shown["DeliveryRetryPolicy"], "SuspendRetries");
    EXPECT_EQ(shown["Status"]["State"], "Enabled");
    EXPECT_EQ(getJson(d)["Status"]["State"], "StandbyOffline") << "still suspended";
    EXPECT_EQ(get(port, g).status, 404) << "a deleted one stays deleted";
    EXPECT_EQ(getJson(kSubs)["Members@odata.count"], 2);
    Listener later;
    const std::string n = subscribe({{"Destination", later.url()}});
    EXPECT_EQ(n, kSubs + "/5") << "no Id given twice, a deleted or ended one's included";
}

// A store that fails changes nothing and says so (500); one that cannot
// keep secrets refuses HttpHeaders rather than keep them where others read.
TEST_F(SubscriptionTest, AStoreThatFailsChangesNothingAndOneSharedRefusesHttpHeaders)
{
    keep = true;
    start();
    Listener l;
    const std::string a = subscribe({{"Destination", l.url()}, {"Context", "before"}});
    ASSERT_NE(a, "");
    source.setKeepFailing(true);
    int status = 0;
    EXPECT_EQ(subscribe({{"Destination", l.url()}}, &status), "");
    EXPECT_EQ(status, 500);
    EXPECT_EQ(send(port, "PATCH", a, R"({"Context": "after"})").status, 500);
    EXPECT_EQ(request(port, "DELETE", a).status, 500);
    source.setKeepFailing(false);
    EXPECT_EQ(getJson(a)["Context"], "before");
    EXPECT_EQ(getJson(kSubs)["Members@odata.count"], 1);

    source.setKeepsSecrets(false);
    const Json headers = Json::array({{{"X-Token", "abc"}}});
    const Reply refused =
        send(port, "POST", kSubs, Json{{"Destination", l.url()}, {"HttpHeaders", headers}}.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("PropertyNotWritable"), std::string::npos) << refused.body;
    EXPECT_EQ(send(port, "PATCH", a, Json{{"HttpHeaders", headers}}.dump()).status, 400);
    EXPECT_NE(subscribe({{"Destination", l.url()}}), "") << "without HttpHeaders";
    EXPECT_TRUE(source.keptSubscriptions()[a.substr(a.rfind('/') + 1)].httpHeaders.empty());
}

TEST_F(SubscriptionTest, HttpsDeliversOnlyToTheDestinationItsCaVouchesForAtItsAddress)
{
    const qxtest::TempDir tmp("qx-subs-tls");
    const std::string &dir = tmp.path();
    ASSERT_TRUE(qxtest::makeCertificates(dir));
    const struct {
        const char *why;
        std::string ca, certificate;
        const char *refusal;  // a fragment of each failure logged, or nullptr when delivered
    } rows[] = {
        {"its CA, its address", dir + "/ca.pem", "server", nullptr},
        {"a CA that signed nobody's certificate here", dir + "/other.pem", "server",
         "the destination's certificate is refused"},
        {"a certificate of the CA's for another address", dir + "/ca.pem", "stranger",
         "the destination's certificate is refused"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        ServerOptions o;
        o.destinationCa = row.ca;
        start(o);
        Listener tls(dir + "/" + row.certificate + ".pem", dir + "/" + row.certificate + ".key");
        const std::string at =
            subscribe({{"Destination", tls.url()}, {"DeliveryRetryPolicy", "SuspendRetries"}});
        ASSERT_NE(at, "");
        EXPECT_EQ(getJson(at)["Status"]["State"], "Enabled");
        std::vector<uint64_t> seqs;
        for (int i = 0; i < 5; ++i) {
            seqs.push_back(add("PSU0003", {"PS" + std::to_string(i)}));
        }
        if (row.refusal == nullptr) {
            ASSERT_TRUE(eventually([&] { return tls.bodies().size() == seqs.size(); }))
                << tls.bodies().size();
            for (size_t i = 0; i < seqs.size(); ++i) {
                EXPECT_EQ(tls.bodies()[i]["Events"][0]["EventId"], std::to_string(seqs[i]));
            }
            EXPECT_EQ(log(), std::vector<std::string>{});
            continue;
        }
        // A delivery failure like any other: tried again, then its policy.
        ASSERT_TRUE(eventually([&] { return getJson(at)["Status"]["State"] == "StandbyOffline"; }));
        EXPECT_EQ(tls.attempts(), 0) << "no request went out";
        const std::vector<std::string> said = log();
        const auto refused = std::count_if(said.begin(), said.end(), [&](const std::string &l) {
            return l.find(row.refusal) != std::string::npos &&
                   l.find(tls.url()) != std::string::npos;
        });
        EXPECT_EQ(refused, 2) << "one attempt and DeliveryRetryAttempts more, each with why";
        EXPECT_NE(said.back().find("suspended"), std::string::npos) << said.back();
    }
    ServerOptions unreadable;
    unreadable.destinationCa = dir + "/ca.key";
    server = std::make_unique<Server>(source, unreadable);
    std::string error;
    EXPECT_EQ(server->start(error), 0) << "a CA file with no certificate";
    EXPECT_NE(error.find("ca.key"), std::string::npos) << error;
}

TEST_F(SubscriptionTest, ATestEventReachesEveryDestinationWithItsContext)
{
    start();
    Listener one, two;
    ASSERT_NE(subscribe({{"Destination", one.url()}, {"Context", "one"}}), "");
    ASSERT_NE(subscribe({{"Destination", two.url()}, {"Context", "two"}}), "");
    const std::string action = "/redfish/v1/EventService/Actions/EventService.SubmitTestEvent";
    EXPECT_EQ(send(port, "POST", action, R"({"MessageId": 7})").status, 400);
    ASSERT_EQ(send(port, "POST", action,
                   R"({"MessageId": "QxTest.1.2.AGT0001", "MessageArgs": [], "EventId": "t1"})")
                  .status,
              204);
    ASSERT_TRUE(eventually([&] { return one.bodies().size() == 1 && two.bodies().size() == 1; }));
    EXPECT_EQ(one.bodies()[0]["Events"][0]["MessageId"], "QxTest.1.2.AGT0001");
    EXPECT_EQ(one.bodies()[0]["Events"][0]["EventId"], "t1");
    EXPECT_EQ(one.bodies()[0]["Context"], "one");
    EXPECT_EQ(two.bodies()[0]["Context"], "two");
    const Json es = getJson("/redfish/v1/EventService");
    EXPECT_EQ(es["Actions"]["#EventService.SubmitTestEvent"]["target"], action);
    EXPECT_EQ(es["DeliveryRetryAttempts"], 1);
    EXPECT_EQ(es["Subscriptions"]["@odata.id"], kSubs);
}

// A clear is announced to the destinations that ask for it, as DMTF's
// LogService LogCleared, before the entries that come after it; the
// others go on with those entries.
TEST_F(SubscriptionTest, AClearIsPushedToTheDestinationsThatAskForIt)
{
    start();
    Listener logs, agents;
    ASSERT_NE(subscribe({{"Destination", logs.url()},
                         {"Context", "logs"},
                         {"RegistryPrefixes", Json::array({"LogService"})}}),
              "");
    ASSERT_NE(subscribe({{"Destination", agents.url()},
                         {"Context", "agents"},
                         {"MessageIds", Json::array({"QxTest.AGT0001"})}}),
              "");
    add("AGT0001", {});
    ASSERT_TRUE(eventually([&] { return agents.bodies().size() == 1; }));
    const std::string clear =
        "/redfish/v1/Systems/system/LogServices/EventLog/Actions/LogService.ClearLog";
    ASSERT_EQ(send(port, "POST", clear, "{}").status, 200);
    const uint64_t after = add("AGT0001", {});
    ASSERT_TRUE(eventually([&] { return logs.bodies().size() == 1 && agents.bodies().size() == 2; }))
        << logs.bodies().size() << " " << agents.bodies().size();
    const Json rec = logs.bodies()[0]["Events"][0];
    EXPECT_EQ(rec["MessageId"], "LogService.1.1.0.LogCleared");
    EXPECT_EQ(rec["MessageArgs"], Json::array({"EventLog"}));
    EXPECT_EQ(rec["OriginOfCondition"]["@odata.id"],
              "/redfish/v1/Systems/system/LogServices/EventLog");
    EXPECT_EQ(rec["Context"], "logs");
    EXPECT_EQ(agents.bodies()[1]["Events"][0]["EventId"], std::to_string(after))
        << "no LogCleared to a destination that asks for other messages";
}

TEST_F(SubscriptionTest, AnOpenStreamIsAnEventDestinationWhileOpen)
{
    start();
    const std::string req = "GET /redfish/v1/EventService/SSE HTTP/1.1\r\nHost: x\r\n\r\n";
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    const Reply head = parseReply(readSome(fd, 20000, false));
    ASSERT_EQ(head.status, 200);
    const Json list = getJson(kSubs);
    ASSERT_EQ(list["Members@odata.count"], 1) << "listed as soon as it is open";
    const std::string at = list["Members"][0]["@odata.id"];
    const Json shown = getJson(at);
    EXPECT_EQ(shown["SubscriptionType"], "SSE");
    EXPECT_EQ(shown["Context"], "");

    // A PATCH is checked as a pushed destination's is; what only a pushed
    // one has conflicts with its type.
    const struct {
        const char *body;
        const char *message;
        const char *why;
    } refusals[] = {
        {R"({"Destination": "http://127.0.0.1:1/"})", "PropertyNotWritable", "read-only"},
        {R"({"SubscriptionType": "RedfishEvent"})", "PropertyNotWritable", "read-only"},
        {R"({"Status": {"State": "Disabled"}})", "PropertyNotWritable", "read-only"},
        {R"({"Context": "x", "MessageIds": []})", "PropertyNotWritable", "read-only beside one not"},
        {R"({"DeliveryRetryPolicy": "RetryForever"})", "PropertyValueConflict", "pushed only"},
        {R"({"HttpHeaders": [{"X-Token": "abc"}]})", "PropertyValueConflict", "pushed only"},
        {R"({"Context": 5})", "PropertyValueTypeError", "not a string"},
        {"{\"Context\":", "MalformedJSON", "not JSON"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.why);
        const Reply refused = send(port, "PATCH", at, r.body);
        EXPECT_EQ(refused.status, 400);
        EXPECT_NE(refusalOf(refused).find(r.message), std::string::npos) << refused.body;
    }
    const Reply tooLong = send(port, "PATCH", at, Json{{"Context", std::string(257, 'c')}}.dump());
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_EQ(getJson(at)["Context"], "") << "nothing refused was kept";

    // Its Context changed, and carried by each Event sent from then on.
    const Reply patched = send(port, "PATCH", at, R"({"Context": "console 7"})");
    ASSERT_EQ(patched.status, 200) << patched.body;
    const Json answer = Json::parse(patched.body, nullptr, false);
    EXPECT_EQ(answer["Context"], "console 7");
    EXPECT_EQ(answer["SubscriptionType"], "SSE");
    EXPECT_EQ(getJson(at)["Context"], "console 7");
    const uint64_t seq = add("PSU0003", {"PS1"});
    const std::vector<std::string> data = readEventData(fd, 1, head.body);
    ASSERT_EQ(data.size(), 1u);
    const Json ev = Json::parse(data[0], nullptr, false);
    EXPECT_EQ(ev["Events"][0]["EventId"], std::to_string(seq));
    EXPECT_EQ(ev["Context"], "console 7");
    EXPECT_EQ(ev["Events"][0]["Context"], "console 7");

    EXPECT_EQ(request(port, "DELETE", at).status, 204);
    readSome(fd, 20000, true);  // returns once the server closed the connection
    char byte;
    EXPECT_EQ(read(fd, &byte, 1), 0) << "the stream ended with its deletion";
    close(fd);
    EXPECT_TRUE(eventually([&] { return getJson(kSubs)["Members@odata.count"] == 0; }));
    EXPECT_TRUE(eventually([&] { return source.listenerCount() == 0; }));
}

TEST(DestinationPolicy, LoopbackAlwaysAndOnlyTheNetworksNamed)
{
    DestinationPolicy p;
    std::string error;
    ASSERT_TRUE(p.allow({"10.0.0.0/8", "fd00::/8"}, error)) << error;
    const struct {
        const char *address;
        bool allowed;
    } rows[] = {
        {"127.0.0.1", true},   {"127.9.9.9", true},  {"::1", true},
        {"::ffff:127.0.0.1", true}, {"10.200.1.1", true}, {"fd12::1", true},
        {"11.0.0.1", false},   {"192.168.1.1", false}, {"2001:db8::1", false},
        {"::ffff:11.0.0.1", false}, {"0.0.0.0", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(p.allows(row.address), row.allowed);
    }
    DestinationPolicy none;
    ASSERT_TRUE(none.allow({}, error));
    EXPECT_FALSE(none.allows("10.200.1.1"));
    for (const char *bad : {"10.0.0.0", "10.0.0.0/33", "ten/8", "fd00::/129", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(p.allow({bad}, error));
        EXPECT_NE(error, "");
    }
}

TEST(DestinationUrl, ReadsOnlyAnHttpUrlWithAnAddress)
{
    Destination d;
    ASSERT_TRUE(parseDestination("http://127.0.0.1:8080/a/b?c=d", d));
    EXPECT_EQ(d.address, "127.0.0.1");
    EXPECT_EQ(d.port, 8080);
    EXPECT_EQ(d.target, "/a/b?c=d");
    EXPECT_FALSE(d.tls);
    ASSERT_TRUE(parseDestination("https://[::1]", d));
    EXPECT_TRUE(d.tls);
    EXPECT_EQ(d.address, "::1");
    EXPECT_EQ(d.port, 443);
    EXPECT_EQ(d.target, "/");
    for (const char *bad : {"http://", "ftp://127.0.0.1/", "http://127.0.0.1:/", "http://::1/",
                            "http://[::1/", "http://127.0.0.1:0/", "http://127.0.0.1/a#b",
                            "http://127.0.0.1/a b", "http://host.example/"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseDestination(bad, d));
    }
}

}  // namespace
