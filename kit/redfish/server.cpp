// server.cpp - the event log served as Redfish over HTTP (see server.h),
// on Debian's cpp-httplib.  Every request goes through one handler: the
// path and query checks (request_check.h), access, then the resource.
#include "server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <httplib.h>
#include <openssl/pem.h>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "catalog_reader.h"
#include "generate.h"
#include "logentry.h"
#include "page.h"
#include "request_check.h"

namespace qx::redfish {

using Json = logentry::Json;
using qx::kit::eventlog::EventSource;
using qx::kit::eventlog::LogStats;
using qx::kit::eventlog::StoredEvent;

namespace {

constexpr const char *kRoot = "/redfish/v1";
constexpr uint64_t kPageSize = 100;        // entries per page without $top
constexpr uint64_t kMaxPageSize = 1000;    // and at most, with it
constexpr std::size_t kMaxStreams = 8;     // open event streams at once
constexpr std::size_t kStreamBacklog = 1024;  // entries a slow stream may lag behind
constexpr std::size_t kCredentialsMax = 4096;

Json link(const std::string &path) { return Json{{"@odata.id", path}}; }

Json redfishError(const std::string &key, const std::string &message)
{
    const std::string id = "Base.1.8." + key;
    return Json{{"error",
                 {{"code", id},
                  {"message", message},
                  {"@Message.ExtendedInfo",
                   Json::array({{{"@odata.type", "#Message.v1_1_1.Message"},
                                 {"MessageId", id},
                                 {"Message", message},
                                 {"Severity", "Critical"},
                                 {"MessageSeverity", "Critical"},
                                 {"Resolution", "See the message."}}})}}}};
}

// The bytes of a file that holds a secret: a regular file (not through a
// symbolic link) of this user that nobody else may read or write, at most
// limit bytes.  Empty with error set otherwise.
std::string readOwnerOnly(const std::string &path, const char *what, size_t limit,
                          std::string &error)
{
    const std::string name = std::string(what) + " " + path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = name + ": " + strerror(errno);
        return {};
    }
    struct stat st {};
    std::string text;
    if (fstat(fd, &st) != 0) {
        error = name + ": " + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = name + ": not a regular file";
    } else if (st.st_uid != geteuid()) {
        error = name + ": owned by another user";
    } else if ((st.st_mode & 077) != 0) {
        error = name + ": readable or writable by others (make it owner-only: chmod 600)";
    } else if (st.st_size > static_cast<off_t>(limit)) {
        error = name + ": longer than " + std::to_string(limit) + " bytes";
    } else {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = name + ": " + (n < 0 ? strerror(errno) : "shorter than its size");
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    if (!error.empty()) {
        text.clear();
    }
    return text;
}

std::string readCredentials(const std::string &path, std::string &error)
{
    std::string text = readOwnerOnly(path, "credentials file", kCredentialsMax, error);
    if (!error.empty()) {
        return {};
    }
    text = text.substr(0, text.find_first_of("\r\n"));
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        error = "credentials file " + path + ": its first line is not user:password";
        return {};
    }
    return text;
}

// An HTTPS server from a PEM certificate file and an owner-only PEM key
// file; NULL with error set when either cannot be read.
std::unique_ptr<httplib::Server> tlsServer(const std::string &certPath, const std::string &keyPath,
                                           std::string &error)
{
    const std::string key = readOwnerOnly(keyPath, "TLS key", 1 << 16, error);
    if (!error.empty()) {
        return nullptr;
    }
    std::string cert;
    {
        std::ifstream in(certPath, std::ios::binary);
        if (!in) {
            error = "TLS certificate " + certPath + ": " + strerror(errno);
            return nullptr;
        }
        cert.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    BIO *kb = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
    BIO *cb = BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size()));
    EVP_PKEY *pkey = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
    X509 *x509 = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    std::unique_ptr<httplib::Server> server;
    if (pkey == nullptr) {
        error = "TLS key " + keyPath + ": not a PEM private key (or one with a passphrase)";
    } else if (x509 == nullptr) {
        error = "TLS certificate " + certPath + ": not a PEM certificate";
    } else if (X509_check_private_key(x509, pkey) != 1) {
        error = "TLS certificate " + certPath + ": does not match the key " + keyPath;
    } else {
        // The server's context takes references of its own.
        auto tls = std::make_unique<httplib::SSLServer>(x509, pkey);
        if (!tls->is_valid()) {
            error = "TLS: the certificate and key cannot be used";
        } else {
            server = std::move(tls);
        }
    }
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cb);
    BIO_free(kb);
    return server;
}

std::string readFile(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + strerror(errno);
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An entry waiting to be sent on one event stream.
struct Stream {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<StoredEvent> queue;
    bool overflow = false;
};

}  // namespace

struct Server::Impl {
    EventSource &source;
    ServerOptions opt;
    std::unique_ptr<httplib::Server> http;  // an SSLServer with TLS
    std::thread thread;
    std::atomic<bool> started{false}, stopping{false};
    std::atomic<bool> listenEnded{false};  // the thread's listen returned
    std::atomic<size_t> streams{0};
    std::string credentials;  // user:password; empty: open
    std::string systemPath, logPath, entriesPath;

    struct Registry {
        std::string file;      // Prefix.Major.Minor: the MessageRegistryFile's Id and Registry
        std::string name;      // the registry's Name
        std::string document;  // the MessageRegistry, JSON text
    };
    // The catalogs as read at the start or by the last reload: a request
    // keeps the ones it began with, whatever a reload does meanwhile.
    struct Catalogs {
        qxcat_catalog *set = nullptr;
        std::vector<Registry> registries;
        ~Catalogs() { qxcat_free(set); }
    };
    std::shared_ptr<const Catalogs> catalogs;
    mutable std::mutex catalogsMu;

    Impl(EventSource &s, ServerOptions o) : source(s), opt(std::move(o)) {}

    std::shared_ptr<const Catalogs> currentCatalogs() const
    {
        std::lock_guard<std::mutex> hold(catalogsMu);
        return catalogs;
    }
    bool loadCatalogs(std::string &error);
    void handle(const httplib::Request &req, httplib::Response &res);
    void reply(httplib::Response &res, int status, const Json &body);
    void refuse(httplib::Response &res, int status, const std::string &key,
                const std::string &message)
    {
        reply(res, status, redfishError(key, message));
    }
    bool authorized(const httplib::Request &req) const;
    Json entryJson(const StoredEvent &e) const;
    void serveEntries(const Query &q, httplib::Response &res);
    void serveStream(httplib::Response &res);
};

bool Server::Impl::loadCatalogs(std::string &error)
{
    auto fresh = std::make_shared<Catalogs>();
    fresh->set = qxcat_new();
    if (fresh->set == nullptr) {
        error = "out of memory";
        return false;
    }
    std::vector<Registry> &registries = fresh->registries;
    for (const std::string &path : opt.catalogs) {
        const std::string text = readFile(path, error);
        if (!error.empty()) {
            return false;
        }
        char report[1024];
        if (qxcat_add_document(fresh->set, text.data(), text.size(), report, sizeof report) !=
            QXCAT_OK) {
            error = path + ": " + report;
            return false;
        }
        const qx::kit::catalog::Result r = qx::kit::catalog::parse(text);
        std::string why;
        const std::string doc = qx::kit::catalog::redfish(r.catalog, why);
        if (doc.empty()) {
            error = path + ": " + why;
            return false;
        }
        Registry reg;
        reg.file = r.catalog.prefix + "." + std::to_string(r.catalog.major) + "." +
                   std::to_string(r.catalog.minor);
        reg.name = r.catalog.name.empty() ? r.catalog.prefix + " Message Registry" : r.catalog.name;
        reg.document = doc;
        for (const Registry &other : registries) {
            if (other.file == reg.file) {
                error = path + ": a second registry " + reg.file;
                return false;
            }
        }
        registries.push_back(std::move(reg));
    }
    std::lock_guard<std::mutex> hold(catalogsMu);
    catalogs = std::move(fresh);
    return true;
}

void Server::Impl::reply(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_content(logentry::dumpJson(body), "application/json");
}

bool Server::Impl::authorized(const httplib::Request &req) const
{
    if (credentials.empty()) {
        return true;
    }
    const std::string h = req.get_header_value("Authorization");
    if (h.size() < 6 || strncasecmp(h.c_str(), "Basic ", 6) != 0) {
        return false;
    }
    size_t at = 6;
    while (at < h.size() && h[at] == ' ') {
        ++at;
    }
    std::string given;
    return decodeBase64(std::string_view(h).substr(at), given) && sameSecret(given, credentials);
}

Json Server::Impl::entryJson(const StoredEvent &e) const
{
    logentry::Options o;
    o.base = entriesPath;
    const std::shared_ptr<const Catalogs> cats = currentCatalogs();
    return logentry::build(qx::kit::eventlog::View(e, cats->set), std::to_string(e.seq), o);
}

void Server::Impl::serveEntries(const Query &q, httplib::Response &res)
{
    LogStats st;
    std::vector<StoredEvent> page;
    const uint64_t skip = q.hasSkip ? q.skip : 0;
    const uint64_t top = q.hasTop ? std::min(q.top, kMaxPageSize) : kPageSize;
    if (!source.stats(st) || !source.entries(skip, top, page)) {
        refuse(res, 500, "InternalError", "The event log cannot be read.");
        return;
    }
    Json members = Json::array();
    for (const StoredEvent &e : page) {
        members.push_back(entryJson(e));
    }
    std::string next;
    const uint64_t after = skip + page.size();
    if (!page.empty() && after < st.count) {
        next = entriesPath + "?$skip=" + std::to_string(after);
        if (q.hasTop) {
            next += "&$top=" + std::to_string(q.top);
        }
    }
    logentry::Options o;
    o.base = entriesPath;
    reply(res, 200, logentry::collection(o, std::move(members), st.count, next));
}

void Server::Impl::serveStream(httplib::Response &res)
{
    if (++streams > kMaxStreams) {
        --streams;
        refuse(res, 503, "ServiceTemporarilyUnavailable",
               "Too many event streams are open; try again later.");
        return;
    }
    auto s = std::make_shared<Stream>();
    const uint64_t token = source.subscribe([s](const StoredEvent &e) {
        std::lock_guard<std::mutex> hold(s->lock);
        if (s->queue.size() < kStreamBacklog) {
            s->queue.push_back(e);
        } else {
            s->overflow = true;
        }
        s->ready.notify_one();
    });
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    auto quiet = std::make_shared<int>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, s, quiet](size_t, httplib::DataSink &sink) {
            std::deque<StoredEvent> batch;
            {
                std::unique_lock<std::mutex> hold(s->lock);
                s->ready.wait_for(hold, std::chrono::milliseconds(200), [&] {
                    return !s->queue.empty() || s->overflow || stopping.load();
                });
                if (stopping || s->overflow) {
                    // A stream that fell too far behind ends; the client
                    // reconnects and reads the collection.
                    sink.done();
                    return true;
                }
                batch.swap(s->queue);
            }
            std::string out;
            if (batch.empty()) {
                if (++*quiet < 25) {
                    return true;
                }
                out = ": idle\n\n";  // a comment, so that a gone client is noticed
            }
            *quiet = 0;
            for (const StoredEvent &e : batch) {
                out += "id: " + std::to_string(e.seq) + "\ndata: " +
                       logentry::dumpJson(entryJson(e)) + "\n\n";
            }
            return sink.write(out.data(), out.size());
        },
        [this, token](bool) {
            source.unsubscribe(token);
            --streams;
        });
}

void Server::Impl::handle(const httplib::Request &req, httplib::Response &res)
{
    res.set_header("OData-Version", "4.0");
    res.set_header("X-Content-Type-Options", "nosniff");
    std::string_view rawPath, rawQuery;
    splitTarget(req.target, rawPath, rawQuery);
    std::string path;
    Query q;
    Refusal why;
    if (!checkPath(rawPath, path, why) || !parseQuery(rawQuery, q, why)) {
        refuse(res, 400, why.messageKey, why.message);
        return;
    }
    const bool root = path == kRoot || path == "/redfish";
    if (!root && !authorized(req)) {
        res.set_header("WWW-Authenticate", "Basic realm=\"qxipcl\"");
        refuse(res, 401, "NoValidSession",
               "This resource needs HTTP Basic credentials of this service.");
        return;
    }

    // The resource at path; nothing is read from the log yet.
    enum class Kind {
        Unknown, Versions, Root, Systems, System, LogServices, EventLog, Entries, Entry,
        Registries, RegistryFile, RegistryDoc, EventService, Stream, Page
    } kind = Kind::Unknown;
    uint64_t seq = 0;
    const Registry *reg = nullptr;
    const std::shared_ptr<const Catalogs> cats = currentCatalogs();
    const std::vector<Registry> &registries = cats->registries;
    const std::string entriesPrefix = entriesPath + "/";
    const std::string registriesPrefix = std::string(kRoot) + "/Registries/";
    if (path == "/") {
        kind = Kind::Page;
    } else if (path == "/redfish") {
        kind = Kind::Versions;
    } else if (path == kRoot) {
        kind = Kind::Root;
    } else if (path == std::string(kRoot) + "/Systems") {
        kind = Kind::Systems;
    } else if (path == systemPath) {
        kind = Kind::System;
    } else if (path == systemPath + "/LogServices") {
        kind = Kind::LogServices;
    } else if (path == logPath) {
        kind = Kind::EventLog;
    } else if (path == entriesPath) {
        kind = Kind::Entries;
    } else if (path.compare(0, entriesPrefix.size(), entriesPrefix) == 0) {
        // A sequence number as the collection writes it: digits, no
        // leading zero, within 64 bits.
        const std::string digits = path.substr(entriesPrefix.size());
        bool ok = !digits.empty() && digits.size() <= 20 && digits[0] != '0';
        for (char c : digits) {
            if (!ok || c < '0' || c > '9' || seq > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
                ok = false;
                break;
            }
            seq = seq * 10 + static_cast<uint64_t>(c - '0');
        }
        if (ok) {
            kind = Kind::Entry;
        }
    } else if (path == std::string(kRoot) + "/Registries") {
        kind = Kind::Registries;
    } else if (path.compare(0, registriesPrefix.size(), registriesPrefix) == 0) {
        const std::string rest = path.substr(registriesPrefix.size());
        for (const Registry &r : registries) {
            if (rest == r.file) {
                kind = Kind::RegistryFile;
                reg = &r;
            } else if (rest == r.file + "/Registry") {
                kind = Kind::RegistryDoc;
                reg = &r;
            }
        }
    } else if (path == std::string(kRoot) + "/EventService") {
        kind = Kind::EventService;
    } else if (path == std::string(kRoot) + "/EventService/SSE") {
        kind = Kind::Stream;
    }

    if (kind == Kind::Unknown) {
        refuse(res, 404, "ResourceMissingAtURI", "There is no resource at " + path + ".");
        return;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        res.set_header("Allow", "GET, HEAD");
        refuse(res, 405, "OperationNotAllowed",
               "This service is read-only: " + path + " takes GET and HEAD, not " +
                   (req.method.size() <= 16 ? req.method : std::string("that method")) + ".");
        return;
    }

    const std::string r = kRoot;
    switch (kind) {
    case Kind::Page:
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; "
                       "style-src 'unsafe-inline'; connect-src 'self'");
        res.set_content(pageHtml(entriesPath), "text/html; charset=utf-8");
        return;
    case Kind::Versions:
        reply(res, 200, Json{{"v1", r + "/"}});
        return;
    case Kind::Root:
        reply(res, 200,
              Json{{"@odata.id", r},
                   {"@odata.type", "#ServiceRoot.v1_15_0.ServiceRoot"},
                   {"Id", "RootService"},
                   {"Name", "qxipcl development data manager"},
                   {"RedfishVersion", "1.17.0"},
                   {"Systems", link(r + "/Systems")},
                   {"Registries", link(r + "/Registries")},
                   {"EventService", link(r + "/EventService")},
                   {"Links", Json::object()}});
        return;
    case Kind::Systems:
        reply(res, 200,
              Json{{"@odata.id", r + "/Systems"},
                   {"@odata.type", "#ComputerSystemCollection.ComputerSystemCollection"},
                   {"Name", "Computer System Collection"},
                   {"Members@odata.count", 1},
                   {"Members", Json::array({link(systemPath)})}});
        return;
    case Kind::System:
        reply(res, 200,
              Json{{"@odata.id", systemPath},
                   {"@odata.type", "#ComputerSystem.v1_20_0.ComputerSystem"},
                   {"Id", opt.systemId},
                   {"Name", "The system of the development data manager"},
                   {"SystemType", "Physical"},
                   {"LogServices", link(systemPath + "/LogServices")}});
        return;
    case Kind::LogServices:
        reply(res, 200,
              Json{{"@odata.id", systemPath + "/LogServices"},
                   {"@odata.type", "#LogServiceCollection.LogServiceCollection"},
                   {"Name", "Log Service Collection"},
                   {"Members@odata.count", 1},
                   {"Members", Json::array({link(logPath)})}});
        return;
    case Kind::EventLog: {
        LogStats st;
        if (!source.stats(st)) {
            refuse(res, 500, "InternalError", "The event log cannot be read.");
            return;
        }
        Json j{{"@odata.id", logPath},
               {"@odata.type", "#LogService.v1_4_0.LogService"},
               {"Id", "EventLog"},
               {"Name", "Event Log"},
               {"Description", "The events logged through libqxipcl."},
               {"ServiceEnabled", true},
               {"LogEntryType", "Event"},
               {"OverWritePolicy", st.capacity != 0 ? "WrapsWhenFull" : "NeverOverWrites"},
               {"DateTime", logentry::isoTime(static_cast<int64_t>(::time(nullptr)))},
               {"DateTimeLocalOffset", "+00:00"},
               {"Entries", link(entriesPath)},
               {"Oem", {{"Qxipcl", {{"EntryCount", st.count}, {"DroppedEntries", st.dropped}}}}}};
        if (st.capacity != 0) {
            j["MaxNumberOfRecords"] = st.capacity;
        }
        reply(res, 200, j);
        return;
    }
    case Kind::Entries:
        serveEntries(q, res);
        return;
    case Kind::Entry: {
        StoredEvent e;
        bool found = false;
        if (!source.entry(seq, e, found)) {
            refuse(res, 500, "InternalError", "The event log cannot be read.");
        } else if (!found) {
            refuse(res, 404, "ResourceMissingAtURI", "The event log holds no entry " +
                                                         std::to_string(seq) + ".");
        } else {
            reply(res, 200, entryJson(e));
        }
        return;
    }
    case Kind::Registries: {
        Json members = Json::array();
        for (const Registry &x : registries) {
            members.push_back(link(r + "/Registries/" + x.file));
        }
        reply(res, 200,
              Json{{"@odata.id", r + "/Registries"},
                   {"@odata.type", "#MessageRegistryFileCollection.MessageRegistryFileCollection"},
                   {"Name", "Message Registry File Collection"},
                   {"Members@odata.count", members.size()},
                   {"Members", members}});
        return;
    }
    case Kind::RegistryFile:
        reply(res, 200,
              Json{{"@odata.id", r + "/Registries/" + reg->file},
                   {"@odata.type", "#MessageRegistryFile.v1_1_3.MessageRegistryFile"},
                   {"Id", reg->file},
                   {"Name", reg->name + " File"},
                   {"Registry", reg->file},
                   {"Languages", Json::array({"en"})},
                   {"Location", Json::array({{{"Language", "en"},
                                              {"Uri", r + "/Registries/" + reg->file +
                                                          "/Registry"}}})}});
        return;
    case Kind::RegistryDoc:
        res.status = 200;
        res.set_content(reg->document, "application/json");
        return;
    case Kind::EventService:
        reply(res, 200,
              Json{{"@odata.id", r + "/EventService"},
                   {"@odata.type", "#EventService.v1_10_0.EventService"},
                   {"Id", "EventService"},
                   {"Name", "Event Service"},
                   {"ServiceEnabled", true},
                   {"ServerSentEventUri", r + "/EventService/SSE"}});
        return;
    case Kind::Stream:
        serveStream(res);
        return;
    case Kind::Unknown:
        break;
    }
}

Server::Server(EventSource &source, ServerOptions options)
    : impl_(std::make_unique<Impl>(source, std::move(options)))
{
}

Server::~Server() { stop(); }

uint16_t Server::start(std::string &error)
{
    error.clear();
    Impl &m = *impl_;
    if (m.started || m.stopping) {
        error = "already started (a server starts once)";
        return 0;
    }
    if (m.opt.systemId.empty() || m.opt.systemId.size() > 64 ||
        m.opt.systemId.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                         "0123456789-_") != std::string::npos) {
        error = "system id '" + m.opt.systemId + "': letters, digits, '-' and '_' only (1 to 64)";
        return 0;
    }
    const bool tls = !m.opt.tlsCertificate.empty() || !m.opt.tlsKey.empty();
    if (tls && (m.opt.tlsCertificate.empty() || m.opt.tlsKey.empty())) {
        error = "TLS needs both a certificate and its key";
        return 0;
    }
    if (!isLoopback(m.opt.address) && (m.opt.credentialsFile.empty() || !tls)) {
        // Basic credentials travel readable by anyone on the way unless TLS
        // carries them.
        error = "serving " + m.opt.address +
                ", which is not a loopback address, needs a credentials file and a TLS "
                "certificate and key";
        return 0;
    }
    if (!m.opt.credentialsFile.empty()) {
        m.credentials = readCredentials(m.opt.credentialsFile, error);
        if (m.credentials.empty()) {
            return 0;
        }
    }
    m.http = tls ? tlsServer(m.opt.tlsCertificate, m.opt.tlsKey, error)
                 : std::make_unique<httplib::Server>();
    if (m.http == nullptr) {
        return 0;
    }
    if (!m.loadCatalogs(error)) {
        return 0;
    }
    m.systemPath = std::string(kRoot) + "/Systems/" + m.opt.systemId;
    m.logPath = m.systemPath + "/LogServices/EventLog";
    m.entriesPath = m.logPath + "/Entries";

    m.http->new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 8); };
    m.http->set_payload_max_length(4096);
    m.http->set_read_timeout(5, 0);
    m.http->set_write_timeout(5, 0);
    // One request per connection: a kept-alive connection would hold the
    // stop for cpp-httplib's keep-alive timeout (5 s), idle as it is.
    m.http->set_keep_alive_max_count(1);
    m.http->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        impl_->handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    // What cpp-httplib itself refuses (a request line it cannot read, a
    // header too long) gets a Redfish error body as well.
    m.http->set_error_handler([this](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty()) {
            res.set_header("OData-Version", "4.0");
            impl_->refuse(res, res.status, res.status == 404 ? "ResourceMissingAtURI" : "GeneralError",
                          "The request cannot be served (HTTP status " +
                              std::to_string(res.status) + ").");
        }
    });
    int port = m.opt.port == 0 ? m.http->bind_to_any_port(m.opt.address)
                               : (m.http->bind_to_port(m.opt.address, m.opt.port) ? m.opt.port : -1);
    if (port <= 0) {
        error = "cannot listen on " + m.opt.address + " port " + std::to_string(m.opt.port) + ": " +
                strerror(errno);
        return 0;
    }
    m.started = true;
    m.thread = std::thread([&m] {
        m.http->listen_after_bind();
        m.listenEnded = true;
    });
    // cpp-httplib's stop() does nothing until the listening loop has begun,
    // which would leave a stop that came first waiting for ever on a thread
    // still listening: return once it listens (or its listen gave up).
    while (!m.http->is_running() && !m.listenEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<uint16_t>(port);
}

bool Server::reloadCatalogs(std::string &error)
{
    error.clear();
    return impl_->started && impl_->loadCatalogs(error);
}

void Server::stop()
{
    Impl &m = *impl_;
    if (!m.started) {
        return;
    }
    m.stopping = true;
    m.http->stop();
    if (m.thread.joinable()) {
        m.thread.join();
    }
    m.started = false;
}

}  // namespace qx::redfish
