/*
 * qxcatalog_c_test.c - libqxcatalog's header and functions from plain C99,
 * through the installed header layout: a catalog loaded from its file, an
 * event read as a message, one that is not in the catalog, and an argument
 * count no event holds.
 */
#include <stdio.h>
#include <string.h>

#include <qxipcl/qxcatalog.h>

static int failures;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

int main(int argc, char **argv)
{
    char report[512];
    const char *args[3] = {"CPU1", "-5", "90"};
    qxcat_rendering r;
    qxcat_catalog *set = qxcat_new();

    if (argc != 2 || set == NULL) {
        fprintf(stderr, "usage: qxcatalog_c_test CATALOG\n");
        return 2;
    }
    expect(qxcat_add_file(set, argv[1], report, sizeof report) == QXCAT_OK, report);
    expect(qxcat_render(set, "TMP0042", 3, args, &r) == QXCAT_OK, "render TMP0042");
    expect(r.match == QXCAT_MATCH, "TMP0042 matches");
    expect(r.message != NULL &&
               strcmp(r.message, "Temperature probe CPU1 reads -5 degrees C, outside its limit "
                                 "of 90 degrees C.") == 0,
           "TMP0042's sentence");
    expect(r.message_id != NULL && strcmp(r.message_id, "QxExamples.1.0.TMP0042") == 0,
           "TMP0042's registry ID");
    qxcat_rendering_free(&r);
    expect(qxcat_render(set, "ZZZ0001", 0, NULL, &r) == QXCAT_OK, "render ZZZ0001");
    expect(r.match == QXCAT_UNKNOWN_ID && r.message == NULL && strcmp(r.message_id, "ZZZ0001") == 0,
           "ZZZ0001 is marked, not dropped");
    qxcat_rendering_free(&r);
    /* More arguments than an event holds: refused, not thrown out of C. */
    expect(qxcat_render(set, "TMP0042", 0xFFFFFFFFu, args, &r) == QXCAT_BAD_ARGUMENT &&
               r.storage_ == NULL,
           "a count above QXCAT_MAX_ARGS is refused");
    qxcat_free(set);
    return failures == 0 ? 0 : 1;
}
