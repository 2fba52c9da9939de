// daemon_test.cpp - qxipcl-dmd as its clients meet it: a real daemon
// process per test (daemon_fixture.h), client processes through
// libqxdmclient.so.1, raw sockets for the frames no client would send,
// and SIGKILL for the crashes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"
#include "frames.h"
#include "qxdmclient.h"
#ifdef QXDMD_FORWARDS
#include "collector.h"
#include "forwarder.h"
#endif
#include "qxipcl.h"

namespace {

using namespace qx::dmd::test;

// One client walks the whole path here: connect and attach, allocate an object, append to it,
// create it in the model, read it back, free both copies, then log an event. The steps feed one
// another: the string appended locally is what the later read by OID must return, so a change to
// an early size or OID moves the numbers checked further down.
TEST_F(DmdTest, ForwardsTheModelAndCopiesBlocksIntoTheClient)
{
    ASSERT_TRUE(daemon_->start());
    struct stat st{};
    ASSERT_EQ(stat(daemon_->socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is owner-only";

    DPDMDE *e = QXDMClientConnect(daemon_->socket().c_str());
    ASSERT_NE(e, nullptr);
    PopDPDMDAttach(e);
    EXPECT_EQ(PopDPDMDIsDataManagerReady(), 1u);
    EXPECT_EQ(CreateMainChassisObj(), STATUS_OK);

    uint32_t bufSize = 0;
    DataObjHeader *obj = PopDPDMDAllocDataObject(&bufSize);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(bufSize, QXSIMDM_BLOCK_SIZE);
    uint8_t *o = reinterpret_cast<uint8_t *>(obj);
    // Size 16 is a header with no body yet, so the first append has to land at offset 16. The
    // buffer itself is much larger; objSize says how much of it is in use, bufSize how much there
    // is.
    qx::store<uint32_t>(o + offsetof(DataObjHeader, objSize), 16);
    qx::store<uint32_t>(o + offsetof(DataObjHeader, objID), 0x500);
    qx::store<uint16_t>(o + offsetof(DataObjHeader, objType), 0x30);
    uint32_t at = 0;
    // The append runs in the daemon on the bytes sent and patches them here.
    ASSERT_EQ(PopDPDMDDOAppendUTF8Str(obj, bufSize, &at, "port-7"), STATUS_OK);
    // The append reports where the string starts, 16, and raises objSize to 23: the 16 header
    // bytes plus the 7 of "port-7" with its NUL.
    EXPECT_EQ(at, 16u);
    EXPECT_EQ(qx::load<uint32_t>(o), 23u);
    EXPECT_STREQ(reinterpret_cast<char *>(o + 16), "port-7");
    // Bounded by the copy's size, as the simulated data manager bounds its blocks.
    EXPECT_EQ(PopDPDMDDOAppendUTF8Str(obj, bufSize + 100, &at, std::string(3000, 'x').c_str()),
              STATUS_BUFFER_TOO_SMALL);
    const OID parent = MAIN_CHASSIS_OID;
    EXPECT_EQ(PopDPDMDDataObjCreateSingle(obj, &parent), STATUS_OK);
    // The client's copy can go as soon as the create has returned. The read below gets a new copy,
    // and its 23 bytes and "port-7" show that the object and its appended string live on in the
    // daemon.
    PopDPDMDFreeGeneric(obj);

    const OID oid = 0x500;
    const uint8_t *back = reinterpret_cast<const uint8_t *>(PopDPDMDGetDataObjByOID(&oid));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(qx::load<uint32_t>(back), 23u);
    EXPECT_STREQ(reinterpret_cast<const char *>(back + 16), "port-7");
    // The allocated object was freed above, so the copy just fetched is the one still counted.
    // This count would show a PopDPDMDFreeGeneric that forgot its block.
    EXPECT_EQ(QXDMClientLiveCopies(), 1u);
    PopDPDMDFreeGeneric(const_cast<uint8_t *>(back));
    EXPECT_EQ(QXDMClientLiveCopies(), 0u);

    // An ObjList in a buffer of the caller.
    uint8_t list[12] = {};
    // The 12 bytes hold a 4-byte count and two OIDs of 4 bytes. After the clear, used goes to 4,
    // then 8, then 12, and the third append finds no room. The same OID goes in twice, so the list
    // is not a set, and the refused append must leave the count at 2 and used at 12.
    uint32_t used = 0;
    ASSERT_EQ(PopDPDMDObjListClear(reinterpret_cast<ObjList *>(list), sizeof list, &used),
              STATUS_OK);
    ASSERT_EQ(PopDPDMDObjListAppendOID(reinterpret_cast<ObjList *>(list), sizeof list, &used,
                                       &oid),
              STATUS_OK);
    EXPECT_EQ(PopDPDMDObjListAppendOID(reinterpret_cast<ObjList *>(list), sizeof list, &used,
                                       &oid),
              STATUS_OK);
    EXPECT_EQ(PopDPDMDObjListAppendOID(reinterpret_cast<ObjList *>(list), sizeof list, &used,
                                       &oid),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(qx::load<uint32_t>(list), 2u);
    EXPECT_EQ(used, 12u);

    // Answered here: an operation the model does not serve, and a foreign entry.
    EXPECT_EQ(PopDPDMDSetObjByReq(list, 4), STATUS_FAILED);
    // A second entry that shares the real function table: the call reaches the library's own
    // function, and what differs is the entry handed to it. It must be refused although oid names
    // an object that exists in the model.
    DPDMDE other{e->pDPDMDTable};
    EXPECT_EQ(e->pDPDMDTable->DataObjDestroySingle(&other, &oid), STATUS_BAD_PARAMETER);

    // The text has the form the logger processes use, a prefix, a dash and a number, so textsIn
    // finds it under "one". It has to be submitted before the detach.
    EXPECT_EQ(RVLOGCMNSubmitEvent("TST0001", "one-0", nullptr), STATUS_OK);
    PopDPDMDDetach();
    QXDMClientDisconnect(e);
    EXPECT_EQ(textsIn(storedRequests(daemon_->database()), "one").size(), 1u);
}

// Two checks work together for each client: textsIn maps a text to how often it was stored, so 150
// distinct keys mean nothing was lost and a count of 1 per key means nothing was doubled. The
// total of 8 * 150 = 1200 rows also catches events that belong to no client.
TEST_F(DmdTest, EightProcessesLoggingAtOnceLoseAndDoubleNothing)
{
    ASSERT_TRUE(daemon_->start());
    constexpr int kClients = 8, kEach = 150;
    std::vector<pid_t> kids;
    // All the clients are spawned before the first is waited for. Waiting inside this loop would
    // run them one after another, and the test would no longer see concurrent writers. The -1
    // means no pipe for acknowledged numbers; the SIGKILL test further down passes one.
    for (int c = 0; c < kClients; ++c) {
        kids.push_back(spawnLogger(daemon_->socket(), "p" + std::to_string(c), kEach, -1));
    }
    for (pid_t k : kids) {
        EXPECT_EQ(exitCode(k), 0);
    }
    const auto reqs = storedRequests(daemon_->database());
    EXPECT_EQ(reqs.size(), size_t{kClients * kEach});
    for (int c = 0; c < kClients; ++c) {
        const auto seen = textsIn(reqs, "p" + std::to_string(c));
        EXPECT_EQ(seen.size(), size_t{kEach}) << "client " << c << " lost events";
        for (const auto &[text, n] : seen) {
            EXPECT_EQ(n, 1) << text << " stored " << n << " times";
        }
    }
}

#ifdef QXDMD_FORWARDS
// The daemon forwarding to a collector of the test's own (rsyslog's RELP
// input, in the test's folder), both started; skipped where rsyslogd is
// not installed.
class DmdForwardTest : public DmdTest {
protected:
    // The collector has to be up before the daemon, because its port goes into the URL the daemon
    // is started with. The skip comes before either exists, so on a machine without rsyslogd
    // neither is started.
    void SetUp() override
    {
        DmdTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this one has to
        // look for itself before it uses what the base was to prepare.
        if (HasFatalFailure()) {
            return;
        }
        if (const std::string why = qxtest::rsyslogMissing(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        rsyslog_ = std::make_unique<qxtest::Collector>(dir_, "imrelp");
        ASSERT_TRUE(rsyslog_->start()) << rsyslog_->log();
        url_ = "relp://127.0.0.1:" + std::to_string(rsyslog_->port());
        ASSERT_TRUE(daemon_->start({"--syslog", url_}));
    }
    // Undoes SetUp from the other end: the collector, which was given the fixture's dir_, is gone
    // before the base class cleans up. TearDown also runs after a skip, when rsyslog_ is still
    // null; reset() accepts that.
    void TearDown() override
    {
        rsyslog_.reset();
        DmdTest::TearDown();
    }
    std::unique_ptr<qxtest::Collector> rsyslog_;
    // Kept so that a restart passes the identical string. The forwarding cursor is stored under
    // the collector's URL, and the restart test compares that column with this value.
    std::string url_;
};

// --syslog relp://: every committed entry reaches rsyslog exactly once,
// though the collector restarts while clients log and the daemon restarts
// after; logging goes on while the collector is down.
TEST_F(DmdForwardTest, ForwardsEveryEntryToRsyslogOverRelpAcrossRestarts)
{
    qxtest::Collector &rsyslog = *rsyslog_;
    const std::string &url = url_;
    EXPECT_EQ(exitCode(spawnLogger(daemon_->socket(), "a", 200, -1)), 0);
    // received() maps a sequence number to how often it arrived, so its size counts distinct
    // entries. Waiting for 100 of the 200 logged, not for all, lets the stop fall while entries
    // may still be on their way.
    ASSERT_TRUE(qxtest::eventually([&] { return rsyslog.received().size() >= 100; })) << daemon_->log();
    rsyslog.stop();
    EXPECT_EQ(exitCode(spawnLogger(daemon_->socket(), "b", 200, -1)), 0)
        << "logging goes on while the collector is down";
    ASSERT_TRUE(rsyslog.start()) << rsyslog.log();
    // By now 400 entries are committed, and the wait again ends early, at 300. Up to 100 may be
    // left for the restarted daemon, which must go on from its cursor without repeating what was
    // already taken.
    ASSERT_TRUE(qxtest::eventually([&] { return rsyslog.received().size() >= 300; })) << daemon_->log();
    EXPECT_EQ(daemon_->stop(SIGTERM), 0);
    ASSERT_TRUE(daemon_->start({"--syslog", url}));
    EXPECT_EQ(exitCode(spawnLogger(daemon_->socket(), "c", 100, -1)), 0);
    ASSERT_TRUE(qxtest::eventually([&] { return rsyslog.received().size() >= 500; }))
        << rsyslog.received().size() << "\n" << daemon_->log();
    // The daemon stops first, then the collector, and the final map is read after both. Counts
    // taken earlier could miss a duplicate that was still under way.
    EXPECT_EQ(daemon_->stop(SIGTERM), 0);
    rsyslog.stop();

    const std::map<uint64_t, int> seen = rsyslog.received();
    EXPECT_EQ(seen.size(), 500u);
    // 200 + 200 + 100 events give the sequence numbers 1 to 500 without a gap, since numbering
    // goes on across the daemon's restart. With the size check above, a full match here also rules
    // out any number outside that range.
    for (uint64_t s = 1; s <= 500; ++s) {
        const auto it = seen.find(s);
        EXPECT_TRUE(it != seen.end() && it->second == 1)
            << "entry " << s << " arrived " << (it == seen.end() ? 0 : it->second) << " times";
    }
    // The cursor is kept in the database, per collector.
    sqlite3 *h = nullptr;
    // The daemon has stopped, so the cursor read here is the one it left behind. It should stand
    // at 500, the last entry acknowledged.
    ASSERT_EQ(sqlite3_open_v2(daemon_->database().c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(h, "SELECT collector, seq FROM forward_cursor", -1, &s, nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))), url);
    EXPECT_EQ(sqlite3_column_int64(s, 1), 500);
    sqlite3_finalize(s);
    sqlite3_close(h);
    // What rsyslog made of the first: the client's program and pid, the ID.
    const std::string first = rsyslog.firstLine();
    EXPECT_NE(first.find(" TST0001 [qxipcl@32473 seq=\"1\" messageId=\"TST0001\"]"), std::string::npos)
        << first;
}

// A kill -9 of the daemon while the collector holds back its
// acknowledgements (stopped, then killed with what it had not read): the
// restarted daemon sends again everything not acknowledged, so every
// committed entry arrives; what comes twice is bounded by what was taken
// since the cursor was last kept.
TEST_F(DmdForwardTest, AKilledDaemonAndCollectorLoseNoForwardedEntry)
{
    qxtest::Collector &rsyslog = *rsyslog_;
    const std::string &url = url_;
    // The first 100 entries prove that forwarding works before the collector is frozen; the other
    // 1900 are logged against a collector that reads nothing.
    constexpr int kCount = 2000;
    constexpr int kFirst = 100;
    // The first entries reach the collector before it stops; the rest are
    // logged only once it has, so that it cannot have taken them all.
    EXPECT_EQ(exitCode(spawnLogger(daemon_->socket(), "j", kFirst, -1)), 0);
    ASSERT_TRUE(qxtest::eventually([&] { return rsyslog.received().size() >= kFirst; }))
        << daemon_->log();
    // SIGSTOP freezes the process but leaves its sockets open. The daemon therefore sees no broken
    // connection, just a peer that never acknowledges, which is a different case from the stopped
    // collector of the test above.
    rsyslog.signal(SIGSTOP);
    EXPECT_EQ(exitCode(spawnLogger(daemon_->socket(), "k", kCount - kFirst, -1)), 0)
        << "a collector that does not answer slows no client";
    EXPECT_EQ(storedRequests(daemon_->database()).size(), size_t{kCount});
    // The daemon dies while the collector is still frozen, so no late acknowledgement can move the
    // cursor. The count of what was taken is read between the two kills, when neither process is
    // able to change it.
    daemon_->stop(SIGKILL);
    const size_t before = rsyslog.received().size();
    // SIGKILL works on a stopped process, where a SIGTERM would stay pending until the process was
    // continued.
    rsyslog.signal(SIGKILL);
    EXPECT_LT(before, size_t{kCount}) << "the collector was stopped before it took everything";

    ASSERT_TRUE(rsyslog.start()) << rsyslog.log();
    ASSERT_TRUE(daemon_->start({"--syslog", url}));
    ASSERT_TRUE(qxtest::eventually([&] { return rsyslog.received().size() >= size_t{kCount}; }))
        << rsyslog.received().size() << "\n" << daemon_->log();
    EXPECT_EQ(daemon_->stop(SIGTERM), 0);
    rsyslog.stop();
    const std::map<uint64_t, int> seen = rsyslog.received();
    uint64_t twice = 0;
    for (uint64_t s = 1; s <= kCount; ++s) {
        const auto it = seen.find(s);
        EXPECT_TRUE(it != seen.end()) << "entry " << s << " never arrived";
        // Adds 1 for an entry that came more than once, however many times it came, and nothing
        // for one that is missing. The bound below is thus on repeated entries, not on extra
        // copies.
        twice += it != seen.end() && it->second > 1;
    }
    // Every number from 1 to 2000 was looked up above, so a size of exactly 2000 means that no
    // other sequence number arrived.
    EXPECT_EQ(seen.size(), size_t{kCount});
    EXPECT_LE(twice, qx::kit::forward::kBatch + qx::kit::forward::kRelpWindow);
    std::printf("after the kills: %zu distinct entries, %llu twice, %zu taken before\n", seen.size(),
                static_cast<unsigned long long>(twice), before);
}
#endif

TEST_F(DmdTest, AClientKilledMidCallLeavesTheOthersServed)
{
    ASSERT_TRUE(daemon_->start());
    // One stops inside a frame, then dies; another dies while logging.
    const int half = rawConnect(daemon_->socket(), dm::kHostOrder);
    ASSERT_GE(half, 0);
    uint8_t head[8] = {};
    // The frame announces 200 bytes and 8 are sent. The length counts the whole frame, its own 4
    // bytes included, so the daemon is left waiting for 192 more while it has to serve the others.
    dm::storeIn<uint32_t>(head, 200, dm::kHostOrder);
    ASSERT_EQ(write(half, head, sizeof head), 8);
    // A million events are far more than the test waits for, so the logger is still at work when
    // the signal comes.
    const pid_t busy = spawnLogger(daemon_->socket(), "busy", 1000000, -1);
    EXPECT_TRUE(eventually([&] {
        return !textsIn(storedRequests(daemon_->database()), "busy").empty();
    })) << "the other client logs before it dies";
    kill(busy, SIGKILL);
    // exitCode gives a death by signal the shell's way, 128 plus the number: 137 for SIGKILL. An
    // ordinary exit here would mean that the client ended before it was killed.
    EXPECT_EQ(exitCode(busy), 128 + SIGKILL);
    // Closing the socket is what turns the half frame into an end of stream inside a frame, and so
    // brings the log line checked at the end.
    close(half);
    const pid_t next = spawnLogger(daemon_->socket(), "next", 20, -1);
    EXPECT_EQ(exitCode(next), 0);
    EXPECT_EQ(textsIn(storedRequests(daemon_->database()), "next").size(), 20u);
    EXPECT_NE(daemon_->log().find("cut short inside a frame"), std::string::npos);
}

// Each logger writes the number of an event into a pipe once that event is acknowledged. The pipes
// outlive the daemon's kill, so the test can compare what the clients were promised with what the
// database holds after a restart.
TEST_F(DmdTest, SigkillMidStreamKeepsEveryAcknowledgedEventExactlyOnce)
{
    ASSERT_TRUE(daemon_->start());
    constexpr int kClients = 4;
    std::vector<pid_t> kids;
    std::vector<int> readEnds;
    for (int c = 0; c < kClients; ++c) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        kids.push_back(spawnLogger(daemon_->socket(), "k" + std::to_string(c), 1000000, p[1]));
        // The parent must give up its write end. With it open, the read loop below would never see
        // end of file, and clients spawned later would inherit it as well.
        close(p[1]);
        readEnds.push_back(p[0]);
    }
    // Killed once every client has two events stored: each has had the
    // first acknowledged (a client logs its next event only after that).
    EXPECT_TRUE(eventually([&] {
        const auto reqs = storedRequests(daemon_->database());
        for (int c = 0; c < kClients; ++c) {
            if (textsIn(reqs, "k" + std::to_string(c)).size() < 2) {
                return false;
            }
        }
        return true;
    })) << "every client logs";
    // Killed without any chance to flush or close: what is found later had to be in the database
    // at the moment it was acknowledged.
    daemon_->stop(SIGKILL);
    std::vector<std::set<int>> acked(kClients);
    size_t acknowledged = 0;
    for (int c = 0; c < kClients; ++c) {
        // The exit code is of no interest, since the loggers lose their daemon in mid-run. The
        // wait matters: once the child is gone its write end is closed, so the pipe holds its
        // final content and the loop ends.
        exitCode(kids[c]);
        int k;
        // One acknowledgement is one int. At end of file read returns 0, which differs from sizeof
        // k and ends the loop.
        while (read(readEnds[c], &k, sizeof k) == sizeof k) {
            acked[c].insert(k);
        }
        close(readEnds[c]);
        acknowledged += acked[c].size();
    }
    ASSERT_GT(acknowledged, 0u) << "no event was acknowledged before the kill";

    // A restart serves the old log; every acknowledged event is in it once.
    ASSERT_TRUE(daemon_->start());
    const pid_t after = spawnLogger(daemon_->socket(), "after", 5, -1);
    EXPECT_EQ(exitCode(after), 0);
    const auto reqs = storedRequests(daemon_->database());
    size_t found = 0, doubled = 0, unacknowledged = 0;
    for (int c = 0; c < kClients; ++c) {
        const auto seen = textsIn(reqs, "k" + std::to_string(c));
        // Looks up each promised event by its text, for example "k2-17" for event 17 of client 2.
        // An event that is missing leaves found below acknowledged, and the test fails on that
        // comparison.
        for (int k : acked[c]) {
            auto it = seen.find("k" + std::to_string(c) + "-" + std::to_string(k));
            if (it != seen.end()) {
                ++found;
            }
        }
        for (const auto &[text, n] : seen) {
            doubled += n > 1 ? 1 : 0;
        }
        // The min keeps the unsigned subtraction from wrapping. With 10 stored and 9 acknowledged
        // it adds 1; with 10 stored and 12 acknowledged it adds 0, and the loss shows in found
        // instead.
        unacknowledged += seen.size() - std::min(seen.size(), acked[c].size());
    }
    printf("[ figures ] SIGKILL mid-stream: %zu acknowledged, %zu found, %zu doubled, "
           "%zu stored but not acknowledged (in flight at the kill)\n",
           acknowledged, found, doubled, unacknowledged);
    EXPECT_EQ(found, acknowledged);
    EXPECT_EQ(doubled, 0u);
    // A logger sends its next event after the last was acknowledged, so at the kill it can have
    // one event that was committed but whose answer never reached it. Four clients make at most
    // four.
    EXPECT_LE(unacknowledged, size_t{kClients}) << "at most one call in flight per client";
    EXPECT_EQ(textsIn(reqs, "after").size(), 5u);
}

// Each row opens a connection of its own, sends one bad hello or frame, and expects two things:
// the peer closes, and the log gives the reason. A new case needs a new row and nothing else.
TEST_F(DmdTest, MalformedFramesEndOnlyTheirConnection)
{
    ASSERT_TRUE(daemon_->start());
    const dm::Order o = dm::kHostOrder;
    const auto frame = [&](uint16_t op, const std::function<void(dm::Writer &)> &fill) {
        std::vector<uint8_t> b(1024);
        dm::Writer w(b.data(), b.size(), o);
        w.begin(op, 1);
        fill(w);
        // finish() returns the length of the frame built, and the buffer is cut to it. Left at
        // 1024 bytes, the rest would follow the frame on the socket as if it were another one.
        b.resize(w.finish());
        return b;
    };
    std::vector<uint8_t> tooLong(4);
    // The length field is all that is sent. The daemon has to end the connection on the number
    // itself, without waiting for a body of that size.
    dm::storeIn<uint32_t>(tooLong.data(), uint32_t(dm::kMaxFrame + 1), o);
    std::vector<uint8_t> tooShort(4);
    // A length of 3 cannot even cover the 4 bytes of the length field, which it counts as well.
    dm::storeIn<uint32_t>(tooShort.data(), 3, o);
    const auto frameIn = [&](dm::Order order, uint16_t op,
                             const std::function<void(dm::Writer &)> &fill) {
        std::vector<uint8_t> b(1024);
        dm::Writer w(b.data(), b.size(), order);
        w.begin(op, 1);
        fill(w);
        b.resize(w.finish());
        return b;
    };
    const auto ready = [](dm::Writer &) {};
    // IsDataManagerReady with bytes after its (no) parts, the length counting them.
    const auto tail = [&](size_t extra) {
        std::vector<uint8_t> b = frame(QXSIMDM_SLOT_IsDataManagerReady, ready);
        b.resize(b.size() + extra, 0);
        // The length is written again after the resize. Without that, the added zeros would lie
        // outside the frame and be read as the start of the next one. One to three bytes are too
        // few for the 4-byte head of a part, four are just enough, so both sides of that limit are
        // tried.
        dm::storeIn<uint32_t>(b.data(), uint32_t(b.size()), o);
        return b;
    };
    std::vector<uint8_t> reserved(dm::kHelloSize);
    dm::makeHello(reserved.data(), o, 1, 0);
    // The rest is a well-formed hello, so the reserved byte is the one reason left to refuse it.
    reserved[dm::kHelloReservedAt] = 0x80;
    // GetDataObjByOID with a Word part of 5 bytes.
    std::vector<uint8_t> wideWord = frame(QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) {
        w.bytes("\1\0\0\0\0", 5);
    });
    {
        // A part's head is a 32-bit word with the type in the top byte and the length in the lower
        // 24 bits. The part is written as 5 plain bytes and then has its type replaced, because
        // the writer's word() takes a 32-bit value and could not produce this length.
        const uint32_t head = dm::loadIn<uint32_t>(wideWord.data() + dm::kFrameHeadSize, o);
        dm::storeIn<uint32_t>(wideWord.data() + dm::kFrameHeadSize,
                              (head & 0xFFFFFFu) | (uint32_t{uint8_t(dm::PartType::Word)} << 24), o);
    }
    const dm::Order other = o == dm::Order::Big ? dm::Order::Little : dm::Order::Big;
    struct Row {
        const char *why;
        // False means that rawConnect sends no hello and the row's bytes take its place. The order
        // further down applies to the hello sent for the row and has to match the order its bytes
        // were built in.
        bool hello;
        std::vector<uint8_t> bytes;
        const char *logged;
        dm::Order order = dm::kHostOrder;
    };
    const std::vector<Row> rows = {
        {"a hello without the magic", false, std::vector<uint8_t>(16, 'z'), "a hello without the magic"},
        {"a hello with its reserved byte set", false, reserved, "a hello with its reserved byte set"},
        {"a Null part for a value", true, frame(QXSIMDM_SLOT_ListChildOIDByType, [](dm::Writer &w) {
             // The operation takes two values, and the second arrives as a Null part.
             w.word(2);
             w.null();
         }), "a value argument is not a word"},
        {"an empty string part, big-endian", true,
         frameIn(dm::Order::Big, QXSIMDM_SLOT_DEAppendUTF8Str, [](dm::Writer &w) {
             // A 16-byte buffer, its size, a word of 0 and then a string part of no bytes at all.
             // Even an empty string has to bring its NUL, so a length of 0 is refused rather than
             // read past.
             w.bytes("0123456789abcdef", 16);
             w.word(16);
             w.word(0);
             w.bytes("", 0);
         }), "terminator", dm::Order::Big},
        {"an empty string part, in the other order than the host's", true,
         frameIn(other, QXSIMDM_SLOT_DEAppendUTF8Str, [](dm::Writer &w) {
             w.bytes("0123456789abcdef", 16);
             w.word(16);
             w.word(0);
             w.bytes("", 0);
         }), "terminator", other},
        {"an oversized Word part", true, wideWord, "a part's length does not fit its type"},
        {"1 byte after the last part", true, tail(1), "bytes after the last part"},
        {"2 bytes after the last part", true, tail(2), "bytes after the last part"},
        {"3 bytes after the last part", true, tail(3), "bytes after the last part"},
        {"4 bytes after the last part", true, tail(4), "bytes after the last part"},
        {"an extra request part", true, frame(QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) {
             // One word is all that this operation takes; the Null after it is well formed in
             // itself but one part too many.
             w.word(2);
             w.null();
         }), "a part count other than the operation's arguments"},
        {"a frame length past 1 MiB", true, tooLong, "a frame length outside"},
        {"a frame length below its head", true, tooShort, "a frame length outside"},
        {"an operation not forwarded", true, frame(19, [](dm::Writer &w) {
             w.null();
             w.word(0);
         }), "an operation that is not forwarded"},
        {"a string without its NUL", true, frame(QXSIMDM_SLOT_DEAppendUTF8Str, [](dm::Writer &w) {
             // The string part says 2 bytes for "ab". A correct one would say 3, as the raw script
             // further down does for "xy".
             w.bytes("0123456789abcdef", 16);
             w.word(16);
             w.word(0);
             w.bytes("ab", 2);
         }), "terminator"},
        {"a release by handle", true,
         frame(QXSIMDM_SLOT_FreeGeneric, [](dm::Writer &w) { w.handle(77); }),
         "neither foreign nor NULL"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        const int fd = rawConnect(daemon_->socket(), r.order, r.hello);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, r.bytes.data(), r.bytes.size()), ssize_t(r.bytes.size()));
        // Waiting for the close comes before reading the log. The check after it relies on the
        // daemon having written its reason by the time it closes the connection.
        EXPECT_TRUE(closedByPeer(fd));
        close(fd);
        EXPECT_NE(daemon_->log().find(r.logged), std::string::npos) << daemon_->log();
    }
    const pid_t ok = spawnLogger(daemon_->socket(), "fine", 3, -1);
    EXPECT_EQ(exitCode(ok), 0) << "the daemon still serves";
}

// The daemon reads what has arrived: frames that come together, or a
// frame that trickles in, are each answered in turn, also once calls in
// lock-step have made it wait busily for the next frame.
TEST_F(DmdTest, FramesAreAnsweredHoweverTheStreamCutsThem)
{
    ASSERT_TRUE(daemon_->start());
    const dm::Order o = dm::kHostOrder;
    // Releasing a Null part changes nothing in the model, so the call can be repeated as often as
    // needed. The sequence number is what tells one call from the next.
    const auto release = [&](uint32_t seq) {
        std::vector<uint8_t> b(64);
        dm::Writer w(b.data(), b.size(), o);
        w.begin(QXSIMDM_SLOT_FreeGeneric, seq);
        w.null();
        b.resize(w.finish());
        return b;
    };
    const int fd = rawConnect(daemon_->socket(), o);
    ASSERT_GE(fd, 0);
    // A missing answer makes recv fail after five seconds, so the test reports it instead of
    // hanging.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Reads exactly one reply and checks it against the operation and sequence number expected.
    // Two replies in the wrong order, or one sent twice, therefore fail at the next call of this
    // lambda.
    const auto answered = [&](uint32_t seq) {
        uint8_t head[4];
        if (recv(fd, head, 4, MSG_WAITALL) != 4) {
            return false;
        }
        const uint32_t n = dm::loadIn<uint32_t>(head, o);
        // The length counts its own 4 bytes. Anything below 4 would make n - 4 wrap round, and the
        // upper limit keeps a garbled length from sizing the buffer.
        if (n < 4 || n > 256) {
            return false;
        }
        std::vector<uint8_t> reply(n);
        std::memcpy(reply.data(), head, 4);
        dm::Frame f;
        return recv(fd, reply.data() + 4, n - 4, MSG_WAITALL) == ssize_t(n - 4) &&
               dm::parseReply(reply.data(), n, o, QXSIMDM_SLOT_FreeGeneric, seq, &f) == nullptr;
    };
    // Each frame sent as soon as the last is answered, as a client logging
    // events sends its calls.
    constexpr uint32_t kLockStep = 16;
    for (uint32_t seq = 1; seq <= kLockStep; ++seq) {
        const std::vector<uint8_t> one = release(seq);
        ASSERT_EQ(write(fd, one.data(), one.size()), ssize_t(one.size()));
        ASSERT_TRUE(answered(seq)) << "lock-step call " << seq;
    }
    std::vector<uint8_t> both = release(kLockStep + 1);
    const std::vector<uint8_t> second = release(kLockStep + 2);
    both.insert(both.end(), second.begin(), second.end());
    // Both frames leave in one write, and the first answer is read afterwards. The second frame
    // must be found among bytes already received, since nothing more arrives to wake the daemon
    // for it.
    ASSERT_EQ(write(fd, both.data(), both.size()), ssize_t(both.size()));  // two in one write
    ASSERT_TRUE(answered(kLockStep + 1));
    ASSERT_TRUE(answered(kLockStep + 2));
    const std::vector<uint8_t> third = release(kLockStep + 3);
    for (uint8_t byte : third) {  // one byte per write
        ASSERT_EQ(write(fd, &byte, 1), 1);
        // The pause makes it likely that the daemon meets the frame in many pieces, also with its
        // 4-byte length field split.
        usleep(1000);
    }
    EXPECT_TRUE(answered(kLockStep + 3));
    close(fd);
    EXPECT_EQ(daemon_->log().find("closed"), std::string::npos) << daemon_->log();
}

TEST_F(DmdTest, CapacityDropsTheOldestAndCountsThem)
{
    ASSERT_TRUE(daemon_->start({"--capacity", "5"}));
    // Eight events, cap-0 to cap-7, go into a log for five, so cap-0, cap-1 and cap-2 have to make
    // room and cap-3 becomes the oldest.
    const pid_t p = spawnLogger(daemon_->socket(), "cap", 8, -1);
    ASSERT_EQ(exitCode(p), 0);
    const auto seen = storedRequests(daemon_->database());
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_NE(seen.front().find("cap-3"), std::string::npos) << "the three oldest went";
    daemon_->stop(SIGTERM);
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open(daemon_->database().c_str(), &h), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    sqlite3_prepare_v2(h, "SELECT dropped, (SELECT min(seq) FROM events) FROM log_state", -1, &s,
                       nullptr);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    // 8 logged less 5 kept gives 3 dropped. Numbering starts at 1, so cap-3 has sequence number 4,
    // and the smallest number left shows that dropping does not renumber the rest.
    EXPECT_EQ(sqlite3_column_int(s, 0), 3);
    EXPECT_EQ(sqlite3_column_int(s, 1), 4) << "sequence numbers are not reused";
    sqlite3_finalize(s);
    sqlite3_close(h);
}

// Off loopback the Redfish service needs credentials and TLS from the
// command line; without the TLS files the daemon refuses to start.
TEST_F(DmdTest, ServesAnotherAddressOnlyWithCredentialsAndTls)
{
    const std::string creds = dir_ + "/creds", cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
    {
        // The unnamed stream is destroyed at the end of this statement, so the file is written and
        // closed before its mode is changed and the daemon reads it.
        std::ofstream(creds) << "bob:pw\n";
    }
    chmod(creds.c_str(), 0600);
    // A self-signed certificate made on the spot, valid for two days. Its text output is thrown
    // away, so on a failure the assertion shows the command for running it by hand.
    const std::string mk = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                           "-nodes -subj /CN=localhost -days 2 -keyout " + key + " -out " + cert +
                           " 2>/dev/null";
    ASSERT_EQ(system(mk.c_str()), 0) << mk;
    chmod(key.c_str(), 0600);

    // Another address: the IPv4-mapped form of 127.0.0.1 counts as one (it
    // is not written as a loopback address), yet reaches no network beyond
    // this host.
    EXPECT_FALSE(daemon_->start({"--http", "[::ffff:127.0.0.1]:0", "--http-credentials", creds},
                                true));
    // stop() also fetches the wait status of a daemon that has already ended. If it had kept
    // running, the SIGKILL would end it and WIFEXITED below would be false, so the check tells a
    // refusal from a mere failure to become ready.
    const int refused = daemon_->stop(SIGKILL);
    if (daemon_->log().find("built without the Redfish server") != std::string::npos) {
        GTEST_SKIP() << "qxipcl-dmd was built without its Redfish service";
    }
    EXPECT_TRUE(WIFEXITED(refused) && WEXITSTATUS(refused) != 0) << daemon_->log();
    EXPECT_NE(daemon_->log().find("TLS"), std::string::npos) << daemon_->log();

    ASSERT_TRUE(daemon_->start({"--http", "[::ffff:127.0.0.1]:0", "--http-credentials", creds,
                                "--http-certificate", cert, "--http-key", key},
                               true))
        << daemon_->log();
    // Port 0 lets the system choose a free port, so the search ends at the colon before the
    // number.
    EXPECT_NE(daemon_->log().find("Redfish on https://[::ffff:127.0.0.1]:"), std::string::npos)
        << daemon_->log();
    const int st = daemon_->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// The output of a command, with its exit status.
std::string runCommand(const std::string &cmd, int *status)
{
    std::string out;
    // Errors are merged into the output, so a failed assertion that prints it shows both in the
    // order they were written.
    FILE *f = popen((cmd + " 2>&1").c_str(), "r");
    if (f == nullptr) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    // The output was read to its end before this, so the command cannot be stuck on a full pipe.
    // pclose gives a wait status, not an exit code; callers get the code, or -1 where the shell
    // did not exit normally.
    const int st = pclose(f);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// Each stored event's big_endian column, in order.
std::vector<int> storedOrders(const std::string &db)
{
    std::vector<int> out;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, "SELECT big_endian FROM events ORDER BY seq", -1, &st, nullptr);
        // The null test covers a failed prepare, for instance when the table does not exist. The
        // result is then an empty vector, which the caller's comparison reports.
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            out.push_back(sqlite3_column_int(st, 0));
        }
        sqlite3_finalize(st);
    }
    // Outside the if on purpose: SQLite may hand out a handle even when opening fails, and that
    // handle has to be closed too. Closing a null one does nothing.
    sqlite3_close(h);
    return out;
}

// The pid and process name of every event in the database, in order.
std::vector<std::pair<int, std::string>> storedSenders(const std::string &db)
{
    std::vector<std::pair<int, std::string>> out;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, "SELECT pid, process FROM events ORDER BY seq", -1, &st, nullptr);
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            // SQL NULL comes back as a null pointer, from which no std::string may be built, hence
            // the "" below. The text is copied into the vector before the next step invalidates
            // the pointer.
            const auto *text = sqlite3_column_text(st, 1);
            out.emplace_back(sqlite3_column_int(st, 0),
                             text != nullptr ? reinterpret_cast<const char *>(text) : "");
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return out;
}

// Every operation through the client (tests/dmd/every_op_client.cpp) on a
// daemon of its own: the program's own checks pass, the refused log-event
// requests are not stored, and the model holds no block once the client
// released everything.  The client's output, or "" on a failure.
std::string everyOperation(const std::string &dir, const std::string &runner, bool bigEndian)
{
    Daemon d(dir);
    EXPECT_TRUE(d.start());
    int status = -1;
    const std::string out = runCommand(runner + " " + d.socket(), &status);
    EXPECT_EQ(status, 0) << out;
    // With parentheses this is a vector of two equal elements, 1 1 or 0 0. It checks the number of
    // stored events and the order recorded for them at once, so the folder has to be a fresh one.
    EXPECT_EQ(storedOrders(d.database()), std::vector<int>(2, bigEndian ? 1 : 0))
        << "the shortest and the largest request stored, the three refused not";
    // Named by the client's own program, under the emulator too.
    for (const auto &[pid, process] : storedSenders(d.database())) {
        EXPECT_EQ(process, "dmd_every_op") << "pid " << pid;
    }
    EXPECT_EQ(d.stop(SIGTERM), 0);
    // The stop comes first and the log is read after it, since the count of live blocks is looked
    // for in what the daemon has written by its end.
    EXPECT_NE(d.log().find("0 block(s) live in the model"), std::string::npos) << d.log();
    return status == 0 ? out : "";
}

TEST_F(DmdTest, EveryOperationThroughTheClient)
{
    const std::string out = everyOperation(dir_, QXDMD_EVERY_OP, false);
    // A few answers the daemon alone gives, beside the program's checks.
    for (const char *line : {"DataObjCreateMultiple 0\n", "ListChildOID list of 3: 1281 1282 1283\n",
                             "PassThruObjByReq the largest: 0 pRspBytes 0\n",
                             "PassThruObjByReq another request code: -1 pRspBytes 77\n",
                             "AllocAndCopyRequiredObjList of the largest list of 65536:"}) {
        // OIDs are printed in decimal: 1281, 1282 and 1283 are 0x501, 0x502 and 0x503.
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}

// The same program built for the big-endian target, under the emulator
// (QX_TARGET_EVERY_OP: its path in the target's build): the daemon turns
// its fields round, so its lines are the little-endian client's.
TEST_F(DmdTest, EveryOperationFromABigEndianClientAnswersAsFromALittleEndianOne)
{
    const char *target = std::getenv("QX_TARGET_EVERY_OP");
    if (target == nullptr || *target == '\0') {
        GTEST_SKIP() << "QX_TARGET_EVERY_OP (the target's dmd_every_op) is not set";
    }
    const std::string native = everyOperation(dir_, QXDMD_EVERY_OP, dm::kHostOrder == dm::Order::Big);
    // A folder of its own for the second daemon. In a shared one the events of the first run would
    // still be in the database, and the check for exactly two would fail.
    const std::string targetDir = dir_ + "/target";
    ASSERT_EQ(mkdir(targetDir.c_str(), 0700), 0);
    const std::string emulated = everyOperation(
        targetDir, std::string("qemu-ppc-static -L /usr/powerpc-linux-gnu ") + target, true);
    // Needed before the comparison: if both runs failed, both would return "" and compare equal.
    ASSERT_FALSE(native.empty());
    EXPECT_EQ(emulated, native);
}

// Raw frames in either order: every field the daemon turns round (object
// headers in and out, objects end to end, ObjLists in, out and patched,
// words, a log-event request) gives the same answers in host numbers.
class RawClient {
public:
    RawClient(const std::string &socket, dm::Order o, const std::string &name = {})
        : o_(o), fd_(rawConnect(socket, o, true, nullptr, name))
    {
    }
    // The object owns its socket, so it is handed on by reference; a copy would close the same
    // descriptor twice. After a failed connect this closes -1, which has no effect but an error
    // code.
    ~RawClient() { close(fd_); }
    bool ok() const { return fd_ >= 0; }

    // One call: its reply's parts, or count 0 when none came.
    dm::Frame call(uint16_t op, const std::function<void(dm::Writer &)> &fill)
    {
        std::vector<uint8_t> b(4096);
        dm::Writer w(b.data(), b.size(), o_);
        // A new number for each call, starting at 1. parseReply gets the same number, so an answer
        // left over from an earlier call is not taken for this one.
        w.begin(op, ++seq_);
        fill(w);
        const size_t n = w.finish();
        dm::Frame f;
        if (n == 0 || write(fd_, b.data(), n) != ssize_t(n)) {
            return f;
        }
        uint8_t head[4];
        if (recv(fd_, head, 4, MSG_WAITALL) != 4) {
            return f;
        }
        const uint32_t len = dm::loadIn<uint32_t>(head, o_);
        // Below 4 the subtraction further down would wrap, as the length includes its own field.
        // The upper limit keeps a bad length from causing a huge allocation.
        if (len < 4 || len > 65536) {
            return f;
        }
        // in_ is a member because the returned frame's parts point into it. They hold until the
        // next call() overwrites the buffer, so read what you need of one answer before making the
        // next call.
        in_.assign(len, 0);
        std::memcpy(in_.data(), head, 4);
        if (recv(fd_, in_.data() + 4, len - 4, MSG_WAITALL) != ssize_t(len - 4) ||
            dm::parseReply(in_.data(), len, o_, op, seq_, &f) != nullptr) {
            // Parsing can fail after some parts were already counted. Zero is what the callers
            // take as no reply.
            f.count = 0;
        }
        return f;
    }
    uint32_t word(const dm::Part &p) const { return dm::loadIn<uint32_t>(p.data, o_); }

private:
    dm::Order o_;
    int fd_;
    uint32_t seq_ = 0;
    std::vector<uint8_t> in_;
};

// size counts the 16-byte header, and the body is the 'q' that fills the rest, so 24 bytes give
// eight of them. The status is one byte at offset 10, and offsets 11 to 15 are zeroed to leave no
// fill in the header.
std::vector<uint8_t> objectIn(dm::Order o, uint32_t size, OID oid, uint16_t type)
{
    std::vector<uint8_t> b(size, 'q');
    dm::storeIn<uint32_t>(b.data() + offsetof(DataObjHeader, objSize), size, o);
    dm::storeIn<uint32_t>(b.data() + offsetof(DataObjHeader, objID), oid, o);
    dm::storeIn<uint16_t>(b.data() + offsetof(DataObjHeader, objType), type, o);
    b[offsetof(DataObjHeader, objStatus)] = 2;
    std::memset(b.data() + 11, 0, 5);
    return b;
}

// room reserves slots without counting them: one OID with room for 2 gives 12 bytes whose count
// says 1, ready for an append. With room left at 0 the buffer fits the OIDs exactly.
std::vector<uint8_t> listIn(dm::Order o, std::initializer_list<OID> oids, size_t room = 0)
{
    std::vector<uint8_t> b(4 + 4 * std::max(room, oids.size()), 0);
    dm::storeIn<uint32_t>(b.data(), uint32_t(oids.size()), o);
    size_t i = 0;
    for (OID x : oids) {
        dm::storeIn<uint32_t>(b.data() + 4 + 4 * i++, x, o);
    }
    return b;
}

// Turns an object into text in host numbers, so that answers in either byte order can be compared
// with the same strings. n decides how much of the body is printed, and a caller can use it to
// leave off a trailing NUL.
std::string objectOut(dm::Order o, const uint8_t *p, size_t n)
{
    if (n < sizeof(DataObjHeader)) {
        return "short object";
    }
    return "object size " + std::to_string(dm::loadIn<uint32_t>(p, o)) + " id " +
           std::to_string(dm::loadIn<uint32_t>(p + 4, o)) + " type " +
           std::to_string(dm::loadIn<uint16_t>(p + 8, o)) + " status " + std::to_string(p[10]) +
           " body " + std::string(reinterpret_cast<const char *>(p) + 16, n - 16);
}

// The leading count is printed like the OIDs, so a list of 0x601 and 0x602 reads "list 2 1537
// 1538".
std::string listOut(dm::Order o, const uint8_t *p, size_t n)
{
    std::string t = "list";
    for (size_t i = 0; i * 4 < n; ++i) {
        t += " " + std::to_string(dm::loadIn<uint32_t>(p + 4 * i, o));
    }
    return t;
}

// The script of raw calls in order o; one line per answer.
std::vector<std::string> rawScript(RawClient &c, dm::Order o)
{
    std::vector<std::string> lines;
    const auto status = [&](const dm::Frame &f) {
        return f.count == 0 ? std::string("no reply") : std::to_string(int32_t(c.word(f.parts[0])));
    };
    const auto bytesOf = [](const std::vector<uint8_t> &v) {
        // The vector is captured by value, so the returned function still has its bytes when it
        // was made from a temporary such as listIn(...).
        return [v](dm::Writer &w) { w.bytes(v.data(), v.size()); };
    };
    // 20 bytes are a header and a 4-byte body, the "qqqq" that DOGetObjBody returns further down.
    const std::vector<uint8_t> parent = objectIn(o, 20, 0x600, 0x30);
    lines.push_back("CreateSingle " + status(c.call(QXSIMDM_SLOT_DataObjCreateSingle, [&](dm::Writer &w) {
        bytesOf(parent)(w);
        w.word(MAIN_CHASSIS_OID);
    })));
    // Two objects end to end, 16 and 24 bytes. The second begins where the first one's objSize
    // says, so a size read in the wrong order would lose it.
    std::vector<uint8_t> two = objectIn(o, 16, 0x601, 0x40);
    const std::vector<uint8_t> second = objectIn(o, 24, 0x602, 0x41);
    two.insert(two.end(), second.begin(), second.end());
    lines.push_back("CreateMultiple " + status(c.call(QXSIMDM_SLOT_DataObjCreateMultiple, [&](dm::Writer &w) {
        bytesOf(two)(w);
        w.word(2);
        w.word(0x600);
    })));
    dm::Frame f = c.call(QXSIMDM_SLOT_GetDataObjByOID, [](dm::Writer &w) { w.word(0x602); });
    lines.push_back(f.count == 2 ? "GetDataObjByOID " + objectOut(o, f.parts[1].data, f.parts[1].size)
                                 : "GetDataObjByOID failed");
    f = c.call(QXSIMDM_SLOT_ListChildOID, [](dm::Writer &w) { w.word(0x600); });
    lines.push_back(f.count == 2 ? "ListChildOID " + listOut(o, f.parts[1].data, f.parts[1].size)
                                 : "ListChildOID failed");
    f = c.call(QXSIMDM_SLOT_AllocAndCopyRequiredObjList, [&](dm::Writer &w) {
        bytesOf(listIn(o, {0x601, 0x602}))(w);
        // Asks for room for 3 OIDs while the list has 2, so the answer carries one slot more, a 0
        // at its end.
        w.word(3);
    });
    lines.push_back(f.count == 2 ? "AllocAndCopyRequiredObjList " + listOut(o, f.parts[1].data, f.parts[1].size)
                                 : "AllocAndCopyRequiredObjList failed");
    std::vector<uint8_t> list = listIn(o, {0x601}, 2);
    f = c.call(QXSIMDM_SLOT_ObjListAppendOID, [&](dm::Writer &w) {
        bytesOf(list)(w);
        w.word(uint32_t(list.size()));
        // Bytes in use before the append: the 4-byte count and one OID. After it the daemon
        // answers 12, which fills the buffer of listIn's room for 2.
        w.word(8);
        w.word(0x602);
    });
    // The answer has the status, a patch and the new length in use. The buffer is not sent back
    // whole; the patch is applied to the local copy, and that copy is then printed.
    if (f.count == 3 && dm::applyPatch(f.parts[1], o, list.data(), list.size(), true)) {
        lines.push_back("ObjListAppendOID " + status(f) + " used " + std::to_string(c.word(f.parts[2])) +
                        " " + listOut(o, list.data(), list.size()));
    } else {
        lines.push_back("ObjListAppendOID failed");
    }
    std::vector<uint8_t> obj = objectIn(o, 16, 0x603, 0x50);
    // Makes a 40-byte buffer round a 16-byte object, leaving room for the append. This object is
    // never created in the model; 0x603 exists in the request alone, so nothing has to destroy it.
    obj.resize(40, 0);
    f = c.call(QXSIMDM_SLOT_DOAppendUTF8Str, [&](dm::Writer &w) {
        bytesOf(obj)(w);
        w.word(uint32_t(obj.size()));
        w.word(0);
        w.bytes("xy", 3);
    });
    if (f.count == 3 && dm::applyPatch(f.parts[1], o, obj.data(), obj.size(), true)) {
        // The string lands at 16 and objSize becomes 19, for "xy" and its NUL. Printing 18 bytes
        // shows the two letters and leaves the NUL out of the line.
        lines.push_back("DOAppendUTF8Str " + status(f) + " at " + std::to_string(c.word(f.parts[2])) + " " +
                        objectOut(o, obj.data(), 18));
    } else {
        lines.push_back("DOAppendUTF8Str failed");
    }
    f = c.call(QXSIMDM_SLOT_DOGetObjBody, [](dm::Writer &w) {
        w.word(0x600);
        w.word(0);
    });
    lines.push_back(f.count == 3 ? "DOGetObjBody " + std::to_string(c.word(f.parts[2])) + " " +
                                       std::string(reinterpret_cast<const char *>(f.parts[1].data), f.parts[1].size)
                                 : "DOGetObjBody failed");
    std::vector<uint8_t> req(32, 0);
    dm::storeIn<uint32_t>(req.data(), QXSIMDM_EVENT_LOG_OID, o);
    dm::storeIn<uint32_t>(req.data() + 4, REQ_CODE_LOG_EVENT, o);
    dm::storeIn<uint16_t>(req.data() + 20, 20, o);
    // 31 bytes are one too few and 32 are enough. The 77 sent along shows what becomes of the
    // response length: it comes back unchanged from the refused request and as 0 from the accepted
    // one. One event is stored, not two.
    for (uint32_t length : {31u, 32u}) {
        f = c.call(QXSIMDM_SLOT_PassThruObjByReq, [&](dm::Writer &w) {
            w.bytes(req.data(), length);
            w.word(length);
            w.null();
            w.word(0);
            w.word(77);
        });
        lines.push_back("PassThruObjByReq of " + std::to_string(length) + " " + status(f) + " pRspBytes " +
                        (f.count == 2 ? std::to_string(c.word(f.parts[1])) : "?"));
    }
    // Takes both children out of the model, so that the list asked for next is down to its count,
    // 0.
    lines.push_back("DestroyMultiple " + status(c.call(QXSIMDM_SLOT_DataObjDestroyMultiple, [&](dm::Writer &w) {
        bytesOf(listIn(o, {0x601, 0x602}))(w);
    })));
    f = c.call(QXSIMDM_SLOT_ListChildOID, [](dm::Writer &w) { w.word(0x600); });
    lines.push_back(f.count == 2 ? "ListChildOID after " + listOut(o, f.parts[1].data, f.parts[1].size)
                                 : "ListChildOID after failed");
    return lines;
}

// A log-event request of 32 bytes in order o through c: the status word
// of its answer, or -1 without one.
int64_t logOneEvent(RawClient &c, dm::Order o)
{
    std::vector<uint8_t> req(32, 0);
    dm::storeIn<uint32_t>(req.data(), QXSIMDM_EVENT_LOG_OID, o);
    dm::storeIn<uint32_t>(req.data() + 4, REQ_CODE_LOG_EVENT, o);
    dm::storeIn<uint16_t>(req.data() + 20, 20, o);
    const dm::Frame f = c.call(QXSIMDM_SLOT_PassThruObjByReq, [&](dm::Writer &w) {
        w.bytes(req.data(), req.size());
        w.word(uint32_t(req.size()));
        w.null();
        w.word(0);
        w.word(0);
    });
    // Going through int32_t keeps a negative status negative; the raw word alone would widen to a
    // large positive number and match no status constant.
    return f.count == 0 ? -1 : int64_t(int32_t(c.word(f.parts[0])));
}

// The hello names the program (in either order); the pid is the one the
// system gives of the peer, whatever the hello says (rawConnect's say 1);
// a hello without a name is named as the system names its process.  A
// name too long or no printable text is refused in words and stores
// nothing.
TEST_F(DmdTest, TheHelloNamesTheProgramAndTheSystemThePid)
{
    ASSERT_TRUE(daemon_->start());
    // The raw clients run inside the test process, so the pid that the system reports of the peer
    // is the test's own, not the 1 in the hello.
    const int self = int(getpid());
    // What the system calls this process (its first 15 bytes; under
    // valgrind the tool's name): the name of a peer that gives none.
    std::string comm;
    {
        std::ifstream in("/proc/self/comm");
        std::getline(in, comm);
    }
    ASSERT_FALSE(comm.empty());
    std::vector<std::pair<int, std::string>> expected;
    for (dm::Order o : {dm::Order::Little, dm::Order::Big}) {
        SCOPED_TRACE(static_cast<char>(o));
        {
            RawClient named(daemon_->socket(), o, "fand");
            ASSERT_TRUE(named.ok());
            EXPECT_EQ(logOneEvent(named, o), STATUS_OK);
            RawClient unnamed(daemon_->socket(), o);
            ASSERT_TRUE(unnamed.ok());
            EXPECT_EQ(logOneEvent(unnamed, o), STATUS_OK);
        }
        // Pushed in the order the events were logged, since storedSenders returns them by sequence
        // number. Two byte orders with a named and an unnamed client each make four entries.
        expected.emplace_back(self, "fand");
        expected.emplace_back(self, comm);
        EXPECT_NE(daemon_->log().find("(pid " + std::to_string(self) + " fand, run by " + comm +
                                      "): connected, " +
                                      (o == dm::Order::Big ? "big" : "little") + "-endian"),
                  std::string::npos)
            << daemon_->log();
    }
    EXPECT_EQ(storedSenders(daemon_->database()), expected);

    struct Row {
        const char *why;
        std::string name;
        const char *logged;
    };
    // 65 is one past the limit of 64, and 255 is the most that a one-byte length can state. The
    // name with the NUL gives its length of 5 explicitly, as a plain literal would end at the NUL
    // and pass as "fa".
    const Row rows[] = {
        {"65 bytes", std::string(65, 'a'), "hello refused: a program name longer than 64 bytes"},
        {"the longest length the byte states", std::string(255, 'a'),
         "hello refused: a program name longer than 64 bytes"},
        {"an escape sequence", "fa\x1b]0;owned\x07nd", "hello refused: a program name that is not printable text"},
        {"a NUL", std::string("fa\0nd", 5), "hello refused: a program name that is not printable text"},
        {"a byte that is not UTF-8", "fa\xffnd", "hello refused: a program name that is not printable text"},
    };
    for (dm::Order o : {dm::Order::Little, dm::Order::Big}) {
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.why) + " " + static_cast<char>(o));
            uint8_t answer[dm::kHelloSize] = {};
            const int fd = rawConnect(daemon_->socket(), o, true, answer, r.name);
            ASSERT_GE(fd, 0) << "answered, not reset";
            dm::Order told;
            uint32_t pid = 0, word = 0;
            // The refusal comes as a well-formed hello in the client's own byte order, with the
            // reason in its last word, so a client can tell a bad name from a daemon that has
            // died. The close follows it.
            ASSERT_EQ(dm::parseHello(answer, &told, &pid, &word), nullptr);
            EXPECT_EQ(told, o);
            EXPECT_EQ(word, uint32_t(dm::Refusal::BadName));
            EXPECT_TRUE(closedByPeer(fd));
            close(fd);
            EXPECT_NE(daemon_->log().find(r.logged), std::string::npos) << daemon_->log();
        }
    }
    // One of the names carried an escape character. Its absence here means that the log, which an
    // operator may read on a terminal, does not repeat a refused name byte for byte.
    EXPECT_EQ(daemon_->log().find('\x1b'), std::string::npos) << "nothing raw in the log";
    EXPECT_EQ(storedSenders(daemon_->database()).size(), expected.size()) << "none stored";
    const pid_t ok = spawnLogger(daemon_->socket(), "fine", 3, -1);
    EXPECT_EQ(exitCode(ok), 0) << "the daemon still serves";
}

TEST_F(DmdTest, RawFramesOfEitherOrderGetTheSameAnswers)
{
    std::vector<std::string> answers[2];
    const dm::Order orders[2] = {dm::Order::Little, dm::Order::Big};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(static_cast<char>(orders[i]));
        // A folder and a daemon for each order, named by the order's character. The script uses
        // fixed OIDs and counts stored events, so the second run must not find anything of the
        // first.
        const std::string sub = dir_ + "/" + static_cast<char>(orders[i]);
        ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
        Daemon d(sub);
        ASSERT_TRUE(d.start());
        {
            // The client lives in an inner scope, so its connection is closed before the database
            // and the daemon's final count are looked at.
            RawClient c(d.socket(), orders[i]);
            ASSERT_TRUE(c.ok());
            answers[i] = rawScript(c, orders[i]);
        }
        EXPECT_EQ(storedOrders(d.database()), std::vector<int>{orders[i] == dm::Order::Big ? 1 : 0})
            << "the refused request is not stored, the other is, with its order";
        const std::vector<std::string> stored = storedRequests(d.database());
        ASSERT_EQ(stored.size(), 1u);
        // The code at offset 4 is read in the client's order, not the host's. The daemon keeps the
        // bytes as they came and records the order beside them, so a reader of the database needs
        // that column to decode a request.
        EXPECT_EQ(dm::loadIn<uint32_t>(stored[0].data() + 4, orders[i]), REQ_CODE_LOG_EVENT)
            << "stored as received";
        d.stop(SIGTERM);
        EXPECT_NE(d.log().find("0 block(s) live in the model"), std::string::npos) << d.log();
    }
    // OIDs and types appear in decimal: 1537 to 1539 are 0x601 to 0x603, and types 65 and 80 are
    // 0x41 and 0x50. Both runs are held against this fixed list, not against each other, so an
    // error common to both orders is seen too.
    const std::vector<std::string> expected = {
        "CreateSingle 0",
        "CreateMultiple 0",
        "GetDataObjByOID object size 24 id 1538 type 65 status 2 body qqqqqqqq",
        "ListChildOID list 2 1537 1538",
        "AllocAndCopyRequiredObjList list 2 1537 1538 0",
        "ObjListAppendOID 0 used 12 list 2 1537 1538",
        "DOAppendUTF8Str 0 at 16 object size 19 id 1539 type 80 status 2 body xy",
        "DOGetObjBody 4 qqqq",
        "PassThruObjByReq of 31 " + std::to_string(STATUS_INVALID_VALUE) + " pRspBytes 77",
        "PassThruObjByReq of 32 0 pRspBytes 0",
        "DestroyMultiple 0",
        "ListChildOID after list 0",
    };
    EXPECT_EQ(answers[0], expected);
    EXPECT_EQ(answers[1], expected);
}

// A restarted daemon costs each connection one failed call (its socket
// went with the old daemon), then it is served again.
TEST_F(DmdTest, ARestartedDaemonCostsOneFailedCallOfEachKind)
{
    ASSERT_TRUE(daemon_->start());
    DPDMDE *e = QXDMClientConnect(daemon_->socket().c_str());
    ASSERT_NE(e, nullptr) << QXDMClientLastError();
    const DPDMDTable *t = e->pDPDMDTable;
    const OID chassis = MAIN_CHASSIS_OID;
    struct Row {
        const char *kind;
        // Called with true it expects a normal answer, with false the answer of a lost connection,
        // which differs by kind of function: 0, STATUS_FAILED or a null pointer.
        std::function<bool(bool served)> call;  // whether the answer is the one expected
    };
    const Row rows[] = {
        {"a value", [&](bool served) { return t->IsDataManagerReady(e) == (served ? 1u : 0u); }},
        {"a status", [&](bool served) {
             uint8_t list[8] = {};
             // 9 is a value the call would not produce. Success sets it to 4, the size of an empty
             // list, while the failed call has to leave the caller's variable alone.
             uint32_t used = 9;
             const int32_t rc = t->ObjListClear(reinterpret_cast<ObjList *>(list), 8, &used);
             return served ? rc == STATUS_OK && used == 4 : rc == STATUS_FAILED && used == 9;
         }},
        {"a pointer", [&](bool served) {
             ObjList *l = t->ListChildOID(&chassis);
             // Runs for the null of the failed call as well. The loop below then expects the
             // client to be still disconnected, so this release must not bring the connection
             // back. Afterwards the pointer is compared, never followed.
             t->FreeGeneric(l);
             return (l != nullptr) == served;
         }},
    };
    // For each kind: a good call, a restart, one failed call, then a good one again. The last call
    // has reconnected the client, which is the state that the next row starts from.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.kind);
        EXPECT_TRUE(r.call(true));
        daemon_->stop(SIGTERM);
        ASSERT_TRUE(daemon_->start());
        EXPECT_TRUE(r.call(false)) << "the first call after the restart fails";
        EXPECT_NE(std::string(QXDMClientLastError()).find("the data manager went away"), std::string::npos)
            << QXDMClientLastError();
        EXPECT_EQ(QXDMClientConnected(e), 0u);
        EXPECT_TRUE(r.call(true)) << QXDMClientLastError();
        EXPECT_EQ(QXDMClientConnected(e), 1u);
    }
    QXDMClientDisconnect(e);
}

// WIFEXITED is the point of the check: a daemon that did not handle SIGTERM would be ended by the
// signal itself, and its wait status would say so instead of giving exit code 0.
TEST_F(DmdTest, StopsCleanlyOnSigterm)
{
    ASSERT_TRUE(daemon_->start());
    const int st = daemon_->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    struct stat sb{};
    EXPECT_NE(stat(daemon_->socket().c_str(), &sb), 0) << "the socket is removed";
    EXPECT_NE(daemon_->log().find("stopped;"), std::string::npos);
}

}  // namespace
