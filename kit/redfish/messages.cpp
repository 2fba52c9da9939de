// messages.cpp - the Base messages the service answers with (messages.h),
// their texts as the Base registry gives them.
#include "messages.h"

#include "catalog_reader.h"

namespace qx::redfish::base {

namespace {

// One Base message as the service sends it. message() turns a row into the Message object, and
// answer() wraps that object in an error body and takes the HTTP status from the same row, so a
// change to a row reaches each function that names its key.
struct Row {
    // Both the lookup key and the tail of the MessageId sent to clients, so renaming one changes
    // the wire format as well as the calls that pass it. The match is exact, case included.
    const char *key;
    // The default HTTP status. logEntriesChanged() and protocolError() replace it after answer()
    // has run.
    int status;
    const char *severity;
    // The numbers are positions in the args vector, so a caller must pass its arguments in this
    // order: in QueryParameterOutOfRange, %1 is the value, %2 the parameter and %3 the range.
    const char *text;  // %1..%n: the arguments
    // Sent exactly as written. Only text goes through render(), so a %1 placed here would reach
    // the client unreplaced.
    const char *resolution;
};

// The one table: each message's status, severity, text and resolution.
constexpr Row kRows[] = {
    {"ResourceMissingAtURI", 404, "Critical", "The resource at the URI '%1' was not found.",
     "Place a valid resource at the URI or correct the URI and resubmit the request."},
    {"OperationNotAllowed", 405, "Critical", "The HTTP method is not allowed on this resource.",
     "None."},
    {"GeneralError", 400, "Critical",
     "A general error has occurred.  See Resolution for information on how to resolve the "
     "error, or @Message.ExtendedInfo if Resolution is not provided.",
     "None."},
    {"NoValidSession", 401, "Critical",
     "There is no valid session established with the implementation.",
     "Establish a session before attempting any operations."},
    {"InsufficientPrivilege", 403, "Critical",
     "There are insufficient privileges for the account or credentials associated with the "
     "current session to perform the requested operation.",
     "Either abandon the operation or change the associated access rights and resubmit the "
     "request if the operation failed."},
    {"PreconditionFailed", 412, "Critical",
     "The ETag supplied did not match the ETag required to change this resource.",
     "Try the operation again using the appropriate ETag."},
    {"HeaderInvalid", 412, "Critical", "Header '%1' is invalid.",
     "Resubmit the request with a valid request header."},
    {"QueryNotSupported", 400, "Warning", "Querying is not supported by the implementation.",
     "Remove the query parameters and resubmit the request if the operation failed."},
    {"QueryNotSupportedOnResource", 400, "Warning",
     "Querying is not supported on the requested resource.",
     "Remove the query parameters and resubmit the request if the operation failed."},
    {"QueryCombinationInvalid", 400, "Warning",
     "Two or more query parameters in the request cannot be used together.",
     "Remove one or more of the query parameters and resubmit the request if the operation "
     "failed."},
    {"QueryParameterUnsupported", 501, "Warning", "Query parameter '%1' is not supported.",
     "Correct or remove the query parameter and resubmit the request."},
    {"QueryParameterValueTypeError", 400, "Warning",
     "The value '%1' for the query parameter %2 is not a type that the parameter can accept.",
     "Correct the value for the query parameter in the request and resubmit the request if the "
     "operation failed."},
    {"QueryParameterValueFormatError", 400, "Warning",
     "The value '%1' for the parameter %2 is of a different format than the parameter can "
     "accept.",
     "Correct the value for the query parameter in the request and resubmit the request if the "
     "operation failed."},
    {"QueryParameterOutOfRange", 400, "Warning",
     "The value '%1' for the query parameter %2 is out of range %3.",
     "Reduce the value for the query parameter to a value that is within range."},
    {"InternalError", 500, "Critical",
     "The request failed due to an internal service error.  The service is still operational.",
     "Resubmit the request.  If the problem persists, consider resetting the service."},
    {"ServiceTemporarilyUnavailable", 503, "Critical",
     "The service is temporarily unavailable.  Retry in %1 seconds.",
     "Wait for the indicated retry duration and retry the operation."},
    {"MalformedJSON", 400, "Critical",
     "The request body submitted was malformed JSON and could not be parsed by the receiving "
     "service.",
     "Ensure that the request body is valid JSON and resubmit the request."},
    {"PropertyMissing", 400, "Warning",
     "The property %1 is a required property and must be included in the request.",
     "Ensure that the property is in the request body and has a valid value and resubmit the "
     "request if the operation failed."},
    {"PropertyValueConflict", 400, "Warning",
     "The property '%1' could not be written because its value would conflict with the value "
     "of the '%2' property.",
     "None."},
    {"PropertyValueTypeError", 400, "Warning",
     "The value '%1' for the property %2 is not a type that the property can accept.",
     "Correct the value for the property in the request body and resubmit the request if the "
     "operation failed."},
    {"SessionLimitExceeded", 503, "Critical",
     "The session establishment failed due to the number of simultaneous sessions exceeding the "
     "limit of the implementation.",
     "Reduce the number of other sessions before trying to establish the session or increase the "
     "limit of simultaneous sessions, if supported."},
    {"ResourceAtUriUnauthorized", 401, "Critical",
     "While accessing the resource at '%1', the service received an authorization error '%2'.",
     "Ensure that the appropriate access is provided for the service in order for it to access "
     "the URI."},
    {"UnsupportedMediaType", 415, "Critical",
     "The request specifies a Content-Type for the body that is not supported.",
     "Resubmit the request with a supported Content-Type."},
    {"PropertyValueNotInList", 400, "Warning",
     "The value '%1' for the property %2 is not in the list of acceptable values.",
     "Choose a value from the enumeration list that the implementation can support and resubmit "
     "the request if the operation failed."},
    {"PropertyValueFormatError", 400, "Warning",
     "The value '%1' for the property %2 is of a different format than the property can accept.",
     "Correct the value for the property in the request body and resubmit the request if the "
     "operation failed."},
    {"PropertyNotWritable", 400, "Warning",
     "The property %1 is a read-only property and cannot be assigned a value.",
     "Remove the property from the request body and resubmit the request if the operation "
     "failed."},
    {"CreateLimitReachedForResource", 400, "Critical",
     "The create operation failed because the resource has reached the limit of possible "
     "resources.",
     "Either delete resources and resubmit the request if the operation failed or do not "
     "resubmit the request."},
    {"ActionParameterUnknown", 400, "Warning",
     "The action %1 was submitted with the invalid parameter %2.",
     "Correct the invalid action parameter and resubmit the request if the operation failed."},
    {"ActionParameterValueTypeError", 400, "Warning",
     "The value '%1' for the parameter %2 in the action %3 is not a type that the parameter can "
     "accept.",
     "Correct the value for the parameter in the request body and resubmit the request if the "
     "operation failed."},
    {"Success", 200, "OK", "The request completed successfully.", "None."},
    {"MethodNotImplemented", 501, "Critical",
     "The HTTP method is not implemented by this service.",  // the Base registry has none
     "Use a method that the resource's Allow header names."},
};

// Finds a row by a linear scan that compares contents, not pointers. key must not be null. If two
// rows shared a key, the first would win. The reference is to static data and stays valid for the
// whole run.
const Row &row(const char *key)
{
    for (const Row &r : kRows) {
        if (std::string_view(r.key) == key) {
            return r;
        }
    }
    // An unknown key ends up here instead of failing, so a misspelt key shows as a 400
    // GeneralError. The index is a position in kRows: inserting or moving a row among the first
    // three means changing it too.
    return kRows[2];  // GeneralError
}

void answer(http::Response &res, const char *key, const std::vector<std::string> &args = {},
            const std::string &sentence = "")
{
    const Row &r = row(key);
    Json m = message(r.key, args);
    res.status = r.status;
    res.headers.emplace_back("Content-Type", "application/json");
    // With key "PropertyMissing" and args {"Name"}, code is "Base.1.22.PropertyMissing", message
    // says that the property Name is required, and @Message.ExtendedInfo is an array holding the
    // whole Message object, even though there is just one.
    Json err{{"code", m["MessageId"]},
             {"message", sentence.empty() ? m["Message"].get<std::string>() : sentence},
             {"@Message.ExtendedInfo", Json::array({m})}};
    res.body = logentry::dumpJson(Json{{"error", std::move(err)}});
}

}  // namespace

// Builds the Message object that both answer() and success() embed. The arguments appear twice,
// filled into Message and listed as strings in MessageArgs, so a client can rebuild the text from
// the MessageId. An unknown key yields the GeneralError object, its MessageId included.
Json message(const char *key, const std::vector<std::string> &args)
{
    const Row &r = row(key);
    Json m{{"@odata.type", "#Message.v1_3_0.Message"},
           {"MessageId", std::string(kRegistry) + "." + r.key},
           {"Message", qx::kit::catalog::render(r.text, args)},
           {"MessageArgs", args},
           {"MessageSeverity", r.severity},
           {"Resolution", r.resolution}};
    return m;
}

void resourceMissingAtUri(http::Response &res, const std::string &uri)
{
    answer(res, "ResourceMissingAtURI", {uri});
}
void operationNotAllowed(http::Response &res) { answer(res, "OperationNotAllowed"); }
void methodNotImplemented(http::Response &res) { answer(res, "MethodNotImplemented"); }
void noValidSession(http::Response &res) { answer(res, "NoValidSession"); }
void insufficientPrivilege(http::Response &res) { answer(res, "InsufficientPrivilege"); }
// Uses the HeaderInvalid row, which names the header, and not the PreconditionFailed row, although
// both carry 412. The latter speaks of ETags and serves logEntriesChanged().
void preconditionFailed(http::Response &res, const std::string &header)
{
    answer(res, "HeaderInvalid", {header});
}
// The refusal itself picks the row, so its messageKey must be a key of kRows and its args must
// follow that row's placeholders. The status follows from the row: QueryParameterUnsupported gives
// 501, the other Query rows 400. With an unknown key the client gets 400 GeneralError, still with
// why.message as error.message.
void queryRefused(http::Response &res, const Refusal &why)
{
    answer(res, why.messageKey.c_str(), why.args, why.message);
}
// Only why.message is used here; the refusal's messageKey and args are ignored, and the code is
// GeneralError in each case.
void pathRefused(http::Response &res, const Refusal &why)
{
    answer(res, "GeneralError", {}, why.message);
}
void internalError(http::Response &res) { answer(res, "InternalError"); }
// The same number goes into the text and the Retry-After header, so the two agree: 30 gives "Retry
// in 30 seconds." and "Retry-After: 30".
void serviceTemporarilyUnavailable(http::Response &res, int seconds)
{
    answer(res, "ServiceTemporarilyUnavailable", {std::to_string(seconds)});
    res.headers.emplace_back("Retry-After", std::to_string(seconds));
}
void malformedJson(http::Response &res) { answer(res, "MalformedJSON"); }
void propertyMissing(http::Response &res, const std::string &property)
{
    answer(res, "PropertyMissing", {property});
}
void propertyValueTypeError(http::Response &res, const std::string &property)
{
    // %1 is the offending value. A fixed phrase takes its place, so the answer names the property
    // without echoing what the client sent.
    answer(res, "PropertyValueTypeError", {"(the value given)", property});
}
void sessionLimitExceeded(http::Response &res) { answer(res, "SessionLimitExceeded"); }
void resourceAtUriUnauthorized(http::Response &res, const std::string &uri)
{
    // The second argument is the same for each failed login, so the answer does not tell whether
    // the user name or the password was wrong.
    answer(res, "ResourceAtUriUnauthorized", {uri, "the user name or password is not valid"});
}
void unsupportedMediaType(http::Response &res) { answer(res, "UnsupportedMediaType"); }
void propertyValueNotInList(http::Response &res, const std::string &value,
                            const std::string &property)
{
    answer(res, "PropertyValueNotInList", {value, property});
}
void propertyValueFormatError(http::Response &res, const std::string &value,
                              const std::string &property)
{
    answer(res, "PropertyValueFormatError", {value, property});
}
void propertyNotWritable(http::Response &res, const std::string &property)
{
    answer(res, "PropertyNotWritable", {property});
}
// property is the one that could not be written (%1), other the one it clashes with (%2). Both are
// strings, so a swapped call compiles and blames the wrong property.
void propertyValueConflict(http::Response &res, const std::string &property,
                           const std::string &other)
{
    answer(res, "PropertyValueConflict", {property, other});
}
void createLimitReached(http::Response &res) { answer(res, "CreateLimitReachedForResource"); }
void actionParameterUnknown(http::Response &res, const std::string &action,
                            const std::string &parameter)
{
    answer(res, "ActionParameterUnknown", {action, parameter});
}
// The parameter comes before the action here, the reverse of actionParameterUnknown(), because
// this row has the parameter as %2 and the action as %3. %1 is the fixed phrase that
// propertyValueTypeError() also uses.
void actionParameterValueTypeError(http::Response &res, const std::string &parameter,
                                   const std::string &action)
{
    answer(res, "ActionParameterValueTypeError", {"(the value given)", parameter, action});
}
void logEntriesChanged(http::Response &res)
{
    answer(res, "PreconditionFailed");  // the message of a tag that does not match
    // Must follow answer(), which has just set the row's 412. The body still carries the
    // PreconditionFailed MessageId.
    res.status = 428;
}
// Does not go through answer(), because that would wrap the message in an "error" object. Here
// @Message.ExtendedInfo sits at the top level of the body.
void success(http::Response &res)
{
    res.status = row("Success").status;
    res.headers.emplace_back("Content-Type", "application/json");
    res.body = logentry::dumpJson(Json{{"@Message.ExtendedInfo", Json::array({message("Success")})}});
}
// why becomes error.message and must not be null; an empty string falls back to the GeneralError
// text.
void protocolError(http::Response &res, int status, const char *why)
{
    answer(res, "GeneralError", {}, why);
    // Replaces the 400 that answer() took from the GeneralError row, so a 413 or 431 goes out with
    // its own status while the code in the body stays GeneralError.
    res.status = status;
    // Added here because a request refused by the HTTP layer never reaches a handler that could
    // add it.
    res.headers.emplace_back("OData-Version", "4.0");
}

}  // namespace qx::redfish::base
