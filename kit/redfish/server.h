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
// path 404, a malformed path or query 400, each with a Redfish error body.
//
// Access: on a loopback address (127.0.0.0/8, ::1) the service is open
// unless a credentials file is given.  On any other address a credentials
// file is required; with one, every resource but the service root answers
// 401 until HTTP Basic credentials matching it are sent.  The file holds
// one line "user:password"; it must be a regular file owned by the
// server's user and readable by nobody else (mode 0600 or 0400), or the
// server refuses to start.
#ifndef QX_KIT_REDFISH_SERVER_H
#define QX_KIT_REDFISH_SERVER_H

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
    std::vector<std::string> catalogs;  // catalog files: messages and registries
    std::string systemId = "system";    // the ComputerSystem's Id
};

class Server {
public:
    // The server reads source, which must outlive it.
    Server(EventSource &source, ServerOptions options);
    ~Server();  // stops it
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Reads the credentials and catalogs, binds and starts serving on
    // threads of its own.  Returns the bound port, or 0 with error set
    // (a catalog with faults, credentials missing or readable by others,
    // an address that cannot be bound, already started).
    uint16_t start(std::string &error);

    // Stops serving: open event streams are ended, every thread joined.
    // Harmless when not started or stopped before.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qx::redfish

#endif  // QX_KIT_REDFISH_SERVER_H
