// page.h - the web page of the Redfish service: the event log, newest
// first, filtered, paged to older entries, kept up to date from the event
// stream, and cleared by those allowed.  Three static texts: the page, its
// script and its style sheet, served from the service itself so that the
// page's Content-Security-Policy (kPagePolicy) allows nothing but them.
//
// The page reads the log through the service's own interfaces only:
//  - the LogService at the path it is given: its Entries and the target
//    of its LogService.ClearLog action;
//  - Entries with $filter (Severity, MessageId, Oem/Qxipcl/Process or
//    Oem/Qxipcl/ProcessId, as the filters ask) and $skiptoken=<Id> (the
//    entries after that Id): the newest page, then older ones in windows
//    of Ids below the oldest shown;
//  - the event stream (the EventService's ServerSentEventUri) with the
//    $filter the stream takes (MessageId, when the filter is a registry's
//    MessageId); each Event's LogEntry link is read and shown when every
//    filter keeps it (the filters the stream cannot say, and the text
//    filter, are applied by the page); a stream the service refuses (too
//    many open) is asked for again every few seconds, and once open, what
//    was logged meanwhile is read from Entries ($skiptoken=<the newest
//    Id known>, following nextLink);
//  - the accounts and roles, to show the Clear button only to a caller
//    whose role has ConfigureComponents: the one account listed is the
//    caller's own (the service lists only one's own account to a caller
//    who may not manage users); when several are listed, the caller is
//    one who may (ConfigureUsers or ConfigureManager), and the button shows
//    when every role with those privileges also has ConfigureComponents;
//    none listed is a service without accounts, open to everyone.  The
//    service refuses the action to the others anyway;
//  - the LogService's Oem ClearCount, looked at every 15 s: a clear made
//    elsewhere (announced by no event) makes the page read the log again.
// Every text from the log is set as text (textContent), never as markup.
// Once it has read the log and decided on its buttons the page marks its
// body data-ready="true" (for what drives a browser, such as the tests).
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_PAGE_H
#define QXIPCL_KIT_REDFISH_PAGE_H

#include <string>

namespace qx::redfish {

// Where the page's script and style sheet are served.
inline constexpr const char *kPageScriptPath = "/page.js";
inline constexpr const char *kPageStylePath = "/page.css";

// The page's Content-Security-Policy: its own script, style sheet and
// requests to the service, nothing else (no inline script or style, no
// image, no frame, no form).
inline constexpr const char *kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The page, for the LogService at logPath (a path of letters, digits,
// '/', '-' and '_' only: it is written into the page as it is).
std::string pageHtml(const std::string &logPath);

// The page's script and style sheet (the same for every log).
const char *pageScript();
const char *pageStyle();

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_PAGE_H
