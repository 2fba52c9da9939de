// qxipcl-dump: prints event records, prefixed records, log-event requests,
// message-argument buffers or request logs from files or standard input,
// as text for a person or as Redfish LogEntry JSON.
//
// Every byte goes through libqxdecode; this program reads its inputs as
// it decodes them (input.h: memory bounded by the largest single form,
// never the whole input), recognises what an input holds when it can, and
// prints.  A malformed input ends the run with the decoder's sentence and
// exit status 1 after the events before it have been printed.
//
// The printers are text_printer.h and json_printer.h.  This file is the
// command line and the walk over inputs.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <climits>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bytes.h"
#include "cli.h"
#include "database.h"
#include "formats.h"
#include "input.h"
#include "json_printer.h"
#include "logentry.h"
#include "owned.h"
#include "failure.h"
#include "program.h"
#include "qxcatalog.h"
#include "qxdecode.h"
#include "selection.h"
#include "terminal.h"
#include "text_printer.h"
#include "view.h"

namespace {

using namespace qx::kit::dump;
using qx::kit::CatalogSet;
using qx::kit::DecodedArgs;
using qx::kit::DecodedEvent;
using qx::kit::DecodedRequest;
using qx::kit::Failure;
using qx::kit::fail;
using qx::kit::kExitBadInput;
using qx::kit::kExitDone;
using qx::kit::kExitUsage;
using qx::kit::terminalSafe;

// A line on standard error that ends nothing ("read as ...").
void note(const std::string &sentence)
{
    // The status fail() returns is dropped, so the run goes on after the line. The program's name
    // is spelled out because kProgram is declared further down.
    fail("qxipcl-dump", sentence.c_str(), kExitDone);
}

constexpr const char *kProgram = "qxipcl-dump";

// Request and Requests differ in framing: the first is bare requests back to back, the second puts
// a 4-byte length before each one. Args is used only when --kind names it.
enum class Kind { Event, Prefixed, Request, Args, Requests };

struct KindName {
    Kind kind;
    const char *name;    // on the command line
    const char *what;    // one of them, in an error ("record 2 at offset 40")
    const char *plural;  // in a note ("read as log-event requests")
};
// A new Kind needs a row here: kindName() falls back to the first row for a kind it does not find,
// and --kind accepts just the names listed.
constexpr KindName kKinds[] = {
    {Kind::Event, "event", "record", "SLEH event records"},
    {Kind::Prefixed, "prefixed", "record", "PrefixedEvent records"},
    {Kind::Request, "request", "request", "log-event requests"},
    {Kind::Args, "args", "argument buffer", "message-argument buffers"},
    {Kind::Requests, "requests", "entry", "a request log"},
};

const KindName &kindName(Kind k)
{
    for (const KindName &n : kKinds) {
        if (n.kind == k) {
            return n;
        }
    }
    return kKinds[0];
}

// The largest forms: a record's length is 16 bits, a request is its
// 12-byte head and one record, a log entry a 4-byte length and a request.
constexpr size_t kLargestRecord = 0xFFFF;
// With a 12-byte head this is 12 + 65535 = 65547, and the window limit below is 4 more, 65551.
// Window::need() cuts larger requests to its limit, so a limit below the largest form would make
// such a form look complete when it is not.
constexpr size_t kLargestRequest = qx::formats::kRequestRecordAt + kLargestRecord;
constexpr size_t kWindowLimit = qx::formats::kRequestLogHeadSize + kLargestRequest;

// Host order is resolved to the real one first, so the result is always a named order: on a
// little-endian host both HOST and LITTLE give BIG, and BIG gives LITTLE.
qxdec_order otherOrder(qxdec_order o)
{
    const bool hostBig = std::endian::native == std::endian::big;
    const bool big = o == QXDEC_ORDER_BIG || (o == QXDEC_ORDER_HOST && hostBig);
    return big ? QXDEC_ORDER_LITTLE : QXDEC_ORDER_BIG;
}

// alternatives() puts "--" before these words to suggest an option, so they must stay equal to the
// option names --big-endian and --little-endian.
const char *orderName(qxdec_order o)
{
    const bool hostBig = std::endian::native == std::endian::big;
    const bool big = o == QXDEC_ORDER_BIG || (o == QXDEC_ORDER_HOST && hostBig);
    return big ? "big-endian" : "little-endian";
}

// Host order never swaps; a named order swaps only where the host differs from it. On a
// little-endian host the bytes 01 40 load as 0x4001, and with QXDEC_ORDER_BIG become 0x0140, which
// is 320.
uint16_t load16(const uint8_t *p, qxdec_order o)
{
    const uint16_t v = qx::load<uint16_t>(p);
    const bool swap = (o == QXDEC_ORDER_BIG && std::endian::native != std::endian::big) ||
                      (o == QXDEC_ORDER_LITTLE && std::endian::native != std::endian::little);
    return swap ? qx::byteSwapped(v) : v;
}

struct Options {
    // Left empty, kind and order are worked out for each input by Dumper::choose(); a value given
    // here is never overridden.
    std::optional<Kind> kind;          // given with --kind
    std::optional<qxdec_order> order;  // given with -b or -l
    bool hex = false;
    bool asJson = false;
    bool follow = false;
    bool strict = false;
    JsonForm json;
    Selection select;
};

// Whether the first form of kind k, read in order o, decodes from the n
// bytes at p (more may follow).
bool fits(Kind k, qxdec_order o, const uint8_t *p, size_t n)
{
    // These own what the decoder hands out and release it on return; only the status matters here.
    // Trailing bytes are allowed because the window usually reaches past the first form into the
    // ones after it.
    DecodedEvent ev;
    DecodedRequest req;
    switch (k) {
    case Kind::Event:
        return qxdec_decode_event(p, n, o, QXDEC_ALLOW_TRAILING, ev.out(), nullptr) == QXDEC_OK;
    case Kind::Prefixed:
        return qxdec_decode_prefixed(p, n, o, QXDEC_ALLOW_TRAILING, ev.out(), nullptr) ==
               QXDEC_OK;
    case Kind::Request:
        return qxdec_decode_request(p, n, o, QXDEC_ALLOW_TRAILING, req.out(), nullptr) ==
               QXDEC_OK;
    // The 4-byte length says where the request ends, so unlike the other cases the request must
    // fill its entry exactly: the flags are 0, with no trailing bytes allowed.
    case Kind::Requests: {
        size_t pos = 0;
        const uint8_t *entry = nullptr;
        size_t size = 0;
        return qxdec_next_logged_request(p, n, &pos, &entry, &size, nullptr) == QXDEC_OK &&
               qxdec_decode_request(entry, size, o, 0, req.out(), nullptr) == QXDEC_OK;
    }
    case Kind::Args: break;  // nearly any bytes are argument buffers: never guessed
    }
    return false;
}

// The kinds tried when recognising an input, in order of preference.
constexpr Kind kGuessed[] = {Kind::Event, Kind::Requests, Kind::Request, Kind::Prefixed};

// Text from a hex dump: its first line is printable and reads as one of
// the forms --hex takes.
bool looksLikeHex(const uint8_t *p, size_t n)
{
    // At most 256 bytes are looked at, so a longer first line is judged by its beginning and a
    // binary input without newlines costs little.
    size_t end = 0;
    while (end < n && end < 256 && p[end] != '\n') {
        ++end;
    }
    size_t digits = 0;
    for (size_t i = 0; i < end; ++i) {
        const unsigned char c = p[i];
        // Tab and carriage return pass, so that indented lines and CRLF line ends still count as
        // text; any other control byte, DEL or a byte above it rules hex text out at once.
        if ((c < 0x20 && c != '\t' && c != '\r') || c >= 0x7F) {
            return false;
        }
        digits += isxdigit(c) != 0;
    }
    // Fewer than four hex digits say too little to base advice on.
    if (digits < 4) {
        return false;
    }
    size_t i = 0;
    while (i < end && isxdigit(p[i])) {
        ++i;
    }
    // A colon after the digits is enough, but a space needs at least seven digits before it. So
    // "00000000  1f 00" passes here as an offset with 8 digits, while "1f 00 ab" stops at 2 and
    // goes on to the token check below.
    if (i > 0 && i < end && (p[i] == ':' || (i >= 7 && p[i] == ' '))) {
        return true;  // xxd, hexdump -C: an offset first
    }
    // Otherwise every token is hex, optionally after 0x.
    for (i = 0; i < end;) {
        while (i < end && isspace(p[i])) {
            ++i;
        }
        // Only the prefix is skipped here; the digits after it are checked by the loop below.
        // "0x1f 0x00" thus reads as the tokens 1f and 00.
        if (i + 1 < end && p[i] == '0' && (p[i + 1] == 'x' || p[i + 1] == 'X')) {
            i += 2;
        }
        while (i < end && !isspace(p[i])) {
            if (!isxdigit(p[i])) {
                return false;
            }
            ++i;
        }
    }
    return true;
}

// ---------------------------------------------------------------------
// Walking an input
// ---------------------------------------------------------------------

class Dumper {
public:
    // One Dumper serves all inputs of a run: events_, marked_ and the JSON printer carry on from
    // one input to the next, while kind_, order_, name_ and fault_ belong to the current one. The
    // options and the catalog are borrowed and must outlive it; the catalog is null when none was
    // given.
    Dumper(const Options &o, const qxcat_catalog *catalog)
        : opt_(o), catalog_(catalog), json_(o.json)
    {
    }

    // Prints every form of one input; throws Failure at the first
    // malformed one, or for an empty input where records were expected.
    void run(Source &source, const std::string &inputName)
    {
        // Made safe for a terminal once, here, so the messages below can use name_ as it is.
        name_ = terminalSafe(inputName);
        Window w(source, kWindowLimit);
        // events_ runs on over the inputs, so whether this one held anything is told by comparing
        // with the count at its start.
        const unsigned before = events_;
        choose(w);
        unsigned n = 0;
        for (;;) {
            // Taken before the step, because a successful step moves the window on. A bad one
            // consumes nothing, so the window still starts at the faulty form and alternatives()
            // can try other readings on the same bytes.
            const uint64_t at = w.offset();
            const Step s = step(w, n + 1);
            if (s == Step::End) {
                break;
            }
            ++n;
            // When following is stopped, a form cut off in the middle is an expected end, not
            // malformed input. The return also skips the checks for an empty input below.
            if (s == Step::Bad && followingStopped()) {
                return;  // interrupted while a form was still being written
            }
            if (s == Step::Bad) {
                // n counts the forms of this input from 1, unlike the printed Ids, which run on
                // over all inputs.
                throw Failure(kExitBadInput, name_ + ": " + kindName(kind_).what + " " +
                                                 std::to_string(n) + " at offset " +
                                                 std::to_string(at) + ": " + fault_ +
                                                 alternatives(w, at));
            }
        }
        // Records read from a stream carry no arrival details, so with such a filter nothing would
        // be printed; the note explains the silence.
        if (opt_.select.needsArrival() && events_ != before) {
            note(name_ + ": records no pid or process name: --pid and --process keep none of "
                         "its events");
        }
        // events_ counts decoded forms, before the filters, so an input whose events were all
        // filtered out is not called empty.
        if (events_ == before) {
            // A request log without entries is a valid log, and an interrupted follow may have
            // seen nothing yet; for the other kinds an empty input is an error.
            if (kind_ == Kind::Requests || followingStopped()) {
                note(name_ + ": holds no events");
            } else {
                throw Failure(kExitBadInput,
                              name_ + ": holds no events where " + kindName(kind_).plural +
                                  " were expected");
            }
        }
    }

    // Prints every entry of the data manager's database at inputName (and,
    // following it, each entry as it is committed), with its Id.
    void runDatabase(const std::string &inputName, bool follow)
    {
        // Entries do not pass through step() or events_: they arrive already stored and keep their
        // own sequence number as Id, so the numbering of record inputs is not moved on by a
        // database between them.
        name_ = terminalSafe(inputName);
        bool any = false;
        readDatabase(inputName, follow, [&](const qx::kit::eventlog::StoredEvent &e) {
            // Set before show() applies the filters, so the note below means an empty database,
            // not one whose entries were all filtered out.
            any = true;
            const qx::kit::eventlog::View view(e, catalog_);
            show(view, std::to_string(e.seq));
        });
        if (!any) {
            note(name_ + ": holds no events");
        }
    }

    // To be called once, after the last input, since a JSON collection spans all of them.
    void finish() { json_.finish(); }
    unsigned marked() const { return marked_; }

private:
    // Done means one form was printed or filtered out and then consumed. End means the source
    // ended exactly between two forms. Bad means nothing was consumed and fault_ holds the reason.
    enum class Step { Done, End, Bad };

    // The kind and order of this input: as given, or recognised from its
    // first form when only one reading fits.
    void choose(Window &w)
    {
        // These defaults stay in force when nothing fits, so that step() then decodes as events in
        // host order and reports what is wrong. With a given order or kind, that half is kept and
        // only the other is searched for.
        kind_ = opt_.kind.value_or(Kind::Event);
        order_ = opt_.order.value_or(QXDEC_ORDER_HOST);
        // Argument buffers are never searched for a fitting order; without -b or -l they are read
        // in host order.
        if (opt_.kind && (opt_.order || kind_ == Kind::Args)) {
            return;
        }
        for (;;) {
            // Looks at what is there without waiting for a followed input to fill the whole
            // window, which could hold back a first record that is already complete.
            w.peek(kWindowLimit);
            std::vector<std::pair<Kind, qxdec_order>> fit;
            for (const Kind k : kGuessed) {
                if (opt_.kind && k != *opt_.kind) {
                    continue;
                }
                // Host order comes first, so where a kind fits in both orders the host's wins.
                const std::vector<qxdec_order> orders =
                    opt_.order ? std::vector<qxdec_order>{*opt_.order}
                               : std::vector<qxdec_order>{QXDEC_ORDER_HOST,
                                                          otherOrder(QXDEC_ORDER_HOST)};
                for (const qxdec_order o : orders) {
                    if (fits(k, o, w.data(), w.avail())) {
                        fit.emplace_back(k, o);
                    }
                }
            }
            if (fit.empty()) {
                // A followed input may not hold its first form yet: wait
                // for more.  Otherwise the default, which will say what
                // is wrong.
                if (opt_.follow && w.avail() < kWindowLimit && w.need(w.avail() + 1)) {
                    continue;
                }
                return;
            }
            kind_ = fit.front().first;
            order_ = fit.front().second;
            // The plain case, event records in host order with no other reading, passes without a
            // note. Something is said when the guess departs from a default or when several
            // readings fit.
            const bool kindSeen = !opt_.kind && kind_ != Kind::Event;
            const bool orderSeen = !opt_.order && order_ != QXDEC_ORDER_HOST;
            if (kindSeen || orderSeen || fit.size() > 1) {
                std::string told = name_ + ": read as ";
                // What the user gave is left out: without --kind the note reads "read as a request
                // log, big-endian", with it just "read as big-endian".
                told += opt_.kind ? "" : kindName(kind_).plural;
                if (!opt_.order) {
                    told += std::string(opt_.kind ? "" : ", ") + orderName(order_);
                }
                if (fit.size() > 1) {
                    told += " (of the readings that fit, the first of: ";
                    for (size_t i = 0; i < fit.size(); ++i) {
                        told += std::string(i == 0 ? "" : ", ") + kindName(fit[i].first).name +
                                " " + orderName(fit[i].second);
                    }
                    told += ")";
                }
                note(told);
            }
            return;
        }
    }

    // What else the bytes at the fault would be read as.
    std::string alternatives(Window &w, uint64_t at)
    {
        // Tries each guessed kind in both orders on the bytes the failed step left in the window,
        // without reading more. The result is appended to the error, for instance " (it fits
        // --kind request --big-endian or --kind prefixed)", and is empty when nothing else fits.
        std::string also;
        for (const Kind k : kGuessed) {
            for (const qxdec_order o : {order_, otherOrder(order_)}) {
                if (k == kind_ && o == order_) {
                    continue;
                }
                // The match is on the decoder's exact wording; if that sentence changes, the same
                // advice appears twice in one message.
                if (k == kind_ && fault_.find("(read in the other byte order it fits)") !=
                                      std::string::npos) {
                    continue;  // the decoder said so already
                }
                if (fits(k, o, w.data(), w.avail())) {
                    also += also.empty() ? "" : " or ";
                    also += std::string("--kind ") + kindName(k).name;
                    // The order option is added only when it differs from the one in use, so the
                    // advice shows what to change.
                    if (o != order_) {
                        also += std::string(" --") + orderName(o);
                    }
                }
            }
        }
        std::string out;
        if (!also.empty()) {
            out += " (it fits " + also + ")";
        }
        // Only at the very start: further in, the window may begin in the middle of a line, and an
        // input whose earlier forms decoded is not hex text.
        if (at == 0 && !opt_.hex && looksLikeHex(w.data(), w.avail())) {
            out += " (the input looks like hex text: read it with --hex)";
        }
        return out;
    }

    // Decodes and prints the next form; n is its number in this input.
    Step step(Window &w, unsigned n)
    {
        (void)n;
        qxdec_error err;
        switch (kind_) {
        case Kind::Event:
        case Kind::Prefixed: {
            const qx::formats::RecordForm &f =
                kind_ == Kind::Event ? qx::formats::kSLEHForm : qx::formats::kPrefixedForm;
            // Only no bytes at all is a clean end. With a few bytes left the step goes on, and the
            // decoder is given the stump and words the fault.
            if (!w.need(f.itemsAt) && w.avail() == 0) {
                return Step::End;
            }
            if (w.avail() >= f.itemsAt) {
                // The record's own length says how much to read. The result is not checked: if the
                // source ends early, the decoder sees fewer bytes than the length claims and
                // reports it. At most 65535 is asked for, so the window limit never cuts it.
                w.need(load16(w.data() + f.lengthAt, order_));
            }
            DecodedEvent ev;
            const int32_t rc =
                kind_ == Kind::Event
                    ? qxdec_decode_event(w.data(), w.avail(), order_, QXDEC_ALLOW_TRAILING,
                                         ev.out(), &err)
                    : qxdec_decode_prefixed(w.data(), w.avail(), order_, QXDEC_ALLOW_TRAILING,
                                            ev.out(), &err);
            if (rc != QXDEC_OK) {
                return bad(rc, err);
            }
            show(*ev, nullptr);
            // Moves on by the decoded length, not by what the window holds; the bytes behind it
            // are the next record's beginning.
            w.consume(ev->length);
            return Step::Done;
        }
        case Kind::Request: {
            constexpr size_t head = qx::formats::kRequestRecordAt;
            constexpr size_t lengthAt = head + qx::formats::kSLEHForm.lengthAt;
            if (!w.need(head + qx::formats::kSLEHForm.itemsAt) && w.avail() == 0) {
                return Step::End;
            }
            // The length field lies inside the record, behind the request's head, and is read only
            // when both of its bytes are there. A record length of 320 after the 12-byte head asks
            // for 332 bytes.
            if (w.avail() >= lengthAt + 2) {
                w.need(head + load16(w.data() + lengthAt, order_));
            }
            DecodedRequest req;
            const int32_t rc = qxdec_decode_request(w.data(), w.avail(), order_,
                                                    QXDEC_ALLOW_TRAILING, req.out(), &err);
            if (rc != QXDEC_OK) {
                return bad(rc, err);
            }
            show(req->event, req.get());
            w.consume(req->size);
            return Step::Done;
        }
        case Kind::Args: {
            // The buffer ends at its first empty string; it lies in a
            // record's item, so it is never longer than a record.
            size_t end = 0;
            // Starting as if after a NUL makes a lone NUL at the front a complete, empty buffer.
            // For the bytes a b 0 c 0 0 the first NUL only ends a string; the last one follows a
            // NUL directly, so the loop stops with end at 6.
            bool afterNul = true;
            // Grows by one byte at a time, so that a followed input is never made to wait for
            // bytes beyond the buffer's own end.
            while (end < kLargestRecord && w.need(end + 1)) {
                const bool nul = w.data()[end] == 0;
                ++end;
                if (nul && afterNul) {
                    break;
                }
                afterNul = nul;
            }
            if (end == 0) {
                return Step::End;
            }
            DecodedArgs args;
            // The end was found above, so exactly that many bytes are handed over and none may
            // trail. If the source ended before the closing NUL, the decoder is what reports it.
            const int32_t rc = qxdec_decode_args(w.data(), end, order_, 0, args.out(), &err);
            if (rc != QXDEC_OK) {
                if (end == kLargestRecord) {
                    fault_ = "no closing NUL within " + std::to_string(kLargestRecord) +
                             " bytes, the most an argument buffer can hold";
                    return Step::Bad;
                }
                return bad(rc, err);
            }
            showArgs(*args);
            w.consume(args->size);
            return Step::Done;
        }
        case Kind::Requests: {
            // A source that ends between entries is the log's end; 1 to 3 bytes left over are a
            // cut-off length and a fault.
            if (!w.need(4)) {
                if (w.avail() == 0) {
                    return Step::End;
                }
                fault_ = std::to_string(w.avail()) + " bytes left, too few for its 4-byte length";
                return Step::Bad;
            }
            // The length is big-endian in every request log, whatever order_ says; order_ applies
            // to the request inside the entry.
            const uint32_t length = qx::loadAs<uint32_t, std::endian::big>(w.data());
            // Must come before the need() below, which cuts its argument to the window limit: a
            // larger length would otherwise pass as if all its bytes were there. The largest one
            // allowed, 65547, makes 65551 with its 4 bytes, just what the window holds.
            if (length > kLargestRequest) {
                fault_ = "length " + std::to_string(length) + " is more than a request can take (" +
                         std::to_string(kLargestRequest) + " bytes)";
                return Step::Bad;
            }
            if (!w.need(4 + static_cast<size_t>(length))) {
                fault_ = "length " + std::to_string(length) + " runs past the " +
                         std::to_string(w.avail() - 4) + " bytes after it";
                return Step::Bad;
            }
            // pos is relative to the window's start; the call moves it past the length and the
            // request, and consume() then takes that same amount.
            size_t pos = 0;
            const uint8_t *entry = nullptr;
            size_t size = 0;
            int32_t rc = qxdec_next_logged_request(w.data(), w.avail(), &pos, &entry, &size, &err);
            if (rc != QXDEC_OK) {
                return bad(rc, err);
            }
            DecodedRequest req;
            rc = qxdec_decode_request(entry, size, order_, 0, req.out(), &err);
            if (rc != QXDEC_OK) {
                return bad(rc, err);
            }
            show(req->event, req.get());
            w.consume(pos);
            return Step::Done;
        }
        }
        return Step::End;
    }

    Step bad(int32_t rc, const qxdec_error &err)
    {
        // Running out of memory says nothing about the input, so it leaves as an exception and is
        // not reported as a malformed form.
        if (rc == QXDEC_NO_MEMORY) {
            throw std::bad_alloc();
        }
        // Copied, because err is a local of step() and is gone by the time run() builds its
        // message.
        fault_ = err.message;
        return Step::Bad;
    }

    // Used for decoded streams; req is null when the record came without a request around it. The
    // count goes up before the filters are applied, so an Id is the event's place among all events
    // read: if the second of three is filtered out, the others print as 1 and 3.
    void show(const qxdec_event &ev, const qxdec_request *req)
    {
        const qx::kit::eventlog::View view(ev, req, catalog_);
        show(view, std::to_string(++events_));
    }

    void show(const qx::kit::eventlog::View &view, const std::string &id)
    {
        // Filtered events return before the count of marked ones, so --strict judges just the
        // events that were kept.
        if (!opt_.select.keeps(view)) {
            return;
        }
        if (view.read() && view.reading().match != QXCAT_MATCH) {
            ++marked_;
        }
        if (opt_.asJson) {
            json_.event(view, id);
        } else {
            printText(view, id);
        }
        // Standard output to a pipe or file is buffered in blocks; without the flush a reader
        // would see followed events late and in batches.
        if (opt_.follow) {
            fflush(stdout);
        }
    }

    // No filter is applied here, as runDump() refuses filters together with --kind args. The
    // number comes from the same counter as that of events.
    void showArgs(const qxdec_args &args)
    {
        ++events_;
        if (opt_.asJson) {
            json_.args(args);
        } else {
            printArgsText(args, events_);
        }
        if (opt_.follow) {
            fflush(stdout);
        }
    }

    const Options &opt_;
    const qxcat_catalog *catalog_;
    JsonPrinter json_;
    Kind kind_ = Kind::Event;
    qxdec_order order_ = QXDEC_ORDER_HOST;
    std::string name_;
    // Set by the step that returns Bad, and read by run() and alternatives() before another step
    // can replace it.
    std::string fault_;
    unsigned events_ = 0;
    // Kept events whose reading by the catalogs did not match, over all inputs.
    unsigned marked_ = 0;
};

// Prints the name and meaning of a library status code given as text.
int printStatus(const std::string &text)
{
    char *end = nullptr;
    // strtoll() sets errno on overflow but never clears it, so an older value would be taken for a
    // failure. Base 0 lets 0x2C14, decimal and octal with a leading 0 all be given.
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 0);
    // The range covers both spellings of a 32-bit code, signed and unsigned: -1 and 0xFFFFFFFF are
    // each accepted, and the cast below turns both into -1.
    if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > UINT32_MAX) {
        return fail(kProgram, (qx::kit::terminalQuoted(text) + " is not a 32-bit status code").c_str(),
                    kExitUsage);
    }
    const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(v));
    char line[256];
    qxdec_status_text(code, line, sizeof line);
    printf("%s\n", line);
    return kExitDone;
}

// The largest catalog libqxcatalog reads (a document of at most 128 MiB).
constexpr size_t kLargestCatalog = size_t{128} << 20;

// A catalog's text from standard input, refused when it is larger than
// any catalog can be (so that no input is read without end).
std::string readStandardInput()
{
    FileSource file("-", false);
    std::string text;
    uint8_t block[65536];
    while (const size_t got = file.read(block, sizeof block)) {
        text.append(reinterpret_cast<const char *>(block), got);
        // Checked after each block, so at most one block of 65536 bytes is held beyond the limit.
        // A text of exactly 128 MiB is still taken.
        if (text.size() > kLargestCatalog) {
            throw Failure(kExitBadInput, "catalog " + file.name() + ": more than the " +
                                             std::to_string(kLargestCatalog >> 20) +
                                             " MiB a catalog can hold");
        }
    }
    return text;
}

// Does nothing but tell the inputs to end, so the run then finishes in the normal way and a JSON
// collection still gets its closing part.
void onInterrupt(int)
{
    stopFollowing();
}

// --export-db: the entries of the data manager's database at path whose
// client had the byte order big (and that the filters keep) as a request
// log on standard output, with what a request log cannot hold told on
// standard error.
int exportDatabase(const std::string &path, const Options &opt, const qxcat_catalog *catalog,
                   bool big)
{
    uint64_t written = 0, otherOrder = 0, unselected = 0, firstId = 0;
    readDatabase(path, opt.follow, [&](const qx::kit::eventlog::StoredEvent &e) {
        // The order is tested before the filters, so an entry of the other order counts as such
        // even if the filters would have dropped it too. One log holds one order, since its
        // entries do not say which they have.
        if (e.bigEndian != big) {
            ++otherOrder;
            return;
        }
        const qx::kit::eventlog::View view(e, catalog);
        if (!opt.select.keeps(view)) {
            ++unselected;
            return;
        }
        const auto n = static_cast<uint32_t>(e.request.size());
        // The big-endian length that Dumper::step() reads back: a request of 332 bytes gets 00 00
        // 01 4C.
        const unsigned char len[4] = {static_cast<unsigned char>(n >> 24),
                                      static_cast<unsigned char>(n >> 16),
                                      static_cast<unsigned char>(n >> 8),
                                      static_cast<unsigned char>(n)};
        // With --follow each entry is flushed as a whole, so a reader of the log can decode it as
        // soon as it is committed.
        if (fwrite(len, 1, 4, stdout) != 4 ||
            (n != 0 && fwrite(e.request.data(), 1, n, stdout) != n) ||
            (opt.follow && fflush(stdout) != 0)) {
            throw Failure(kExitUsage, qx::kit::fileFault("standard output", errno));
        }
        // Remembers the Id of the first entry written, to tell the user how the log's own
        // numbering relates to the database's.
        firstId = written == 0 ? e.seq : firstId;
        ++written;
    });
    // Output still in the buffer has not met the device yet; a full disk may show only here, and
    // would otherwise go unnoticed.
    if (fflush(stdout) != 0) {
        throw Failure(kExitUsage, qx::kit::fileFault("standard output", errno));
    }
    std::string told = terminalSafe(path) + ": " + std::to_string(written) +
                       (written == 1 ? " entry" : " entries") + " written as a request log";
    if (written != 0) {
        told += ", which keeps only their requests: not their Ids (its entry 1 is Id " +
                std::to_string(firstId) + "), arrival times, pids or process names";
    }
    if (otherOrder != 0) {
        told += "; left out: " + std::to_string(otherOrder) + " of " +
                (big ? "little-endian" : "big-endian") + " clients (export them with " +
                (big ? "--little-endian" : "--big-endian") + ")";
    }
    if (unselected != 0) {
        // The opening words depend on whether the other order was already mentioned, so "left
        // out:" appears once however many reasons there are.
        told += std::string(otherOrder != 0 ? ", " : "; left out: ") + std::to_string(unselected) +
                " not kept by the filters";
    }
    note(told);
    return kExitDone;
}

// Checks the whole command line before any input is opened, then loads the catalogs, and only then
// exports a database or dumps the inputs. Faults in the usage are returned as a status; those met
// while reading are thrown as Failure and told by run().
int runDump(int argc, char **argv)
{
    CLI::App app{"Prints the library's event records, log-event requests, message-argument "
                 "buffers and request logs, from files or standard input, as text or as Redfish "
                 "LogEntry JSON.",
                 kProgram};
    qx::kit::addVersion(app, kProgram);
    Options opt;
    std::vector<std::string> files;
    std::vector<std::string> statuses;
    std::string kind;
    app.add_option("files", files, "Input files; none or \"-\" reads standard input");
    app.add_option("-k,--kind", kind,
                   "What the input holds: event (SLEH records), prefixed (PrefixedEvent "
                   "records), request (log-event requests), args (MsgArgsBuffer), requests (a "
                   "request log: 4-byte big-endian lengths, each followed by one request).  "
                   "Without it, recognised from the input when only one kind fits, else event")
        ->option_text("KIND");
    bool big = false;
    bool little = false;
    app.add_flag("-b,--big-endian", big, "Fields are big-endian (as on the target)")
        ->excludes(app.add_flag("-l,--little-endian", little, "Fields are little-endian"));
    app.add_flag("-x,--hex", opt.hex,
                 "Input is hex text: plain tokens (\"0x1f 0x00\", \"1f00\", xxd -p, "
                 "od -An -tx1), xxd or hexdump -C output");
    app.add_flag("-f,--follow", opt.follow,
                 "At the end of a file, wait for more, printing each event as it is written "
                 "(as tail -f), until interrupted");
    app.add_flag("-j,--json", opt.asJson,
                 "Each event as a Redfish LogEntry, one JSON object a line; the raw record "
                 "under Oem.Qxipcl");
    app.add_flag("--collection", opt.json.collection,
                 "With --json: all events in one LogEntryCollection document");
    opt.json.base = qx::logentry::kDefaultBase;
    app.add_option("--base", opt.json.base,
                   "With --json: the LogEntry collection's path, for @odata.id (default " +
                       std::string(qx::logentry::kDefaultBase) + ")")
        ->option_text("PATH");
    std::vector<std::string> catalogs;
    // Each -c takes one value and no more. Without allow_extra_args(false) a list option would
    // also swallow the input files named after it; --id is declared the same way for the same
    // reason.
    app.add_option("-c,--catalog", catalogs,
                   "Read each event as a message of this catalog (a Redfish message registry "
                   "of the events' message IDs; repeatable): its Message rendered from the "
                   "arguments, Severity, Resolution and the Prefix.Major.Minor.Key MessageId.  An "
                   "event not in the catalogs, or with other arguments, is marked with !!")
        ->option_text("CATALOG")
        ->allow_extra_args(false);
    app.add_flag("--strict", opt.strict,
                 "With --catalog: exit with 1 when any event is marked with !!");
    app.add_option("-s,--status", statuses,
                   "Print the name and meaning of these status codes of the library (e.g. "
                   "0x2C14) and exit")
        ->option_text("CODE");
    std::string severity, since, until, process;
    int32_t pid = 0;
    app.add_option("-p,--severity", severity,
                   "Only events of this severity or a worse one (OK, Warning, Critical), as the "
                   "catalogs give it; events they do not know have none")
        ->option_text("LEVEL");
    app.add_option("-S,--since", since,
                   "Only events created at this time or later: ISO 8601 (2027-01-04T02:30:00Z; "
                   "UTC unless an offset is given) or relative to now (-10min, -1h30min, "
                   "\"2 days ago\"), now, today, yesterday")
        ->option_text("TIME");
    app.add_option("-U,--until", until, "Only events created at this time or earlier (as --since)")
        ->option_text("TIME");
    app.add_option("--id", opt.select.ids,
                   "Only events of this message ID, the record's own or the catalog's "
                   "Prefix.Major.Minor.Key (repeatable)")
        ->option_text("MESSAGEID")
        ->allow_extra_args(false);
    app.add_option("--pid", pid, "Only events the data manager received from this process ID")
        ->option_text("PID");
    app.add_option("--process", process,
                   "Only events the data manager received from a process of this name")
        ->option_text("NAME");
    std::string exportDb;
    app.add_option("--export-db", exportDb,
                   "Write the entries of a qxipcl-dmd database to standard output as a request "
                   "log (--kind requests): those from clients of this host's byte order or of "
                   "the one -b/-l names, that the filters keep; with --follow, each entry as it "
                   "is committed.  What a request log cannot hold is told on standard error")
        ->option_text("DATABASE")
        ->check(CLI::ExistingFile);
    app.footer("Records lie back to back in an input; records of several inputs are numbered "
               "on.  The data manager's database (qxipcl-dmd --database) is recognised by its "
               "content; its entries keep the Ids the Redfish service gives them.  Exit status: 0 all decoded, 1 malformed, empty or unreadable input, 2 a "
               "usage error.");
    // A negative result means go on; anything else is the exit status of a run that parsing itself
    // has finished.
    if (const int done = qx::kit::parse(app, argc, argv, kProgram); done >= 0) {
        return done;
    }
    if (!statuses.empty()) {
        int rc = 0;
        // Each code is printed even when one before it was refused, and the highest status is
        // returned. Nothing else on the command line is acted on.
        for (const std::string &s : statuses) {
            rc = std::max(rc, printStatus(s));
        }
        return rc;
    }
    if (!kind.empty()) {
        for (const KindName &k : kKinds) {
            // Names are compared without regard to case, so "Event" works as well as "event".
            if (strcasecmp(kind.c_str(), k.name) == 0) {
                opt.kind = k.kind;
            }
        }
        if (!opt.kind) {
            return fail(kProgram,
                        ("--kind: " + qx::kit::terminalQuoted(kind) +
                         " is none of event, prefixed, request, args, requests")
                            .c_str(),
                        kExitUsage);
        }
    }
    // The two flags exclude each other in the parser, so at most one is set here; with neither,
    // the order stays empty and is recognised.
    if (big || little) {
        opt.order = big ? QXDEC_ORDER_BIG : QXDEC_ORDER_LITTLE;
    }
    if (!severity.empty()) {
        opt.select.severity = qx::kit::eventlog::severityNamed(severity);
        if (!opt.select.severity) {
            return fail(kProgram,
                        ("--severity: " + qx::kit::terminalQuoted(severity) +
                         " is none of OK, Warning, Critical")
                            .c_str(),
                        kExitUsage);
        }
    }
    // Read once, so that relative times in --since and --until are measured from the same moment.
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    for (auto [name, text, out] : {std::tuple{"--since", &since, &opt.select.since},
                                   std::tuple{"--until", &until, &opt.select.until}}) {
        // Asks whether the option was given, not whether its text is empty: an empty value is
        // handed to parseTime() instead of being passed over.
        if (app.count(name) == 0) {
            continue;
        }
        *out = parseTime(*text, now);
        if (!*out) {
            return fail(kProgram,
                        (std::string(name) + ": " + qx::kit::terminalQuoted(*text) +
                         " is not a time (ISO 8601 such as 2027-01-04T02:30:00Z, or relative "
                         "to now such as -10min)")
                            .c_str(),
                        kExitUsage);
        }
    }
    // 0 is both the variable's initial value and something a user can type, so only the option's
    // count tells whether the filter is wanted.
    if (app.count("--pid") != 0) {
        opt.select.pid = pid;
    }
    if (app.count("--process") != 0) {
        opt.select.process = process;
    }
    const bool selecting = opt.select.severity || opt.select.since || opt.select.until ||
                           !opt.select.ids.empty() || opt.select.pid || opt.select.process;
    // Argument buffers are never recognised, only named with --kind, so testing the option here
    // covers each way of reaching them. An empty opt.kind does not compare equal.
    if (selecting && opt.kind == Kind::Args) {
        return fail(kProgram, "the filters select events: argument buffers are not", kExitUsage);
    }
    // --base has a default, so its value cannot show whether it was given; the count can.
    if ((opt.json.collection || app.count("--base") != 0) && !opt.asJson) {
        return fail(kProgram, "--collection and --base go with --json", kExitUsage);
    }
    if (opt.json.collection && opt.kind == Kind::Args) {
        return fail(kProgram, "--collection holds events: argument buffers are not", kExitUsage);
    }
    if (opt.strict && catalogs.empty()) {
        return fail(kProgram, "--strict goes with --catalog", kExitUsage);
    }
    // Has to come before the count below, so that the standard input read by default is counted as
    // well.
    if (files.empty()) {
        files.push_back("-");
    }
    // Inputs and catalogs are counted together: "-c -" with no input named makes 2, one for the
    // catalog and one for the default input, and is refused.
    size_t fromStdin = 0;
    for (const std::vector<std::string> *names : {&files, &catalogs}) {
        for (const std::string &n : *names) {
            fromStdin += n == "-";
        }
    }
    if (fromStdin > 1) {
        return fail(kProgram, "standard input (\"-\", or no input named) can be read only once",
                    kExitUsage);
    }
    // Stays empty without --catalog; set.get() then passes a null catalog on to the views. It must
    // outlive the Dumper, which keeps only the pointer.
    CatalogSet set;
    if (!catalogs.empty()) {
        set.reset(qxcat_new());
        if (!set) {
            throw std::bad_alloc();
        }
        for (const std::string &c : catalogs) {
            // Opened here first, so that a missing or unreadable catalog is
            // reported as every other input is; "-" is standard input.
            char report[4096];
            int32_t rc;
            if (c == "-") {
                const std::string text = readStandardInput();
                rc = qxcat_add_document(set.get(), text.data(), text.size(), report,
                                        sizeof report);
            } else {
                { FileSource probe(c, false); }
                // The probe above stands in a block of its own, so its file is closed again before
                // the library opens the path itself.
                rc = qxcat_add_file(set.get(), c.c_str(), report, sizeof report);
            }
            if (rc == QXCAT_NO_MEMORY) {
                throw std::bad_alloc();
            }
            if (rc != QXCAT_OK) {
                // The report's lines, each made safe on its own.
                std::string told = "catalog " + terminalSafe(c) + ":";
                // Splits the report at its newlines, so that these are kept as line breaks while
                // the text between them is made safe. For "a\nb" the first pass takes 1 byte and
                // steps over 2, the second takes 1 and stops at the NUL.
                for (const char *p = report; *p != '\0';) {
                    const char *nl = strchr(p, '\n');
                    const size_t len = nl != nullptr ? static_cast<size_t>(nl - p) : strlen(p);
                    told += "\n" + terminalSafe(std::string_view(p, len));
                    p += len + (nl != nullptr);
                }
                return fail(kProgram, told.c_str());
            }
        }
    }
    // Installed after the catalogs are loaded and only for --follow; until then, and in other
    // runs, an interrupt ends the process in the system's default way.
    if (opt.follow) {
        struct sigaction sa {};
        sa.sa_handler = onInterrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no SA_RESTART: a waiting read ends at once
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    if (!exportDb.empty()) {
        // Input files are not read in this mode. The last argument resolves the order: -b gives
        // true, -l false, and neither the host's own order.
        return exportDatabase(exportDb, opt, set.get(),
                              big || (!little && std::endian::native == std::endian::big));
    }
    Dumper dumper(opt, set.get());
    for (size_t i = 0; i < files.size(); ++i) {
        // As tail -f: the inputs before the last are read to their end, the
        // last is followed.
        const std::string &f = files[i];
        // Recognised by content only when neither --kind nor --hex says how to read the input.
        if (!opt.kind && !opt.hex && looksLikeDatabase(f)) {
            dumper.runDatabase(f, opt.follow && i + 1 == files.size());
            continue;
        }
        FileSource file(f, opt.follow && i + 1 == files.size());
        if (opt.hex) {
            // The hex reader keeps a reference to the file, which therefore has to be declared
            // first and live until the run over it has ended.
            HexSource hex(file, file.name());
            dumper.run(hex, file.name());
        } else {
            dumper.run(file, file.name());
        }
    }
    dumper.finish();
    // Judged after the output is complete: --strict changes the exit status and adds a sentence on
    // standard error, but holds back no event.
    if (opt.strict && dumper.marked() != 0) {
        return fail(kProgram,
                    (std::to_string(dumper.marked()) +
                     (dumper.marked() == 1 ? " event disagrees" : " events disagree") +
                     " with the catalogs (--strict)")
                        .c_str());
    }
    return kExitDone;
}

// The run, with a Failure thrown from deep inside told as it says.
int run(int argc, char **argv)
{
    try {
        return runDump(argc, argv);
    } catch (const Failure &e) {
        // Only Failure is turned into a status here; other exceptions, such as the std::bad_alloc
        // thrown for lack of memory, pass on to guardedMain().
        return fail(kProgram, e.what(), e.status);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    return qx::kit::guardedMain(kProgram, run, argc, argv);
}
