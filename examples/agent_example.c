/*
 * agent_example.c - an agent logging events, run against the simulated
 * data manager.
 *
 * The agent registers the data manager's entry with QXIPCLAttach and
 * submits three events:
 *   1. one with a message text,
 *   2. one with a TLV list of its own (two items beside the text),
 *   3. one printf-style, whose values become the event's message arguments,
 * then detaches.  The simulated data manager keeps every log-event request
 * it accepted; the program writes them to the file named by its argument
 * (default agent-events.bin), one request behind its 4-byte big-endian
 * length, for a decoder to print.  Statuses are printed by name.  It exits
 * non-zero if anything fails.
 *
 * With --dmd SOCKET it runs as a process of its own against the
 * development data manager qxipcl-dmd listening there (libqxdmclient.so.1)
 * instead: the same calls, and the events go to the daemon's log.
 *
 *   agent_example [EVENT_LOG_FILE]
 *   agent_example --dmd SOCKET
 */
#include <stdio.h>
#include <string.h>

#include <qxipcl/qxipcl.h>
#include <qxipcl/qxdecode.h>
#include <qxipcl/qxdmclient.h>
#include <qxipcl/qxsimdm.h>

static int failures;

/* Prints a step's status by its name (the decoder library knows every
 * status code of the library) and counts the failures. */
static void check(const char *what, int32_t status)
{
    char text[128];
    qxdec_status_text(status, text, sizeof text);
    printf("agent: %-44s %s\n", what, status == STATUS_OK ? "ok" : text);
    if (status != STATUS_OK) {
        failures++;
    }
}

int main(int argc, char **argv)
{
    const int daemon = argc > 2 && strcmp(argv[1], "--dmd") == 0;
    const char *logFile = !daemon && argc > 1 ? argv[1] : "agent-events.bin";
    /* Tag 4 and tag 5 items carry what the agent puts there: here the raw
     * reading of a fan and the slot it sits in. */
    const unsigned char rawReading[4] = {0x00, 0x00, 0x12, 0xC0};
    const char slot[] = "FAN-BAY-2";
    TLVList *list = NULL;
    DPDMDE *dm = daemon ? QXDMClientConnect(argv[2]) : QXSimDMCreate();

    if (dm == NULL) {
        fprintf(stderr, "agent: no %s\n",
                daemon ? "data manager at that socket" : "simulated data manager");
        return 1;
    }
    if (QXIPCLAttach(dm) != 1) {
        fprintf(stderr, "agent: attach failed\n");
        if (daemon) {
            QXDMClientDisconnect(dm);
        } else {
            QXSimDMDestroy(dm);
        }
        return 1;
    }

    check("event with a text", QXIPCLSubmitEvent("AGT0001", "Agent started: <watch> & log", NULL));

    check("TLV list created", QXIPCLCreateTLVList(&list));
    if (list != NULL) {
        check("item 4 added", QXIPCLAddTLVToList(4, sizeof rawReading, rawReading, list));
        check("item 5 added", QXIPCLAddTLVToList(5, sizeof slot, slot, list));
        check("event with a TLV list", QXIPCLSubmitEvent("FAN0107", "Fan speed low", list));
        QXIPCLFreeTLVList(list);
    }

    check("printf-style event",
          QXIPCLSubmitEventPrintfStyle("TMP0042", "Temperature out of range", NULL,
                                       "probe %s reads %d C, limit %u C", "CPU1", -5, 90u));

    if (QXIPCLDetach(dm) != 1) {
        failures++;
    }
    if (daemon) {
        /* The events are in the daemon's log; every block went back. */
        if (QXDMClientLiveCopies() != 0) {
            fprintf(stderr, "agent: %u data manager block(s) not released\n",
                    (unsigned)QXDMClientLiveCopies());
            failures++;
        }
        QXDMClientDisconnect(dm);
        return failures == 0 ? 0 : 1;
    }

    printf("agent: %u event(s) in the event log\n", (unsigned)QXSimDMEventCount(dm));
    if (QXSimDMEventCount(dm) != 3) {
        failures++;
    }
    check("event log written", QXSimDMWriteEventLog(dm, logFile));
    if (QXSimDMLiveBlocks(dm) != 0) {
        fprintf(stderr, "agent: %u data manager block(s) not released\n",
                (unsigned)QXSimDMLiveBlocks(dm));
        failures++;
    }
    QXSimDMDestroy(dm);
    return failures == 0 ? 0 : 1;
}
