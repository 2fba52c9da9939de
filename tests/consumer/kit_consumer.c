/*
 * kit_consumer.c - a program outside the project using the installed
 * developer kit beside the library: a populator's event, logged through
 * the library into the simulated data manager, read back from its event
 * log and decoded with the record decoder, and read as a message with the
 * simulated data manager's own reader (a later version node's function).
 * Exits 0 when everything holds.
 */
#include <stdio.h>
#include <string.h>

#include <qxipcl/qxipcl.h>
#include <qxipcl/qxdecode.h>
#include <qxipcl/qxsimdm.h>

static int check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "kit_consumer: %s\n", what);
    }
    return ok ? 0 : 1;
}

int main(void)
{
    static const char text[] = "Kit consumer <probe> & friends";
    unsigned char request[512];
    uint32_t length = 0;
    qxdec_request decoded;
    qxdec_error error;
    const char *name;
    int failures = 0;
    int32_t status;
    uint32_t odd = 1;
    QXSimDMMessage message;
    DPDMDE *dm = QXSimDMCreate();

    if (check(dm != NULL, "no simulated data manager")) {
        return 1;
    }
    PopDPDMDAttach(dm);
    status = RVLOGCMNSubmitEvent("QXK0042", text, NULL);
    PopDPDMDDetach();
    failures += check(status == STATUS_OK, "the event was not accepted");
    failures += check(QXSimDMEventCount(dm) == 1, "the event log does not hold one event");
    failures += check(QXSimDMGetEvent(dm, 0, request, sizeof request, &length) == STATUS_OK,
                      "the event cannot be read back");
    failures += check(QXSimDMLiveBlocks(dm) == 0, "a block of the data manager was not released");
    failures += check(QXSimDMGetEventMessage(dm, 0, &message) == STATUS_OK &&
                          strcmp(message.msgID, "QXK0042") == 0 && message.text != NULL &&
                          strcmp(message.text, text) == 0,
                      "the event does not read back as its message");
    QXSimDMFreeMessage(&message);
    failures += check(QXSimDMCheckEvents(dm, &odd, NULL, 0) == STATUS_OK && odd == 0,
                      "the library's event is reported as odd");
    QXSimDMDestroy(dm);
    if (failures != 0) {
        return 1;
    }

    memset(&decoded, 0, sizeof decoded);
    status = qxdec_decode_request(request, length, QXDEC_ORDER_HOST, 0, &decoded, &error);
    if (check(status == QXDEC_OK, "the request does not decode")) {
        fprintf(stderr, "kit_consumer: %s\n", error.message);
        return 1;
    }
    failures += check(decoded.code == REQ_CODE_LOG_EVENT, "not a log-event request");
    failures += check(strcmp(decoded.event.msg_id, "QXK0042") == 0, "wrong message ID");
    /* the library stores the text XML-escaped; the decoder gives it back */
    failures += check(decoded.event.text != NULL && strcmp(decoded.event.text, text) == 0,
                      "the text does not come back as submitted");
    qxdec_request_free(&decoded);

    name = qxdec_status_name(STATUS_MSGID_MALFORMED);
    failures += check(name != NULL && strcmp(name, "STATUS_MSGID_MALFORMED") == 0,
                      "wrong status name for 0x2C14");
    if (failures == 0) {
        printf("kit_consumer: event QXK0042 logged, read back and decoded (%u bytes)\n",
               (unsigned)length);
    }
    return failures == 0 ? 0 : 1;
}
