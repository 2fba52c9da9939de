// Printf-style submission: the conversions the scanner accepts and
// refuses, the texts they give, the tag-6 item that carries them, and who
// owns the TLV list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client_support.h"

namespace qxtest {
namespace {

constexpr OID kEventLogOID = 0x240;
constexpr const char *kID = "ABC123";

// The message-argument buffer that these texts pack into.
std::vector<uint8_t> packed(const std::vector<std::string> &texts)
{
    // Each text is followed by its NUL and one more NUL closes the buffer, so "42" packs to four
    // bytes: '4', '2', 0, 0. An empty text would look just like that closing NUL; the rows below
    // expect a single space in its place.
    std::vector<uint8_t> v;
    for (const std::string &t : texts) {
        v.insert(v.end(), t.begin(), t.end());
        v.push_back(0);
    }
    v.push_back(0);
    return v;
}

// Searches the raw bytes of the whole request, header included, so a match is found wherever it
// sits and not just inside a parsed item.
bool contains(const std::vector<uint8_t> &bytes, const std::string &needle)
{
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// Keeps one data manager registered around each test, answering the event-log lookup and recording
// each request it is passed. Tests that need the registry absent detach dm themselves and attach
// it again before they end.
class PrintfTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        ASSERT_EQ(QXIPCLAttach(dm.entry()), 1u);
        // Must follow the attach: later checks compare against this count, and the blocks of the
        // registration would otherwise look like leaks.
        blocksBound_ = QXSuptTestLiveBlocks();  // the registration's own blocks
        serveEventLog(dm, {kEventLogOID});
        capturePassThru(dm, &sent);
    }

    void TearDown() override
    {
        // Has to come before ClientTest::TearDown, which expects the registry to be absent
        // already.
        QXIPCLDetach(dm.entry());
        // The OID list served for each event comes from dm's own blocks, so a submission that
        // failed to give it back through FreeGeneric shows up here.
        EXPECT_EQ(dm.liveBlocks(), 0u);
        ClientTest::TearDown();
    }

    // The one event sent since the last clear().
    LogEvent event()
    {
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // With nothing sent, the default LogEvent has itemsConsistent false and no items.
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? LogEvent{} : readLogEvent(sent.front().request);
    }

    void clear()
    {
        // Table tests call this at the start of each row, so that event() finds exactly one
        // request and the call counts cover that row alone.
        sent.clear();
        dm.clearCalls();
        QXSuptTestReset();
    }

    RecordingDM dm;
    std::vector<PassThru> sent;
    // Live support blocks while dm is registered and no submission is in progress.
    int32_t blocksBound_ = 0;
};

using Call = int32_t (*)();

TEST_F(PrintfTest, ConversionsGiveTheirTextsAndNothingElse)
{
    // Call is a plain function pointer, so the lambdas cannot capture. That is why the long
    // strings are built inside them and not shared with s255.
    struct Row {
        const char *why;
        Call call;
        int32_t status;
        std::vector<std::string> texts;  // empty: no tag-6 item at all
    };
    const std::string s255(255, 's');
    const Row rows[] = {
        {"no format submits the event as it is",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, nullptr); }, STATUS_OK, {}},
        {"a format without '%'",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "LIT only"); },
         STATUS_OK, {}},
        {"a '%' that ends the format is ignored",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "LIT 100%"); },
         STATUS_OK, {}},
        {"each conversion in order, literal text dropped",
         [] {
             // LIT touches the conversions on both sides and stands between them, so any literal
             // text that was copied along would be caught by the search for LIT below.
             return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "LIT%d LIT %u%x %sLIT",
                                                 -5, 7u, 255u, "word");
         },
         STATUS_OK, {"-5", "7", "ff", "word"}},
        {"%d of all bits set is -1",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%d", int32_t(-1)); },
         STATUS_OK, {"-1"}},
        {"%u and %x of all bits set",
         [] {
             return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%u %x", 0xFFFFFFFFu,
                                                 0xFFFFFFFFu);
         },
         STATUS_OK, {"4294967295", "ffffffff"}},
        {"six conversions make five substitutions",
         [] {
             // The sixth argument is passed but must not appear: the list of texts stops at 5.
             return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%d%d%d%d%d%d", 1, 2, 3,
                                                 4, 5, 6);
         },
         STATUS_OK, {"1", "2", "3", "4", "5"}},
        {"nothing after the fifth conversion is examined",
         [] {
             // Both %q and a final '%' stand after the fifth conversion. The %q would give
             // STATUS_BAD_FORMAT_SPEC if the scanner reached it, so STATUS_OK shows that it
             // stopped.
             return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%d %d %d %d %d %q %", 1,
                                                 2, 3, 4, 5);
         },
         STATUS_OK, {"1", "2", "3", "4", "5"}},
        {"a string of 300 characters gives its first 255",
         [] {
             // The tail is made of X so that a cut at the wrong place changes the text and not
             // just its length.
             const std::string s300 = std::string(255, 's') + std::string(45, 'X');
             return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s", s300.c_str());
         },
         STATUS_OK, {s255}},
        {"after a long text short ones: the texts hold only what the conversions wrote",
         [] {
             // Each string is cut to 255 characters, so the pair needs 256 + 256 + 1 = 513 bytes
             // and is refused. Nothing is sent by this first call, which leaves one request for
             // event() to find.
             const std::string s300(300, 'L');
             QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s%s", s300.c_str(),
                                          s300.c_str());  // refused: too long to pack
             return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s %x %d", "ab", 1u, 2);
         },
         STATUS_OK, {"ab", "1", "2"}},
        {"a NULL string is an absent value",
         [] {
             // The cast gives the variadic argument the pointer type that %s stands for. The 9
             // after it shows that the NULL still uses up its own argument.
             return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s %d",
                                                 static_cast<const char *>(nullptr), 9);
         },
         STATUS_OK, {" ", "9"}},
        {"an empty string is packed as a space",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s", ""); }, STATUS_OK,
         {" "}},
        {"a string is XML-escaped",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s", "a<b"); },
         STATUS_OK, {"a&lt;b"}},
        {"an unknown conversion after a good one",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%d %q", 1); },
         STATUS_BAD_FORMAT_SPEC, {}},
        {"a doubled percent sign",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "100%% LIT"); },
         STATUS_BAD_FORMAT_SPEC, {}},
        {"a width", [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%5d", 1); },
         STATUS_BAD_FORMAT_SPEC, {}},
        {"a length modifier",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%ld", 1L); },
         STATUS_BAD_FORMAT_SPEC, {}},
        {"a flag", [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%-d", 1); },
         STATUS_BAD_FORMAT_SPEC, {}},
        {"an upper-case conversion",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%X", 1u); },
         STATUS_BAD_FORMAT_SPEC, {}},
        {"a text that is not printable fails in the packer",
         [] { return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s", "a\tb"); },
         STATUS_BAD_PARAMETER, {}},
        {"two texts of 255 characters do not fit 512 bytes",
         [] {
             // One byte too many: 256 + 256 + 1 = 513 against 512.
             const std::string s(255, 'z');
             return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s%s", s.c_str(),
                                                 s.c_str());
         },
         STATUS_ARGS_BUFFER_TOO_SMALL, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        clear();
        EXPECT_EQ(row.call(), row.status);
        if (row.status != STATUS_OK) {
            // The format is scanned and the texts are packed before the list is allocated, so a
            // refusal at either step leaves no calls and no allocations behind.
            EXPECT_EQ(dm.callCount(), 0u) << "nothing is submitted";
            EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_ALLOC_MEM), 0u) << "no list is created";
            continue;
        }
        LogEvent e = event();
        EXPECT_TRUE(e.itemsConsistent);
        EXPECT_FALSE(contains(sent.front().request, "LIT"))
            << "literal text of the format reached the event";
        if (row.texts.empty()) {
            EXPECT_TRUE(e.items.empty());
            continue;
        }
        // ASSERT, since the lines below index items[0].
        ASSERT_EQ(e.items.size(), 1u);
        EXPECT_EQ(e.items[0].tag, QX_TAG_MSG_ARGS);
        EXPECT_EQ(e.items[0].value, packed(row.texts));
    }
}

// The items of a TLV list, in order.
std::vector<Item> listItems(const ListHolder &list)
{
    // The walk needs somewhere to store its end offset; the value is not used here.
    size_t end = 0;
    return toItems(itemsIn(list.get()->items, list.used(), list.count(), &end));
}

TEST_F(PrintfTest, CallersListKeepsTheTagSixItemWhateverTheResult)
{
    struct Row {
        const char *why;
        bool registered;
        int32_t status;
    };
    const Row rows[] = {
        {"the event is submitted", true, STATUS_OK},
        {"the submission fails for want of an entry", false, STATUS_FAILED},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        clear();
        // Detaching the one registration empties the registry, so the submission finds no entry.
        if (!row.registered) {
            QXIPCLDetach(dm.entry());
        }
        ListHolder list;
        // Two bytes without a NUL, which is why the value is compared with bytesOf("ab", false)
        // below.
        ASSERT_EQ(RVLOGSUPTAddTLVToList(2, 2, "ab", list.get()), STATUS_OK);
        EXPECT_EQ(QXIPCLSubmitEventPrintfStyle(kID, nullptr, list.get(), "%d", 42), row.status);

        std::vector<Item> items = listItems(list);
        // Holds for the failing row too: the tag-6 item is added before the entry is looked up,
        // and it is not taken out again when the submission fails.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[1].tag, QX_TAG_MSG_ARGS);
        EXPECT_EQ(items[1].value, packed({"42"}));
        if (row.registered) {
            LogEvent e = event();
            ASSERT_EQ(e.items.size(), 2u);
            EXPECT_EQ(e.items[0].value, bytesOf("ab", false));
            EXPECT_EQ(e.items[1].tag, QX_TAG_MSG_ARGS);
        } else {
            EXPECT_TRUE(sent.empty());
            // Attached again before the block count below, which includes the registration's
            // blocks, and so that the next row starts registered.
            ASSERT_EQ(QXIPCLAttach(dm.entry()), 1u);
        }
        EXPECT_EQ(QXSuptTestLiveBlocks(), blocksBound_ + 1) << "only the caller's list is live";
    }
}

TEST_F(PrintfTest, CallersListIsUntouchedWithoutConversions)
{
    const char *formats[] = {nullptr, "plain text", "trailing %"};
    for (const char *format : formats) {
        SCOPED_TRACE(format == nullptr ? "(null)" : format);
        clear();
        ListHolder list;
        ASSERT_EQ(RVLOGSUPTAddTLVToList(2, 2, "ab", list.get()), STATUS_OK);
        const std::vector<uint8_t> before = list.snapshot();
        // Restarts the counts after the list has been set up, so that the single allocation
        // expected below belongs to the submission.
        QXSuptTestReset();
        EXPECT_EQ(QXIPCLSubmitEventPrintfStyle(kID, "text", list.get(), format), STATUS_OK);
        // The message text travels as a second item of the event, yet the caller's list still
        // holds just its own item.
        EXPECT_EQ(list.snapshot(), before);
        LogEvent e = event();
        ASSERT_EQ(e.items.size(), 2u) << "the list's item and the text, as QXIPCLSubmitEvent";
        EXPECT_EQ(e.items[0].tag, 2u);
        EXPECT_EQ(e.items[1].tag, QX_TAG_MESSAGE_TEXT);
        EXPECT_EQ(QXSuptTestCalls(QXSUPT_FN_ALLOC_MEM), 1u) << "only the request is allocated";
    }
}

TEST_F(PrintfTest, CallersFullListIsLeftUnchanged)
{
    ListHolder list;
    // An item takes 3 bytes besides its value, so 497 makes 500. The item for "42" needs 3 + 4 = 7
    // more, and 507 exceeds the 504 bytes a list can hold.
    const std::vector<uint8_t> filler(497, 0x11);
    ASSERT_EQ(RVLOGSUPTAddTLVToList(4, 497, filler.data(), list.get()), STATUS_OK);  // 500 used
    const std::vector<uint8_t> before = list.snapshot();
    EXPECT_EQ(QXIPCLSubmitEventPrintfStyle(kID, nullptr, list.get(), "%d", 42),
              STATUS_TLV_LIST_FULL);
    EXPECT_EQ(list.snapshot(), before);
    EXPECT_EQ(dm.callCount(), 0u);
}

TEST_F(PrintfTest, OwnListIsReleasedOnEveryPath)
{
    struct Row {
        const char *why;
        // Ignored when failNth is 0.
        QXSuptFn failFn;
        uint32_t failNth;  // 0: nothing fails
        bool registered;
        int32_t passThru;
        int32_t status;
        // True even when the data manager refuses the event, because the handler records the
        // request before it returns its status.
        bool submitted;
    };
    const Row rows[] = {
        {"the event is submitted", QXSUPT_FN_ALLOC_MEM, 0, true, STATUS_OK, STATUS_OK, true},
        {"the data manager refuses the event", QXSUPT_FN_ALLOC_MEM, 0, true, 0x1234, 0x1234, true},
        {"no entry", QXSUPT_FN_ALLOC_MEM, 0, false, STATUS_OK, STATUS_FAILED, false},
        {"the list cannot be created", QXSUPT_FN_ALLOC_MEM, 1, true, STATUS_OK, STATUS_NO_MEMORY,
         false},
        {"the request cannot be allocated", QXSUPT_FN_ALLOC_MEM, 2, true, STATUS_OK,
         STATUS_NO_MEMORY, false},
        {"the message text cannot be escaped", QXSUPT_FN_ESCAPE, 2, true, STATUS_OK, STATUS_FAILED,
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        clear();
        // Replaces the fixture's handler so that this row's status is the answer; 0x1234 is
        // expected back from the submission unchanged.
        capturePassThru(dm, &sent, row.passThru);
        if (!row.registered) {
            QXIPCLDetach(dm.entry());
        }
        // Armed last, so that the count starts at the submission. Allocation 1 is then the list
        // and 2 the request; the second escape is the one for the message text.
        if (row.failNth != 0) {
            QXSuptTestFailNth(row.failFn, row.failNth);
        }
        EXPECT_EQ(QXIPCLSubmitEventPrintfStyle(kID, "text", nullptr, "%u", 42u), row.status);
        EXPECT_EQ(sent.size(), row.submitted ? 1u : 0u);
        // Without a registration its blocks are gone as well, so the count must fall back to
        // blocksBefore_ and not to blocksBound_.
        EXPECT_EQ(QXSuptTestLiveBlocks(), row.registered ? blocksBound_ : blocksBefore_);
        if (!row.registered) {
            ASSERT_EQ(QXIPCLAttach(dm.entry()), 1u);
        }
    }
}

// A message-argument buffer of exactly `size` bytes: two texts, 255 and
// size - 258 characters.
int32_t submitArgsOfSize(size_t size)
{
    // For 477 the second text has 219 characters: 256 + 220 + 1 = 477. The size must lie between
    // 258 and 513; a smaller one would wrap the unsigned subtraction, and a larger one would be
    // cut at 255 characters.
    const std::string first(255, 'a'), second(size - 258, 'b');
    return QXIPCLSubmitEventPrintfStyle(kID, nullptr, nullptr, "%s%s", first.c_str(),
                                        second.c_str());
}

TEST_F(PrintfTest, BufferSizeDecidesWhetherTheItemTravels)
{
    struct Row {
        const char *why;
        size_t size;
        int32_t status;
        bool inRecord;
    };
    const Row rows[] = {
        {"480 bytes used in the list: the item is in the record", 477, STATUS_OK, true},
        {"481 bytes used: the list is left out, the event still goes", 478, STATUS_OK, false},
        {"the item fills the list exactly, too big for the record", 501, STATUS_OK, false},
        {"the item does not fit even an empty list", 502, STATUS_TLV_LIST_FULL, false},
        {"255 and 254 characters fill the 512-byte buffer exactly, too big for a list", 512,
         STATUS_TLV_LIST_FULL, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        clear();
        EXPECT_EQ(submitArgsOfSize(row.size), row.status);
        if (row.status != STATUS_OK) {
            EXPECT_EQ(dm.callCount(), 0u);
            continue;
        }
        LogEvent e = event();
        if (row.inRecord) {
            ASSERT_EQ(e.items.size(), 1u);
            EXPECT_EQ(e.items[0].tag, QX_TAG_MSG_ARGS);
            EXPECT_EQ(e.items[0].value.size(), row.size);
            EXPECT_EQ(sent.front().length, kRequestSize);
        } else {
            EXPECT_TRUE(e.items.empty());
            EXPECT_EQ(sent.front().length, 32u);
        }
    }
}

}  // namespace
}  // namespace qxtest
