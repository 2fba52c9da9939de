/* The decoder from plain C99, through the installed header layout: a
 * record built by the library decodes, its resources are released, and a
 * status code has its text.  Exit status 0 when every check holds. */
#include <qxipcl/qxdecode.h>
#include <qxipcl/qxipcl.h>

#include <stdio.h>
#include <string.h>

static int failures;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "decode_c_test: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    uint8_t rec[100];
    qxdec_event ev;
    qxdec_error err;
    char line[128];
    uint16_t length;

    check(RVLOGSUPTCreateEvent("AB12", "a &amp; b", NULL, rec, sizeof rec) == STATUS_OK,
          "the library builds a record");
    memcpy(&length, rec + offsetof(SLEH, totalLength), sizeof length);
    check(qxdec_decode_event(rec, length, QXDEC_ORDER_HOST, 0, &ev, &err) == QXDEC_OK,
          "the record decodes");
    check(strcmp(ev.msg_id, "AB12") == 0, "the message ID");
    check(ev.text != NULL && strcmp(ev.text, "a &amp; b") == 0, "the text, unescaped once");
    check(ev.item_count == 1 && ev.items[0].tag == QX_TAG_MESSAGE_TEXT, "one text item");
    qxdec_event_free(&ev);
    check(ev.storage_ == NULL && ev.items == NULL, "released and cleared");

    check(qxdec_decode_event(rec, length - 1u, QXDEC_ORDER_HOST, 0, &ev, &err) ==
              QXDEC_MALFORMED && err.offset == offsetof(SLEH, totalLength),
          "a record cut short is refused at its length field");

    qxdec_status_text(STATUS_TAG_NOT_FOUND, line, sizeof line);
    check(strcmp(line, "STATUS_TAG_NOT_FOUND (0x2C02): no item with that tag") == 0,
          "a status text");
    return failures == 0 ? 0 : 1;
}
