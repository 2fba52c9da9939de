// server.h - the event log served as Redfish over HTTP, read-only.
//
// Resources (under /redfish/v1; <id> is ServerOptions::systemId):
//
//   /redfish/v1                                   ServiceRoot
//   /redfish/v1/Systems, /Systems/<id>            the one system
//   /redfish/v1/Systems/<id>/LogServices          LogServiceCollection
//   .../LogServices/EventLog                      LogService
//   .../LogServices/EventLog/Entries              LogEntryCollection ($top, $skip)
//   .../LogServices/EventLog/Entries/<seq>        one LogEntry
//   /redfish/v1/Registries, /Registries/<file>    a MessageRegistryFile per catalog
//   /redfish/v1/Registries/<file>/Registry        the catalog's message registry
//   /redfish/v1/EventService                      ServerSentEventUri
//   /redfish/v1/EventService/SSE                  text/event-stream, one entry per event
//   /                                             the log as a web page
//
// Only GET (and HEAD) are served: another method gets 405, an unknown
// path 404, a malformed path or query 400 (request_check.h), a log that
// cannot be read 500, each with a Redfish error body (application/json,
// OData-Version 4.0 on every reply).
//
// Choices made here:
//  - Entries are listed oldest first; without $top a page holds 100, and
//    $top above 1000 gives pages of 1000.  Members@odata.nextLink is given
//    while entries remain.  A stored request that does not decode is still
//    an entry, whose Message says why.
//  - Each event of the stream is "id: <Id>" and "data: <the LogEntry>",
//    the same document as at the entry's own path.  At most 8 streams are
//    open at once (the next gets 503); a stream that falls 1024 entries
//    behind is ended (its client reconnects and reads the collection).
//
// Access: on a loopback address (127.0.0.0/8, ::1, localhost) the service
// is open unless a credentials file is given.  On any other address a
// credentials file and TLS (a certificate and its key) are required: Basic
// credentials are readable by anyone on the way unless TLS carries them.
// With a credentials file every resource but the service root answers 401
// until HTTP Basic credentials matching it are sent (compared in a time
// that does not depend on where they differ).  The file holds one line
// "user:password"; it, and the TLS key, must be regular files owned by the
// server's user that nobody else may read or write (mode 0600 or 0400),
// or the server refuses to start.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_SERVER_H
#define QXIPCL_KIT_REDFISH_SERVER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "event_source.h"

namespace qx::redfish {

struct ServerOptions {
    std::string address = "127.0.0.1";  // address to listen on
    uint16_t port = 0;                  // 0: a free port, chosen at start
    std::string credentialsFile;        // empty: none (loopback only)
    std::string tlsCertificate;         // PEM certificate file; with tlsKey: HTTPS
    std::string tlsKey;                 // PEM private key file (no passphrase)
    std::vector<std::string> catalogs;  // catalog files: messages and registries
    std::string systemId = "system";    // the ComputerSystem's Id
};

class Server {
public:
    // The server reads source, which must outlive it.
    Server(qx::kit::eventlog::EventSource &source, ServerOptions options);
    ~Server();  // stops it
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Reads the credentials and catalogs, binds and starts serving on
    // threads of its own.  Returns the bound port, or 0 with error set
    // (a catalog with faults, credentials or a TLS key missing or readable
    // by others, a certificate that does not match its key, an address that
    // cannot be bound, already started).
    uint16_t start(std::string &error);

    // Reads the catalogs again (their files as given at the start): true
    // when every one was read, and they serve every request from now on;
    // false with error set, the catalogs as they were, when one has a
    // fault or the server is not running.
    bool reloadCatalogs(std::string &error);

    // Stops serving: open event streams are ended, every thread joined.
    // Harmless when not started or stopped before.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_SERVER_H
