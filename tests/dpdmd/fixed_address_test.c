/*
 * The binding seen from an executable built without position-independent
 * code, as firmware images often are.  Such a program gets its own copy of
 * pPopDPDMDE (a copy relocation), and the library must use that copy: a
 * value the program stores into pPopDPDMDE is the binding the wrappers
 * use, and what PopDPDMDAttach stores is what the program reads.
 */
#include <stdio.h>

#include "qxipcl.h"

static uint32_t ready(DPDMDE *pDE)
{
    return pDE != NULL ? 7u : 0u;
}

static int failures = 0;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    static DPDMDTable table;
    static DPDMDE entry;
    table.IsDataManagerReady = ready;
    entry.pDPDMDTable = &table;

    pPopDPDMDE = &entry;
    expect(PopDPDMDGetDPDMDE() == &entry, "a stored binding is the one the library reads");
    expect(PopDPDMDIsDataManagerReady() == 7u, "a wrapper reaches a stored binding");
    pPopDPDMDE = NULL;
    expect(PopDPDMDIsDataManagerReady() == 0u, "a stored NULL unbinds");

    expect(PopDPDMDAttach(&entry) == 1u, "attach");
    expect(pPopDPDMDE == &entry, "the program reads what attach stored");
    PopDPDMDDetach();
    expect(pPopDPDMDE == NULL, "the program reads what detach stored");
    if (failures == 0) {
        puts("binding shared with a fixed-address program");
    }
    return failures == 0 ? 0 : 1;
}
