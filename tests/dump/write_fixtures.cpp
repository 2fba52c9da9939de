// Writes the inputs of qxipcl-dump's test into a folder: records and
// requests built by the library in this host's order, the same bytes as a
// host of the other order holds them, a request log, hex text and a
// malformed record.  The test script names the order of each file.
#include <bit>
#include <cstdio>
#include <string>

#include "decode_fixtures.h"

namespace {

bool put(const std::string &dir, const char *name, const qxtest::Bytes &b)
{
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

qxtest::Bytes hexText(const qxtest::Bytes &b)
{
    // 0x before each byte, eight bytes to a line.
    std::string s;
    char buf[8];
    for (size_t i = 0; i < b.size(); ++i) {
        snprintf(buf, sizeof buf, "0x%02x%c", b[i], i % 8 == 7 ? '\n' : ' ');
        s += buf;
    }
    return qxtest::Bytes(s.begin(), s.end());
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: write_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    using namespace qxtest;
    Bytes event = libraryRecord();
    Bytes request = libraryRequest(0x4D, 0);
    Bytes prefixed = libraryPrefixed();
    if (event.empty() || request.empty() || prefixed.empty()) {
        fprintf(stderr, "write_fixtures: the library refused to build a record\n");
        return 1;
    }
    Bytes eventOther = event;
    Bytes requestOther = request;
    Bytes prefixedOther = prefixed;
    Bytes log;
    appendLogEntry(log, request);
    appendLogEntry(log, libraryRequest(0x4E, 1));
    Bytes twoEvents = event;
    twoEvents.insert(twoEvents.end(), event.begin(), event.end());
    // Item 3 claims 900 bytes of a record of a few dozen.
    Bytes bad = event;
    qx::store<uint16_t>(&bad[47 + 1], 900);
    // A text that is not UTF-8: one Latin-1 byte.
    Bytes latin1(40);
    const char cafe[] = "caf\xe9";
    if (RVLOGSUPTCreateEvent("LAT1", nullptr, nullptr, latin1.data(), 40) != STATUS_OK ||
        RVLOGSUPTAddTLVToSLEH(latin1.data(), 40, QX_TAG_MESSAGE_TEXT, sizeof cafe, cafe) !=
            STATUS_OK) {
        fprintf(stderr, "write_fixtures: the library refused to build a record\n");
        return 1;
    }
    latin1.resize(qx::load<uint16_t>(&latin1[offsetof(SLEH, totalLength)]));
    const char args[] = {'a', 0, 'b', '&', 'l', 't', ';', 0, 0};
    if (!swapSLEH(eventOther) || !swapRequest(requestOther) || !swapPrefixed(prefixedOther)) {
        fprintf(stderr, "write_fixtures: a record did not swap\n");
        return 1;
    }
    Bytes logOther;
    appendLogEntry(logOther, requestOther);
    const std::string order = std::endian::native == std::endian::big ? "big" : "little";
    const bool ok = put(dir, "host-order", Bytes(order.begin(), order.end())) &&
                    put(dir, "requests-other.log", logOther) &&
                    put(dir, "event.bin", event) && put(dir, "event-other.bin", eventOther) &&
                    put(dir, "two-events.bin", twoEvents) &&
                    put(dir, "event.hex", hexText(event)) &&
                    put(dir, "request.bin", request) &&
                    put(dir, "request-other.bin", requestOther) &&
                    put(dir, "prefixed-other.bin", prefixedOther) &&
                    put(dir, "requests.log", log) && put(dir, "bad.bin", bad) &&
                    put(dir, "args.bin", Bytes(args, args + sizeof args)) &&
                    put(dir, "latin1.bin", latin1);
    if (!ok) {
        fprintf(stderr, "write_fixtures: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
