// events.h - log-event requests for the Redfish tests, built by the
// library itself (message ID, text, arguments) in host order, with the
// creation time fixed so that expectations do not follow the clock.
#ifndef QX_TESTS_REDFISH_EVENTS_H
#define QX_TESTS_REDFISH_EVENTS_H

#include <string>
#include <vector>

#include "decode_fixtures.h"

namespace qx::redfish::test {

using qxtest::Bytes;

// A request as QXIPCLSubmitEvent hands it to the data manager: OID 3, the
// SLEH of msgId with text (NULL: none) and a tag-6 item of args (none:
// no item).  Empty when the library refuses the event.
inline Bytes request(const char *msgId, const char *text, const std::vector<std::string> &args,
                     uint32_t time = qxtest::kTime)
{
    TLVList *list = nullptr;
    if (RVLOGSUPTCreateTLVList(&list) != STATUS_OK) {
        return {};
    }
    bool ok = true;
    if (!args.empty()) {
        std::vector<char *> ptrs;
        for (const std::string &a : args) {
            ptrs.push_back(const_cast<char *>(a.c_str()));
        }
        uint8_t buf[512];
        uint32_t size = sizeof buf;
        ok = RVLOGSUPTBuildMsgArgsBuffer(ptrs.data(), static_cast<int32_t>(ptrs.size()), buf,
                                         &size) == STATUS_OK &&
             RVLOGSUPTAddTLVToList(QX_TAG_MSG_ARGS, static_cast<uint16_t>(size), buf, list) ==
                 STATUS_OK;
    }
    Bytes req(qx::formats::kRequestRecordAt + 500);
    ok = ok && RVLOGSUPTCreateEvent(msgId, text, list, &req[qx::formats::kRequestRecordAt], 500) ==
                   STATUS_OK;
    RVLOGSUPTFreeTLVList(list);
    if (!ok) {
        return {};
    }
    uint8_t *rec = &req[qx::formats::kRequestRecordAt];
    qx::store<uint32_t>(rec + offsetof(SLEH, timeStamp), time);
    req.resize(qx::formats::kRequestRecordAt + qx::load<uint16_t>(rec + offsetof(SLEH, totalLength)));
    qx::store<uint32_t>(&req[qx::formats::kRequestOIDAt], 3);
    qx::store<uint32_t>(&req[qx::formats::kRequestCodeAt], REQ_CODE_LOG_EVENT);
    qx::store<uint32_t>(&req[qx::formats::kRequestWordAt], 0);
    return req;
}

// The catalog of the Redfish tests.
inline const char *kTestCatalog = R"({
  "RegistryPrefix": "QxTest", "RegistryVersion": "1.2.0",
  "OwningEntity": "qxipcl tests", "Name": "Messages of the Redfish tests",
  "Messages": {
    "TMP0042": {
      "Description": "A temperature probe reads outside its limit.",
      "Message": "Temperature probe %1 reads %2 degrees C, outside its limit of %3 degrees C.",
      "Severity": "Warning", "NumberOfArgs": 3,
      "ParamTypes": ["string", "number", "number"],
      "Resolution": "Check the airflow and the fans near the probe."
    },
    "AGT0001": {
      "Description": "The agent started.",
      "Message": "The agent started.",
      "MessageSeverity": "OK", "NumberOfArgs": 0, "Resolution": "None."
    },
    "PSU0003": {
      "Description": "A power supply lost its input.",
      "Message": "Power supply %1 lost its input.",
      "Severity": "Critical", "NumberOfArgs": 1, "ParamTypes": ["string"],
      "Resolution": "Check the power cord of the supply."
    }
  }
})";

}  // namespace qx::redfish::test

#endif  // QX_TESTS_REDFISH_EVENTS_H
