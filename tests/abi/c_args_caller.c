/*
 * c_args_caller.c - a C caller of the two message-argument builders, built
 * as C99 and as C11 with every warning an error: its natural char *args[]
 * passes as it is, an array of char *const as well, and an array of
 * const char * with the cast the builders' declaration names.
 */
#include <stdio.h>
#include <string.h>

#include "qxipcl.h"

static int g_failed;

static void check(int ok, const char *what)
{
    if (!ok) {
        g_failed++;
        fprintf(stderr, "c_args_caller: %s\n", what);
    }
}

/* "a" NUL " " NUL "b&amp;c" NUL NUL: the three arguments a, NULL and b&c. */
static const uint8_t kPacked[] = {'a', 0, ' ', 0, 'b', '&', 'a', 'm', 'p', ';', 'c', 0, 0};

static void expectPacked(int32_t status, const uint8_t *buf, uint32_t size, const char *what)
{
    check(status == STATUS_OK && size == sizeof kPacked && memcmp(buf, kPacked, size) == 0, what);
}

int main(void)
{
    char a[] = "a";
    char bc[] = "b&c";
    char *args[] = {a, NULL, bc};
    char *const fixed[] = {a, NULL, bc};
    const char *constArgs[] = {"a", NULL, "b&c"};
    uint8_t buf[64];
    uint32_t size;

    int32_t status;

    size = sizeof buf;
    status = RVLOGSUPTBuildMsgArgsBuffer(args, 3, buf, &size);
    expectPacked(status, buf, size, "char *args[]");
    size = sizeof buf;
    status = QXIPCLBuildMsgArgsBuffer(args, 3, buf, &size);
    expectPacked(status, buf, size, "char *args[] through the client forwarder");
    size = sizeof buf;
    status = RVLOGSUPTBuildMsgArgsBuffer(fixed, 3, buf, &size);
    expectPacked(status, buf, size, "char *const fixed[]");
    size = sizeof buf;
    status = RVLOGSUPTBuildMsgArgsBuffer((char *const *)constArgs, 3, buf, &size);
    expectPacked(status, buf, size, "const char *constArgs[] with the cast");
    size = sizeof buf;
    check(QXIPCLBuildMsgArgsBuffer(NULL, 1, buf, &size) == STATUS_BAD_PARAMETER,
          "a NULL array is a bad parameter");

    return g_failed == 0 ? 0 : 1;
}
