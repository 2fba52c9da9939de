/*
 * consumer.c - a program outside the project, built against an installed
 * libqxipcl: only <qxipcl/...> headers and the installed libraries.
 *
 * It registers a small data manager of its own as an agent, submits one
 * event with a text and one printf-style value, and checks the log-event
 * request that reaches PassThruObjByReq: event-log OID, request code,
 * length, message ID and item count, read byte-exactly in host order.
 * With a file name argument it also writes that request, exactly as
 * received, to the file (raw bytes in the host's order) for the decoder.
 * Exits 0 when everything holds, 1 otherwise.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qxipcl/qxipcl.h>

#if QXIPCL_VERSION_MAJOR != 9
#error "this consumer is written for libqxipcl.so.9"
#endif

#define EVENT_LOG_OID ((OID)0x1234)

static unsigned char g_request[512];
static uint32_t g_requestSize;
static int g_lists;

static void dmFreeGeneric(void *pBlock)
{
    if (pBlock != NULL) {
        g_lists--;
    }
    free(pBlock);
}

static ObjList *dmListChildOIDByType(const OID *pOID, uint32_t objType)
{
    OID parent;
    uint32_t one = 1;
    OID child = EVENT_LOG_OID;
    unsigned char *list;

    memcpy(&parent, pOID, sizeof parent);
    if (parent != MAIN_CHASSIS_OID || objType != OBJ_TYPE_EVENT_LOG) {
        return NULL;
    }
    list = (unsigned char *)malloc(8);
    if (list == NULL) {
        return NULL;
    }
    memcpy(list, &one, 4);
    memcpy(list + 4, &child, 4);
    g_lists++;
    return (ObjList *)(void *)list;
}

static int32_t dmPassThruObjByReq(void *pReqBuf, uint32_t reqBufSize, void *pRspBuf,
                                  uint32_t rspBufSize, uint32_t *pRspBytes)
{
    (void)pRspBuf;
    (void)rspBufSize;
    (void)pRspBytes;
    if (reqBufSize > sizeof g_request) {
        return STATUS_FAILED;
    }
    memcpy(g_request, pReqBuf, reqBufSize);
    g_requestSize = reqBufSize;
    return STATUS_OK;
}

static const DPDMDTable g_table = {
    .FreeGeneric = dmFreeGeneric,
    .ListChildOIDByType = dmListChildOIDByType,
    .PassThruObjByReq = dmPassThruObjByReq,
};

static int check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", what);
    }
    return ok ? 0 : 1;
}

int main(int argc, char **argv)
{
    DPDMDE entry = {&g_table};
    int failures = 0;
    int32_t status;
    OID oid;
    uint32_t code;
    uint16_t sleh_length;
    uint8_t items;

    failures += check(QXIPCLAttach(&entry) == 1, "QXIPCLAttach failed");
    status = QXIPCLSubmitEventPrintfStyle("QXC0001", "Consumer event %1", NULL, "%u", 42u);
    failures += check(status == STATUS_OK, "the submission did not succeed");
    failures += check(QXIPCLDetach(&entry) == 1, "QXIPCLDetach failed");
    failures += check(g_lists == 0, "an object list was not released");
    failures += check(g_requestSize >= 12 + QX_SLEH_HEADER_SIZE, "no request reached the data manager");
    if (failures != 0) {
        return 1;
    }

    memcpy(&oid, g_request, 4);
    memcpy(&code, g_request + 4, 4);
    memcpy(&sleh_length, g_request + 12 + 8, 2);
    items = g_request[12 + 10];
    failures += check(oid == EVENT_LOG_OID, "the request is not addressed to the event log");
    failures += check(code == REQ_CODE_LOG_EVENT, "the request code is not the log-event code");
    failures += check(12u + sleh_length == g_requestSize, "the request length does not match the record");
    failures += check(strcmp((const char *)g_request + 12 + 11, "QXC0001") == 0, "wrong message ID");
    /* the message-argument item and the text item */
    failures += check(items == 2, "the record does not hold two items");

    if (argc > 1) {
        FILE *out = fopen(argv[1], "wb");
        failures += check(out != NULL, "cannot open the output file");
        if (out != NULL) {
            failures += check(fwrite(g_request, 1, g_requestSize, out) == g_requestSize,
                              "cannot write the request");
            failures += check(fclose(out) == 0, "cannot close the output file");
        }
    }
    if (failures == 0) {
        printf("consumer: libqxipcl %d.%d.%d, request of %u bytes to OID 0x%x checked\n",
               QXIPCL_VERSION_MAJOR, QXIPCL_VERSION_MINOR, QXIPCL_VERSION_PATCH,
               (unsigned)g_requestSize, (unsigned)oid);
    }
    return failures == 0 ? 0 : 1;
}
