// server.cpp - the event log served as Redfish (see server.h): the route
// table, one function per resource, and the checks every request passes
// on its way to one (path, method, OData-Version, who is asking and
// whether the role may, the query).
#include "server.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "accounts.h"
#include "delivery.h"
#include "filter.h"
#include "catalog_reader.h"
#include "generate.h"
#include "http.h"
#include "service_limits.h"
#include "logentry.h"
#include "messages.h"
#include "metadata.h"
#include "page.h"
#include "request_check.h"

namespace qx::redfish {

using Json = logentry::Json;
using qx::kit::eventlog::EventSource;
using qx::kit::eventlog::LogStats;
using qx::kit::eventlog::StoredEvent;

namespace {

// Paths are written without a trailing '/', since checkPath takes trailing slashes off a request's
// path before the route table is searched. The same constants serve the table and the links in the
// answers, so that a link given out leads to a route.
constexpr const char *kRoot = "/redfish/v1";
constexpr const char *kSessions = "/redfish/v1/SessionService/Sessions";
constexpr const char *kAccounts = "/redfish/v1/AccountService/Accounts";
constexpr const char *kRolesPath = "/redfish/v1/AccountService/Roles";

// The methods the service knows; any other gets 501.
constexpr const char *kKnownMethods[] = {"GET", "HEAD", "POST", "PATCH", "PUT", "DELETE"};

Json link(const std::string &path) { return Json{{"@odata.id", path}}; }

// "#ServiceRoot.v1_20_0.ServiceRoot" of "ServiceRoot.v1_20_0", and
// "#X.X" of the unversioned "X" (collections).
std::string odataType(const std::string &schema)
{
    // Without a '.', find gives npos and substr the whole text, which is how an unversioned name
    // comes to stand on both sides of the dot.
    const std::string name = schema.substr(0, schema.find('.'));
    return "#" + schema + "." + name;
}

// Returns the file's bytes unchanged, or sets error and returns an empty text. An empty file gives
// an empty text as well, so callers tell a failure by error. It is not cleared here and must be
// empty when the function is called.
std::string readFile(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + strerror(errno);
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string newUuid()
{
    unsigned char b[16] = {};
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
        const uint64_t t = static_cast<uint64_t>(::time(nullptr));
        memcpy(b, &t, sizeof t);
    }
    // Byte 6 keeps its low four bits and byte 8 its low six: 0xFF becomes 0x4F in the first and
    // 0xBF in the second. In the text the third group therefore starts with 4 and the fourth with
    // 8, 9, a or b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // Room for 32 hex digits, 4 dashes and the closing NUL.
    char s[37];
    snprintf(s, sizeof s,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
             b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
             b[15]);
    return s;
}

// A strong ETag of a document's text (FNV-1a, 64 bits).
std::string etagOf(const std::string &text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h = (h ^ c) * 1099511628211ull;
    }
    char s[24];
    snprintf(s, sizeof s, "\"%016llx\"", static_cast<unsigned long long>(h));
    return s;
}

// Path segments after the leading '/'.
std::vector<std::string_view> segments(std::string_view path)
{
    std::vector<std::string_view> out;
    // The caller's path has its leading '/' already. "/a/b" gives "a" and "b"; "/" gives one empty
    // segment, since at equals the size; "/a//b" gives an empty one in the middle, which a "{}"
    // does not accept. The views point into path, which must outlive them.
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// False when a browser says the request comes from a page of another
// origin than the service's own (scheme, the Host it was asked for): an
// Origin other than "<scheme>://<Host>", "null" included.  No Origin: not
// a browser's request made by another site.
bool sameOrigin(const http::Request &req, bool tls)
{
    const std::string_view origin = req.header("Origin");
    if (origin.empty()) {
        return true;
    }
    const std::string_view host = req.header("Host");
    const std::string own = std::string(tls ? "https://" : "http://") + std::string(host);
    return !host.empty() && origin.size() == own.size() &&
           strncasecmp(origin.data(), own.data(), own.size()) == 0;
}

}  // namespace

// All the state behind Server. What start() sets up (accounts, paths, destinations, deliveries,
// the table) is in place before the HTTP server starts and is read without a lock from then on.
// What changes while requests run is atomic or has its own mutex: the list of open streams, each
// stream's context, the catalogs. Keep new state to one of these two kinds.
struct Server::Impl {
    // One request on its way through a resource function.
    struct Call {
        // Both references are borrowed for the time of the call. What outlives the call, such as
        // the function eventStream leaves in the response, has to capture copies instead of the
        // Call.
        const http::Request &req;
        http::Response &res;
        std::vector<std::string> params;  // the {} segments of the route, in order
        Query query;
        const Account *who = nullptr;     // NULL: an open service, or no login needed
        unsigned privileges = 0;          // the caller's
        std::string sessionId;            // the caller's session, when it sent a token
    };
    using Fn = void (Impl::*)(Call &);
    struct Method {
        const char *name;
        Fn fn;
        unsigned need;  // any one of these privileges; 0: open to anyone
    };
    // One path the service answers. A "{}" stands for one non-empty segment, which dispatch hands
    // on in Call::params.
    struct Route {
        std::string pattern;  // "/redfish/v1/Systems/{}"
        std::string schema;   // "ServiceRoot.v1_20_0", for Link; empty: none
        std::vector<Method> methods;
    };

    // A reference, not owned: the source must outlive the server, which reads the log from it on
    // each request and unsubscribes streams from it as they end.
    EventSource &source;
    ServerOptions opt;
    qx::kit::eventlog::SubscriptionStore *kept;  // null: subscriptions kept while it runs
    // Filled by start() and not changed after it. Call::who points into this vector and a session
    // names its account by index, so adding or removing an account while the service runs would
    // break both.
    std::vector<Account> accounts;  // empty: an open service
    Sessions sessions{kSessionTimeoutS};
    std::string uuid;
    std::string systemPath, logPath, entriesPath;
    // Streams asked for or open. eventStream adds one first and tests the limit on the result, so
    // that two requests at the same moment cannot both take the last place.
    std::atomic<size_t> streams{0};
    std::vector<Route> table;
    DestinationPolicy destinations;
    // The open event streams, each an EventDestination of SubscriptionType
    // SSE while it is open.
    // What a PATCH of an open stream changes, read by the stream for each
    // event it sends.
    struct StreamSettings {
        std::mutex mu;
        std::string context;
    };
    // What the other requests need of an open stream. The sink is held weakly so that the list
    // does not keep it alive once its connection has let it go; a user locks it and must expect
    // NULL.
    struct OpenStream {
        std::weak_ptr<http::StreamSink> sink;  // empty until the stream starts
        std::shared_ptr<StreamSettings> settings;
        std::shared_ptr<const qx::kit::redfish::Filter> filter;  // its $filter
    };
    std::mutex streamsMu;
    std::map<uint64_t, OpenStream> openStreams;  // by Id
    // Lists stream id while it lives: from the request to the stream's end.
    struct StreamListing {
        Impl &m;
        uint64_t id;
        // Runs when the last holder of the listing goes: the stream function in the response or
        // the sink's onEnd handler. A stream that never started is therefore unlisted and
        // uncounted too. It takes streamsMu, so the last reference must not be dropped by code
        // that holds that mutex, and the Impl must outlive each listing.
        ~StreamListing()
        {
            {
                std::lock_guard<std::mutex> hold(m.streamsMu);
                m.openStreams.erase(id);
            }
            --m.streams;
        }
    };
    // Null until start() has got as far as creating it, which is why stop() tests it. The resource
    // functions use it without a test, as they run after start() has set it.
    std::unique_ptr<Deliveries> deliveries;
    std::atomic<uint64_t> lastSubscription{0}, lastTestEvent{0}, lastClearEvent{0};
    // A new subscription Id (a pushed one's or a stream's), never given
    // before, by this run or, with a store, any before.  False when the
    // store fails.
    bool newSubscriptionId(uint64_t &id)
    {
        // Without a store the numbers begin at 1 in each run. Pushed subscriptions and streams
        // draw from the same numbers, so that one Id never names both in the shared collection.
        if (kept == nullptr) {
            id = ++lastSubscription;
            return true;
        }
        return kept->newSubscriptionId(id);
    }

    struct Registry {
        std::string file;      // Prefix.Major.Minor: the MessageRegistryFile's Id and Registry
        std::string name;      // the registry's Name
        std::string document;  // the MessageRegistry, JSON text
    };
    // The catalogs as read at the start or by the last reload: a request
    // keeps the ones it began with, whatever a reload does meanwhile.
    struct Catalogs {
        // Owned, and freed in the destructor. The struct is made once in loadCatalogs and from
        // then on shared by pointer; a copy of it would free the set twice.
        qxcat_catalog *set = nullptr;
        std::vector<Registry> registries;
        ~Catalogs() { qxcat_free(set); }
        // The pointer returned points into registries, so it is good only while the caller holds
        // the shared_ptr to these Catalogs.
        const Registry *registry(const std::string &file) const
        {
            for (const Registry &r : registries) {
                if (r.file == file) {
                    return &r;
                }
            }
            return nullptr;
        }
    };
    std::shared_ptr<const Catalogs> catalogs;
    mutable std::mutex catalogsMu;
    // Copies the pointer under the lock and lets the lock go at once. The copy keeps the whole set
    // alive, so a request can read it at leisure while loadCatalogs puts another in its place.
    std::shared_ptr<const Catalogs> currentCatalogs() const
    {
        std::lock_guard<std::mutex> hold(catalogsMu);
        return catalogs;
    }

    // Declared after the data that dispatch uses and therefore destroyed before it, as members are
    // destroyed in reverse order. A data member that requests need belongs above this one.
    http::Server http{[this](const http::Request &q, http::Response &r) { dispatch(q, r); },
                      [](int status, const char *why, http::Response &r) {
                          base::protocolError(r, status, why);
                      }};

    Impl(EventSource &s, ServerOptions o, qx::kit::eventlog::SubscriptionStore *k)
        : source(s), opt(std::move(o)), kept(k)
    {
    }

    bool loadCatalogs(std::string &error);
    std::vector<Route> routes();
    void dispatch(const http::Request &req, http::Response &res);
    bool authenticate(Call &c);

    // Sets the status and the body but adds its Content-Type to the headers already there, so a
    // second call for the same answer would leave two. Other headers, such as Location or ETag,
    // may be added before or after it.
    void json(Call &c, const Json &body, int status = 200)
    {
        c.res.status = status;
        c.res.headers.emplace_back("Content-Type", "application/json");
        c.res.body = logentry::dumpJson(body);
    }
    // A collection of members (links or whole resources) at path.
    void collection(Call &c, const std::string &path, const std::string &type,
                    const std::string &name, Json members)
    {
        // Taken before the move further down, which may leave members empty.
        const size_t n = members.size();
        json(c, Json{{"@odata.id", path},
                     {"@odata.type", odataType(type)},
                     {"Name", name},
                     {"Members@odata.count", n},
                     {"Members", std::move(members)}});
    }
    Json entryJson(const StoredEvent &e) const;
    Json streamEvent(const StoredEvent &e) const;

    // One function per resource.
    void versions(Call &c);
    void serviceRoot(Call &c);
    void odataDocument(Call &c);
    void metadataDocument(Call &c);
    void oemSchema(Call &c);
    void page(Call &c);
    void pageScript(Call &c);
    void pageStyle(Call &c);
    void systems(Call &c);
    void system(Call &c);
    void logServices(Call &c);
    void eventLog(Call &c);
    void clearLog(Call &c);
    void entries(Call &c);
    void entry(Call &c);
    void registryFiles(Call &c);
    void registryFile(Call &c);
    void registryDocument(Call &c);
    void eventService(Call &c);
    void eventStream(Call &c);
    void subscriptionList(Call &c);
    void subscribe(Call &c);
    void subscriptionOf(Call &c);
    void changeSubscription(Call &c);
    void unsubscribe(Call &c);
    void submitTestEvent(Call &c);
    Json destinationJson(const Subscription &s) const;
    // True when id names an open event stream; its sink into sink (when
    // given), NULL while the stream has not started, and its settings into
    // settings (when given).
    bool streamOpen(const std::string &id, std::shared_ptr<http::StreamSink> *sink,
                    std::shared_ptr<StreamSettings> *settings = nullptr)
    {
        // Ids are compared as text, so that only the form the service writes is found: "7" is,
        // "07" is not, and an Id that is no number simply matches nothing. The settings are handed
        // out as a shared_ptr and stay usable if the stream ends right after the lock is released.
        std::lock_guard<std::mutex> hold(streamsMu);
        for (const auto &[n, open] : openStreams) {
            if (std::to_string(n) == id) {
                if (sink != nullptr) {
                    *sink = open.sink.lock();
                }
                if (settings != nullptr) {
                    *settings = open.settings;
                }
                return true;
            }
        }
        return false;
    }
    Json streamDestinationJson(const std::string &id, const std::string &context) const;
    void changeStream(Call &c, const Json &body, StreamSettings &settings);
    static bool writableOnly(Call &c, const Json &body);
    std::string pushedEvent(const StoredEvent &e, const Subscription &s) const;
    // True when s asks for the Event whose record is rec.
    static bool wants(const Subscription &s, const Json &rec);
    void announceCleared();
    // Reads the writable properties of an EventDestination from body into
    // s; false with the refusal answered.
    bool readDestination(Call &c, const Json &body, Subscription &s, bool creating);
    // Whether s may be sent to: Disabled outside the allowed networks.
    bool reachable(const Subscription &s) const;
    // Resumes the subscriptions the store kept; false with error set when
    // it cannot read them.
    bool resumeKept(std::string &error);
    void sessionService(Call &c);
    void sessionList(Call &c);
    void login(Call &c);
    void sessionOf(Call &c);
    void logout(Call &c);
    void accountService(Call &c);
    void accountList(Call &c);
    void account(Call &c);
    void roleList(Call &c);
    void role(Call &c);
};

// Every route of the service, in one place: its path, its schema, and
// each method with the privilege it needs.  A route of another resource is
// one more row and one more function.
std::vector<Server::Impl::Route> Server::Impl::routes()
{
    // The order of the rows counts where a fixed segment and a "{}" fit the same path, since
    // dispatch takes the first that fits: ".../Subscriptions/Members" has to stand before
    // ".../Subscriptions/{}". In a row under "/Systems/{}" the system must be the first "{}",
    // because dispatch compares params[0] with the system's Id. A row with need 0 is reached
    // without a login, as a client must be able to read the service root and open a session before
    // it has one.
    const std::string r = kRoot;
    const std::string sys = r + "/Systems/{}";
    const std::string log = sys + "/LogServices/EventLog";
    return {
        {"/", "", {{"GET", &Impl::page, kLogin}}},
        {kPageScriptPath, "", {{"GET", &Impl::pageScript, kLogin}}},
        {kPageStylePath, "", {{"GET", &Impl::pageStyle, kLogin}}},
        {"/redfish", "", {{"GET", &Impl::versions, 0}}},
        {r, "ServiceRoot.v1_20_0", {{"GET", &Impl::serviceRoot, 0}}},
        {r + "/odata", "", {{"GET", &Impl::odataDocument, 0}}},
        {r + "/$metadata", "", {{"GET", &Impl::metadataDocument, 0}}},
        {r + "/schemas/{}", "", {{"GET", &Impl::oemSchema, 0}}},
        {r + "/Systems", "ComputerSystemCollection", {{"GET", &Impl::systems, kLogin}}},
        {sys, "ComputerSystem.v1_27_0", {{"GET", &Impl::system, kLogin}}},
        {sys + "/LogServices", "LogServiceCollection", {{"GET", &Impl::logServices, kLogin}}},
        {log, "LogService.v1_9_0", {{"GET", &Impl::eventLog, kLogin}}},
        // A log service's actions need ConfigureComponents (Redfish's
        // privilege registry; a manager's own logs would need ConfigureManager).
        {log + "/Actions/LogService.ClearLog", "",
         {{"POST", &Impl::clearLog, kConfigureComponents}}},
        {log + "/Entries", "LogEntryCollection", {{"GET", &Impl::entries, kLogin}}},
        {log + "/Entries/{}", "LogEntry.v1_15_0", {{"GET", &Impl::entry, kLogin}}},
        {r + "/Registries", "MessageRegistryFileCollection",
         {{"GET", &Impl::registryFiles, kLogin}}},
        {r + "/Registries/{}", "MessageRegistryFile.v1_1_5", {{"GET", &Impl::registryFile, kLogin}}},
        {r + "/Registries/{}/Registry", "", {{"GET", &Impl::registryDocument, kLogin}}},
        {r + "/EventService", "EventService.v1_12_0", {{"GET", &Impl::eventService, kLogin}}},
        {r + "/EventService/SSE", "", {{"GET", &Impl::eventStream, kLogin}}},
        {r + "/EventService/Subscriptions", "EventDestinationCollection",
         {{"GET", &Impl::subscriptionList, kLogin},
          {"POST", &Impl::subscribe, kConfigureManager}}},
        {r + "/EventService/Subscriptions/Members", "",
         {{"POST", &Impl::subscribe, kConfigureManager}}},
        {r + "/EventService/Subscriptions/{}", "EventDestination.v1_16_0",
         {{"GET", &Impl::subscriptionOf, kLogin},
          {"PATCH", &Impl::changeSubscription, kConfigureManager},
          {"DELETE", &Impl::unsubscribe, kConfigureManager}}},
        {r + "/EventService/Actions/EventService.SubmitTestEvent", "",
         {{"POST", &Impl::submitTestEvent, kConfigureManager}}},
        {r + "/SessionService", "SessionService.v1_2_0", {{"GET", &Impl::sessionService, kLogin}}},
        {kSessions, "SessionCollection",
         {{"GET", &Impl::sessionList, kLogin}, {"POST", &Impl::login, 0}}},
        // A POST to a collection's Members is a POST to the collection.
        {std::string(kSessions) + "/Members", "", {{"POST", &Impl::login, 0}}},
        {std::string(kSessions) + "/{}", "Session.v1_8_0",
         {{"GET", &Impl::sessionOf, kLogin}, {"DELETE", &Impl::logout, kLogin}}},
        {r + "/AccountService", "AccountService.v1_18_1", {{"GET", &Impl::accountService, kLogin}}},
        {kAccounts, "ManagerAccountCollection", {{"GET", &Impl::accountList, kLogin}}},
        {std::string(kAccounts) + "/{}", "ManagerAccount.v1_14_1",
         {{"GET", &Impl::account, kLogin}}},
        {kRolesPath, "RoleCollection", {{"GET", &Impl::roleList, kLogin}}},
        {std::string(kRolesPath) + "/{}", "Role.v1_3_3", {{"GET", &Impl::role, kLogin}}},
    };
}

bool Server::Impl::loadCatalogs(std::string &error)
{
    // The new set is built aside and put in place as the last step, so that a reload that fails on
    // any document leaves the former catalogs in use.
    auto fresh = std::make_shared<Catalogs>();
    fresh->set = qxcat_new();
    if (fresh->set == nullptr) {
        error = "out of memory";
        return false;
    }
    for (const std::string &path : opt.catalogs) {
        const std::string text = readFile(path, error);
        // Tests error rather than the text, since an empty file is no read error. This relies on
        // error being empty when loadCatalogs is called: a message left in it would be taken for a
        // failure of the first file.
        if (!error.empty()) {
            return false;
        }
        char report[1024];
        if (qxcat_add_document(fresh->set, text.data(), text.size(), report, sizeof report) !=
            QXCAT_OK) {
            error = path + ": " + report;
            return false;
        }
        // The same text is read a second time: qxcat_add_document fed the set from which entries
        // are decoded, and this parse gives the fields and the JSON document served under
        // Registries. Both have to succeed for the catalog to be taken.
        const qx::kit::catalog::Result r = qx::kit::catalog::parse(text);
        std::string why;
        const std::string doc = qx::kit::catalog::redfish(r.catalog, why);
        if (doc.empty()) {
            error = path + ": " + why;
            return false;
        }
        Registry reg;
        // Prefix "Abc" with major 1 and minor 2 gives "Abc.1.2", the name under which the registry
        // is linked and looked up.
        reg.file = r.catalog.prefix + "." + std::to_string(r.catalog.major) + "." +
                   std::to_string(r.catalog.minor);
        reg.name = r.catalog.name.empty() ? r.catalog.prefix + " Message Registry" : r.catalog.name;
        reg.document = doc;
        // The file name is the registry's Id in its path, and registry() returns the first match,
        // so a second one of the same name could not be reached.
        if (fresh->registry(reg.file) != nullptr) {
            error = path + ": a second registry " + reg.file;
            return false;
        }
        fresh->registries.push_back(std::move(reg));
    }
    // Held for the exchange of the pointer alone. A request that took the former catalogs keeps
    // them until it is done, and they are freed with the last such copy.
    std::lock_guard<std::mutex> hold(catalogsMu);
    catalogs = std::move(fresh);
    return true;
}

bool Server::Impl::authenticate(Call &c)
{
    if (accounts.empty()) {
        // Without accounts the caller gets an administrator's privileges while c.who stays NULL,
        // so functions that use who must allow for that.
        c.privileges = roleInfo(Role::Administrator).privileges;  // an open service
        return true;
    }
    // A token, once sent, decides alone: when it is unknown or its account index lies outside
    // accounts, the request fails even if it also carries a Basic login.
    const std::string_view token = c.req.header("X-Auth-Token");
    if (!token.empty()) {
        Sessions::Session s;
        if (!sessions.byToken(token, s) || s.account >= accounts.size()) {
            return false;
        }
        c.who = &accounts[s.account];
        // Kept so that sessionList, sessionOf and logout can tell the caller's own session. After
        // a Basic login it stays empty.
        c.sessionId = s.id;
        c.privileges = roleInfo(c.who->role).privileges;
        return true;
    }
    const std::string_view h = c.req.header("Authorization");
    // The size is tested first because strncasecmp reads six bytes. The scheme is taken in any
    // letter case, and more spaces may follow the one that belongs to it.
    if (h.size() < 6 || strncasecmp(h.data(), "Basic ", 6) != 0) {
        return false;
    }
    size_t at = 6;
    while (at < h.size() && h[at] == ' ') {
        ++at;
    }
    std::string given;
    if (!decodeBase64(h.substr(at), given)) {
        return false;
    }
    // The first ':' ends the user name, so a password may contain colons: "ann:a:b" is the user
    // "ann" with the password "a:b". A text without a colon is no login at all.
    const size_t colon = given.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    c.who = checkLogin(accounts, std::string_view(given).substr(0, colon),
                       std::string_view(given).substr(colon + 1));
    if (c.who == nullptr) {
        return false;
    }
    c.privileges = roleInfo(c.who->role).privileges;
    return true;
}

void Server::Impl::dispatch(const http::Request &req, http::Response &res)
{
    // Added before the first check, so that refusals carry these headers as well as answers.
    res.headers.emplace_back("OData-Version", "4.0");
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Cache-Control", "no-cache");
    std::string_view rawPath, rawQuery;
    splitTarget(req.target, rawPath, rawQuery);
    std::string path;
    Refusal why;
    if (!checkPath(rawPath, path, why)) {
        base::pathRefused(res, why);
        return;
    }
    // Looks at the methods the service knows at all, before any route: an unknown one such as BREW
    // is answered as not implemented, while a known one that the route lacks is refused further
    // down with the Allow header set.
    bool known = false;
    for (const char *m : kKnownMethods) {
        known = known || req.method == m;
    }
    if (!known) {
        base::methodNotImplemented(res);
        return;
    }
    const std::string_view version = req.header("OData-Version");
    // A request without the header is accepted, as is exactly "4.0". The refusal repeats at most
    // 16 bytes of what the client sent, so a long header does not swell the answer.
    if (!version.empty() && version != "4.0") {
        base::preconditionFailed(res, "OData-Version: " + std::string(version.substr(0, 16)));
        return;
    }

    // The route: segments equal, or any one non-empty segment for "{}".
    const std::vector<std::string_view> got = segments(path);
    const Route *route = nullptr;
    Call c{req, res, {}, {}, nullptr, 0, {}};
    for (const Route &r : table) {
        const std::vector<std::string_view> want = segments(r.pattern);
        // "/" is handled apart because segments() gives it one empty segment, the same number as
        // "/page.js" has. For the other patterns the number of segments must agree, which also
        // makes the reads of got[i] below stay inside the vector.
        if (r.pattern == "/" ? path != "/" : (path == "/" || want.size() != got.size())) {
            continue;
        }
        std::vector<std::string> params;
        bool match = true;
        for (size_t i = 0; match && i < want.size() && r.pattern != "/"; ++i) {
            if (want[i] == "{}") {
                // An empty segment, as in ".../Entries//", does not fill a "{}". The functions can
                // therefore read the first character of a parameter without testing for an empty
                // one.
                match = !got[i].empty();
                params.emplace_back(got[i]);
            } else {
                match = want[i] == got[i];
            }
        }
        // The first row that fits ends the search. Its parameters are stored only now, so nothing
        // of a row that failed halfway gets into the Call.
        if (match) {
            route = &r;
            c.params = std::move(params);
            break;
        }
    }
    // The system's own segment is the one system there is.
    if (route != nullptr && route->pattern.find("/Systems/{}") != std::string::npos &&
        c.params[0] != opt.systemId) {
        // Another system's name is treated as if no row had fitted, so it gets the same answer as
        // an unknown path. Because of this the functions build their links from systemPath and do
        // not look at params[0] for the system.
        route = nullptr;
    }
    if (route == nullptr) {
        // Only who may read the service learns what is not there.
        if (!authenticate(c)) {
            res.headers.emplace_back("WWW-Authenticate", "Basic realm=\"qxipcl\"");
            base::noValidSession(res);
        } else {
            base::resourceMissingAtUri(res, path);
        }
        return;
    }

    std::string allow;
    const Method *method = nullptr;
    for (const Method &m : route->methods) {
        // Builds the Allow header while looking for the method, and so runs through all the rows.
        // HEAD is not in the table: it is listed beside GET and runs GET's function. A route with
        // GET and POST gives "GET, HEAD, POST".
        allow += std::string(allow.empty() ? "" : ", ") + m.name;
        if (std::string_view(m.name) == "GET") {
            allow += ", HEAD";
        }
        if (req.method == m.name || (req.method == "HEAD" && std::string_view(m.name) == "GET")) {
            method = &m;
        }
    }
    // Set before the test below, so that the refusal of a method tells the client which ones there
    // are.
    res.headers.emplace_back("Allow", allow);
    if (method == nullptr) {
        base::operationNotAllowed(res);
        return;
    }
    // Comes before the login is looked at, so a request from another site's page is refused
    // whatever credentials it carries. Testing the certificate alone is enough to know that TLS is
    // on, since start() refuses a certificate without its key.
    if (req.method != "GET" && req.method != "HEAD" &&
        !sameOrigin(req, !opt.tlsCertificate.empty())) {
        // A browser sends its cached Basic login with a request another
        // site's page makes; what changes the service comes from its own
        // page or from a client that is no browser (no Origin).
        base::insufficientPrivilege(res);
        return;
    }
    // With need 0 authenticate is not called at all: c.who stays NULL, privileges 0 and sessionId
    // empty, and the functions of such rows must not rely on them.
    if (method->need != 0) {
        if (!authenticate(c)) {
            res.headers.emplace_back("WWW-Authenticate", "Basic realm=\"qxipcl\"");
            base::noValidSession(res);
            return;
        }
        // One shared bit is enough. A method that would need two privileges together cannot be
        // expressed in the table as it stands.
        if ((c.privileges & method->need) == 0) {
            base::insufficientPrivilege(res);
            return;
        }
    }
    // The query is read after the login, so that a caller without one is told to log in whatever
    // the query says.
    if (!parseQuery(rawQuery, c.query, why)) {
        base::queryRefused(res, why);
        return;
    }
    // $filter and $skiptoken belong to the resources that read them (the
    // stream takes $filter).
    if (((c.query.hasFilter && method->fn != &Impl::eventStream) || c.query.hasSkipToken) &&
        method->fn != &Impl::entries) {
        // The stream gets through with $filter but not with $skiptoken; the entry collection takes
        // both. $top and $skip are not refused here and have no effect where a function does not
        // read them.
        base::queryRefused(res, Refusal{"QueryNotSupportedOnResource",
                                        "This resource takes no $filter or $skiptoken.", {}});
        return;
    }
    if (!route->schema.empty() && (req.method == "GET" || req.method == "HEAD")) {
        res.headers.emplace_back("Link", "<https://redfish.dmtf.org/schemas/v1/" + route->schema +
                                             ".json>; rel=describedby");
    }
    // Only running out of memory is caught here, with the half-built body dropped first. The
    // functions therefore test what a client sent before they use it, instead of counting on an
    // exception from the JSON library.
    try {
        (this->*method->fn)(c);
    } catch (const std::bad_alloc &) {
        res.body.clear();
        base::internalError(res);
    }
}

Json Server::Impl::entryJson(const StoredEvent &e) const
{
    logentry::Options o;
    o.base = entriesPath;
    // Held in a variable while build runs, because View gets the bare set pointer. A reload in the
    // meantime would otherwise be free to delete the set under it.
    const std::shared_ptr<const Catalogs> cats = currentCatalogs();
    return logentry::build(qx::kit::eventlog::View(e, cats->set), std::to_string(e.seq), o);
}

// True for a MessageId of a registry: Prefix.Major.Minor.Key.
static bool registryMessageId(const std::string &id)
{
    size_t at = 0;
    // Moves at over a run of digits or of letters and digits, and tells whether there was at least
    // one. In "Abc.1.2.Key" the runs are "Abc", "1" and "2", each followed by a dot; "Abc.1.Key"
    // fails at "Key", where a number is expected.
    const auto run = [&](bool digits) {
        const size_t from = at;
        while (at < id.size() && (digits ? isdigit(static_cast<unsigned char>(id[at]))
                                         : isalnum(static_cast<unsigned char>(id[at])))) {
            ++at;
        }
        return at > from;
    };
    // Steps on even when the character is no dot. That does no harm, as the chain of && below ends
    // there and at is not used again.
    const auto dot = [&] { return at < id.size() && id[at++] == '.'; };
    return run(false) && dot() && run(true) && dot() && run(true) && dot() && at < id.size() &&
           id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.",
                                at) == std::string::npos;
}

// An entry as the event stream sends it: a Redfish Event whose one record
// links the LogEntry and carries its message when a catalog gave it one;
// an entry whose message is in no registry (an ID no catalog knows, a
// request that does not decode) is announced as the LogEntry created
// (ResourceEvent's ResourceCreated).
Json Server::Impl::streamEvent(const StoredEvent &e) const
{
    // Taken from the entry as the collection shows it, so that an event and the LogEntry it links
    // say the same.
    const Json entry = entryJson(e);
    const std::string id = std::to_string(e.seq);
    // The EventId is the sequence number as text, the same number the stream writes in its "id:"
    // line and takes back as Last-Event-ID.
    Json rec{{"MemberId", "0"}, {"EventType", "Other"}, {"EventId", id},
             {"EventTimestamp", entry["Created"]}};
    if (registryMessageId(entry.value("MessageId", ""))) {
        rec["MessageId"] = entry["MessageId"];
        rec["MessageArgs"] = entry["MessageArgs"];
        // These two are copied when the entry has them and are otherwise left out of the record.
        for (const char *k : {"Message", "Resolution"}) {
            if (entry.contains(k)) {
                rec[k] = entry[k];
            }
        }
        if (entry.contains("Severity")) {
            // The same value under another name: a LogEntry calls it Severity, an Event record
            // MessageSeverity.
            rec["MessageSeverity"] = entry["Severity"];
        }
    } else {
        rec["MessageId"] = "ResourceEvent.1.4.ResourceCreated";
        rec["MessageArgs"] = Json::array();
        rec["Message"] = "The resource was created successfully.";
        rec["MessageSeverity"] = "OK";
        rec["Resolution"] = "None.";
    }
    rec["LogEntry"] = link(entry["@odata.id"]);
    rec["OriginOfCondition"] = link(logPath);
    return Json{{"@odata.type", "#Event.v1_13_0.Event"},
                {"Id", id},
                {"Name", "Event Log Entry " + id},
                {"Events", Json::array({std::move(rec)})}};
}

// --- the resources -------------------------------------------------------

void Server::Impl::versions(Call &c) { json(c, Json{{"v1", std::string(kRoot) + "/"}}); }

void Server::Impl::serviceRoot(Call &c)
{
    const std::string r = kRoot;
    // Reached without a login. The features listed have to agree with parseQuery: it takes $top,
    // $skip and $filter and refuses other names that start with '$', such as $expand and $select,
    // which are shown here as false. A change there needs one here.
    json(c, Json{{"@odata.id", r},
                 {"@odata.type", odataType("ServiceRoot.v1_20_0")},
                 {"Id", "RootService"},
                 {"Name", "qxipcl development data manager"},
                 {"RedfishVersion", "1.20.0"},
                 {"UUID", uuid},
                 {"ProtocolFeaturesSupported",
                  {{"ExpandQuery",
                    {{"ExpandAll", false}, {"Levels", false}, {"Links", false}, {"NoLinks", false}}},
                   {"FilterQuery", true},
                   {"SelectQuery", false},
                   {"ExcerptQuery", false},
                   {"OnlyMemberQuery", false},
                   {"TopSkipQuery", true},
                   {"MultipleHTTPRequests", true},
                   {"DeepOperations", {{"DeepPATCH", false}, {"DeepPOST", false}}}}},
                 {"Systems", link(r + "/Systems")},
                 {"Registries", link(r + "/Registries")},
                 {"EventService", link(r + "/EventService")},
                 {"SessionService", link(r + "/SessionService")},
                 {"AccountService", link(r + "/AccountService")},
                 {"Links", {{"Sessions", link(kSessions)}}}});
}

void Server::Impl::odataDocument(Call &c)
{
    Json value = Json::array();
    // The names and URLs come from serviceDocumentEntries(), so a new top-level resource is added
    // there and not in this function.
    for (const auto &[name, url] : serviceDocumentEntries()) {
        value.push_back({{"name", name}, {"kind", "Singleton"}, {"url", url}});
    }
    json(c, Json{{"@odata.context", std::string(kRoot) + "/$metadata"}, {"value", value}});
}

void Server::Impl::metadataDocument(Call &c)
{
    c.res.headers.emplace_back("Content-Type", "application/xml");
    c.res.body = metadataXml();
}

void Server::Impl::oemSchema(Call &c)
{
    // One schema file is served under this path; any other name is answered as missing.
    if (c.params[0] != kOemSchemaFile) {
        base::resourceMissingAtUri(c.res, c.req.target);
        return;
    }
    c.res.headers.emplace_back("Content-Type", "application/xml");
    c.res.body = oemSchemaXml();
}

void Server::Impl::page(Call &c)
{
    // The policy is sent with the page itself, since it governs what this document may load.
    // pageHtml writes logPath into the markup unescaped, which holds because start() limits the
    // system's Id to letters, digits, '-' and '_'.
    c.res.headers.emplace_back("Content-Security-Policy", kPagePolicy);
    c.res.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    c.res.body = pageHtml(logPath);
}

void Server::Impl::pageScript(Call &c)
{
    c.res.headers.emplace_back("Content-Type", "text/javascript; charset=utf-8");
    // The namespace must be written out: inside this member function the bare name would mean the
    // member, which takes a Call.
    c.res.body = qx::redfish::pageScript();
}

void Server::Impl::pageStyle(Call &c)
{
    c.res.headers.emplace_back("Content-Type", "text/css; charset=utf-8");
    c.res.body = qx::redfish::pageStyle();
}

void Server::Impl::systems(Call &c)
{
    // There is one system, so the collection is a fixed list of one link. The same goes for the
    // log services of that system.
    collection(c, std::string(kRoot) + "/Systems", "ComputerSystemCollection",
               "Computer System Collection", Json::array({link(systemPath)}));
}

void Server::Impl::system(Call &c)
{
    json(c, Json{{"@odata.id", systemPath},
                 {"@odata.type", odataType("ComputerSystem.v1_27_0")},
                 {"Id", opt.systemId},
                 {"Name", "The system of the development data manager"},
                 {"SystemType", "Physical"},
                 {"LogServices", link(systemPath + "/LogServices")}});
}

void Server::Impl::logServices(Call &c)
{
    collection(c, systemPath + "/LogServices", "LogServiceCollection", "Log Service Collection",
               Json::array({link(logPath)}));
}

void Server::Impl::eventLog(Call &c)
{
    LogStats st;
    if (!source.stats(st)) {
        base::internalError(c.res);
        return;
    }
    // The figures come from one stats call, so they belong to the same moment. A capacity of 0
    // means a log without a limit: it is shown as NeverOverWrites, and MaxNumberOfRecords is left
    // out instead of being given as 0.
    Json j{{"@odata.id", logPath},
           {"@odata.type", odataType("LogService.v1_9_0")},
           {"Id", "EventLog"},
           {"Name", "Event Log"},
           {"Description", "The events logged through libqxipcl."},
           {"ServiceEnabled", true},
           {"LogEntryType", "Event"},
           {"OverWritePolicy", st.capacity != 0 ? "WrapsWhenFull" : "NeverOverWrites"},
           {"DateTime", logentry::isoTime(static_cast<int64_t>(::time(nullptr)))},
           {"DateTimeLocalOffset", "+00:00"},
           {"Entries", link(entriesPath)},
           {"Actions",
            {{"#LogService.ClearLog", {{"target", logPath + "/Actions/LogService.ClearLog"}}}}},
           {"Oem",
            {{"Qxipcl",
              {{"@odata.type", kOemLogServiceType},
               {"EntryCount", st.count},
               {"DroppedEntries", st.dropped},
               {"ClearedEntries", st.cleared},
               {"ClearCount", st.clears}}}}}};
    // Shown once there has been a clear. The store counts in microseconds and isoTime takes
    // seconds: 1700000000123456 becomes 1700000000.
    if (st.clears != 0) {
        j["Oem"]["Qxipcl"]["LastCleared"] = logentry::isoTime(st.clearedUs / 1000000);
    }
    if (st.capacity != 0) {
        j["MaxNumberOfRecords"] = st.capacity;
    }
    json(c, j);
}

// The ETag of the entry collection: the entries held are the last count
// numbers given, so the last number and the count name what it holds (an
// entry added, dropped or cleared changes one of them).  Weak: every page
// of the collection carries it.
static std::string entriesTag(const LogStats &st)
{
    // With the last number 120 and a count of 100 the tag is W/"120-100", for the entries 21 to
    // 120. After one more entry in a full log of 100 it is W/"121-100".
    return "W/\"" + std::to_string(st.lastSeq()) + "-" + std::to_string(st.count) + "\"";
}

// The numbers of a tag entriesTag wrote; false for any other text.
static bool readEntriesTag(const std::string &tag, uint64_t &lastSeq, uint64_t &count)
{
    // Reads decimal digits into out and gives up before out * 10 + 9 could pass 64 bits. An empty
    // text and a leading zero, except "0" itself, are refused too, because entriesTag never writes
    // them and "0120-100" should not pass for "120-100".
    const auto number = [](std::string_view d, uint64_t &out) {
        out = 0;
        for (char ch : d) {
            if (ch < '0' || ch > '9' || out > (UINT64_MAX - 9) / 10) {
                return false;
            }
            out = out * 10 + static_cast<uint64_t>(ch - '0');
        }
        return !d.empty() && (d.size() == 1 || d[0] != '0');
    };
    const std::string_view t = tag;
    if (t.size() < 6 || t.substr(0, 3) != "W/\"" || t.back() != '"') {
        return false;
    }
    // Cuts off the three characters in front and the closing quote: W/"120-100" has 11 characters,
    // and the 7 from position 3 are 120-100.
    const std::string_view in = t.substr(3, t.size() - 4);
    const size_t dash = in.find('-');
    return dash != std::string_view::npos && number(in.substr(0, dash), lastSeq) &&
           number(in.substr(dash + 1), count);
}

// LogService.ClearLog: every entry removed at once (EventSource::clear).
// The body, when there is one, is a JSON object of the action's
// parameters: LogEntriesETag, when given, must be the entry collection's
// ETag as it is now (checked in the clear's own step), else 428 and
// nothing is cleared.  200 with Base's Success.
void Server::Impl::clearLog(Call &c)
{
    static const char *const kAction = "LogService.ClearLog";
    // With false as its last argument parse does not throw on bad JSON but returns a discarded
    // value, which the next test catches. An empty body counts as an action without parameters.
    Json body = c.req.body.empty() ? Json::object() : Json::parse(c.req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        base::malformedJson(c.res);
        return;
    }
    qx::kit::eventlog::ClearRequest req;
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() == "LogEntriesETag") {
            if (!it.value().is_string()) {
                base::actionParameterValueTypeError(c.res, it.key(), kAction);
                return;
            }
            // Asks the source to clear only if the last number and the count are still those
            // given. The comparison belongs inside clear(): done here, it would let an entry be
            // added between the test and the clearing.
            req.ifUnchanged = true;
            if (!readEntriesTag(it.value().get<std::string>(), req.lastSeq, req.count)) {
                // readEntriesTag may have written the first number before it failed on the second,
                // so both are overwritten.
                req.lastSeq = req.count = UINT64_MAX;  // a tag never given matches nothing
            }
        } else if (it.key().find('@') == std::string::npos) {  // annotations are passed over
            base::actionParameterUnknown(c.res, kAction, it.key().substr(0, 64));
            return;
        }
    }
    req.by = c.who != nullptr ? c.who->user : std::string();
    // The clock is read in whole seconds and stored as microseconds, the unit of clearedUs.
    req.atUs = static_cast<int64_t>(::time(nullptr)) * 1000000;
    qx::kit::eventlog::Cleared done;
    // Three outcomes: the event that the log was cleared goes out only when it really was; a log
    // that has changed since the client's tag gets its own refusal; a failing store is an internal
    // error.
    switch (source.clear(req, done)) {
    case qx::kit::eventlog::ClearResult::Cleared:
        announceCleared();
        base::success(c.res);
        break;
    case qx::kit::eventlog::ClearResult::Changed:
        base::logEntriesChanged(c.res);
        break;
    case qx::kit::eventlog::ClearResult::Failed:
        base::internalError(c.res);
        break;
    }
}

// What a $filter reads of one entry, from the entry as the service shows
// it (j must outlive the values: they point into its strings).
static void filterValues(const Json &j, uint64_t seq, std::vector<qx::kit::redfish::Value> &v)
{
    using qx::kit::redfish::Value;
    namespace f = qx::kit::redfish;
    // A slot for each field, all of them without a value at first. What the entry lacks, or holds
    // in another type than expected, stays that way and is left to the filter to judge.
    v.assign(f::kEntryFieldCount, Value{});
    const auto text = [&](const Json &o, const char *key, size_t field) {
        const auto it = o.find(key);
        if (it != o.end() && it->is_string()) {
            // get_ref gives the string inside the JSON object without a copy, which is why j has
            // to stay alive and unchanged while the values are in use.
            v[field] = Value::ofText(it->get_ref<const std::string &>());
        }
    };
    v[f::kEntryId] = Value::ofNumber(static_cast<int64_t>(seq));
    text(j, "Severity", f::kEntrySeverity);
    text(j, "MessageId", f::kEntryMessageId);
    text(j, "EntryType", f::kEntryType);
    f::Instant created;
    const auto at = j.find("Created");
    // The time is parsed so that a filter compares moments and not text. A text parseDateTime does
    // not take leaves the field without a value.
    if (at != j.end() && at->is_string() &&
        f::parseDateTime(at->get_ref<const std::string &>(), created)) {
        v[f::kEntryCreated] = Value::ofTime(created);
    }
    const auto oem = j.find("Oem");
    if (oem != j.end() && oem->contains("Qxipcl")) {
        const Json &own = (*oem)["Qxipcl"];
        text(own, "Process", f::kEntryProcess);
        const auto pid = own.find("ProcessId");
        if (pid != own.end() && pid->is_number_integer()) {
            v[f::kEntryProcessId] = Value::ofNumber(pid->get<int64_t>());
        }
    }
}

// A query value percent-encoded for a link: unreserved bytes as they are.
static std::string queryEncoded(const std::string &s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        // "a b+c" becomes "a%20b%2Bc". Writing '+' as %2B matters, since parseQuery reads a bare
        // '+' in $filter as a space: the filter in a nextLink has to come back exactly as it was.
        if (isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

// Pages by position: a page ends with the entry of sequence number N and
// its nextLink says $skiptoken=N, so the next page is the entries after N
// (one indexed range read) whatever the capacity dropped meanwhile.  $skip
// still counts positions, for a client that asks so.  With $filter, the
// entries after the token (or from the oldest, for $skip counting matches)
// are read in pages of kMaxPageSize, at most kMaxFilterScan of them: the
// page is the first $top that match; when the reading stops before the
// end of the log without a full page, the nextLink resumes after the last
// entry read (the page may be short, even empty).  The count is of the matches read: all of them after the
// token while they are within kMaxFilterScan entries of it.
void Server::Impl::entries(Call &c)
{
    namespace f = qx::kit::redfish;
    const Query &q = c.query;
    f::Filter filter;
    Refusal why;
    if (q.hasFilter && !f::Filter::parse(q.filter, f::logEntryProperties(), filter, why)) {
        // The message's arguments: the value (its start) and the parameter,
        // and for a bound passed, the bounds.
        why.args = {q.filter.substr(0, 64), "$filter"};
        // This message takes the accepted range as a third argument; the others do with the value
        // and the parameter.
        if (why.messageKey == "QueryParameterOutOfRange") {
            why.args.push_back("at most " + std::to_string(f::kMaxFilterBytes) + " bytes and " +
                               std::to_string(f::kMaxFilterDepth) + " levels of nesting");
        }
        base::queryRefused(c.res, why);
        return;
    }
    // A $top above kMaxPageSize is lowered without a refusal; the nextLink then leads to the rest.
    const uint64_t top = q.hasTop ? std::min(q.top, kMaxPageSize) : kPageSize;
    LogStats st;
    std::vector<StoredEvent> got;
    Json members = Json::array();
    uint64_t count = 0, lastSeq = 0;
    bool more = false;
    if (!source.stats(st)) {
        base::internalError(c.res);
        return;
    }
    if (filter.empty()) {
        count = st.count;
        // One more than the page, to know whether entries remain.
        const bool ok = q.hasSkip ? source.entries(q.skip, top + 1, got)
                                  : source.after(q.hasSkipToken ? q.skipToken : 0, top + 1, got);
        if (!ok) {
            base::internalError(c.res);
            return;
        }
        // With a page of 50, 51 entries read mean that more follow. Only 50 are shown, and lastSeq
        // is the number of the 50th, so the next page starts with the one that was read but left
        // out.
        more = got.size() > top;
        for (size_t i = 0; i < got.size() && i < top; ++i) {
            members.push_back(entryJson(got[i]));
            lastSeq = got[i].seq;
        }
    } else {
        std::vector<f::Value> values;
        uint64_t from = q.hasSkipToken ? q.skipToken : 0, matched = 0, read = 0;
        bool end = false;
        // Ends at the end of the log or once kMaxFilterScan entries have been read, whichever
        // comes first, so that a filter that matches little cannot keep one request reading the
        // whole log.
        while (!end && read < kMaxFilterScan) {
            const uint64_t want = std::min(kMaxPageSize, kMaxFilterScan - read);
            if (!source.after(from, want, got)) {
                base::internalError(c.res);
                return;
            }
            // A page shorter than asked for means that the source has nothing further.
            end = got.size() < want;
            for (const StoredEvent &e : got) {
                ++read;
                // Moved on for each entry, matching or not, so the next read goes on from the
                // right place.
                from = e.seq;
                Json j = entryJson(e);
                filterValues(j, e.seq, values);
                if (!filter.matches(values)) {
                    continue;
                }
                // Counted before $skip is applied, so the entries skipped are part of the count.
                // matched goes up only while $skip is in use and decides which matches are passed
                // over.
                ++count;
                if (q.hasSkip && matched++ < q.skip) {
                    continue;
                }
                if (members.size() == top) {
                    more = true;  // a match beyond the page: go on only counting
                    continue;
                }
                // j is moved away here, and values point into its strings. That is in order
                // because the filter has already been asked and filterValues fills them anew for
                // the next entry.
                members.push_back(std::move(j));
                lastSeq = e.seq;
            }
        }
        if (!end && members.size() < top) {
            // Stopped at the bound before the page was full: go on after
            // the last entry read, unless it was the last one held.
            std::vector<StoredEvent> beyond;
            if (!source.after(from, 1, beyond)) {
                base::internalError(c.res);
                return;
            }
            more = !beyond.empty();
            // Continues after the last entry read, not after the last one that matched. With
            // matches at 10 and 20 and the reading stopped at 900, the next page starts at 901 and
            // does not read 21 to 900 again.
            lastSeq = from;
        } else if (!end) {
            more = true;  // unread entries remain beyond a full page
        }
    }
    std::string next;
    // lastSeq is 0 when no entry was taken, as with $top=0. A link with $skiptoken=0 would lead
    // back to the start of the log, so none is given.
    if (more && lastSeq != 0) {
        next = entriesPath + "?$skiptoken=" + std::to_string(lastSeq);
        if (q.hasTop) {
            // The number the client asked for and not the lowered one; the next request lowers it
            // again in the same way.
            next += "&$top=" + std::to_string(q.top);
        }
        if (q.hasFilter) {
            next += "&$filter=" + queryEncoded(q.filter);
        }
    }
    logentry::Options o;
    o.base = entriesPath;
    json(c, logentry::collection(o, std::move(members), count, next));
    // Made from the figures read at the start of the request. An entry added while the page was
    // built therefore leaves this tag out of date, and a clear that is tied to it is refused
    // rather than removing an entry the client has not seen.
    c.res.headers.emplace_back("ETag", entriesTag(st));
}

void Server::Impl::entry(Call &c)
{
    // A sequence number as the collection writes it: digits, no leading
    // zero, within 64 bits.
    const std::string &digits = c.params.back();
    uint64_t seq = 0;
    // Twenty digits are the most a 64-bit number has. Reading digits[0] is possible because
    // dispatch accepts no empty segment for a "{}".
    bool ok = digits.size() <= 20 && digits[0] != '0';
    for (char ch : digits) {
        // Tests before multiplying. 18446744073709551615 is just taken: before its last digit seq
        // is 1844674407370955161, and for the digit 5 the limit is the same number. For the digit
        // 6 the limit is one less, and the number is refused.
        if (!ok || ch < '0' || ch > '9' ||
            seq > (UINT64_MAX - static_cast<uint64_t>(ch - '0')) / 10) {
            ok = false;
            break;
        }
        seq = seq * 10 + static_cast<uint64_t>(ch - '0');
    }
    StoredEvent e;
    bool found = false;
    // A number in a form the service does not write and one that the log no longer holds get the
    // same answer, with the path as the client named it.
    if (!ok) {
        base::resourceMissingAtUri(c.res, entriesPath + "/" + digits);
    } else if (!source.entry(seq, e, found)) {
        base::internalError(c.res);
    } else if (!found) {
        base::resourceMissingAtUri(c.res, entriesPath + "/" + digits);
    } else {
        json(c, entryJson(e));
    }
}

void Server::Impl::registryFiles(Call &c)
{
    Json members = Json::array();
    const std::shared_ptr<const Catalogs> cats = currentCatalogs();
    for (const Registry &x : cats->registries) {
        members.push_back(link(std::string(kRoot) + "/Registries/" + x.file));
    }
    collection(c, std::string(kRoot) + "/Registries", "MessageRegistryFileCollection",
               "Message Registry File Collection", std::move(members));
}

void Server::Impl::registryFile(Call &c)
{
    // Must stay in scope as long as reg is used, which points into it.
    const std::shared_ptr<const Catalogs> cats = currentCatalogs();
    const Registry *reg = cats->registry(c.params[0]);
    if (reg == nullptr) {
        base::resourceMissingAtUri(c.res, std::string(kRoot) + "/Registries/" + c.params[0]);
        return;
    }
    const std::string at = std::string(kRoot) + "/Registries/" + reg->file;
    json(c, Json{{"@odata.id", at},
                 {"@odata.type", odataType("MessageRegistryFile.v1_1_5")},
                 {"Id", reg->file},
                 {"Name", reg->name + " File"},
                 {"Registry", reg->file},
                 {"Languages", Json::array({"en"})},
                 {"Location", Json::array({{{"Language", "en"}, {"Uri", at + "/Registry"}}})}});
}

void Server::Impl::registryDocument(Call &c)
{
    const std::shared_ptr<const Catalogs> cats = currentCatalogs();
    const Registry *reg = cats->registry(c.params[0]);
    if (reg == nullptr) {
        base::resourceMissingAtUri(c.res, std::string(kRoot) + "/Registries/" + c.params[0] +
                                              "/Registry");
        return;
    }
    c.res.headers.emplace_back("Content-Type", "application/json");
    // The document was written when the catalog was loaded, so a request only copies it.
    c.res.body = reg->document;
}

void Server::Impl::eventService(Call &c)
{
    const std::string r = kRoot;
    json(c, Json{{"@odata.id", r + "/EventService"},
                 {"@odata.type", odataType("EventService.v1_12_0")},
                 {"Id", "EventService"},
                 {"Name", "Event Service"},
                 {"ServiceEnabled", true},
                 {"ServerSentEventUri", r + "/EventService/SSE"},
                 {"DeliveryRetryAttempts", opt.deliveryRetryAttempts},
                 {"DeliveryRetryIntervalSeconds", opt.deliveryRetryIntervalS},
                 {"EventFormatTypes", Json::array({"Event"})},
                 {"Subscriptions", link(r + "/EventService/Subscriptions")},
                 {"Actions",
                  {{"#EventService.SubmitTestEvent",
                    {{"target", r + "/EventService/Actions/EventService.SubmitTestEvent"}}}}}});
}

// What a stream's $filter reads of one event (ev must outlive the values).
static void eventValues(const Json &ev, std::vector<qx::kit::redfish::Value> &v)
{
    using qx::kit::redfish::Value;
    namespace f = qx::kit::redfish;
    // The event needs a MessageId and an OriginOfCondition link, both as text, since they are read
    // here without a test. The events of streamEvent and announceCleared have them; a test event
    // may lack the origin and is not passed through here.
    v.assign(f::kEventFieldCount, Value{});
    v[f::kEventFormatType] = Value::ofText("Event");
    const Json &rec = ev["Events"][0];
    const std::string &id = rec["MessageId"].get_ref<const std::string &>();
    v[f::kEventMessageId] = Value::ofText(id);
    // The part before the first dot: "ResourceEvent" of "ResourceEvent.1.4.ResourceCreated".
    v[f::kEventRegistryPrefix] = Value::ofText(std::string_view(id).substr(0, id.find('.')));
    v[f::kEventOriginResource] =
        Value::ofText(rec["OriginOfCondition"]["@odata.id"].get_ref<const std::string &>());
}

// The stream: each entry committed from now on, as an Event, when the
// stream's $filter (over filter.h's eventProperties()) keeps it.  With
// Last-Event-ID N (an Id the stream gave), the entries after N still held
// come first, read from the log in pages of kMaxPageSize; an entry
// committed meanwhile is sent once, in order.  A client further behind
// than the stream's backlog is ended (http.h) and reconnects with the
// last Id it took, going on from there.
void Server::Impl::eventStream(Call &c)
{
    namespace f = qx::kit::redfish;
    // Shared, because it outlives this call: the stream asks it for each entry, and the list of
    // open streams for the event of a cleared log. Without $filter it is left as constructed.
    auto filter = std::make_shared<f::Filter>();
    Refusal why;
    if (c.query.hasFilter &&
        !f::Filter::parse(c.query.filter, f::eventProperties(), *filter, why)) {
        why.args = {c.query.filter.substr(0, 64), "$filter"};
        if (why.messageKey == "QueryParameterOutOfRange") {
            why.args.push_back("at most " + std::to_string(f::kMaxFilterBytes) + " bytes and " +
                               std::to_string(f::kMaxFilterDepth) + " levels of nesting");
        }
        base::queryRefused(c.res, why);
        return;
    }
    // Last-Event-ID: digits, as the stream writes Ids; anything else is
    // taken as none (the stream then starts with what comes next).
    uint64_t resume = 0;
    const std::string_view last = c.req.header("Last-Event-ID");
    // Nineteen digits always fit in 64 unsigned bits, so the stoull below cannot throw. A leading
    // zero is refused as well, which keeps "0" from counting as an Id; resume 0 means that nothing
    // is to be sent again.
    bool digits = !last.empty() && last.size() <= 19 && last[0] != '0';
    for (char ch : last) {
        digits = digits && ch >= '0' && ch <= '9';
    }
    if (digits) {
        resume = std::stoull(std::string(last));
    }
    // Adding and testing are one atomic step. Until the listing below exists, a way out of this
    // function has to take the count back itself, as this one and the next do.
    if (++streams > kMaxStreams) {
        --streams;
        base::serviceTemporarilyUnavailable(c.res, 5);
        return;
    }
    // Listed before the answer leaves, so that a client reading the
    // collection once its stream opened finds it.
    uint64_t id = 0;
    if (!newSubscriptionId(id)) {
        --streams;
        base::internalError(c.res);
        return;
    }
    const auto settings = std::make_shared<StreamSettings>();
    {
        // Listed with an empty sink, which the stream function fills in when it starts. From the
        // next statement on the listing's destructor removes the entry and takes back the count,
        // whatever way the request ends.
        std::lock_guard<std::mutex> hold(streamsMu);
        openStreams[id] = OpenStream{{}, settings, filter};
    }
    const std::shared_ptr<StreamListing> listing(new StreamListing{*this, id});
    c.res.status = 200;
    c.res.headers.emplace_back("Content-Type", "text/event-stream");
    // Called later with the connection's sink. It captures shared pointers and copies and nothing
    // of c, which is gone by then. Holding listing keeps the stream listed until the sink's end
    // handler holds it as well.
    c.res.stream = [this, filter, resume, listing,
                    settings](std::shared_ptr<http::StreamSink> sink) {
        {
            std::lock_guard<std::mutex> hold(streamsMu);
            // From now on other requests can reach the stream, to end it or to send it the event
            // of a cleared log.
            openStreams[listing->id].sink = sink;
        }
        // sent: the last Id sent (or passed over by the filter); replaying:
        // while the log is read, live entries wait in held.
        struct State {
            std::mutex mu;
            uint64_t sent = 0;
            bool replaying = false;
            std::vector<StoredEvent> held;
        };
        auto st = std::make_shared<State>();
        // A new stream has resume 0: nothing is replayed, and the first entry committed after the
        // subscription below passes the test against sent. A resumed one starts with replaying
        // set, before an entry can reach the subscriber.
        st->sent = resume;
        st->replaying = resume != 0;
        std::weak_ptr<http::StreamSink> weak = sink;
        // Sends one entry if the filter keeps it. It does not check the order: its callers compare
        // the number with sent first. The lock covers the reading of the context alone, so a PATCH
        // does not wait for a send.
        const auto offer = [this, filter, settings](http::StreamSink &s, const StoredEvent &e) {
            Json ev = streamEvent(e);
            std::vector<f::Value> values;
            eventValues(ev, values);
            if (filter->matches(values)) {
                std::unique_lock<std::mutex> hold(settings->mu);
                if (!settings->context.empty()) {
                    ev["Context"] = settings->context;
                    ev["Events"][0]["Context"] = settings->context;
                }
                hold.unlock();
                s.send("id: " + std::to_string(e.seq) + "\ndata: " + logentry::dumpJson(ev) +
                       "\n\n");
            }
        };
        // Subscribed before the log is read, so that an entry committed during the replay is
        // either read from the log or put in held, and none falls between the two. The sink is
        // captured weakly, since the source keeps this function and must not keep the connection
        // alive with it.
        const uint64_t token = source.subscribe([st, weak, offer](const StoredEvent &e) {
            std::lock_guard<std::mutex> hold(st->mu);
            if (st->replaying) {
                if (st->held.size() <= kStreamBacklog) {
                    st->held.push_back(e);
                }
                return;
            }
            // The comparison drops an entry that the replay has already sent. sent moves on even
            // when the filter then rejects the entry, because it has been dealt with.
            if (auto s = weak.lock(); s != nullptr && e.seq > st->sent) {
                st->sent = e.seq;
                offer(*s, e);
            }
        });
        // Unsubscribes when the stream ends. The handler also holds listing, so the stream stays
        // in the collection until then.
        sink->onEnd([this, token, listing] { source.unsubscribe(token); });
        if (!st->replaying) {
            return;
        }
        std::vector<StoredEvent> page;
        uint64_t from = resume;
        bool open = true;
        // Reads on page by page from the last number sent, without the lock, so that the
        // subscriber can go on putting live entries into held. A failed read or an empty page ends
        // the replay.
        while (open && source.after(from, kMaxPageSize, page) && !page.empty()) {
            for (const StoredEvent &e : page) {
                from = e.seq;
                offer(*sink, e);
            }
            // A page that is not full was the last one held at that moment. After a full one the
            // result of an empty send decides whether to read on, so that the log is not read for
            // a client that has left.
            open = page.size() == kMaxPageSize && sink->send("");
        }
        // The switch to live entries is made under the lock, so no entry can slip between emptying
        // held and clearing replaying. If the replay got to 9 while 9 and 10 were put in held,
        // sent becomes 9, the held 9 is passed over and 10 is sent.
        std::lock_guard<std::mutex> hold(st->mu);
        st->sent = std::max(st->sent, from);
        for (const StoredEvent &e : st->held) {
            if (e.seq > st->sent) {
                st->sent = e.seq;
                offer(*sink, e);
            }
        }
        st->held.clear();
        st->replaying = false;
    };
}

// --- pushed subscriptions (delivery.h) ------------------------------------

static const char *const kSubscriptionsPath = "/redfish/v1/EventService/Subscriptions";
static const char *const kRetryPolicies[] = {"RetryForever", "SuspendRetries",
                                             "TerminateAfterRetries"};

// The properties of an EventDestination a PATCH may not set: the schema's
// read-only ones this service shows.
static const char *const kReadOnlyDestination[] = {
    "Id", "Name", "Destination", "Protocol", "SubscriptionType", "EventFormatType",
    "RegistryPrefixes", "MessageIds", "OriginResources", "Status"};

// False, with PropertyNotWritable answered, when a PATCH body sets one of
// them.
bool Server::Impl::writableOnly(Call &c, const Json &body)
{
    // The mere presence of a name is enough for the refusal, even when the value is the one
    // already held.
    for (const char *p : kReadOnlyDestination) {
        if (body.contains(p)) {
            base::propertyNotWritable(c.res, p);
            return false;
        }
    }
    return true;
}

// True for an HTTP field name (an RFC 9110 token).
static bool headerName(const std::string &s)
{
    // The characters allowed leave out ':', spaces and line ends, so a name cannot break the
    // header line it is written into.
    return !s.empty() && s.size() <= 64 &&
           s.find_first_not_of("!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                               "abcdefghijklmnopqrstuvwxyz") == std::string::npos;
}

Json Server::Impl::destinationJson(const Subscription &s) const
{
    Json origins = Json::array();
    for (const std::string &o : s.originResources) {
        origins.push_back(link(o));
    }
    // State "Suspended" is the service's own word and is shown as StandbyOffline; the other states
    // are shown as they are. Health is OK for Enabled and Warning for the rest, so a subscription
    // set to Disabled for its address shows as one that needs attention.
    return Json{{"@odata.id", std::string(kSubscriptionsPath) + "/" + s.id},
                {"@odata.type", odataType("EventDestination.v1_16_0")},
                {"Id", s.id},
                {"Name", "Event Subscription " + s.id},
                {"Destination", s.destination},
                {"Protocol", "Redfish"},
                {"SubscriptionType", "RedfishEvent"},
                {"EventFormatType", "Event"},
                {"Context", s.context},
                {"RegistryPrefixes", s.registryPrefixes},
                {"MessageIds", s.messageIds},
                {"OriginResources", origins},
                {"DeliveryRetryPolicy", s.retryPolicy},
                {"HttpHeaders", Json::array()},  // write-only
                {"Status",
                 {{"State", s.state == "Suspended" ? "StandbyOffline" : s.state},
                  {"Health", s.state == "Enabled" ? "OK" : "Warning"}}}};
}

// Entry e as pushed to s: the stream's Event with s's Context, or "" when
// s does not ask for it.
std::string Server::Impl::pushedEvent(const StoredEvent &e, const Subscription &s) const
{
    // Deliveries calls this through the function start() gives it. The event is built first
    // because wants needs its MessageId and origin; an empty text tells Deliveries that there is
    // nothing for s.
    Json ev = streamEvent(e);
    Json &rec = ev["Events"][0];
    if (!wants(s, rec)) {
        return {};
    }
    rec["Context"] = s.context;
    ev["Context"] = s.context;
    return logentry::dumpJson(ev);
}

bool Server::Impl::wants(const Subscription &s, const Json &rec)
{
    // "Abc.1.2.Key" is split into the prefix "Abc" and the key "Key", leaving out the version. A
    // subscription may then name either the full Id or "Abc.Key", which goes on matching when the
    // registry's version changes.
    const std::string id = rec.value("MessageId", "");
    const std::string prefix = id.substr(0, id.find('.'));
    const std::string key = id.substr(id.rfind('.') + 1);
    if (!s.registryPrefixes.empty() &&
        std::find(s.registryPrefixes.begin(), s.registryPrefixes.end(), prefix) ==
            s.registryPrefixes.end()) {
        return false;
    }
    if (!s.messageIds.empty() &&
        std::find_if(s.messageIds.begin(), s.messageIds.end(), [&](const std::string &m) {
            return m == id || m == prefix + "." + key;
        }) == s.messageIds.end()) {
        return false;
    }
    // An origin asked for covers what lies below it too. The '/' added before comparing makes
    // "/a/b" match "/a/b/c" but not "/a/bc". Each of the three lists, when empty, asks for
    // everything, and those that are not must all agree.
    const std::string origin = rec["OriginOfCondition"]["@odata.id"];
    return s.originResources.empty() ||
           std::find_if(s.originResources.begin(), s.originResources.end(),
                        [&](const std::string &o) {
                            return origin == o || origin.rfind(o + "/", 0) == 0;
                        }) != s.originResources.end();
}

// After a clear: an Event of DMTF's LogService registry (LogCleared, its
// origin the log service) to each open stream whose $filter keeps it and
// each pushed subscription that asks for it, so that a client that mirrors
// the log learns that what it holds is gone.  It is no entry of the log:
// on a stream it has no "id:" (a Last-Event-ID stays the last entry's),
// and it is sent when the clear has returned (an entry committed after the
// clear may come before it).
void Server::Impl::announceCleared()
{
    namespace f = qx::kit::redfish;
    // The word in front keeps this Id apart from those of entries, which are plain numbers.
    const std::string id = "cleared-" + std::to_string(++lastClearEvent);
    const Json rec{{"MemberId", "0"},
                   {"EventType", "Other"},
                   {"EventId", id},
                   {"EventTimestamp", logentry::isoTime(static_cast<int64_t>(::time(nullptr)))},
                   {"MessageId", "LogService.1.1.0.LogCleared"},
                   {"MessageArgs", Json::array({"EventLog"})},
                   {"Message", "Log 'EventLog' was cleared."},
                   {"MessageSeverity", "OK"},
                   {"Resolution", "None."},
                   {"OriginOfCondition", link(logPath)}};
    const Json ev{{"@odata.type", "#Event.v1_13_0.Event"},
                  {"Id", id},
                  {"Name", "Log Cleared"},
                  {"Events", Json::array({rec})}};
    std::vector<f::Value> values;
    // The event is the same for all streams, so its values are worked out once. They point into
    // ev, which stays unchanged below: each client gets a copy of its own.
    eventValues(ev, values);
    // The sinks are gathered under streamsMu and written to after it is released. Sending under
    // the lock would hold up each request that looks at the streams, and a stream that ended
    // meanwhile needs the same mutex to be unlisted. The shared pointers keep sinks and settings
    // alive until the loop is done.
    std::vector<std::pair<std::shared_ptr<http::StreamSink>, std::shared_ptr<StreamSettings>>> to;
    {
        std::lock_guard<std::mutex> hold(streamsMu);
        for (const auto &[n, open] : openStreams) {
            (void)n;
            if (auto sink = open.sink.lock(); sink != nullptr && open.filter->matches(values)) {
                to.emplace_back(std::move(sink), open.settings);
            }
        }
    }
    for (const auto &[sink, settings] : to) {
        Json e = ev;
        std::unique_lock<std::mutex> hold(settings->mu);
        if (!settings->context.empty()) {
            e["Context"] = settings->context;
            e["Events"][0]["Context"] = settings->context;
        }
        hold.unlock();
        sink->send("data: " + logentry::dumpJson(e) + "\n\n");
    }
    // The function is asked for each subscription and answers with an empty text where the event
    // is not wanted. It captures ev and rec by reference, so submit must be done with it when it
    // returns.
    deliveries->submit([&](const Subscription &s) {
        if (!wants(s, rec)) {
            return std::string();
        }
        Json e = ev;
        e["Context"] = s.context;
        e["Events"][0]["Context"] = s.context;
        return logentry::dumpJson(e);
    });
}

bool Server::Impl::readDestination(Call &c, const Json &body, Subscription &s, bool creating)
{
    // Reads one text property. A missing one counts as success and leaves out as it was: that
    // gives a new subscription its defaults, and lets a PATCH change only what it names. When it
    // returns false, the refusal has already been written.
    const auto text = [&](const char *p, std::string &out) {
        if (!body.contains(p)) {
            return true;
        }
        if (!body[p].is_string()) {
            base::propertyValueTypeError(c.res, p);
            return false;
        }
        out = body[p].get<std::string>();
        return true;
    };
    // The same for a list of at most 64 texts of at most 256 bytes. They are gathered in got
    // first, so out is replaced as a whole or not at all.
    const auto texts = [&](const char *p, std::vector<std::string> &out, bool links) {
        if (!body.contains(p)) {
            return true;
        }
        std::vector<std::string> got;
        bool ok = body[p].is_array() && body[p].size() <= 64;
        for (const Json &v : ok ? body[p] : Json::array()) {
            // An origin may be given as a link object or as its bare path; for the other lists
            // only plain text will do.
            const Json *t = links && v.is_object() && v.contains("@odata.id") ? &v["@odata.id"] : &v;
            ok = ok && t->is_string() && t->get<std::string>().size() <= 256;
            if (ok) {
                got.push_back(t->get<std::string>());
            }
        }
        if (!ok) {
            base::propertyValueTypeError(c.res, p);
            return false;
        }
        out = std::move(got);
        return true;
    };
    if (!creating && !writableOnly(c, body)) {
        return false;
    }
    // These start with the one value each of them may have, so that a body without them passes the
    // comparison below.
    std::string protocol = "Redfish", type = "RedfishEvent", format = "Event";
    // The chain stops at the first property that fails, so that one refusal is written and not
    // several. s may have been partly changed by then, which is why the callers pass a copy or a
    // new Subscription.
    if (!text("Destination", s.destination) || !text("Protocol", protocol) ||
        !text("SubscriptionType", type) || !text("EventFormatType", format) ||
        !text("Context", s.context) || !text("DeliveryRetryPolicy", s.retryPolicy) ||
        !texts("RegistryPrefixes", s.registryPrefixes, false) ||
        !texts("MessageIds", s.messageIds, false) ||
        !texts("OriginResources", s.originResources, true)) {
        return false;
    }
    for (const auto &[p, v, want] :
         {std::tuple<const char *, std::string, const char *>{"Protocol", protocol, "Redfish"},
          {"SubscriptionType", type, "RedfishEvent"},
          {"EventFormatType", format, "Event"}}) {
        if (v != want) {
            base::propertyValueNotInList(c.res, v, p);
            return false;
        }
    }
    // Also tests a policy the body did not give. The value a new Subscription starts with
    // therefore has to be one of the list, or a request that leaves the property out would be
    // refused.
    if (std::find(std::begin(kRetryPolicies), std::end(kRetryPolicies), s.retryPolicy) ==
        std::end(kRetryPolicies)) {
        base::propertyValueNotInList(c.res, s.retryPolicy, "DeliveryRetryPolicy");
        return false;
    }
    if (s.context.size() > 256) {
        base::propertyValueFormatError(c.res, s.context.substr(0, 32), "Context");
        return false;
    }
    if (body.contains("HttpHeaders")) {
        std::vector<std::pair<std::string, std::string>> headers;
        bool ok = body["HttpHeaders"].is_array() && body["HttpHeaders"].size() <= kMaxHttpHeaders;
        for (const Json &h : ok ? body["HttpHeaders"] : Json::array()) {
            ok = ok && h.is_object();
            // An object may carry several headers, one per member. Once ok is false the loops do
            // nothing further. A value must not hold CR or LF, since that would start a new header
            // line in the request sent to the destination.
            for (auto it = ok ? h.begin() : h.end(); ok && it != h.end(); ++it) {
                ok = headerName(it.key()) && it.value().is_string() &&
                     it.value().get<std::string>().size() <= 1024 &&
                     it.value().get<std::string>().find_first_of("\r\n") == std::string::npos;
                if (ok) {
                    headers.emplace_back(it.key(), it.value().get<std::string>());
                }
            }
        }
        if (!ok) {
            base::propertyValueFormatError(c.res, "(the value given)", "HttpHeaders");
            return false;
        }
        if (!headers.empty() && kept != nullptr && !kept->keepsSecrets()) {
            // They would be kept where others may read them.
            base::propertyNotWritable(c.res, "HttpHeaders");
            return false;
        }
        // Replaces the headers held, also with none when the list given is empty. A body without
        // HttpHeaders does not get here and leaves them alone.
        s.httpHeaders = std::move(headers);
    }
    // Only for a new subscription, as a PATCH that names Destination was refused above. A missing
    // property is reported as missing; one that cannot be parsed gives a format error with the
    // text sent.
    if (creating) {
        if (!body.contains("Destination")) {
            base::propertyMissing(c.res, "Destination");
            return false;
        }
        Destination d;
        if (!parseDestination(s.destination, d)) {
            base::propertyValueFormatError(c.res, s.destination, "Destination");
            return false;
        }
        if (!reachable(s)) {
            // Kept, but a subscription never makes the service reach a
            // network it was not told it may.
            s.state = "Disabled";
        }
    }
    return true;
}

bool Server::Impl::reachable(const Subscription &s) const
{
    // False as well for a destination that cannot be parsed, so something odd in the store ends as
    // Disabled and is not sent to.
    Destination d;
    return parseDestination(s.destination, d) && destinations.allows(d.address);
}

bool Server::Impl::resumeKept(std::string &error)
{
    std::vector<Subscription> held;
    uint64_t last = 0;
    if (!kept->loadSubscriptions(held, last)) {
        error = "the subscriptions kept cannot be read";
        return false;
    }
    for (Subscription &s : held) {
        // The networks allowed may differ from the last run's.
        if (!reachable(s)) {
            s.state = "Disabled";
        } else if (s.state == "Disabled") {
            // A subscription that was shut out by the former list of networks comes back by itself
            // when the present one allows it. One that is Suspended keeps that state.
            s.state = "Enabled";
        }
    }
    lastSubscription = last;
    // Done after the states have been corrected, so that Deliveries does not get an Enabled
    // subscription whose address is no longer allowed.
    deliveries->resume(std::move(held));
    return true;
}

void Server::Impl::subscriptionList(Call &c)
{
    Json members = Json::array();
    // The pushed subscriptions come first, then the open streams. Their Ids come from the same
    // numbers, so no link stands twice.
    for (const Subscription &s : deliveries->list()) {
        members.push_back(link(std::string(kSubscriptionsPath) + "/" + s.id));
    }
    std::lock_guard<std::mutex> hold(streamsMu);
    for (const auto &[id, open] : openStreams) {
        (void)open;
        members.push_back(link(std::string(kSubscriptionsPath) + "/" + std::to_string(id)));
    }
    collection(c, kSubscriptionsPath, "EventDestinationCollection", "Event Subscriptions",
               std::move(members));
}

void Server::Impl::subscribe(Call &c)
{
    Json body = Json::parse(c.req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        base::malformedJson(c.res);
        return;
    }
    Subscription s;
    if (!readDestination(c, body, s, true)) {
        return;
    }
    // The number is drawn after the body has passed its checks, so a refused request uses none up.
    uint64_t id = 0;
    if (!newSubscriptionId(id)) {
        base::internalError(c.res);
        return;
    }
    s.id = std::to_string(id);
    // Written down before the subscription is handed over, so the answer shows it as it was
    // created, whatever a delivery does to its state in the meantime.
    const Json shown = destinationJson(s);
    switch (deliveries->add(s)) {
    case Deliveries::Done::Ok:
        break;
    case Deliveries::Done::Full:
        base::createLimitReached(c.res);
        return;
    default:
        base::internalError(c.res);
        return;
    }
    c.res.headers.emplace_back("Location", std::string(kSubscriptionsPath) + "/" + s.id);
    json(c, shown, 201);
}

void Server::Impl::subscriptionOf(Call &c)
{
    Subscription s;
    std::shared_ptr<StreamSettings> settings;
    // Streams are looked up first, then the pushed subscriptions. The lock is the stream's own and
    // covers its context; the stream itself may have ended already, as settings is held by a
    // shared_ptr.
    if (streamOpen(c.params[0], nullptr, &settings)) {
        std::lock_guard<std::mutex> hold(settings->mu);
        json(c, streamDestinationJson(c.params[0], settings->context));
        return;
    }
    if (!deliveries->get(c.params[0], s)) {
        base::resourceMissingAtUri(c.res, std::string(kSubscriptionsPath) + "/" + c.params[0]);
        return;
    }
    json(c, destinationJson(s));
}

Json Server::Impl::streamDestinationJson(const std::string &id, const std::string &context) const
{
    return Json{{"@odata.id", std::string(kSubscriptionsPath) + "/" + id},
                {"@odata.type", odataType("EventDestination.v1_16_0")},
                {"Id", id},
                {"Name", "Event Stream " + id},
                {"Protocol", "Redfish"},
                {"SubscriptionType", "SSE"},
                {"EventFormatType", "Event"},
                {"Context", context},
                {"Status", {{"State", "Enabled"}, {"Health", "OK"}}}};
}

// A PATCH of an open stream: Context, checked as a pushed destination's
// is; what only a pushed destination has (its retry policy, its headers)
// conflicts with SubscriptionType SSE.
void Server::Impl::changeStream(Call &c, const Json &body, StreamSettings &settings)
{
    if (!writableOnly(c, body)) {
        return;
    }
    for (const char *p : {"DeliveryRetryPolicy", "HttpHeaders", "VerifyCertificate",
                          "BackupDestinations"}) {
        if (body.contains(p)) {
            base::propertyValueConflict(c.res, p, "SubscriptionType");
            return;
        }
    }
    // Starts from the present context, so that a PATCH without Context keeps it. The lock is let
    // go while the body is checked and taken again for the change, so an event being sent does not
    // wait for the check.
    Subscription s;
    std::unique_lock<std::mutex> hold(settings.mu);
    s.context = settings.context;
    hold.unlock();
    if (!readDestination(c, body, s, false)) {
        return;
    }
    hold.lock();
    settings.context = s.context;
    json(c, streamDestinationJson(c.params[0], settings.context));
}

void Server::Impl::changeSubscription(Call &c)
{
    Json body = Json::parse(c.req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        base::malformedJson(c.res);
        return;
    }
    std::shared_ptr<StreamSettings> settings;
    if (streamOpen(c.params[0], nullptr, &settings)) {
        changeStream(c, body, *settings);
        return;
    }
    // A copy of what is held: readDestination changes it while checking, and a refusal then leaves
    // the real subscription untouched.
    Subscription s;
    if (!deliveries->get(c.params[0], s)) {
        base::resourceMissingAtUri(c.res, std::string(kSubscriptionsPath) + "/" + c.params[0]);
        return;
    }
    if (!readDestination(c, body, s, false)) {
        return;
    }
    // Copies just the three properties a PATCH may set. Writing the whole copy back could undo
    // what a delivery changed since it was taken, such as the state.
    const Deliveries::Done done = deliveries->change(c.params[0], [&](Subscription &held) {
        held.context = s.context;
        held.retryPolicy = s.retryPolicy;
        held.httpHeaders = s.httpHeaders;
    });
    if (done == Deliveries::Done::NotKept) {
        base::internalError(c.res);
        return;
    }
    // Read again so that the answer shows what is held now. A subscription removed between the
    // steps is answered as missing.
    if (done != Deliveries::Done::Ok || !deliveries->get(c.params[0], s)) {
        base::resourceMissingAtUri(c.res, std::string(kSubscriptionsPath) + "/" + c.params[0]);
        return;
    }
    json(c, destinationJson(s));
}

void Server::Impl::unsubscribe(Call &c)
{
    std::shared_ptr<http::StreamSink> sink;
    // The same path ends a stream and removes a pushed subscription. A store that cannot record
    // the removal is an error to the client, unlike an Id that is not known.
    if (streamOpen(c.params[0], &sink)) {
        if (sink != nullptr) {
            sink->end();  // its listing goes with it
        }
        c.res.status = 204;
        return;
    }
    switch (deliveries->remove(c.params[0])) {
    case Deliveries::Done::Ok:
        break;
    case Deliveries::Done::NotKept:
        base::internalError(c.res);
        return;
    default:
        base::resourceMissingAtUri(c.res, std::string(kSubscriptionsPath) + "/" + c.params[0]);
        return;
    }
    c.res.status = 204;
}

void Server::Impl::submitTestEvent(Call &c)
{
    Json body = c.req.body.empty() ? Json::object() : Json::parse(c.req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        base::malformedJson(c.res);
        return;
    }
    // Numbered on its own, so that test events differ from each other and from the entries of the
    // log. A client may still give another EventId in the body.
    const std::string id = "test-" + std::to_string(++lastTestEvent);
    Json rec{{"MemberId", "0"},
             {"EventType", "Other"},
             {"EventId", id},
             {"EventTimestamp", logentry::isoTime(static_cast<int64_t>(::time(nullptr)))},
             {"MessageId", "Base.1.22.Success"},
             {"MessageArgs", Json::array()},
             {"Message", "The request completed successfully."},
             {"MessageSeverity", "OK"}};
    // What the body gives replaces the preset text, after a test of its type and size. The event's
    // own Id stays the one made here, even when the record gets another EventId.
    for (const char *p : {"EventId", "EventTimestamp", "MessageId", "Message", "MessageSeverity"}) {
        if (body.contains(p)) {
            if (!body[p].is_string() || body[p].get<std::string>().size() > 1024) {
                base::propertyValueTypeError(c.res, p);
                return;
            }
            rec[p] = body[p];
        }
    }
    if (body.contains("MessageArgs")) {
        bool ok = body["MessageArgs"].is_array() && body["MessageArgs"].size() <= 32;
        // When the value is no list, or too long a one, the loop runs over an empty array and ok
        // stays false. The test after the loop then gives one refusal for all cases.
        for (const Json &a : ok ? body["MessageArgs"] : Json::array()) {
            ok = ok && a.is_string() && a.get<std::string>().size() <= 1024;
        }
        if (!ok) {
            base::propertyValueTypeError(c.res, "MessageArgs");
            return;
        }
        rec["MessageArgs"] = body["MessageArgs"];
    }
    if (body.contains("OriginOfCondition")) {
        if (!body["OriginOfCondition"].is_string()) {
            base::propertyValueTypeError(c.res, "OriginOfCondition");
            return;
        }
        rec["OriginOfCondition"] = link(body["OriginOfCondition"]);
    }
    const Json ev{{"@odata.type", "#Event.v1_13_0.Event"},
                  {"Id", id},
                  {"Name", "Test Event"},
                  {"Events", Json::array({rec})}};
    // Does not ask wants, so a test event is made for each subscription submit asks about,
    // whatever it filters on. The open streams do not get it.
    deliveries->submit([&](const Subscription &s) {
        Json e = ev;
        e["Context"] = s.context;
        e["Events"][0]["Context"] = s.context;
        return logentry::dumpJson(e);
    });
    c.res.status = 204;
}

void Server::Impl::sessionService(Call &c)
{
    const std::string at = std::string(kRoot) + "/SessionService";
    json(c, Json{{"@odata.id", at},
                 {"@odata.type", odataType("SessionService.v1_2_0")},
                 {"Id", "SessionService"},
                 {"Name", "Session Service"},
                 {"ServiceEnabled", true},
                 {"SessionTimeout", sessions.timeoutS()},
                 {"Sessions", link(kSessions)}});
}

void Server::Impl::sessionList(Call &c)
{
    Json members = Json::array();
    // After a Basic login sessionId is empty and matches no session, so a caller without
    // ConfigureManager then gets an empty list.
    for (const Sessions::Session &s : sessions.list()) {
        // Another's session is listed to those who may manage them.
        if ((c.privileges & kConfigureManager) != 0 || s.id == c.sessionId) {
            members.push_back(link(std::string(kSessions) + "/" + s.id));
        }
    }
    collection(c, kSessions, "SessionCollection", "Session Collection", std::move(members));
}

void Server::Impl::login(Call &c)
{
    // Runs without authenticate, as this is where a login begins. The body is tested for both
    // properties and their type before the get calls, which would throw on any other type.
    Json body = Json::parse(c.req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        base::malformedJson(c.res);
        return;
    }
    for (const char *p : {"UserName", "Password"}) {
        if (!body.contains(p)) {
            base::propertyMissing(c.res, p);
            return;
        }
        if (!body[p].is_string()) {
            base::propertyValueTypeError(c.res, p);
            return;
        }
    }
    // An open service has no accounts, so no session can be opened there; it gives the same
    // refusal as a wrong password.
    const Account *a = accounts.empty()
                           ? nullptr
                           : checkLogin(accounts, body["UserName"].get<std::string>(),
                                        body["Password"].get<std::string>());
    if (a == nullptr) {
        // Says nothing of which part was wrong.
        base::resourceAtUriUnauthorized(c.res, kSessions);
        return;
    }
    Sessions::Session s;
    // The session stores the account's place in the vector and not a pointer. authenticate tests
    // that index before it uses it.
    if (!sessions.open(static_cast<size_t>(a - accounts.data()), s)) {
        base::sessionLimitExceeded(c.res);
        return;
    }
    const std::string at = std::string(kSessions) + "/" + s.id;
    // This answer is where the client learns its token; sessionOf and sessionList show the session
    // without it.
    c.res.headers.emplace_back("X-Auth-Token", s.token);
    c.res.headers.emplace_back("Location", at);
    json(c,
         Json{{"@odata.id", at},
              {"@odata.type", odataType("Session.v1_8_0")},
              {"Id", s.id},
              {"Name", "User Session"},
              {"UserName", a->user},
              {"CreatedTime", s.created}},
         201);
}

void Server::Impl::sessionOf(Call &c)
{
    Sessions::Session s;
    // Another's session is answered like one that does not exist, so a caller who may not manage
    // sessions cannot find out which Ids are in use.
    if (!sessions.byId(c.params[0], s) ||
        ((c.privileges & kConfigureManager) == 0 && s.id != c.sessionId)) {
        base::resourceMissingAtUri(c.res, std::string(kSessions) + "/" + c.params[0]);
        return;
    }
    json(c, Json{{"@odata.id", std::string(kSessions) + "/" + s.id},
                 {"@odata.type", odataType("Session.v1_8_0")},
                 {"Id", s.id},
                 {"Name", "User Session"},
                 {"UserName", s.account < accounts.size() ? accounts[s.account].user : ""},
                 {"CreatedTime", s.created}});
}

void Server::Impl::logout(Call &c)
{
    Sessions::Session s;
    // An empty s.id stands for a lookup that found nothing. One's own session may be closed with
    // any role, another's only with ConfigureManager; the rest get the answer for a missing one.
    const bool own = sessions.byId(c.params[0], s) && s.id == c.sessionId;
    if (s.id.empty() || (!own && (c.privileges & kConfigureManager) == 0)) {
        base::resourceMissingAtUri(c.res, std::string(kSessions) + "/" + c.params[0]);
        return;
    }
    sessions.close(s.id);
    c.res.status = 204;
}

void Server::Impl::accountService(Call &c)
{
    const std::string at = std::string(kRoot) + "/AccountService";
    json(c, Json{{"@odata.id", at},
                 {"@odata.type", odataType("AccountService.v1_18_1")},
                 {"Id", "AccountService"},
                 {"Name", "Account Service"},
                 {"Description", "The accounts of the credentials file, read-only."},
                 {"ServiceEnabled", true},
                 {"LocalAccountAuth", "Enabled"},
                 {"Accounts", link(kAccounts)},
                 {"Roles", link(kRolesPath)}});
}

void Server::Impl::accountList(Call &c)
{
    Json members = Json::array();
    // Compares addresses: c.who points into this same vector, so the caller's own account is
    // recognised without looking at names. On an open service there are no accounts, and the list
    // is empty.
    for (const Account &a : accounts) {
        // An account other than one's own is listed to those who may
        // manage users.
        if ((c.privileges & (kConfigureUsers | kConfigureManager)) != 0 || &a == c.who) {
            members.push_back(link(std::string(kAccounts) + "/" + a.user));
        }
    }
    collection(c, kAccounts, "ManagerAccountCollection", "Accounts", std::move(members));
}

void Server::Impl::account(Call &c)
{
    const Account *a = nullptr;
    for (const Account &x : accounts) {
        if (x.user == c.params[0]) {
            a = &x;
        }
    }
    // An account the caller may not see is answered as missing, with the same text as a name that
    // does not exist.
    if (a == nullptr ||
        ((c.privileges & (kConfigureUsers | kConfigureManager)) == 0 && a != c.who)) {
        base::resourceMissingAtUri(c.res, std::string(kAccounts) + "/" + c.params[0]);
        return;
    }
    const RoleInfo &r = roleInfo(a->role);
    json(c, Json{{"@odata.id", std::string(kAccounts) + "/" + a->user},
                 {"@odata.type", odataType("ManagerAccount.v1_14_1")},
                 {"Id", a->user},
                 {"Name", "User Account"},
                 {"UserName", a->user},
                 {"RoleId", r.id},
                 {"Enabled", true},
                 {"Locked", false},
                 {"Password", nullptr},
                 {"AccountTypes", Json::array({"Redfish"})},
                 {"Links", {{"Role", link(std::string(kRolesPath) + "/" + r.id)}}}});
    // Worked out from the body, so it has to come after json has written it. The same holds for a
    // role.
    c.res.headers.emplace_back("ETag", etagOf(c.res.body));
}

void Server::Impl::roleList(Call &c)
{
    Json members = Json::array();
    for (const RoleInfo &r : kRoles) {
        members.push_back(link(std::string(kRolesPath) + "/" + r.id));
    }
    collection(c, kRolesPath, "RoleCollection", "Roles", std::move(members));
}

void Server::Impl::role(Call &c)
{
    // The roles are a fixed table, and the Id must match exactly, letter case included.
    for (const RoleInfo &r : kRoles) {
        if (c.params[0] == r.id) {
            json(c, Json{{"@odata.id", std::string(kRolesPath) + "/" + r.id},
                         {"@odata.type", odataType("Role.v1_3_3")},
                         {"Id", r.id},
                         {"Name", std::string(r.id) + " Role"},
                         {"RoleId", r.id},
                         {"IsPredefined", true},
                         {"AssignedPrivileges", privilegeNames(r.privileges)},
                         {"OemPrivileges", Json::array()}});
            c.res.headers.emplace_back("ETag", etagOf(c.res.body));
            return;
        }
    }
    base::resourceMissingAtUri(c.res, std::string(kRolesPath) + "/" + c.params[0]);
}

// --- start and stop ------------------------------------------------------

Server::Server(EventSource &source, ServerOptions options,
               qx::kit::eventlog::SubscriptionStore *kept)
    : impl_(std::make_unique<Impl>(source, std::move(options), kept))
{
}

Server::~Server() { stop(); }

uint16_t Server::start(std::string &error)
{
    error.clear();
    Impl &m = *impl_;
    // The table is filled near the end of this function, so a table with rows means that an
    // earlier start got that far.
    if (!m.table.empty()) {
        error = "already started (a server starts once)";
        return 0;
    }
    // The Id is written into paths, links and the page as it is, without escaping, and dispatch
    // compares it with a decoded segment. These characters need no treatment in any of the three
    // places.
    if (m.opt.systemId.empty() || m.opt.systemId.size() > 64 ||
        m.opt.systemId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_") != std::string::npos) {
        error = "system id '" + m.opt.systemId + "': letters, digits, '-' and '_' only (1 to 64)";
        return 0;
    }
    const bool tls = !m.opt.tlsCertificate.empty() || !m.opt.tlsKey.empty();
    // One file alone is refused, so from here on tls means that both are given. The other checks
    // of the options follow the same line: they run before a file is read or anything is started.
    if (tls && (m.opt.tlsCertificate.empty() || m.opt.tlsKey.empty())) {
        error = "TLS needs both a certificate and its key";
        return 0;
    }
    // On a loopback address the service may run without accounts and without TLS; elsewhere it
    // needs both.
    if (!isLoopback(m.opt.address) && (m.opt.credentialsFile.empty() || !tls)) {
        // Basic credentials travel readable by anyone on the way unless TLS
        // carries them.
        error = "serving " + m.opt.address +
                ", which is not a loopback address, needs a credentials file and a TLS "
                "certificate and key";
        return 0;
    }
    if (!m.opt.credentialsFile.empty()) {
        const std::string text = readOwnerOnly(m.opt.credentialsFile, "credentials file",
                                               kCredentialsFileBytes, error);
        // The text may be empty without a failure, so error is what is tested. It was cleared at
        // the top and is still empty here unless the read set it.
        if (!error.empty()) {
            return 0;
        }
        if (!parseCredentials(text, m.accounts, error)) {
            error = "credentials file " + m.opt.credentialsFile + ": " + error;
            return 0;
        }
    }
    http::TlsFiles files;
    if (tls) {
        files.key = readOwnerOnly(m.opt.tlsKey, "TLS key", 1 << 16, error);
        if (!error.empty()) {
            return 0;
        }
        files.certificate = readFile(m.opt.tlsCertificate, error);
        if (!error.empty()) {
            error = "TLS certificate " + error;
            return 0;
        }
    }
    if (!m.loadCatalogs(error)) {
        return 0;
    }
    m.uuid = m.opt.uuid.empty() ? newUuid() : m.opt.uuid;
    // Set before the deliveries are created, since pushedEvent builds its links from these paths.
    m.systemPath = std::string(kRoot) + "/Systems/" + m.opt.systemId;
    m.logPath = m.systemPath + "/LogServices/EventLog";
    m.entriesPath = m.logPath + "/Entries";
    // Has to come before resumeKept, which tests each subscription held against the networks
    // allowed here.
    if (!m.destinations.allow(m.opt.allowDestinations, error)) {
        error = "allowed destinations: " + error;
        return 0;
    }
    // The function captures m by reference. Deliveries is a member of the same Impl, and stop()
    // stops it before the Impl goes.
    m.deliveries = std::make_unique<Deliveries>(
        m.source,
        [&m](const StoredEvent &e, const Subscription &s) { return m.pushedEvent(e, s); },
        Deliveries::Settings{m.opt.deliveryRetryAttempts, m.opt.deliveryRetryIntervalS,
                             m.opt.destinationCa, m.opt.log},
        m.kept);
    if (!m.deliveries->start(error)) {
        error = "destination CA: " + error;
        return 0;
    }
    if (m.kept != nullptr && !m.resumeKept(error)) {
        return 0;
    }
    // All that requests read has to be in place by now: once the HTTP server starts, dispatch may
    // run on another thread, and the table has no lock.
    m.table = m.routes();
    const uint16_t port = m.http.start(m.opt.address, m.opt.port, tls ? &files : nullptr, error);
    // Names the two files when the HTTP server's message is about TLS, which is told by how the
    // message begins. Other failures, such as a port in use, keep their text.
    if (port == 0 && tls && error.rfind("the TLS", 0) == 0) {
        error = "TLS key " + m.opt.tlsKey + ", certificate " + m.opt.tlsCertificate + ": " + error;
    }
    return port;
}

bool Server::reloadCatalogs(std::string &error)
{
    error.clear();
    // On a server that has not been started this returns false with error left empty, so a caller
    // cannot count on a message. Requests go on during the reload, with the former catalogs until
    // the new ones are ready.
    return !impl_->table.empty() && impl_->loadCatalogs(error);
}

void Server::stop()
{
    // The HTTP server stops first, because its requests add to, change and submit to the
    // deliveries. deliveries is null when start() was not called or failed early, and the
    // destructor comes through here in that case too.
    impl_->http.stop();
    if (impl_->deliveries != nullptr) {
        impl_->deliveries->stop();
    }
}

std::size_t Server::connections() const { return impl_->http.connections(); }

}  // namespace qx::redfish
