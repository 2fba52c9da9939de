// syslog_message.h - one committed log entry as a syslog message (RFC
// 5424), and the octet-counting frame (RFC 6587, also RFC 5425's over
// TLS) that carries it on a stream.  No I/O here.
// The kit's conventions: kit/README.md.
//
//   <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID [SD] BOM MSG
//
//   PRI        facility user (1) * 8 + the severity: Critical 2 (crit),
//              Warning 4 (warning), OK 6 (info), none known 5 (notice)
//   TIMESTAMP  the entry's Created, UTC: 2027-01-04T02:15:17Z
//   HOSTNAME   the daemon's host; APP-NAME the process that logged the
//              entry, PROCID its pid ("-" for what is unknown)
//   MSGID      the entry's message ID ("-" when longer than 32 characters
//              or empty; the whole ID is always in the structured data)
//   SD         [qxipcl@32473 seq="<the entry's sequence number>"
//              messageId="<its message ID>" severity="<its Severity>"
//              arg1="<first argument>" arg2=...]  (severity left out when
//              none is known)
//   MSG        the rendered Message after a UTF-8 BOM; left out, with the
//              space before it, when there is none
//
// The header fields hold printable ASCII only: any other byte is '?', and
// each is cut to the length RFC 5424 allows.  Parameter values escape
// '"', '\' and ']' with '\'; in them and in MSG a byte that is not part of
// well-formed UTF-8 (or a C1 control)
// becomes U+FFFD.  32473 is the enterprise number RFC
// 5612 sets aside for examples: collectors match on the SD-ID's name.
#ifndef QXIPCL_KIT_FORWARD_SYSLOG_MESSAGE_H
#define QXIPCL_KIT_FORWARD_SYSLOG_MESSAGE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::kit::forward {

inline constexpr const char *kSdId = "qxipcl@32473";

// What a message tells of one entry.
struct Entry {
    uint64_t seq = 0;          // the log's sequence number
    int64_t created = 0;       // seconds since the epoch
    std::string messageId;
    std::string severity;      // "OK", "Warning", "Critical", or "" (not known)
    std::vector<std::string> args;
    std::string message;       // the rendered Message, or ""
    std::string processName;   // "" when not known
    int64_t pid = -1;          // -1 when not known
};

// The RFC 5424 message of e, from host.
std::string formatMessage(const Entry &e, std::string_view host);

// RFC 6587 octet counting: "<length> <message>".
std::string octetCounted(std::string_view message);

}  // namespace qx::kit::forward

#endif  // QXIPCL_KIT_FORWARD_SYSLOG_MESSAGE_H
