/* The library loaded with dlopen, used through the registry, unloaded,
 * and then a fork: the fork handlers that its registry registered must
 * leave with it (a handler left behind would run unmapped code in the
 * fork).  That it keeps no thread-local storage, which would need the C
 * library's small reserve of static TLS for late-loaded libraries, the
 * check of its dynamic section and program headers shows.
 *   dlopen_test <libqxsupt.so.9> <libqxipcl.so.9>
 * The support library is loaded first, so that the library binds to it. */
#define _XOPEN_SOURCE 700

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qxipcl_dpdmd.h"

typedef uint32_t (*EntryFn)(DPDMDE *);
typedef int32_t (*SubmitFn)(void *);

static int32_t answerSubmit(DPDMDE *pDE, void *pEvent)
{
    (void)pDE;
    (void)pEvent;
    return 0x5B;
}

static void *symbol(void *lib, const char *name)
{
    void *p = dlsym(lib, name);
    if (p == NULL) {
        fprintf(stderr, "dlsym %s: %s\n", name, dlerror());
        exit(1);
    }
    return p;
}

/* Whether a mapping of the file at path is in /proc/self/maps. */
static int mapped(const char *path)
{
    char line[PATH_MAX + 128];
    int found = 0;
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) {
        perror("/proc/self/maps");
        exit(1);
    }
    while (fgets(line, sizeof line, maps) != NULL) {
        char *name = strchr(line, '/');
        if (name != NULL) {
            name[strcspn(name, "\n")] = '\0';
            found |= strcmp(name, path) == 0;
        }
    }
    fclose(maps);
    return found;
}

int main(int argc, char **argv)
{
    void *supt, *lib, *p;
    EntryFn attach, detach;
    SubmitFn submit;
    DPDMDTable table;
    DPDMDE entry;
    char real[PATH_MAX];
    pid_t child;
    int status = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: dlopen_test <libqxsupt.so.9> <libqxipcl.so.9>\n");
        return 2;
    }
    supt = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (supt == NULL) {
        fprintf(stderr, "dlopen %s: %s\n", argv[1], dlerror());
        return 1;
    }
    lib = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen %s: %s\n", argv[2], dlerror());
        return 1;
    }
    p = symbol(lib, "QXIPCLAttach");
    memcpy(&attach, &p, sizeof p);
    p = symbol(lib, "QXIPCLDetach");
    memcpy(&detach, &p, sizeof p);
    p = symbol(lib, "QXIPCLSubmitSingle");
    memcpy(&submit, &p, sizeof p);

    memset(&table, 0, sizeof table);
    table.DESubmitSingle = answerSubmit;
    entry.pDPDMDTable = &table;
    /* The creating attach and the emptying detach: the fork handlers are
     * registered by now. */
    if (attach(&entry) != 1 || submit(NULL) != 0x5B || detach(&entry) != 1) {
        fprintf(stderr, "the registry of the loaded library does not work\n");
        return 1;
    }

    if (realpath(argv[2], real) == NULL) {
        perror(argv[2]);
        return 1;
    }
    if (dlclose(lib) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 1;
    }
    if (mapped(real)) {
        fprintf(stderr, "%s is still mapped after dlclose\n", real);
        return 1;
    }
    /* A fork handler left behind would run unmapped code here. */
    child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        _exit(0);
    }
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the child ended with status %d\n", status);
        return 1;
    }
    dlclose(supt);
    return 0;
}
