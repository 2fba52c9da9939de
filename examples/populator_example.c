/*
 * populator_example.c - a populator filling data objects and logging an
 * event, run against the simulated data manager.
 *
 * The populator binds the data manager's entry with PopDPDMDAttach and
 *   1. creates the main chassis object (CreateMainChassisObj),
 *   2. fills a temperature probe object in a data manager block, computes
 *      its status from the reading and thresholds, and creates it under the
 *      main chassis object,
 *   3. builds a network port object: appends the product name string of an
 *      SMBIOS structure (UCS-2, SMBIOSToHOStr) and the port's MAC address
 *      text (PopCmnFormatMACAddrStr, appended as UTF-8 by the data
 *      manager), and creates it,
 *   4. logs an event about the probe through RVLOGCMNSubmitEvent,
 * then lists the main chassis object's children, prints the objects as the
 * data manager holds them, detaches, and writes the event log to the file
 * named by its argument (default populator-events.bin).  Statuses are
 * printed by name.  It exits non-zero if anything fails.
 *
 * With --dmd SOCKET it runs as a process of its own against the
 * development data manager qxipcl-dmd listening there (libqxdmclient.so.1)
 * instead: the same calls, and the event goes to the daemon's log.
 *
 *   populator_example [EVENT_LOG_FILE]
 *   populator_example --dmd SOCKET
 */
#include <stdio.h>
#include <string.h>

#include <qxipcl/qxipcl.h>
#include <qxipcl/qxdecode.h>
#include <qxipcl/qxdmclient.h>
#include <qxipcl/qxsimdm.h>

#define PROBE_OID ((OID)0x100)
#define PORT_OID ((OID)0x200)
#define PROBE_TYPE_TEMPERATURE PROBE_OBJ_TYPE_FIRST
#define OBJ_TYPE_NETWORK_PORT ((uint16_t)0x30)

static int failures;

/* Prints a step's status by its name (the decoder library knows every
 * status code of the library) and counts the failures. */
static void check(const char *what, int32_t status)
{
    char text[128];
    qxdec_status_text(status, text, sizeof text);
    printf("populator: %-40s %s\n", what, status == STATUS_OK ? "ok" : text);
    if (status != STATUS_OK) {
        failures++;
    }
}

static uint32_t load32(const void *p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static void store32(void *p, uint32_t v)
{
    memcpy(p, &v, sizeof v);
}

/* Writes the header of an object of objSize bytes at p. */
static void setHeader(void *p, uint32_t objSize, OID oid, uint16_t type)
{
    unsigned char *h = (unsigned char *)p;
    memset(h, 0, sizeof(DataObjHeader));
    store32(h + offsetof(DataObjHeader, objSize), objSize);
    store32(h + offsetof(DataObjHeader, objID), oid);
    memcpy(h + offsetof(DataObjHeader, objType), &type, sizeof type);
}

static void setField(void *obj, size_t offset, int32_t value)
{
    memcpy((unsigned char *)obj + offset, &value, sizeof value);
}

/* A probe reading 96 C against thresholds 80 / 90 / 100 C above and
 * 5 / 0 C below: the upper critical threshold is crossed. */
static int32_t createProbe(uint8_t *pProbeStatus, uint8_t *pObjStatus)
{
    const OID parent = MAIN_CHASSIS_OID;
    uint32_t bufSize = 0;
    DataObjHeader *obj = PopDPDMDAllocDataObject(&bufSize);
    int32_t rc;

    if (obj == NULL) {
        return STATUS_NO_MEMORY;
    }
    if (bufSize < PROBE_OBJ_SIZE) {
        PopDPDMDFreeGeneric(obj);
        return STATUS_BUFFER_TOO_SMALL;
    }
    setHeader(obj, PROBE_OBJ_SIZE, PROBE_OID, PROBE_TYPE_TEMPERATURE);
    PopCmnSetupDefaultProbeObj((ProbeObj *)obj);
    setField(obj, offsetof(ProbeObj, reading), 96);
    setField(obj, offsetof(ProbeObj, upperNonCritical), 80);
    setField(obj, offsetof(ProbeObj, upperCritical), 90);
    setField(obj, offsetof(ProbeObj, upperNonRecoverable), 100);
    setField(obj, offsetof(ProbeObj, lowerNonCritical), 5);
    setField(obj, offsetof(ProbeObj, lowerCritical), 0);
    rc = ComputeProbeStatus((ProbeObj *)obj);
    if (rc == STATUS_OK) {
        *pProbeStatus = ((const unsigned char *)obj)[offsetof(ProbeObj, probeStatus)];
        *pObjStatus = ((const unsigned char *)obj)[offsetof(DataObjHeader, objStatus)];
        rc = PopDPDMDDataObjCreateSingle(obj, &parent);
    }
    PopDPDMDFreeGeneric(obj);
    return rc;
}

/* An SMBIOS system information structure (type 1): a formatted area of 8
 * bytes whose byte 4 names string 1 (manufacturer) and byte 5 string 2
 * (product name), then the string set closed by an extra NUL. */
static const uint8_t kSmbiosSystem[] = {
    1, 8, 0x01, 0x00, 1, 2, 0, 0,
    'E', 'x', 'a', 'm', 'p', 'l', 'e', ' ', 'S', 'y', 's', 't', 'e', 'm', 's', 0,
    'Q', 'X', '-', '1', '0', '0', '0', 0,
    0};

static int32_t createPort(uint32_t *pNameOffset, uint32_t *pMacOffset)
{
    const OID parent = MAIN_CHASSIS_OID;
    char mac[32];
    uint32_t bufSize = 0;
    DataObjHeader *obj = PopDPDMDAllocDataObject(&bufSize);
    int32_t rc;

    if (obj == NULL) {
        return STATUS_NO_MEMORY;
    }
    setHeader(obj, sizeof(DataObjHeader), PORT_OID, OBJ_TYPE_NETWORK_PORT);
    rc = SMBIOSToHOStr(kSmbiosSystem, sizeof kSmbiosSystem, obj, bufSize, pNameOffset, 2);
    if (rc == STATUS_OK) {
        rc = PopCmnFormatMACAddrStr("001a2b3c4d5e", mac, sizeof mac);
    }
    if (rc == STATUS_OK) {
        printf("populator: MAC address text %s\n", mac);
        rc = PopDPDMDDOAppendUTF8Str(obj, bufSize, pMacOffset, mac);
    }
    if (rc == STATUS_OK) {
        rc = PopDPDMDDataObjCreateSingle(obj, &parent);
    }
    PopDPDMDFreeGeneric(obj);
    return rc;
}

/* Prints the children of an object, as the data manager lists them. */
static void printChildren(OID parent)
{
    ObjList *list = PopDPDMDListChildOID(&parent);
    uint32_t count, i;

    if (list == NULL) {
        printf("populator: no children listed for 0x%X\n", (unsigned)parent);
        failures++;
        return;
    }
    count = load32(list);
    printf("populator: children of 0x%X:", (unsigned)parent);
    for (i = 0; i < count; i++) {
        printf(" 0x%X", (unsigned)load32((const unsigned char *)list + 4 + 4 * i));
    }
    printf("\n");
    PopDPDMDFreeGeneric(list);
}

/* Prints an object as the data manager holds it: header, then body bytes. */
static void printObject(OID oid)
{
    const unsigned char *buf = (const unsigned char *)PopDPDMDGetDataObjByOID(&oid);
    ObjList *parents = PopDPDMDListParentOID(&oid);
    uint32_t size, i;
    OID parent = 0;
    uint16_t type;

    if (buf == NULL) {
        printf("populator: object 0x%X not found\n", (unsigned)oid);
        failures++;
        PopDPDMDFreeGeneric(parents);
        return;
    }
    if (parents != NULL && load32(parents) != 0) {
        parent = load32((const unsigned char *)parents + 4);
    }
    PopDPDMDFreeGeneric(parents);
    size = load32(buf);
    memcpy(&type, buf + offsetof(DataObjHeader, objType), sizeof type);
    printf("populator: object 0x%X under 0x%X: type 0x%X, status %u, %u bytes\n", (unsigned)oid,
           (unsigned)parent, (unsigned)type, (unsigned)buf[offsetof(DataObjHeader, objStatus)],
           (unsigned)size);
    printf("          ");
    for (i = sizeof(DataObjHeader); i < size; i++) {
        printf(" %02X", (unsigned)buf[i]);
        if ((i - sizeof(DataObjHeader)) % 24 == 23 && i + 1 < size) {
            printf("\n          ");
        }
    }
    printf("\n");
    PopDPDMDFreeGeneric((void *)buf);
}

int main(int argc, char **argv)
{
    const int daemon = argc > 2 && strcmp(argv[1], "--dmd") == 0;
    const char *logFile = !daemon && argc > 1 ? argv[1] : "populator-events.bin";
    uint8_t probeStatus = 0, objStatus = 0;
    uint32_t nameOffset = 0, macOffset = 0;
    char text[96];
    DPDMDE *dm = daemon ? QXDMClientConnect(argv[2]) : QXSimDMCreate();

    if (dm == NULL) {
        fprintf(stderr, "populator: no %s\n",
                daemon ? "data manager at that socket" : "simulated data manager");
        return 1;
    }
    PopDPDMDAttach(dm);

    check("main chassis object created", CreateMainChassisObj());
    check("probe object created", createProbe(&probeStatus, &objStatus));
    printf("populator: probe status %u, object status %u\n", (unsigned)probeStatus,
           (unsigned)objStatus);
    if (probeStatus != PROBE_STATUS_UPPER_CRITICAL || objStatus != OBJ_STATUS_CRITICAL) {
        failures++;
    }
    check("port object created", createPort(&nameOffset, &macOffset));
    printf("populator: product name at offset %u, MAC address text at offset %u\n",
           (unsigned)nameOffset, (unsigned)macOffset);

    snprintf(text, sizeof text, "Probe 0x%X reads 96 C, above its critical threshold",
             (unsigned)PROBE_OID);
    check("event logged", RVLOGCMNSubmitEvent("TMP0100", text, NULL));

    printChildren(MAIN_CHASSIS_OID);
    printObject(MAIN_CHASSIS_OID);
    printObject(PROBE_OID);
    printObject(PORT_OID);

    PopDPDMDDetach();
    if (daemon) {
        /* The event is in the daemon's log; every block went back. */
        if (QXDMClientLiveCopies() != 0) {
            fprintf(stderr, "populator: %u data manager block(s) not released\n",
                    (unsigned)QXDMClientLiveCopies());
            failures++;
        }
        QXDMClientDisconnect(dm);
        return failures == 0 ? 0 : 1;
    }
    printf("populator: %u event(s) in the event log\n", (unsigned)QXSimDMEventCount(dm));
    if (QXSimDMEventCount(dm) != 1) {
        failures++;
    }
    check("event log written", QXSimDMWriteEventLog(dm, logFile));
    if (QXSimDMLiveBlocks(dm) != 0) {
        fprintf(stderr, "populator: %u data manager block(s) not released\n",
                (unsigned)QXSimDMLiveBlocks(dm));
        failures++;
    }
    QXSimDMDestroy(dm);
    return failures == 0 ? 0 : 1;
}
