// server.h - the event log served as Redfish over HTTP (http.h), with
// sessions and read-only accounts.
//
// Resources (under /redfish/v1; <id> is ServerOptions::systemId); every
// route is listed once, in routes() of server.cpp, with the methods it
// takes and the privilege each needs (Redfish's privilege mapping):
//
//   /redfish/v1                                   ServiceRoot (open)
//   /redfish/v1/$metadata, /redfish/v1/odata      the CSDL document and the service document (open)
//   /redfish/v1/schemas/QxipclOem_v1.xml           the CSDL of Oem.Qxipcl (open)
//   /redfish/v1/Systems, /Systems/<id>            the one system
//   /redfish/v1/Systems/<id>/LogServices          LogServiceCollection
//   .../LogServices/EventLog                      LogService
//   .../EventLog/Actions/LogService.ClearLog      POST (ConfigureComponents): every entry
//                                                 removed (EventSource::clear)
//   .../LogServices/EventLog/Entries              LogEntryCollection ($top, $skip,
//                                                 $skiptoken, $filter over filter.h's
//                                                 logEntryProperties())
//   .../LogServices/EventLog/Entries/<seq>        one LogEntry
//   /redfish/v1/Registries, /Registries/<file>    a MessageRegistryFile per catalog
//   /redfish/v1/Registries/<file>/Registry        the catalog's message registry
//   /redfish/v1/EventService                      ServerSentEventUri
//   /redfish/v1/EventService/SSE                  text/event-stream, one entry per event
//   /redfish/v1/EventService/Subscriptions        pushed subscriptions: POST creates one
//   .../Subscriptions/<id>                        an EventDestination: GET, PATCH, DELETE
//   .../Actions/EventService.SubmitTestEvent      POST: a test Event to every destination
//                                                 (creating, changing, deleting and the test
//                                                 need ConfigureManager)
//   /redfish/v1/SessionService, /Sessions, /Sessions/<id>   POST Sessions logs in
//                                                 (open), DELETE a session logs out
//   /redfish/v1/AccountService, /Accounts, /Accounts/<user>, /Roles, /Roles/<id>
//                                                 read-only
//   /                                             the log as a web page (page.h),
//   /page.js, /page.css                           its script and style sheet
//
// HTTP: an unknown method 501; a method a resource does not take 405 with
// Allow; an unknown path 404; a malformed path 400; OData-Version other
// than 4.0 412; a query parameter starting with '$' other than $top,
// $skip, $skiptoken and $filter 501, one not starting with '$' ignored
// (request_check.h); $filter or $skiptoken on a resource other than
// Entries 400 (QueryNotSupportedOnResource); a $filter refused by
// filter.h 400 with the message it names; a method other than GET and
// HEAD with an Origin other than the service's own ("<scheme>://<Host>")
// 403 (InsufficientPrivilege): a browser sends its cached Basic login with
// another site's request; a log that cannot be read 500.  Errors carry a Redfish error body (messages.h).
// GET and HEAD answers carry Allow, Cache-Control, Link (rel=describedby,
// the resource's JSON schema) and, for accounts and roles, ETag.
//
// Choices made here (the numbers are in service_limits.h):
//  - Entries are listed oldest first; without $top a page holds
//    kPageSize, and $top above kMaxPageSize gives pages of kMaxPageSize.
//    Members@odata.nextLink is given while entries remain: it resumes
//    after the page's last entry ($skiptoken=<its Id>), so that entries
//    dropped meanwhile shift nothing, and reads the sequence number's
//    index (EventSource::after), as cheap at the end as at the start.
//    $skip still counts positions.  A $filter reads at most
//    kMaxFilterScan entries a request (see entries() in server.cpp for
//    the page and the count it then gives).  A stored
//    request that does not decode is still an entry, whose Message says why.
//  - LogService.ClearLog takes an empty body or a JSON object whose one
//    parameter is LogEntriesETag (annotations passed over, any other
//    400 ActionParameterUnknown): the ETag every page of Entries carries,
//    W/"<last Id given>-<entries held>", which names what the log holds;
//    a clear asked with another is refused with 428 (the schema's status)
//    and removes nothing.  200 with Base's Success.  The LogService's
//    Oem.Qxipcl counts ClearedEntries and ClearCount, and gives LastCleared
//    once the log has been cleared.  Each clear is announced, once it has
//    returned, to the open streams whose $filter keeps it (with no "id:",
//    as it is no entry) and the pushed subscriptions that ask for it: an
//    Event of DMTF's LogService.1.1.0.LogCleared, OriginOfCondition the
//    log service.
//  - Each event of the stream is "id: <Id>" and "data: <an Event>", the
//    Event (#Event.v1_13_0.Event, Id <Id>) holding one record with
//    EventTimestamp (the entry's Created), LogEntry (the link to the
//    entry's own path) and the entry's MessageId, Message, MessageArgs,
//    MessageSeverity and Resolution when its MessageId is a registry's;
//    an entry whose message is in no registry (an ID no catalog knows, a
//    request that does not decode) is announced as
//    ResourceEvent.1.4.ResourceCreated.  At most kMaxStreams
//    are open at once (the next gets 503); a stream that falls
//    kStreamBacklog entries behind is ended (its client reconnects and
//    reads the collection).  An open stream is an EventDestination
//    (SubscriptionType SSE) in the Subscriptions collection: a PATCH sets
//    its Context, which each Event it sends from then on carries (none
//    while it is empty); DeliveryRetryPolicy, HttpHeaders,
//    VerifyCertificate and BackupDestinations are a pushed destination's
//    (400 PropertyValueConflict with SubscriptionType); a DELETE ends it.
//  - Pushed subscriptions (delivery.h): Destination an http:// or
//    https:// URL whose host is an IP literal (a host name is refused:
//    what it resolves to could change after the check); an https:// one
//    is sent to over TLS 1.2 or later, its certificate checked against
//    destinationCa (the system's CAs when empty) and its IP address, a
//    refusal being a failed delivery like any other; one outside loopback
//    and the networks of allowDestinations is kept with State Disabled
//    and never sent to; Suspended shows as
//    StandbyOffline.  Protocol Redfish, EventFormatType Event;
//    Context, RegistryPrefixes, MessageIds (a full ID or Prefix.Key),
//    OriginResources (an entry matches a resource that is its LogEntry or
//    above it), DeliveryRetryPolicy and HttpHeaders (write-only: shown as
//    an empty list) are kept; PATCH changes Context, DeliveryRetryPolicy
//    and HttpHeaders and resumes a suspended destination.  A PATCH of a
//    read-only property (Id, Name, Destination, Protocol, SubscriptionType,
//    EventFormatType, RegistryPrefixes, MessageIds, OriginResources,
//    Status), pushed or SSE, is 400 PropertyNotWritable.  Each entry is
//    POSTed as the stream's Event, with the destination's Context.  With a
//    SubscriptionStore they are kept across restarts (delivery.h tells
//    what a destination may receive twice, and how it tells), Ids included,
//    which are never given twice (a stream's included); a store that
//    cannot keep secrets (subscription_store.h) refuses HttpHeaders (400
//    PropertyNotWritable); a store that fails answers 500 and nothing
//    changes.  Without a store they are kept while the server runs.
//  - Sessions: at most kMaxSessions, each ended after kSessionTimeoutS
//    seconds unused (SessionTimeout).  The UUID of ServiceRoot is
//    ServerOptions::uuid (the data manager keeps one per database).
//
// Access: on a loopback address (127.0.0.0/8, ::1, localhost) the service
// is open unless a credentials file is given.  On any other address a
// credentials file and TLS (a certificate and its key) are required: Basic
// credentials are readable by anyone on the way unless TLS carries them.
// With a credentials file (accounts.h) every resource but the service
// root, $metadata, odata and the login answers 401 until HTTP Basic
// credentials of an account or a session's X-Auth-Token are sent, and 403
// when the account's role lacks the privilege.  The credentials file and
// the TLS key must be regular files owned by the server's user that nobody
// else may read or write (mode 0600 or 0400), and the key unencrypted, or
// the server refuses to start.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_SERVER_H
#define QXIPCL_KIT_REDFISH_SERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_source.h"        // kit/eventlog
#include "subscription_store.h"  // kit/eventlog
#include "service_limits.h"

namespace qx::redfish {

struct ServerOptions {
    std::string address = "127.0.0.1";  // address to listen on
    uint16_t port = 0;                  // 0: a free port, chosen at start
    std::string credentialsFile;        // empty: none (loopback only)
    std::string tlsCertificate;         // PEM certificate file; with tlsKey: HTTPS
    std::string tlsKey;                 // PEM private key file (no passphrase)
    std::vector<std::string> catalogs;  // catalog files: messages and registries
    std::string systemId = "system";    // the ComputerSystem's Id
    std::string uuid;                   // ServiceRoot's UUID; empty: a new one each start
    // Networks (CIDR) pushed subscriptions may send to besides loopback.
    std::vector<std::string> allowDestinations;
    unsigned deliveryRetryAttempts = kDeliveryRetryAttempts;   // DeliveryRetryAttempts
    unsigned deliveryRetryIntervalS = kDeliveryRetryIntervalS;  // DeliveryRetryIntervalSeconds
    std::string destinationCa;  // PEM CAs of https:// destinations; empty: the system's
    // Told what no request is answered with: each failed delivery with its
    // reason, and what a destination's policy then did (one line each,
    // outside text in it as received; from the delivery threads).  The
    // server writes nothing anywhere itself.
    std::function<void(const std::string &line)> log;
};

class Server {
public:
    // The server reads source, which must outlive it; kept (when not null,
    // it must outlive the server too) keeps the pushed subscriptions across
    // restarts: they are resumed at the start, each from its delivered
    // cursor.
    Server(qx::kit::eventlog::EventSource &source, ServerOptions options,
           qx::kit::eventlog::SubscriptionStore *kept = nullptr);
    ~Server();  // stops it
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Reads the credentials and catalogs, binds and starts serving on
    // threads of its own.  Returns the bound port, or 0 with error set
    // (a catalog with faults, credentials or a TLS key missing or readable
    // by others, a certificate that does not match its key, an address that
    // cannot be bound, a destination CA file with no certificate to read,
    // already started).
    uint16_t start(std::string &error);

    // Reads the catalogs again (their files as given at the start): true
    // when every one was read, and they serve every request from now on;
    // false with error set, the catalogs as they were, when one has a
    // fault or the server is not running.
    bool reloadCatalogs(std::string &error);

    // Stops serving: open event streams are ended, every thread joined.
    // Harmless when not started or stopped before.
    void stop();

    // Connections open now (for tests of what closing leaves behind).
    std::size_t connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_SERVER_H
