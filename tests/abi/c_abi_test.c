/*
 * c_abi_test.c - the public interface used from plain C99: a data manager
 * written in C fills a DPDMDTable with designated initialisers, embeds its
 * DPDMDE in a larger structure, and is reached through the wrappers.
 */
#include <stdio.h>
#include <string.h>

#include "qxipcl.h"

/* Stands in for a data manager whose callbacks record what they were given in g_dm, so that main
   can compare it with what went into the wrappers. The run goes through three states in order:
   nothing attached, attached, and detached again. Each stage relies on the one before, since the
   call counter and the recorded values carry over. */
typedef struct MyDataManager {
    DPDMDE de;              /* first: the table pointer */
    int readyCalls;
    const DPDMDE *lastEntry;
    OID lastParent;
    uint32_t lastType;
    const DataObjHeader *lastObj;
} MyDataManager;

static MyDataManager g_dm;
/* Only its address matters: it shows that the wrapper hands back the very pointer the callback
   returned. */
static ObjList g_list;

static uint32_t myIsReady(DPDMDE *pDE)
{
    g_dm.readyCalls++;
    g_dm.lastEntry = pDE;
    /* An arbitrary nonzero value, distinct from the 0 that the wrapper gives while nothing is
       attached. */
    return 7;
}

static ObjList *myListChildOIDByType(const OID *pOID, uint32_t objType)
{
    memcpy(&g_dm.lastParent, pOID, sizeof(OID));
    g_dm.lastType = objType;
    return &g_list;
}

static int32_t myCreateSingle(DPDMDE *pDE, const DataObjHeader *pObj, const OID *pParent)
{
    g_dm.lastEntry = pDE;
    g_dm.lastObj = pObj;
    memcpy(&g_dm.lastParent, pParent, sizeof(OID));
    return 0x1234;
}

/* Members not named here are null by the rules of C initialisers, which provides the empty slots
   tested in main. */
static const DPDMDTable g_table = {
    .IsDataManagerReady = myIsReady,
    .ListChildOIDByType = myListChildOIDByType,
    .DataObjCreateSingle = myCreateSingle,
};

static int g_failed;
static int g_passed;

/* A failed check is counted and the run goes on, so one run reports every failure; the do-while
   makes the macro a single statement. */
#define CHECK(cond)                                                   \
    do {                                                              \
        if (cond) {                                                   \
            g_passed++;                                               \
        } else {                                                      \
            g_failed++;                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
        }                                                             \
    } while (0)

int main(void)
{
    OID parent = MAIN_CHASSIS_OID;
    DataObjHeader obj;
    memset(&obj, 0, sizeof obj);
    g_dm.de.pDPDMDTable = &g_table;

    /* Fails if a member is added to or dropped from the table, which would shift the slots for
       separately built data managers. */
    CHECK(sizeof(DPDMDTable) == 58 * sizeof(void *));
    CHECK(PopDPDMDGetDPDMDE() == NULL);
    CHECK(PopDPDMDIsDataManagerReady() == 0);
    CHECK(PopDPDMDDataObjCreateSingle(&obj, &parent) == STATUS_NOT_ATTACHED);
    CHECK(g_dm.readyCalls == 0);

    CHECK(PopDPDMDAttach(&g_dm.de) == 1);
    CHECK(PopDPDMDGetDPDMDE() == &g_dm.de);
    CHECK(PopDPDMDIsDataManagerReady() == 7);
    CHECK(g_dm.readyCalls == 1 && g_dm.lastEntry == &g_dm.de);
    CHECK(PopDPDMDListChildOIDByType(&parent, OBJ_TYPE_EVENT_LOG) == &g_list);
    CHECK(g_dm.lastParent == MAIN_CHASSIS_OID && g_dm.lastType == 0x240);
    /* Changed so that the parent recorded next cannot be left over from the list call. */
    parent = MAIN_CHASSIS_PARENT_OID;
    CHECK(PopDPDMDDataObjCreateSingle(&obj, &parent) == 0x1234);
    CHECK(g_dm.lastObj == &obj && g_dm.lastParent == 1);
    /* A slot the data manager left empty is treated as unbound. */
    CHECK(PopDPDMDGetPopulatorID() == 0);
    CHECK(PopDPDMDSetObjByReq(NULL, 0) == STATUS_NOT_ATTACHED);

    PopDPDMDDetach();
    CHECK(pPopDPDMDE == NULL);
    CHECK(PopDPDMDIsDataManagerReady() == 0);
    /* The count is still 1, so the 0 above came from the wrapper and not from a call into the
       detached manager. */
    CHECK(g_dm.readyCalls == 1);

    printf("c_abi_test: %d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
