/*
 * catalog_consumer.c - a program outside the project using a message
 * catalog through the installed tree: the header of messages.json comes
 * from the installed qxipcl_add_catalog_header(), its helpers log PSU0007
 * on both roads (populator and agent) into the simulated data manager, and
 * each event is read back, decoded and rendered through the catalog.  An
 * event logged without the helper, with no arguments, must be reported as
 * disagreeing with the catalog.  Exits 0 when everything holds.
 *   catalog_consumer CATALOG
 */
#include <stdio.h>
#include <string.h>

#include <qxipcl/qxipcl.h>
#include <qxipcl/qxcatalog.h>
#include <qxipcl/qxdecode.h>
#include <qxipcl/qxsimdm.h>

#include "consumer_messages.h"

static int check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "catalog_consumer: %s\n", what);
    }
    return ok ? 0 : 1;
}

/* Event index of dm, decoded and rendered through set, must read want. */
static int check_event(DPDMDE *dm, uint32_t index, const qxcat_catalog *set, const char *want)
{
    unsigned char request[512];
    uint32_t length = 0;
    qxdec_request decoded;
    qxdec_error error;
    qxcat_rendering r;
    int failures = 0;

    if (check(QXSimDMGetEvent(dm, index, request, sizeof request, &length) == STATUS_OK,
              "an event cannot be read back")) {
        return 1;
    }
    memset(&decoded, 0, sizeof decoded);
    if (qxdec_decode_request(request, length, QXDEC_ORDER_HOST, 0, &decoded, &error) !=
        QXDEC_OK) {
        fprintf(stderr, "catalog_consumer: the request does not decode: %s\n", error.message);
        return 1;
    }
    failures += check(strcmp(decoded.event.msg_id, QXCON_ID_PSU0007) == 0, "wrong message ID");
    if (qxcat_render(set, decoded.event.msg_id, decoded.event.arg_count, decoded.event.args,
                     &r) != QXCAT_OK) {
        qxdec_request_free(&decoded);
        return check(0, "the event cannot be rendered");
    }
    failures += check(r.match == QXCAT_MATCH, "the event disagrees with the catalog");
    failures += check(r.message != NULL && strcmp(r.message, want) == 0,
                      "the rendered sentence differs");
    failures += check(r.message_id != NULL &&
                          strcmp(r.message_id, "QxConsumer.1.0.PSU0007") == 0,
                      "wrong registry message ID");
    if (failures == 0) {
        printf("catalog_consumer: event %u: %s: %s (%s)\n", (unsigned)index + 1, r.message_id,
               r.message, r.severity);
    }
    qxcat_rendering_free(&r);
    qxdec_request_free(&decoded);
    return failures;
}

int main(int argc, char **argv)
{
    char report[512];
    uint32_t disagree = 0;
    int failures = 0;
    qxcat_catalog *set;
    DPDMDE *dm;

    if (argc != 2) {
        fprintf(stderr, "usage: catalog_consumer CATALOG\n");
        return 2;
    }
    set = qxcat_new();
    dm = QXSimDMCreate();
    if (check(set != NULL && dm != NULL, "no catalog set or simulated data manager")) {
        return 1;
    }
    if (qxcat_add_file(set, argv[1], report, sizeof report) != QXCAT_OK) {
        fprintf(stderr, "catalog_consumer: %s: %s\n", argv[1], report);
        return 1;
    }

    PopDPDMDAttach(dm);
    failures += check(qxcon_populator_PSU0007("PSU2", 11800) == STATUS_OK,
                      "the populator helper's event was not accepted");
    PopDPDMDDetach();
    QXIPCLAttach(dm);
    failures += check(qxcon_agent_PSU0007("PSU3", -12) == STATUS_OK,
                      "the agent helper's event was not accepted");
    QXIPCLDetach(dm);

    failures += check(QXSimDMEventCount(dm) == 2, "the event log does not hold two events");
    failures += check(QXSimDMCheckCatalog(dm, set, &disagree, report, sizeof report) ==
                          STATUS_OK && disagree == 0,
                      "the helpers' events disagree with the catalog");
    failures += check_event(dm, 0, set, "Power supply PSU2 delivers 11800 mV, outside its range.");
    failures += check_event(dm, 1, set, "Power supply PSU3 delivers -12 mV, outside its range.");

    /* Logged without the helper: no arguments, which the check reports. */
    PopDPDMDAttach(dm);
    failures += check(RVLOGCMNSubmitEvent(QXCON_ID_PSU0007, "no arguments", NULL) == STATUS_OK,
                      "the plain event was not accepted");
    PopDPDMDDetach();
    failures += check(QXSimDMCheckCatalog(dm, set, &disagree, report, sizeof report) ==
                          STATUS_OK && disagree == 1 && strstr(report, "PSU0007") != NULL,
                      "an event without its arguments is not reported");

    failures += check(QXSimDMLiveBlocks(dm) == 0, "a block of the data manager was not released");
    QXSimDMDestroy(dm);
    qxcat_free(set);
    return failures == 0 ? 0 : 1;
}
