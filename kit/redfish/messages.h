// messages.h - the Base registry messages the Redfish service answers
// with.  Each is one function that sets the HTTP status and the error body
// ({"error": {code, message, @Message.ExtendedInfo: [Message]}}) from one
// row of the table in messages.cpp: the status, the MessageId, the text
// and the resolution are chosen there together, never at a call site.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_MESSAGES_H
#define QXIPCL_KIT_REDFISH_MESSAGES_H

#include <string>

#include "http.h"
#include "logentry.h"
#include "request_check.h"

namespace qx::redfish::base {

using Json = logentry::Json;

inline constexpr const char *kRegistry = "Base.1.22";  // the MessageId prefix

// The Message object of a Base message (for @Message.ExtendedInfo).
Json message(const char *key, const std::vector<std::string> &args = {});

void resourceMissingAtUri(http::Response &res, const std::string &uri);      // 404
void operationNotAllowed(http::Response &res);                                 // 405
void methodNotImplemented(http::Response &res);                               // 501
void noValidSession(http::Response &res);                                     // 401
void insufficientPrivilege(http::Response &res);                              // 403
void preconditionFailed(http::Response &res, const std::string &header);      // 412 (OData-Version)
void queryRefused(http::Response &res, const Refusal &why);                   // 400, 501 unsupported
void pathRefused(http::Response &res, const Refusal &why);                    // 400
void internalError(http::Response &res);                                      // 500
void serviceTemporarilyUnavailable(http::Response &res, int seconds);         // 503
void malformedJson(http::Response &res);                                      // 400
void propertyMissing(http::Response &res, const std::string &property);       // 400
void propertyValueTypeError(http::Response &res, const std::string &property); // 400
void sessionLimitExceeded(http::Response &res);                               // 503
void resourceAtUriUnauthorized(http::Response &res, const std::string &uri);  // 401 (a failed login)
void unsupportedMediaType(http::Response &res);                               // 415
void propertyValueNotInList(http::Response &res, const std::string &value,
                            const std::string &property);                     // 400
void propertyValueFormatError(http::Response &res, const std::string &value,
                              const std::string &property);                   // 400
void propertyNotWritable(http::Response &res, const std::string &property);   // 400
void propertyValueConflict(http::Response &res, const std::string &property,
                           const std::string &other);                        // 400
void createLimitReached(http::Response &res);                                 // 400
void actionParameterUnknown(http::Response &res, const std::string &action,
                            const std::string &parameter);                    // 400
void actionParameterValueTypeError(http::Response &res, const std::string &parameter,
                                   const std::string &action);                // 400
// 428: an action's ETag parameter no longer matches (the schema's status).
void logEntriesChanged(http::Response &res);
// 200 with the message in @Message.ExtendedInfo (an action's success).
void success(http::Response &res);
// A request the HTTP layer refused (400 not HTTP, 413 body, 431 head):
// GeneralError with that status and why as the message.
void protocolError(http::Response &res, int status, const char *why);

}  // namespace qx::redfish::base

#endif  // QXIPCL_KIT_REDFISH_MESSAGES_H
