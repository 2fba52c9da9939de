// catalog_fuzz.cpp - hostile catalog documents through every C entry point
// of libqxcatalog, and the reader's promise that whatever it accepts every
// writer accepts.
//
// Input: one byte of choices, then the document.  Properties:
// - qxcat_add_document and qxcat_add_file answer the same result and
//   report for the same bytes; a report is terminated inside its buffer,
//   nothing is written past it, and on QXCAT_OK it is empty;
// - a refused document leaves the set as it was; an accepted one adds its
//   messages, and adding it again is a conflict that changes nothing;
// - qxcat_render answers QXCAT_OK for any ID and count up to
//   QXCAT_MAX_ARGS (QXCAT_BAD_ARGUMENT above), with every string
//   terminated and the mark empty exactly on QXCAT_MATCH;
// - an accepted document gives a header and a registry document, and the
//   registry document reads back as a catalog with the same messages.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog_reader.h"
#include "fuzz_support.h"
#include "generate.h"
#include "qxcatalog.h"

namespace {

// The document written to a file of its own, for qxcat_add_file.
std::string writeTemp(const uint8_t *data, size_t size)
{
    char path[] = "/tmp/qxcat-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    FUZZ_CHECK(fd >= 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

bool terminatedWithin(const char *s, size_t size) { return memchr(s, '\0', size) != nullptr; }

void checkRendering(const qxcat_rendering &r)
{
    FUZZ_CHECK(r.message_id != nullptr && r.mark != nullptr);
    FUZZ_CHECK((r.match == QXCAT_MATCH) == (r.mark[0] == '\0'));
    FUZZ_CHECK((r.match == QXCAT_UNKNOWN_ID) == (r.message == nullptr));
    FUZZ_CHECK(r.match != QXCAT_UNKNOWN_ID || (r.severity == nullptr && r.resolution == nullptr));
    if (r.message != nullptr) {
        FUZZ_CHECK(r.severity != nullptr && r.resolution != nullptr);
        FUZZ_CHECK(strlen(r.message) < 65536 && strlen(r.mark) < 1024);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qxfuzz::Reader in(data, size);
    const uint8_t choice = in.u8();
    const size_t docSize = in.left();
    qxfuzz::TailBuffer doc(in.rest(), docSize);
    const size_t reportSize = 1 + (choice & 0x3F) * 64;  // 1 .. 4033 bytes

    qxcat_catalog *set = qxcat_new();
    FUZZ_CHECK(set != nullptr);

    qxfuzz::Fenced report(reportSize, 0x5A);
    const int32_t rc = qxcat_add_document(set, doc.chars(), docSize, report.chars(), reportSize);
    FUZZ_CHECK(rc == QXCAT_OK || rc == QXCAT_FAULTY);
    FUZZ_CHECK(report.guardsIntact());
    FUZZ_CHECK(terminatedWithin(report.chars(), reportSize));
    FUZZ_CHECK(rc != QXCAT_OK || report.chars()[0] == '\0');
    const size_t count = qxcat_message_count(set);
    FUZZ_CHECK(rc == QXCAT_OK || count == 0);

    // The same bytes from a file: the same answer, word for word.
    if (choice & 0x40) {
        const std::string path = writeTemp(doc.data(), docSize);
        qxcat_catalog *other = qxcat_new();
        FUZZ_CHECK(other != nullptr);
        qxfuzz::Fenced fileReport(reportSize, 0x5A);
        const int32_t frc = qxcat_add_file(other, path.c_str(), fileReport.chars(), reportSize);
        unlink(path.c_str());
        FUZZ_CHECK(fileReport.guardsIntact());
        // An empty file is refused as empty, the empty document as no JSON.
        FUZZ_CHECK(frc == rc);
        FUZZ_CHECK(docSize == 0 || strcmp(fileReport.chars(), report.chars()) == 0);
        FUZZ_CHECK(qxcat_message_count(other) == count);
        qxcat_free(other);
    }

    if (rc == QXCAT_OK && count != 0) {
        char again[256];
        FUZZ_CHECK(qxcat_add_document(set, doc.chars(), docSize, again, sizeof again) ==
                   QXCAT_CONFLICT);
        FUZZ_CHECK(qxcat_message_count(set) == count);
    }

    // Render IDs of the document, and IDs drawn from it, with counts up to
    // the bound and past it.
    const qx::kit::catalog::Result parsed =
        qx::kit::catalog::parse(std::string_view(doc.chars(), docSize));
    FUZZ_CHECK(parsed.ok() == (rc == QXCAT_OK));
    FUZZ_CHECK(!parsed.ok() || parsed.catalog.messages.size() == count);
    std::vector<std::string> ids;
    for (size_t i = 0; i < parsed.catalog.messages.size() && i < 4; ++i) {
        ids.push_back(parsed.catalog.messages[i].id);
    }
    ids.push_back(std::string(doc.chars(), docSize < 8 ? docSize : 8).c_str());
    static const char *const kArgs[] = {"1", "-2", "x", "", nullptr, "3", "4"};
    for (const std::string &id : ids) {
        for (const uint32_t n : {0u, 1u, 3u, 5u, 7u}) {
            qxcat_rendering r;
            FUZZ_CHECK(qxcat_render(set, id.c_str(), n, kArgs, &r) == QXCAT_OK);
            checkRendering(r);
            qxcat_rendering_free(&r);
            FUZZ_CHECK(r.storage_ == nullptr);
        }
        qxcat_rendering r;
        FUZZ_CHECK(qxcat_render(set, id.c_str(), QXCAT_MAX_ARGS + 1, kArgs, &r) ==
                   QXCAT_BAD_ARGUMENT);
        FUZZ_CHECK(r.storage_ == nullptr);
    }
    qxcat_free(set);

    // Whatever the reader accepts, the writers accept, and the registry
    // document is the same catalog.
    if (parsed.ok()) {
        qx::kit::catalog::HeaderOptions o;
        const std::string h = qx::kit::catalog::header(parsed.catalog, o);
        FUZZ_CHECK(h.find("#endif /* QXMSG_CATALOG_H */") != std::string::npos);
        std::string error;
        const std::string registry = qx::kit::catalog::redfish(parsed.catalog, error);
        FUZZ_CHECK(error.empty());
        const qx::kit::catalog::Result back = qx::kit::catalog::parse(registry);
        FUZZ_CHECK(back.ok());
        FUZZ_CHECK(back.catalog.messages.size() == parsed.catalog.messages.size());
        for (size_t i = 0; i < back.catalog.messages.size(); ++i) {
            const qx::kit::catalog::Message &a = parsed.catalog.messages[i];
            const qx::kit::catalog::Message &b = back.catalog.messages[i];
            FUZZ_CHECK(a.id == b.id && a.text == b.text && a.severity == b.severity &&
                       a.params == b.params && a.argDescriptions == b.argDescriptions &&
                       a.extras.size() == b.extras.size());
        }
        FUZZ_CHECK(qx::kit::catalog::redfish(back.catalog, error) == registry);
    }
    return 0;
}
