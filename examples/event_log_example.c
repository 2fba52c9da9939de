/*
 * event_log_example.c - a populator and an agent logging events, in C.
 *
 * A small data manager lives in this file: a DPDMDTable filled with
 * designated initialisers, a main chassis object with one event-log child,
 * and an event log that keeps the records it is sent.  The program
 *   1. binds the data manager as a populator and creates the main chassis
 *      object,
 *   2. logs an event through the populator binding (RVLOGCMNSubmitEvent),
 *   3. registers as an agent and logs an event with printf-style
 *      substitutions (QXIPCLSubmitEventPrintfStyle),
 * then prints each logged record as the event log decodes it.  It exits
 * non-zero if anything fails.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qxipcl.h"

#define EVENT_LOG_OID ((OID)0x40)
#define MAX_EVENTS 4

static unsigned char g_events[MAX_EVENTS][512];
static uint32_t g_eventLengths[MAX_EVENTS];
static int g_eventCount;
static int g_chassisCreated;

/* ---- the data manager's operations ---- */

static void dmFreeGeneric(void *pBlock)
{
    free(pBlock);
}

static DataObjHeader *dmAllocDataObject(uint32_t *pBufSize)
{
    *pBufSize = 256;
    return (DataObjHeader *)malloc(256);
}

static ObjList *dmListChildOIDByType(const OID *pOID, uint32_t objType)
{
    OID parent;
    uint32_t one = 1;
    OID child = EVENT_LOG_OID;
    unsigned char *list;

    memcpy(&parent, pOID, sizeof parent);
    if (parent != MAIN_CHASSIS_OID || objType != OBJ_TYPE_EVENT_LOG || !g_chassisCreated) {
        return NULL;
    }
    list = (unsigned char *)malloc(8);
    if (list == NULL) {
        return NULL;
    }
    memcpy(list, &one, 4);
    memcpy(list + 4, &child, 4);
    return (ObjList *)(void *)list;
}

static int32_t dmPassThruObjByReq(void *pReqBuf, uint32_t reqBufSize, void *pRspBuf,
                                  uint32_t rspBufSize, uint32_t *pRspBytes)
{
    OID target;
    uint32_t code;
    (void)pRspBuf;
    (void)rspBufSize;
    (void)pRspBytes;
    memcpy(&target, pReqBuf, 4);
    memcpy(&code, (unsigned char *)pReqBuf + 4, 4);
    if (target != EVENT_LOG_OID || code != REQ_CODE_LOG_EVENT || g_eventCount == MAX_EVENTS ||
        reqBufSize > sizeof g_events[0]) {
        return STATUS_FAILED;
    }
    memcpy(g_events[g_eventCount], pReqBuf, reqBufSize);
    g_eventLengths[g_eventCount] = reqBufSize;
    g_eventCount++;
    return STATUS_OK;
}

static int32_t dmDataObjCreateSingle(DPDMDE *pDE, const DataObjHeader *pDataObj,
                                     const OID *pParentOID)
{
    OID parent;
    uint32_t objID;
    (void)pDE;
    memcpy(&parent, pParentOID, sizeof parent);
    memcpy(&objID, (const unsigned char *)pDataObj + 4, 4);
    if (parent != MAIN_CHASSIS_PARENT_OID || objID != MAIN_CHASSIS_OID) {
        return STATUS_FAILED;
    }
    g_chassisCreated = 1;
    return STATUS_OK;
}

static const DPDMDTable g_table = {
    .FreeGeneric = dmFreeGeneric,
    .AllocDataObject = dmAllocDataObject,
    .ListChildOIDByType = dmListChildOIDByType,
    .PassThruObjByReq = dmPassThruObjByReq,
    .DataObjCreateSingle = dmDataObjCreateSingle,
};

static DPDMDE g_entry = {&g_table};

/* ---- reading a logged record back ---- */

static void printEvent(int i)
{
    const unsigned char *sleh = g_events[i] + 12;
    void *value = NULL;
    uint32_t length = 0;
    char msgID[QX_MSGID_FIELD_SIZE + 1];

    memcpy(msgID, sleh + 11, QX_MSGID_FIELD_SIZE);
    msgID[QX_MSGID_FIELD_SIZE] = '\0';
    printf("event %d: %u bytes, message %s, %u item(s)\n", i, (unsigned)g_eventLengths[i], msgID,
           (unsigned)sleh[10]);
    if (RVLOGSUPTGetTagValueFromSLEH(sleh, QX_TAG_MESSAGE_TEXT, &value, &length) == STATUS_OK) {
        printf("  text: %s\n", (const char *)value);
        RVLOGSUPTFreeValue(value);
    }
    if (RVLOGSUPTGetTagValueFromSLEH(sleh, QX_TAG_MSG_ARGS, &value, &length) == STATUS_OK) {
        const char *arg = (const char *)value;
        while (*arg != '\0') {
            printf("  argument: %s\n", arg);
            arg += strlen(arg) + 1;
        }
        RVLOGSUPTFreeValue(value);
    }
}

static int check(const char *what, int32_t status)
{
    printf("%-40s status 0x%X\n", what, (unsigned)status);
    return status == STATUS_OK ? 0 : 1;
}

int main(void)
{
    int failures = 0;
    int i;

    PopDPDMDAttach(&g_entry);
    failures += check("CreateMainChassisObj", CreateMainChassisObj());
    failures += check("RVLOGCMNSubmitEvent",
                      RVLOGCMNSubmitEvent("PSU0001", "Power supply <1> & fan ok", NULL));
    PopDPDMDDetach();

    if (QXIPCLAttach(&g_entry) != 1) {
        return 1;
    }
    failures += check("QXIPCLSubmitEventPrintfStyle",
                      QXIPCLSubmitEventPrintfStyle("TMP0042", "Temperature out of range", NULL,
                                                   "probe %s reads %d, limit %u", "CPU1", -5,
                                                   90u));
    QXIPCLDetach(&g_entry);

    for (i = 0; i < g_eventCount; i++) {
        printEvent(i);
    }
    if (g_eventCount != 2) {
        failures++;
    }
    return failures == 0 ? 0 : 1;
}
