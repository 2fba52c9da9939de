// cases.cpp - the measured cases and their floors (see cases.h).
//
// The data manager here accepts everything: its ListChildOIDByType hands
// out the one 8-byte ObjList it keeps, naming the event-log object, its
// FreeGeneric takes it back, and its pass-through returns STATUS_OK; it
// allocates nothing.  The
// same table serves the registry (QXIPCLAttach) and the populator binding
// (PopDPDMDAttach).
#include "cases.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

#include "accepting_dm.h"
#include "bytes.h"
#include "keep.h"
#include "qxipcl.h"
#include "qxsupt.h"

namespace qxbench {
namespace {

// Room for one whole request: after the 12-byte header, 500 bytes are left for the record, the
// same size as g_record.
constexpr uint32_t kRequestSize = 512;
// Three 4-byte fields, which sendFloor writes at offsets 0, 4 and 8: the event-log OID, the
// request code and a zero. The record starts right behind them.
constexpr uint32_t kRequestHeader = 12;

// ---- The data manager ---------------------------------------------------

int32_t refreshSingle(DPDMDE *, const DataObjHeader *) { return 0; }

DPDMDTable makeTable()
{
    DPDMDTable t = acceptingTable(takeBack, eventLogList);
    t.DataObjRefreshSingle = refreshSingle;
    return t;
}

const DPDMDTable g_table = makeTable();
// Both roads attach this one entry, so the registry cases and the populator cases end in the same
// slots and differ only in how they get there.
DPDMDE g_entry = {&g_table};

// These four adapt the attach and detach calls to the argument-free setup and teardown pointers of
// Case. Each setup needs its matching teardown, because the unbound wrapper case has no setup of
// its own and counts on nothing being bound when it runs.
void attachRegistry() { QXIPCLAttach(&g_entry); }
void detachRegistry() { QXIPCLDetach(&g_entry); }
void attachBinding() { PopDPDMDAttach(&g_entry); }
void detachBinding() { PopDPDMDDetach(); }
// ---- Texts --------------------------------------------------------------

const char kMsgID[] = "TMP0042";

// Printable text of n characters without characters the escaper changes.
struct PlainText {
    // n may be at most 255, since the terminator is written at text[n].
    char text[256];
    explicit PlainText(size_t n)
    {
        for (size_t i = 0; i < n; ++i) {
            // The alphabet repeats every 26 characters: index 25 gives 'z', index 26 gives 'a'
            // again, and the last character of the 64-character text, index 63, is 'l'.
            text[i] = static_cast<char>('a' + i % 26);
        }
        text[n] = '\0';
    }
};
const PlainText g_text64(64);
const PlainText g_text255(255);

// Plain text of n characters as messages have it: words, spaces and
// digits ("Power supply 1 input voltage out of range. ..."), none of which
// the escaper changes.
struct WordsText {
    char text[256];
    explicit WordsText(size_t n)
    {
        static const char kWords[] = "Power supply 1 input voltage out of range, reading 12 V. ";
        for (size_t i = 0; i < n; ++i) {
            text[i] = kWords[i % (sizeof kWords - 1)];
        }
        text[n] = '\0';
    }
};
const WordsText g_words64(64);
const WordsText g_words255(255);
const char *const kNoText = nullptr;

// ---- Wrapper ------------------------------------------------------------

DataObjHeader g_obj = {};
OID g_parent = MAIN_CHASSIS_OID;

void runWrapperEntryFirst()
{
    keep(PopDPDMDDataObjRefreshSingle(&g_obj));
}

void runWrapperPlain()
{
    keep(PopDPDMDListChildOIDByType(&g_parent, 0));
}

void runWrapperUnbound()
{
    keep(PopDPDMDDataObjRefreshSingle(&g_obj));
}

// The floor: the slot called straight through the table.
void runDirectSlotCall()
{
    const DPDMDTable *volatile table = &g_table;
    keep(table->DataObjRefreshSingle(&g_entry, &g_obj));
}

// The floor of a wrapper that passes the caller's arguments only: what the
// wrapper must do, the binding read, its table and the slot tested, the
// slot called.
void runBindingSlotCall()
{
    DPDMDE *pDE = __atomic_load_n(&pPopDPDMDE, __ATOMIC_RELAXED);
    const DPDMDTable *pTable = pDE != nullptr ? pDE->pDPDMDTable : nullptr;
    if (pTable != nullptr && pTable->ListChildOIDByType != nullptr) {
        keep(pTable->ListChildOIDByType(&g_parent, 0));
    }
}

// ---- Record building ----------------------------------------------------

unsigned char g_record[500];

template <const char *const *Text>
void runCreateEvent()
{
    keep(RVLOGSUPTCreateEvent(kMsgID, *Text, nullptr, g_record, 500));
    clobber();
}

// The checks a record needs, done the cheapest way, in the C locale: the
// message ID in one pass (one to four letters, up to four digits, the
// end), the text measured by the C library's bounded search and its
// characters tested sixteen at a time as machine words (at most 255, each
// 0x20 to 0x7E: every byte of at least 0x20 keeps the top bits of
// v + 0x60..60 set, one of 0x7F or more sets a top bit of v + 0x01..01;
// src/eventrec/checks.h gives the carries), each string measured once for
// the rest.
bool floorTextPlain(const unsigned char *t, size_t n)
{
    if (n < 16) {
        uint32_t bad = 0;
        for (size_t k = 0; k < n; ++k) {
            bad |= static_cast<uint32_t>(t[k]) - 0x20u > 0x5Eu;
        }
        return bad == 0;
    }
    using Word = uintptr_t;
    constexpr Word kOnes = ~Word{0} / 0xFF;
    Word add60 = kOnes * 0x60;
    Word add01 = kOnes;
    asm("" : "+r"(add60), "+r"(add01));
    Word atLeast20 = ~Word{0};
    Word atLeast7F = 0;
    const auto block = [&](const unsigned char *b) {
        for (size_t k = 0; k < 16; k += sizeof(Word)) {
            Word v;
            memcpy(&v, b + k, sizeof v);
            atLeast20 &= v + add60;
            atLeast7F |= v + add01;
        }
    };
    size_t k = 0;
    for (; n - k >= 16; k += 16) {
        block(t + k);
    }
    if (k != n) {
        block(t + n - 16);  // the last sixteen, some tested already
    }
    return ((~atLeast20 | atLeast7F) & (kOnes * 0x80)) == 0;
}

bool floorChecks(const char *pMsgID, const char *pText, uint32_t *pIDLen, uint32_t *pTextLen)
{
    const unsigned char *id = reinterpret_cast<const unsigned char *>(pMsgID);
    uint32_t i = 0;
    while (i < 4 && (static_cast<uint32_t>(id[i]) | 0x20u) - 'a' < 26u) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    const uint32_t letters = i;
    while (i < letters + 4 && static_cast<uint32_t>(id[i]) - '0' < 10u) {
        ++i;
    }
    if (id[i] != '\0') {
        return false;
    }
    *pIDLen = i;
    if (pText != nullptr) {
        const size_t n = strnlen(pText, 256);
        if (n > 255 || !floorTextPlain(reinterpret_cast<const unsigned char *>(pText), n)) {
            return false;
        }
        *pTextLen = static_cast<uint32_t>(n);
    }
    return true;
}

// What building a record cannot do without: the checks, the time, the
// header and the message ID written, the list's items copied when it has
// any and they fit, and for a text its escape by the support library, the
// item copied (as the library copies an item's value: memcpy, or on 32-bit
// PowerPC a word at a time, src/common/bytes.h) and the escaped copy
// released.
int32_t recordFloor(const char *pMsgID, const char *pText, const TLVList *pList, uint8_t *rec,
                    uint32_t maxSize)
{
    // The strings come as the library gets them, from a caller: a literal
    // ID or text seen through here would let the compiler check it while
    // building.
    pMsgID = opaque(pMsgID);
    pText = opaque(pText);
    uint32_t idLen = 0;
    uint32_t textLen = 0;
    if (!floorChecks(pMsgID, pText, &idLen, &textLen)) {
        return STATUS_BAD_PARAMETER;
    }
    struct timeval now;
    gettimeofday(&now, nullptr);
    uint32_t zero = 0;
    uint32_t secs = static_cast<uint32_t>(now.tv_sec);
    uint32_t length = QX_SLEH_HEADER_SIZE;
    uint8_t count = 0;
    if (pList != nullptr) {
        uint32_t n;
        uint32_t used;
        memcpy(&n, pList->itemCount, 4);
        memcpy(&used, pList->usedBytes, 4);
        if (n != 0 && n <= 255 && used <= QX_TLVLIST_ITEMS_SIZE && length + used <= maxSize) {
            memcpy(rec + length, pList->items, used);
            length += used;
            count = static_cast<uint8_t>(n);
        }
    }
    memcpy(rec + offsetof(SLEH, reserved), &zero, 4);
    memcpy(rec + offsetof(SLEH, timeStamp), &secs, 4);
    uint8_t field[QX_MSGID_FIELD_SIZE] = {};
    memcpy(field, pMsgID, idLen);
    memcpy(rec + offsetof(SLEH, msgID), field, sizeof field);
    if (pText != nullptr) {
        uint32_t size = textLen + 1;
        char *escaped = SMXGEscapeXMLUTF8Str(pText, &size, 1);
        if (escaped == nullptr) {
            return STATUS_FAILED;
        }
        uint32_t itemLen = size + 1;
        if (length + 3 + itemLen > maxSize) {
            SMFreeMem(escaped);
            return STATUS_BUFFER_TOO_SMALL;
        }
        uint16_t len16 = static_cast<uint16_t>(itemLen);
        rec[length] = QX_TAG_MESSAGE_TEXT;
        memcpy(rec + length + 1, &len16, 2);
        qx::copyBytes(rec + length + 3, escaped, itemLen);
        SMFreeMem(escaped);
        length += 3 + itemLen;
        ++count;
    }
    uint16_t length16 = static_cast<uint16_t>(length);
    memcpy(rec + offsetof(SLEH, totalLength), &length16, 2);
    rec[offsetof(SLEH, itemCount)] = count;
    return STATUS_OK;
}

template <const char *const *Text>
void runCreateEventFloor()
{
    keep(recordFloor(kMsgID, *Text, nullptr, g_record, sizeof g_record));
    clobber();
}

// The message-ID check alone, for IDs of 7 and of 8 characters.
template <const char *ID>
void runValidateMessageID()
{
    keep(RVLOGSUPTValidateMessageID(ID));
}
constexpr char kMsgID7[] = "TMP0042";
constexpr char kMsgID8[] = "ABCD1234";

// Writable arrays rather than literals, since the builder takes pointers to non-const char.
char g_cpu[] = "CPU1", g_low[] = "-5", g_high[] = "90";
char *const kMsgArgs[] = {g_cpu, g_low, g_high};
uint8_t g_msgArgs[512];

void runBuildMsgArgs3()
{
    uint32_t size = sizeof g_msgArgs;
    keep(RVLOGSUPTBuildMsgArgsBuffer(kMsgArgs, 3, g_msgArgs, &size));
    clobber();
}

// ---- Submission ---------------------------------------------------------

template <const char *const *Text>
void runSubmitEvent()
{
    keep(QXIPCLSubmitEvent(kMsgID, *Text, nullptr));
}

template <const char *const *Text>
void runCmnSubmitEvent()
{
    keep(RVLOGCMNSubmitEvent(kMsgID, *Text, nullptr));
}

// One current-entry look-up as the registry's contract allows it at its
// cheapest: the list head read under pgDPDMDESLLock.
DPDMDE *floorLookup()
{
    // Stays null when the list is empty, which submitFloor turns into STATUS_FAILED.
    DPDMDE *pDE = nullptr;
    SMMutexLock(pgDPDMDESLLock, -1);
    auto *pList = static_cast<SMSLList *>(pgDPDMDESL);
    // Both the count and the head are read while the lock is held, so they belong to the same
    // state of the list.
    if (listCount != 0 && pList->pHead != nullptr) {
        // The list node's data holds a pointer to the entry, not the entry itself, so only the
        // pointer's bytes are copied out.
        memcpy(&pDE, SMSLListEntryData(pList->pHead), sizeof pDE);
    }
    SMMutexUnLock(pgDPDMDESLLock);
    // The entry is used after the lock is released. That holds here because attaching and
    // detaching happen only in setup and teardown, never between runs.
    return pDE;
}

// The rest of a submission once the entry is known: the 512-byte block,
// the event-log look-up and its release, the record and the pass-through.
int32_t sendFloor(const DPDMDTable *pTable, const DPDMDTable *pLookupTable, const char *pText,
                  const TLVList *pItems = nullptr)
{
    auto *req = static_cast<uint8_t *>(SMAllocMem(kRequestSize));
    if (req == nullptr) {
        return STATUS_NO_MEMORY;
    }
    OID parent = MAIN_CHASSIS_OID;
    ObjList *pList = pLookupTable->ListChildOIDByType(&parent, OBJ_TYPE_EVENT_LOG);
    int32_t rc = STATUS_FAILED;
    if (pList != nullptr) {
        memcpy(req, reinterpret_cast<uint8_t *>(pList) + 4, 4);
        pLookupTable->FreeGeneric(pList);
        uint32_t code = REQ_CODE_LOG_EVENT;
        uint32_t zero = 0;
        memcpy(req + 4, &code, 4);
        memcpy(req + 8, &zero, 4);
        rc = recordFloor(kMsgID, pText, pItems, req + kRequestHeader, kRequestSize - kRequestHeader);
        if (rc == STATUS_OK) {
            uint16_t len;
            memcpy(&len, req + kRequestHeader + offsetof(SLEH, totalLength), 2);
            uint32_t rsp = 0;
            rc = pTable->PassThruObjByReq(req, kRequestHeader + len, nullptr, 0, &rsp);
        }
    }
    SMFreeMem(req);
    return rc;
}

int32_t submitFloor(const char *pText, const TLVList *pList = nullptr)
{
    DPDMDE *pDE = floorLookup();
    if (pDE == nullptr) {
        return STATUS_FAILED;
    }
    DPDMDE *pLookupDE = floorLookup();
    if (pLookupDE == nullptr) {
        return STATUS_FAILED;
    }
    return sendFloor(pDE->pDPDMDTable, pLookupDE->pDPDMDTable, pText, pList);
}

template <const char *const *Text>
void runSubmitEventFloor()
{
    keep(submitFloor(*Text));
}

// The populator road's floor: the binding read by each of its three
// wrapper calls, no lock.
int32_t cmnSubmitFloor(const char *pText)
{
    // A relaxed load yields the pointer whole but orders no other memory. That is enough here, as
    // setup attached the entry on the same thread. The one entry then serves for the look-up as
    // well as the pass-through.
    DPDMDE *pDE = __atomic_load_n(&pPopDPDMDE, __ATOMIC_RELAXED);
    if (pDE == nullptr) {
        return STATUS_FAILED;
    }
    return sendFloor(pDE->pDPDMDTable, pDE->pDPDMDTable, pText);
}

template <const char *const *Text>
void runCmnSubmitEventFloor()
{
    keep(cmnSubmitFloor(*Text));
}

// ---- Printf-style -------------------------------------------------------

const char kPrintfText[] = "Temperature out of range";

void runPrintf2()
{
    keep(
        QXIPCLSubmitEventPrintfStyle(kMsgID, kPrintfText, nullptr, "%s %d", "CPU1", -5));
}

void runPrintf5()
{
    keep(QXIPCLSubmitEventPrintfStyle(kMsgID, kPrintfText, nullptr,
                                                          "%s %d %u %x %s", "CPU1", -5, 90u,
                                                          0xBEEFu, "sensor"));
}

// The floor: the steps of printf-style submission done by hand, the
// cheapest way.  Each conversion is one snprintf into a 256-byte text of
// the call's frame; each text is measured, escaped by the support library,
// checked printable (one pass) and packed with its terminator, the buffer
// closed by one more NUL; a 512-byte list from the support library gets
// the tag-6 item; the submission floor sends the event with the list's
// items, and the list is released.
bool floorPackText(const char *pText, uint8_t *buf, uint32_t *pUsed)
{
    size_t n = strnlen(pText, 256);
    if (n > 255) {
        return false;
    }
    uint32_t size = static_cast<uint32_t>(n) + 1;
    char *escaped = SMXGEscapeXMLUTF8Str(pText, &size, 1);
    if (escaped == nullptr) {
        return false;
    }
    bool ok = size <= 255 && *pUsed + size + 2 <= 512;
    for (uint32_t i = 0; ok && i < size; ++i) {
        ok = static_cast<uint32_t>(static_cast<unsigned char>(escaped[i])) - 0x20u <= 0x5Eu;
    }
    if (ok) {
        memcpy(buf + *pUsed, escaped, size + 1);
        *pUsed += size + 1;
    }
    SMFreeMem(escaped);
    return ok;
}

int32_t printfFloor(char (*texts)[256], int count)
{
    uint8_t msgArgs[512];
    uint32_t used = 0;
    for (int i = 0; i < count; ++i) {
        if (!floorPackText(texts[i], msgArgs, &used)) {
            return STATUS_FAILED;
        }
    }
    msgArgs[used++] = 0;
    auto *list = static_cast<TLVList *>(SMAllocMem(QX_TLVLIST_SIZE));
    if (list == nullptr) {
        return STATUS_NO_MEMORY;
    }
    const uint32_t one = 1;
    const uint32_t itemBytes = 3 + used;
    const uint16_t len16 = static_cast<uint16_t>(used);
    memcpy(list->itemCount, &one, 4);
    memcpy(list->usedBytes, &itemBytes, 4);
    list->items[0] = QX_TAG_MSG_ARGS;
    memcpy(list->items + 1, &len16, 2);
    memcpy(list->items + 3, msgArgs, used);
    int32_t rc = submitFloor(kPrintfText, list);
    SMFreeMem(list);
    return rc;
}

void runPrintf2Floor()
{
    char texts[2][256];
    snprintf(texts[0], 256, "%s", "CPU1");
    snprintf(texts[1], 256, "%d", -5);
    keep(printfFloor(texts, 2));
}

void runPrintf5Floor()
{
    char texts[5][256];
    snprintf(texts[0], 256, "%s", "CPU1");
    snprintf(texts[1], 256, "%d", -5);
    snprintf(texts[2], 256, "%u", 90u);
    snprintf(texts[3], 256, "%x", 0xBEEFu);
    snprintf(texts[4], 256, "%s", "sensor");
    keep(printfFloor(texts, 5));
}

// ---- The alternative: snprintf and an AF_UNIX datagram ------------------

// A datagram socket bound to a fresh path, drained by a thread of its own,
// and a sending socket.
struct Datagram {
    int rx = -1;
    int tx = -1;
    // Set once in setup and used three ways: to bind rx, as the destination of every send, and for
    // the path to unlink.
    sockaddr_un addr = {};
    char dir[64] = {};
    std::thread drain;
};
// Holds a std::thread, and destroying one that is still joinable ends the process. Once
// setupDatagram has run, teardownDatagram therefore has to run before exit.
Datagram g_dgram;

void setupDatagram()
{
    // mkdtemp replaces the X characters in place, so the template is written afresh at every
    // setup. The socket path can be built only after it has chosen the name.
    snprintf(g_dgram.dir, sizeof g_dgram.dir, "/tmp/qxbench.XXXXXX");
    if (mkdtemp(g_dgram.dir) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    g_dgram.addr.sun_family = AF_UNIX;
    snprintf(g_dgram.addr.sun_path, sizeof g_dgram.addr.sun_path, "%s/log", g_dgram.dir);
    g_dgram.rx = socket(AF_UNIX, SOCK_DGRAM, 0);
    g_dgram.tx = socket(AF_UNIX, SOCK_DGRAM, 0);
    // Binding comes before the drain thread starts and before any send, since a datagram to a path
    // nobody has bound fails.
    if (g_dgram.rx < 0 || g_dgram.tx < 0 ||
        bind(g_dgram.rx, reinterpret_cast<sockaddr *>(&g_dgram.addr), sizeof g_dgram.addr) != 0) {
        perror("datagram socket");
        abort();
    }
    // Without a reader the socket's queue would fill up and the blocking sendto would hang. The
    // loop ends on a zero-length datagram or an error. The lambda captures nothing, because
    // g_dgram is a global.
    g_dgram.drain = std::thread([] {
        char buf[1024];
        while (recv(g_dgram.rx, buf, sizeof buf, 0) > 0) {
        }
    });
}

void teardownDatagram()
{
    // A zero-length datagram ends the drain.
    sendto(g_dgram.tx, "", 0, 0, reinterpret_cast<sockaddr *>(&g_dgram.addr),
           sizeof g_dgram.addr);
    // Joining first ensures that no thread is still in recv when rx is closed. Closing does not
    // remove the socket's file, so it is unlinked, and only then is the directory empty enough for
    // rmdir.
    g_dgram.drain.join();
    close(g_dgram.tx);
    close(g_dgram.rx);
    unlink(g_dgram.addr.sun_path);
    rmdir(g_dgram.dir);
}

template <const char *const *Text>
void runDatagram()
{
    char buf[512];
    struct timeval now;
    gettimeofday(&now, nullptr);
    int n = snprintf(buf, sizeof buf, "%ld %s %s", static_cast<long>(now.tv_sec), kMsgID,
                     *Text != nullptr ? *Text : "");
    keep(sendto(g_dgram.tx, buf, static_cast<size_t>(n), 0,
                                    reinterpret_cast<sockaddr *>(&g_dgram.addr),
                                    sizeof g_dgram.addr));
}

// ---- Escaper (support stand-in) -----------------------------------------

const char *const kText64 = g_text64.text;
const char *const kText255 = g_text255.text;
const char *const kWords64 = g_words64.text;
const char *const kWords255 = g_words255.text;
const char kEmpty[] = "";
const char *const kEmptyText = kEmpty;
// Eight groups of seven characters joined by seven spaces: 63 characters, or 64 bytes with the
// NUL.
const char kMixed[] = "T<&>\"'x T<&>\"'x T<&>\"'x T<&>\"'x T<&>\"'x T<&>\"'x T<&>\"'x T<&>\"'x";
const char *const kMixedText = kMixed;

template <const char *const *Text>
void runEscape()
{
    uint32_t size = static_cast<uint32_t>(strlen(*Text)) + 1;
    char *p = SMXGEscapeXMLUTF8Str(*Text, &size, 1);
    keep(p);
    SMFreeMem(p);
}

// The floor: a block of the text's size from the support library and a
// copy into it.
template <const char *const *Text>
void runEscapeFloor()
{
    size_t n = strlen(*Text) + 1;
    void *p = SMAllocMem(static_cast<uint32_t>(n));
    memcpy(p, *Text, n);
    keep(p);
    SMFreeMem(p);
}

// ---- SMBIOS strings -----------------------------------------------------

// A structure with a 4-byte formatted area and 255 strings of 7
// characters each ("str001" ...), closed by one more NUL.
struct SmbiosStruct {
    uint8_t bytes[4 + 255 * 8 + 1];
    uint32_t size = sizeof bytes;
    SmbiosStruct()
    {
        bytes[0] = 1;
        // The length of the formatted area. runFindStringFloor adds it to the start of the
        // structure to reach the strings.
        bytes[1] = 4;
        bytes[2] = 0;
        bytes[3] = 0;
        for (int i = 0; i < 255; ++i) {
            snprintf(reinterpret_cast<char *>(bytes + 4 + i * 8), 8, "str%03d", i + 1);
        }
        bytes[sizeof bytes - 1] = 0;
    }
};
const SmbiosStruct g_smbios;

template <uint32_t N>
void runFindString()
{
    keep(SMBIOSFindString(g_smbios.bytes, g_smbios.size, N));
}

// The floor: the same walk written out, one memchr per string passed.
template <uint32_t N>
void runFindStringFloor()
{
    const uint8_t *p = g_smbios.bytes + g_smbios.bytes[1];
    const uint8_t *end = g_smbios.bytes + g_smbios.size;
    for (uint32_t i = 1; i < N; ++i) {
        p = static_cast<const uint8_t *>(memchr(p, 0, static_cast<size_t>(end - p))) + 1;
    }
    keep(p);
}

// ---- Probe status -------------------------------------------------------

unsigned char g_probe[PROBE_OBJ_SIZE];

void setupProbe()
{
    // The defaults go in first, so that they cannot overwrite the type and the values set below.
    PopCmnSetupDefaultProbeObj(reinterpret_cast<ProbeObj *>(g_probe));
    uint16_t type = PROBE_OBJ_TYPE_FIRST;
    memcpy(g_probe + offsetof(DataObjHeader, objType), &type, 2);
    // The copy relies on ProbeObj keeping the reading and its six thresholds as seven consecutive
    // 32-bit integers. A reading of 45 lies below 100, 90 and 80 and above 10, 5 and 0, so no
    // threshold matches and none of the compares is skipped.
    const int32_t values[] = {45, 100, 90, 80, 10, 5, 0};  // reading, thresholds
    memcpy(g_probe + offsetof(ProbeObj, reading), values, sizeof values);
}

void runProbeStatus()
{
    keep(ComputeProbeStatus(reinterpret_cast<ProbeObj *>(g_probe)));
    clobber();
}

// The floor: the type test, the reading and six thresholds loaded and
// compared, the two status bytes stored.
void runProbeStatusFloor()
{
    uint16_t type;
    memcpy(&type, g_probe + offsetof(DataObjHeader, objType), 2);
    int32_t v[7];
    memcpy(v, g_probe + offsetof(ProbeObj, reading), sizeof v);
    uint8_t status = PROBE_STATUS_NORMAL;
    if (type < PROBE_OBJ_TYPE_FIRST || type > PROBE_OBJ_TYPE_LAST) {
        status = 0xFF;
    } else {
        for (int i = 1; i < 7; ++i) {
            if (v[i] != static_cast<int32_t>(PROBE_VALUE_UNSET) && (i < 4 ? v[0] > v[i] : v[0] < v[i])) {
                status = static_cast<uint8_t>(i);
                break;
            }
        }
    }
    g_probe[offsetof(ProbeObj, probeStatus)] = status;
    g_probe[offsetof(DataObjHeader, objStatus)] = status;
    clobber();
}

// ---- MAC address text ---------------------------------------------------

char g_mac[32];

void runFormatMAC()
{
    keep(PopCmnFormatMACAddrStr("001122aabbcc", g_mac, sizeof g_mac));
    clobber();
}

// The floor: the pairs joined by hand and the support library's upper-case.
void runFormatMACFloor()
{
    const char *in = "001122aabbcc";
    size_t len = strlen(in);
    char *w = g_mac;
    for (size_t i = 0; i < len; i += 2) {
        if (i != 0) {
            *w++ = ':';
        }
        *w++ = in[i];
        *w++ = in[i + 1];
    }
    *w = '\0';
    SMUTF8StrUpperCase(g_mac);
    clobber();
}

// ---- The list -----------------------------------------------------------

#define QXB_TEXTS(Name, Fn, FloorName, Note, Setup, Teardown, Countable)                      \
    {Name "/NoText", FloorName "/NoText", Note, Setup, Fn<&kNoText>, Teardown, Countable},    \
        {Name "/Text64", FloorName "/Text64", Note, Setup, Fn<&kText64>, Teardown, Countable}, \
        {Name "/Text255", FloorName "/Text255", Note, Setup, Fn<&kText255>, Teardown, Countable}

#define QXB_FLOOR_TEXTS(Name, Fn, Note, Setup, Teardown, Countable)                      \
    {Name "/NoText", nullptr, Note, Setup, Fn<&kNoText>, Teardown, Countable},           \
        {Name "/Text64", nullptr, Note, Setup, Fn<&kText64>, Teardown, Countable},       \
        {Name "/Text255", nullptr, Note, Setup, Fn<&kText255>, Teardown, Countable}

const Case kCases[] = {
    {"PopDPDMDDataObjRefreshSingle", "Floor/DirectSlotCall", "wrapper, entry passed first",
     attachBinding, runWrapperEntryFirst, detachBinding, true},
    {"PopDPDMDListChildOIDByType", "Floor/BindingSlotCall", "wrapper, caller's arguments only",
     attachBinding, runWrapperPlain, detachBinding, true},
    {"PopDPDMDDataObjRefreshSingle/Unbound", nullptr, "nothing bound: STATUS_NOT_ATTACHED",
     nullptr, runWrapperUnbound, nullptr, true},
    {"Floor/DirectSlotCall", nullptr, "table slot called directly", nullptr, runDirectSlotCall,
     nullptr, true},
    {"Floor/BindingSlotCall", nullptr, "binding, table and slot read and tested, slot called",
     attachBinding, runBindingSlotCall, detachBinding, true},

    QXB_TEXTS("RVLOGSUPTCreateEvent", runCreateEvent, "Floor/CreateEvent", "record of 500 bytes",
              nullptr, nullptr, true),
    QXB_FLOOR_TEXTS("Floor/CreateEvent", runCreateEventFloor,
              "fused ID and text checks, gettimeofday, header, escape, copies",
              nullptr, nullptr, true),

    {"RVLOGSUPTValidateMessageID/7", nullptr, "message ID of 7 characters", nullptr,
     runValidateMessageID<kMsgID7>, nullptr, true},
    {"RVLOGSUPTValidateMessageID/8", nullptr, "message ID of 8 characters", nullptr,
     runValidateMessageID<kMsgID8>, nullptr, true},

    {"RVLOGSUPTBuildMsgArgsBuffer/3", nullptr, "three short arguments", nullptr,
     runBuildMsgArgs3, nullptr, true},

    QXB_TEXTS("QXIPCLSubmitEvent", runSubmitEvent, "Floor/SubmitEvent", "through the registry",
              attachRegistry, detachRegistry, true),
    QXB_FLOOR_TEXTS("Floor/SubmitEvent", runSubmitEventFloor,
              "two look-ups under pgDPDMDESLLock, 512-byte block, record floor (checks included), pass-through",
              attachRegistry, detachRegistry, true),

    QXB_TEXTS("RVLOGCMNSubmitEvent", runCmnSubmitEvent, "Floor/CmnSubmitEvent",
              "through the populator binding", attachBinding, detachBinding, true),
    QXB_FLOOR_TEXTS("Floor/CmnSubmitEvent", runCmnSubmitEventFloor,
              "binding loads, 512-byte block, record floor (checks included), pass-through", attachBinding,
              detachBinding, true),

    {"QXIPCLSubmitEventPrintfStyle/2", "Floor/Printf/2", "format \"%s %d\"", attachRegistry,
     runPrintf2, detachRegistry, true},
    {"QXIPCLSubmitEventPrintfStyle/5", "Floor/Printf/5", "format \"%s %d %u %x %s\"",
     attachRegistry, runPrintf5, detachRegistry, true},
    {"Floor/Printf/2", nullptr, "snprintf per conversion, packed arguments, list, submission floor",
     attachRegistry, runPrintf2Floor, detachRegistry, true},
    {"Floor/Printf/5", nullptr, "snprintf per conversion, packed arguments, list, submission floor",
     attachRegistry, runPrintf5Floor, detachRegistry, true},

    QXB_FLOOR_TEXTS("Alternative/SnprintfSendto", runDatagram, "snprintf + sendto, AF_UNIX datagram",
              setupDatagram, teardownDatagram, false),

    {"SMXGEscapeXMLUTF8Str/Empty", "Floor/Escape/Empty", "stand-in escaper", nullptr,
     runEscape<&kEmptyText>, nullptr, true},
    {"SMXGEscapeXMLUTF8Str/Plain64", "Floor/Escape/Plain64", "stand-in escaper", nullptr,
     runEscape<&kText64>, nullptr, true},
    {"SMXGEscapeXMLUTF8Str/Plain255", "Floor/Escape/Plain255", "stand-in escaper", nullptr,
     runEscape<&kText255>, nullptr, true},
    {"SMXGEscapeXMLUTF8Str/Words64", "Floor/Escape/Words64", "stand-in escaper, words and spaces",
     nullptr, runEscape<&kWords64>, nullptr, true},
    {"SMXGEscapeXMLUTF8Str/Words255", "Floor/Escape/Words255", "stand-in escaper, words and spaces",
     nullptr, runEscape<&kWords255>, nullptr, true},
    {"SMXGEscapeXMLUTF8Str/Mixed64", "Floor/Escape/Mixed64", "six of every eight characters escaped", nullptr,
     runEscape<&kMixedText>, nullptr, true},
    {"Floor/Escape/Empty", nullptr, "SMAllocMem + copy", nullptr, runEscapeFloor<&kEmptyText>,
     nullptr, true},
    {"Floor/Escape/Plain64", nullptr, "SMAllocMem + copy", nullptr, runEscapeFloor<&kText64>,
     nullptr, true},
    {"Floor/Escape/Plain255", nullptr, "SMAllocMem + copy", nullptr, runEscapeFloor<&kText255>,
     nullptr, true},
    {"Floor/Escape/Words64", nullptr, "SMAllocMem + copy", nullptr, runEscapeFloor<&kWords64>,
     nullptr, true},
    {"Floor/Escape/Words255", nullptr, "SMAllocMem + copy", nullptr, runEscapeFloor<&kWords255>,
     nullptr, true},
    {"Floor/Escape/Mixed64", nullptr, "SMAllocMem + copy", nullptr, runEscapeFloor<&kMixedText>,
     nullptr, true},

    {"SMBIOSFindString/1", "Floor/FindString/1", "string 1 of 255", nullptr, runFindString<1>,
     nullptr, true},
    {"SMBIOSFindString/16", "Floor/FindString/16", "string 16 of 255", nullptr,
     runFindString<16>, nullptr, true},
    {"SMBIOSFindString/255", "Floor/FindString/255", "string 255 of 255", nullptr,
     runFindString<255>, nullptr, true},
    {"Floor/FindString/1", nullptr, "memchr walk", nullptr, runFindStringFloor<1>, nullptr, true},
    {"Floor/FindString/16", nullptr, "memchr walk", nullptr, runFindStringFloor<16>, nullptr,
     true},
    {"Floor/FindString/255", nullptr, "memchr walk", nullptr, runFindStringFloor<255>, nullptr,
     true},

    {"ComputeProbeStatus", "Floor/ProbeStatus", "reading inside the thresholds", setupProbe,
     runProbeStatus, nullptr, true},
    {"Floor/ProbeStatus", nullptr, "loads, six compares, two stores", setupProbe,
     runProbeStatusFloor, nullptr, true},

    {"PopCmnFormatMACAddrStr", "Floor/FormatMAC", "bare 12-digit text", nullptr, runFormatMAC,
     nullptr, true},
    {"Floor/FormatMAC", nullptr, "pairs joined by hand + SMUTF8StrUpperCase", nullptr,
     runFormatMACFloor, nullptr, true},

    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false},
};

}  // namespace

const Case *cases() { return kCases; }

// Compares whole names, suffix included, so "QXIPCLSubmitEvent" alone finds nothing while
// "QXIPCLSubmitEvent/Text64" does. If a name were listed twice, the first row would win.
const Case *findCase(const char *name)
{
    for (const Case *c = kCases; c->name != nullptr; ++c) {
        if (strcmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

}  // namespace qxbench
