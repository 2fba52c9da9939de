// client_test.cpp - libqxdmclient.so.1 against a stand-in daemon run by
// the test (a thread per connection, answering what each case needs):
// connect failures and the bounded wait, malformed replies, the daemon's
// reason for a failure, send and receive timeouts, a thread cancelled in
// a call, and fork().  The library writes nothing to standard error in
// any of them.  Runs on every target (under the emulator for ppc32be).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frames.h"
#include "qxdmclient.h"
#include "socket_io.h"
#include "temp_dir.h"

namespace {

namespace dm = qx::kit::dmwire;
using Bytes = std::vector<uint8_t>;

// A reply to request f built by fill (the result and outputs), in host order.
Bytes reply(const dm::Frame &f, const std::function<void(dm::Writer &)> &fill, uint32_t seqDelta = 0)
{
    // A fixed 4096 bytes is room enough for the small replies built here; finish() gives the
    // length really used and the buffer is cut to it. With the default seqDelta of 0 the reply
    // carries the request's own sequence number; 1 makes it look like the answer to a different
    // call.
    Bytes b(4096);
    dm::Writer w(b.data(), b.size(), dm::kHostOrder);
    w.begin(f.op, f.seq + seqDelta);
    fill(w);
    b.resize(w.finish());
    return b;
}

// The answer of the model's kind with no effect: result word (or a NULL
// handle), every output Null.
Bytes plainReply(const dm::Frame &f, uint32_t word)
{
    // The rule for the op tells the result's kind and which arguments are outputs, so one function
    // can answer calls of different shapes. The op must have a rule, since the pointer is followed
    // at once.
    const dm::Rule &r = *dm::ruleOf(f.op);
    return reply(f, [&](dm::Writer &w) {
        if (dm::isPointerResult(r.result)) {
            w.handle(0);
        } else {
            w.word(word);
        }
        // One Null goes out per output argument, in argument order; inputs get no part. For a call
        // with a word result and one output, the reply is a word and then a single Null.
        for (unsigned i = 0; i < r.nargs; ++i) {
            if (dm::isOutput(r.args[i])) {
                w.null();
            }
        }
    });
}

// The stand-in daemon: listens at a socket of its own directory; answers
// each connection's hello with helloAnswer and each request with answer.
class FakeDaemon {
public:
    std::function<Bytes(const uint8_t *hello)> helloAnswer = [](const uint8_t *) {
        Bytes h(dm::kHelloSize);
        dm::makeHello(h.data(), dm::kHostOrder, 1, 0);
        return h;
    };
    std::function<Bytes(const dm::Frame &)> answer = [](const dm::Frame &f) {
        return plainReply(f, 1);
    };
    bool readRequests = true;  // false: after the hello, read nothing
    bool holdReplies = false;  // true: answer only once released

    FakeDaemon() = default;
    ~FakeDaemon() { stop(); }
    const std::string &path() const { return path_; }

    bool start()
    {
        // Close-on-exec matters here and in accept4: a forked child gets copies of these
        // descriptors, and they must go away when it runs exec, or it would hold the daemon's ends
        // open.
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // The structure starts zeroed and at most its size less one is copied, so the path stays
        // terminated.
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        // Binding and listening are done before the thread starts, so once start() has returned
        // true a client can connect without a race; the kernel queues it until the acceptor gets
        // to it.
        if (bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listenFd_, 16) != 0) {
            return false;
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
        return true;
    }

    // Closes every connection and the socket.
    void stop()
    {
        {
            // The flags are set and the connections shut down under one lock. Shutdown, unlike
            // close, wakes a thread blocked in a receive or send and keeps the descriptor number
            // reserved while that thread may still use it. released_ is set too, so that a held
            // reply cannot keep its thread waiting.
            std::lock_guard<std::mutex> hold(mu_);
            stopping_ = true;
            released_ = true;
            for (int fd : fds_) {
                shutdown(fd, SHUT_RDWR);
            }
        }
        cv_.notify_all();
        if (listenFd_ >= 0) {
            // Makes the blocked accept4 fail, which ends the acceptor's loop.
            shutdown(listenFd_, SHUT_RDWR);
        }
        // The acceptor is joined before the serving threads because it is what adds to threads_
        // and fds_. After this join neither list can grow, so both are walked below without the
        // lock; holding it would deadlock with a serving thread that needs it to finish.
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        for (std::thread &t : threads_) {
            t.join();
        }
        threads_.clear();
        // Descriptors are closed after the joins, when no thread can still be using one whose
        // number might be handed out again. Emptying the lists and resetting listenFd_ lets stop()
        // run twice, as when a test calls it and the destructor follows.
        for (int fd : fds_) {
            close(fd);
        }
        fds_.clear();
        if (listenFd_ >= 0) {
            close(listenFd_);
            listenFd_ = -1;
            unlink(path_.c_str());
        }
    }

    // Waits (10 s at most) until requests requests have arrived.
    bool waitRequests(int requests)
    {
        // False means the time ran out first. Requests are counted before their replies are held
        // back, so a true result with holdReplies set means that the client has sent its call and
        // has not been answered.
        std::unique_lock<std::mutex> hold(mu_);
        return cv_.wait_for(hold, std::chrono::seconds(10), [&] { return requests_ >= requests; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> hold(mu_);
            // The flag stays set, so requests that come after the release are answered without
            // delay even though holdReplies is still true.
            released_ = true;
        }
        cv_.notify_all();
    }
    std::vector<pid_t> peers()
    {
        std::lock_guard<std::mutex> hold(mu_);
        return peers_;
    }
    // The program names the hellos carried, in order.
    std::vector<std::string> names()
    {
        std::lock_guard<std::mutex> hold(mu_);
        return names_;
    }

private:
    // Takes connections until the listening socket is shut down, and gives each one a serving
    // thread. The descriptor and the peer's process id are recorded in the order of acceptance,
    // which is what lets a test tell the first client from the second.
    void acceptLoop()
    {
        for (;;) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            ucred cred{};
            socklen_t len = sizeof cred;
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len);
            std::lock_guard<std::mutex> hold(mu_);
            // A connection can be accepted just as stop() runs, after it has shut down the
            // descriptors it knew of. Starting a thread for it then would leave one that nothing
            // wakes, and stop() would hang in its join; so it is closed here instead.
            if (stopping_) {
                close(fd);
                return;
            }
            fds_.push_back(fd);
            peers_.push_back(cred.pid);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Runs one connection: reads the hello, sends the hello answer, then reads a request and
    // answers it, in turn. It returns when the client closes, when input cannot be parsed, or when
    // stop() shuts the socket down. It never closes fd itself; stop() does that after joining the
    // thread.
    void serve(int fd)
    {
        uint8_t hello[dm::kHelloMaxSize];
        // The fixed part has to come first because it holds the length of the name that follows;
        // the order of evaluation of || guarantees this.
        if (dm::receiveAll(fd, hello, dm::kHelloSize) != dm::Received::Enough ||
            dm::receiveAll(fd, hello + dm::kHelloSize, dm::helloNameLength(hello)) !=
                dm::Received::Enough) {
            return;
        }
        {
            std::lock_guard<std::mutex> hold(mu_);
            // The name has no terminator on the wire, so the string is built from its stated
            // length. It is recorded before the hello is answered, so a client whose connect
            // succeeded can already be found in names().
            names_.emplace_back(reinterpret_cast<const char *>(hello) + dm::kHelloSize,
                                dm::helloNameLength(hello));
        }
        const Bytes h = helloAnswer(hello);
        if (!dm::sendAll(fd, h.data(), h.size()) || !readRequests) {
            // The thread waits with the socket open and unread. What the client sends then piles
            // up in the socket buffers until its send blocks, which is the state the send timeout
            // needs.
            std::unique_lock<std::mutex> hold(mu_);
            cv_.wait(hold, [&] { return stopping_; });
            return;
        }
        for (;;) {
            // The frame's length comes first and counts its own 4 bytes: the buffer holds n bytes,
            // the head is copied into it, and n - 4 are still to be read.
            uint8_t head[4];
            uint32_t n = 0;
            if (dm::receiveAll(fd, head, 4) != dm::Received::Enough ||
                dm::checkLength(head, dm::kHostOrder, &n) != nullptr) {
                return;
            }
            Bytes in(n);
            std::memcpy(in.data(), head, 4);
            if (dm::receiveAll(fd, in.data() + 4, n - 4) != dm::Received::Enough) {
                return;
            }
            dm::Frame f;
            if (dm::parseRequest(in.data(), n, dm::kHostOrder, &f) != nullptr) {
                return;
            }
            {
                // The request is counted and announced before the wait, so waitRequests() can
                // return while the reply is still held. stopping_ is looked at after the wait
                // because stop() also sets released_ to end it, and then no answer is due.
                std::unique_lock<std::mutex> hold(mu_);
                ++requests_;
                cv_.notify_all();
                cv_.wait(hold, [&] { return !holdReplies || released_; });
                if (stopping_) {
                    return;
                }
            }
            const Bytes out = answer(f);
            if (!dm::sendAll(fd, out.data(), out.size())) {
                return;
            }
        }
    }

    // dir_ is declared before path_, which is built from it. The destructor's stop() runs before
    // the members go, so the socket is unlinked while its directory still exists.
    qxtest::TempDir dir_{"qxdmc-test"};
    const std::string path_ = dir_ / "dmd.sock";
    int listenFd_ = -1;
    std::thread acceptor_;
    std::list<std::thread> threads_;
    // Guards the lists, the counter and the two flags below while the threads run; cv_ is
    // signalled when the counter or a flag changes. threads_ is added to under it as well.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int> fds_;
    std::vector<pid_t> peers_;
    std::vector<std::string> names_;
    int requests_ = 0;
    bool stopping_ = false;
    bool released_ = false;
};

// Standard error goes to a file for each case, which must stay empty.
class DmClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Flushed before the switch, so that text buffered earlier goes to the real standard error
        // and is not counted against the case.
        fflush(stderr);
        savedErr_ = dup(2);
        char tmpl[] = "/tmp/qxdmc-stderr-XXXXXX";
        errFd_ = mkstemp(tmpl);
        // mkstemp has by now written the real name over the X's, so the path is copied after the
        // call.
        errPath_ = tmpl;
        ASSERT_GE(errFd_, 0);
        dup2(errFd_, 2);
    }
    void TearDown() override
    {
        // The flush must come before descriptor 2 is put back: text the library left in the buffer
        // then lands in the file and is counted in its size.
        fflush(stderr);
        dup2(savedErr_, 2);
        close(savedErr_);
        struct stat st{};
        fstat(errFd_, &st);
        EXPECT_EQ(st.st_size, 0) << "the library wrote to standard error";
        close(errFd_);
        unlink(errPath_.c_str());
    }
    static std::string lastError() { return QXDMClientLastError(); }

    FakeDaemon fake_;

private:
    int savedErr_ = -1, errFd_ = -1;
    std::string errPath_;
};

TEST_F(DmClientTest, ConnectFailuresAreToldInWords)
{
    // The daemon has not been started, so nothing exists at the path yet.
    EXPECT_EQ(QXDMClientConnect(fake_.path().c_str()), nullptr);
    EXPECT_EQ(lastError(), "no data manager listens on " + fake_.path());
    // Another thread has its own last failure.
    std::string other = "unset";
    std::thread([&] { other = QXDMClientLastError(); }).join();
    EXPECT_EQ(other, "");

    // A Unix socket address holds far fewer than 200 characters on Linux (108 bytes with the
    // terminator), so this path must be turned down and not cut short.
    const std::string longPath(200, 'x');
    EXPECT_EQ(QXDMClientConnect(longPath.c_str()), nullptr);
    EXPECT_NE(lastError().find("socket path is longer than"), std::string::npos) << lastError();

    struct Row {
        const char *why;
        std::function<void(uint8_t *)> answer;
        const char *told;
    };
    const Row rows[] = {
        {"turned away: as many clients as it may",
         [](uint8_t *h) { dm::makeHello(h, dm::kHostOrder, 1, uint32_t(dm::Refusal::Full)); },
         "refused the connection: it serves as many clients as it may"},
        {"turned away: stopping",
         [](uint8_t *h) { dm::makeHello(h, dm::kHostOrder, 1, uint32_t(dm::Refusal::Stopping)); },
         "refused the connection: it is stopping"},
        {"turned away: another user",
         [](uint8_t *h) { dm::makeHello(h, dm::kHostOrder, 1, uint32_t(dm::Refusal::NotAllowed)); },
         "refused the connection: it serves only its own user and the group it allows"},
        {"turned away: a refusal of a newer daemon",
         [](uint8_t *h) { dm::makeHello(h, dm::kHostOrder, 1, 77); },
         "refused the connection: a refusal of unknown kind"},
        {"an answer without the magic", [](uint8_t *h) { std::memset(h, 'z', dm::kHelloSize); },
         "answered the hello wrongly: a hello without the magic"},
        {"an answer in the other order",
         [](uint8_t *h) {
             // Picks whichever order is not the host's, so the row works on big-endian and
             // little-endian targets alike.
             dm::makeHello(h, dm::kHostOrder == dm::Order::Big ? dm::Order::Little : dm::Order::Big, 1, 0);
         },
         "answered the hello wrongly: an answer in the other byte order"},
        {"an answer that names a program",
         [](uint8_t *h) { dm::makeHello(h, dm::kHostOrder, 1, 0, 4); },
         "answered the hello wrongly: an answer that names a program"},
        {"turned away: the hello's name",
         [](uint8_t *h) { dm::makeHello(h, dm::kHostOrder, 1, uint32_t(dm::Refusal::BadName)); },
         "refused the connection: the program name in the hello is too long or not printable text"},
        {"an answer with its reserved bytes set",
         [](uint8_t *h) {
             dm::makeHello(h, dm::kHostOrder, 1, 0);
             h[dm::kHelloReservedAt] = 1;
         },
         "answered the hello wrongly: a hello with its reserved byte set"},
    };
    const Row *current = nullptr;
    // Set before start(), since serving threads read it. It looks up current when a hello arrives,
    // so each connect in the loop below gets the row chosen just before it.
    fake_.helloAnswer = [&](const uint8_t *) {
        Bytes h(dm::kHelloSize);
        current->answer(h.data());
        return h;
    };
    ASSERT_TRUE(fake_.start());
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        current = &r;
        EXPECT_EQ(QXDMClientConnect(fake_.path().c_str()), nullptr);
        EXPECT_NE(lastError().find(r.told), std::string::npos) << lastError();
    }
}

// The hello names the program by its own name, as it was started: built
// for the target and run under the emulator, this test is still
// dmd_client_test where the system names the emulator.
TEST_F(DmClientTest, TheHelloNamesTheProgram)
{
    ASSERT_TRUE(fake_.start());
    DPDMDE *e = QXDMClientConnect(fake_.path().c_str());
    ASSERT_NE(e, nullptr) << lastError();
    EXPECT_EQ(e->pDPDMDTable->IsDataManagerReady(e), 1u);
    EXPECT_EQ(fake_.names(), std::vector<std::string>{"dmd_client_test"});
    QXDMClientDisconnect(e);
}

TEST_F(DmClientTest, ConnectWaitWaitsForTheDaemonWithinItsBound)
{
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(QXDMClientConnectWait(fake_.path().c_str(), 300), nullptr);
    // The lower bound shows that the call kept trying for its whole 300 ms and did not give up at
    // the first refusal.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
    EXPECT_EQ(lastError(), "no data manager listens on " + fake_.path());

    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fake_.start();
    });
    // The daemon appears after about 300 ms, far inside the 60 s allowed, so a slow emulated
    // target still passes. The helper is joined before the assertion, because a failed ASSERT
    // returns and destroying a joinable thread ends the process.
    DPDMDE *e = QXDMClientConnectWait(fake_.path().c_str(), 60000);
    later.join();
    ASSERT_NE(e, nullptr) << lastError();
    EXPECT_EQ(e->pDPDMDTable->IsDataManagerReady(e), 1u);
    QXDMClientDisconnect(e);
}

// ObjListClear(list, 8, &used): result, then the list's patch, then used.
TEST_F(DmClientTest, MalformedRepliesBreakTheCallAndWriteNothing)
{
    // The correct reply has three parts: the result, a patch that sets bytes 0 to 3 of the list to
    // zero, and 4 for used. Most rows below start from it and spoil one thing.
    const auto good = [](dm::Writer &w) {
        w.word(STATUS_OK);
        w.patchBegin();
        w.patchRun(0, "\0\0\0\0", 4);
        w.patchEnd();
        w.word(4);
    };
    const auto withTail = [&](size_t extra) {
        return [=](const dm::Frame &f) {
            Bytes b = reply(f, good);
            // The length at the front is rewritten to cover the added bytes, so they belong to
            // this frame and are not taken for the start of the next one. The count of parts is
            // left as it was, so the surplus belongs to no part.
            b.resize(b.size() + extra, 0);
            dm::storeIn<uint32_t>(b.data(), uint32_t(b.size()), dm::kHostOrder);
            return b;
        };
    };
    struct Row {
        const char *why;
        std::function<Bytes(const dm::Frame &)> answer;
    };
    const std::vector<Row> rows = {
        {"nine parts", [&](const dm::Frame &f) {
             // The three parts of the good reply and five Nulls make eight; the ninth is added in
             // the answer function below.
             return reply(f, [&](dm::Writer &w) {
                 good(w);
                 for (int i = 0; i < 5; ++i) {
                     w.null();
                 }
                 // A ninth part the writer refuses: its head appended by hand.
             });
         }},
        {"a part after the outputs", [&](const dm::Frame &f) {
             return reply(f, [&](dm::Writer &w) {
                 good(w);
                 w.null();
             });
         }},
        {"an output of the wrong type (a word for the list)", [&](const dm::Frame &f) {
             return reply(f, [](dm::Writer &w) {
                 w.word(STATUS_OK);
                 w.word(0);
                 w.word(4);
             });
         }},
        {"an output missing", [&](const dm::Frame &f) {
             return reply(f, [](dm::Writer &w) { w.word(STATUS_OK); });
         }},
        {"1 byte after the last part", withTail(1)},
        {"2 bytes after the last part", withTail(2)},
        {"3 bytes after the last part", withTail(3)},
        {"4 bytes after the last part", withTail(4)},
        {"a patch run past the caller's buffer", [&](const dm::Frame &f) {
             return reply(f, [](dm::Writer &w) {
                 w.word(STATUS_OK);
                 w.patchBegin();
                 // The run covers bytes 4 to 11 while the caller's list has 8, so applying it
                 // would write 4 bytes past the end.
                 w.patchRun(4, "abcdefgh", 8);
                 w.patchEnd();
                 w.word(4);
             });
         }},
        {"a reason beside STATUS_OK", [&](const dm::Frame &f) {
             return reply(f, [&](dm::Writer &w) {
                 good(w);
                 w.reason("all is well");
             });
         }},
        {"a reply to another call", [&](const dm::Frame &f) { return reply(f, good, 1); }},
        {"a result given as a handle", [&](const dm::Frame &f) {
             return reply(f, [](dm::Writer &w) {
                 w.handle(0);
                 w.null();
                 w.null();
             });
         }},
    };
    const Row *current = nullptr;
    fake_.answer = [&](const dm::Frame &f) {
        // Other calls get a proper answer even while a bad row is current; the IsDataManagerReady
        // that ends each round depends on it.
        if (f.op != QXSIMDM_SLOT_ObjListClear) {
            return plainReply(f, 1);
        }
        Bytes b = current->answer(f);
        // This goes by position, so the nine-part row must stay first. A Null takes 4 zero bytes;
        // the frame's length and its count of parts are then both corrected, leaving the number of
        // parts as the one thing wrong.
        if (current == &rows[0]) {
            // Nine parts: the ninth (a Null) after the eight the writer allows.
            b.resize(b.size() + 4, 0);
            dm::storeIn<uint32_t>(b.data(), uint32_t(b.size()), dm::kHostOrder);
            dm::storeIn<uint16_t>(b.data() + dm::kFramePartsAt, 9, dm::kHostOrder);
        }
        return b;
    };
    ASSERT_TRUE(fake_.start());
    DPDMDE *e = QXDMClientConnect(fake_.path().c_str());
    ASSERT_NE(e, nullptr) << lastError();
    const DPDMDTable *t = e->pDPDMDTable;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        current = &r;
        uint8_t list[8];
        // 0xCC and 99 are marks that no good reply would leave everywhere, so a reply applied in
        // part before being rejected would show.
        std::memset(list, 0xCC, sizeof list);
        uint32_t used = 99;
        EXPECT_EQ(t->ObjListClear(reinterpret_cast<ObjList *>(list), sizeof list, &used), STATUS_FAILED);
        EXPECT_EQ(used, 99u) << "nothing written";
        for (uint8_t b : list) {
            EXPECT_EQ(b, 0xCC) << "nothing written";
        }
        EXPECT_EQ(QXDMClientConnected(e), 0u) << "the connection is closed";
        EXPECT_NE(lastError().find("the connection is closed"), std::string::npos) << lastError();
        // The next call connects anew.
        EXPECT_EQ(t->IsDataManagerReady(e), 1u) << lastError();
    }
    // The well-formed reply does its work.
    current = nullptr;
    fake_.answer = [&](const dm::Frame &f) { return reply(f, good); };
    uint8_t list[8];
    std::memset(list, 0xCC, sizeof list);
    uint32_t used = 99;
    EXPECT_EQ(t->ObjListClear(reinterpret_cast<ObjList *>(list), sizeof list, &used), STATUS_OK);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(list[0], 0);
    // The patch ended at byte 3, so the rest of the caller's buffer keeps its mark.
    EXPECT_EQ(list[4], 0xCC);
    QXDMClientDisconnect(e);
}

TEST_F(DmClientTest, TheDaemonsReasonForAFailureIsTheLastError)
{
    // A failure with its output Null and a reason as the last part. The Null leaves the caller's
    // rsp at 5, and the reason is told after the daemon's path.
    fake_.answer = [](const dm::Frame &f) {
        return reply(f, [](dm::Writer &w) {
            w.word(static_cast<uint32_t>(STATUS_FAILED));
            w.null();
            w.reason("could not store the event: database or disk is full");
        });
    };
    ASSERT_TRUE(fake_.start());
    DPDMDE *e = QXDMClientConnect(fake_.path().c_str());
    ASSERT_NE(e, nullptr) << lastError();
    uint8_t req[32] = {};
    uint32_t rsp = 5;
    EXPECT_EQ(e->pDPDMDTable->PassThruObjByReq(req, sizeof req, nullptr, 0, &rsp), STATUS_FAILED);
    EXPECT_EQ(rsp, 5u);
    EXPECT_EQ(lastError(), "the data manager at " + fake_.path() +
                               ": could not store the event: database or disk is full");
    EXPECT_EQ(QXDMClientConnected(e), 1u) << "an answer, not a broken connection";
    QXDMClientDisconnect(e);
}

TEST_F(DmClientTest, SendAndReceiveTimeoutsEndACallTheDaemonLeaves)
{
    // A daemon that stops reading: a large request cannot all be sent.
    fake_.readRequests = false;
    ASSERT_TRUE(fake_.start());
    DPDMDE *e = QXDMClientConnect(fake_.path().c_str());
    ASSERT_NE(e, nullptr) << lastError();
    ASSERT_EQ(QXDMClientSetTimeouts(e, 300, 300), 1u);
    EXPECT_EQ(QXDMClientSetTimeouts(nullptr, 300, 300), 0u);
    // The request has to be larger than the socket buffers can absorb. If it all fitted, the send
    // would succeed and the call would end by the receive timeout with a different message.
    std::vector<uint8_t> buf(1u << 18), data(700000, 1);
    uint32_t off = 0;
    EXPECT_EQ(e->pDPDMDTable->DEAppendBinaryData(buf.data(), uint32_t(buf.size()), &off, data.data(),
                                                 uint32_t(data.size())),
              STATUS_FAILED);
    EXPECT_NE(lastError().find("it took no request within the send timeout"), std::string::npos)
        << lastError();
    EXPECT_EQ(QXDMClientConnected(e), 0u);
    QXDMClientDisconnect(e);
    fake_.stop();

    // A daemon that reads and never answers.
    FakeDaemon silent;
    silent.holdReplies = true;
    ASSERT_TRUE(silent.start());
    e = QXDMClientConnect(silent.path().c_str());
    ASSERT_NE(e, nullptr) << lastError();
    ASSERT_EQ(QXDMClientSetTimeouts(e, 0, 300), 1u);
    // The request is read and then held until silent is destroyed, so the receive timeout is what
    // ends the call. A call that returns a pointer reports the failure as null.
    EXPECT_EQ(e->pDPDMDTable->GetDataObjByOID(nullptr), nullptr);
    EXPECT_NE(lastError().find("no reply within the receive timeout"), std::string::npos)
        << lastError();
    QXDMClientDisconnect(e);
}

struct CancelledCall {
    DPDMDE *e;
    std::atomic<uint32_t> answer{0};
    std::atomic<bool> returned{false}, pastCancellationPoint{false};
};

// Records how far the thread got. Under the default deferred cancellation a pending cancel takes
// effect at pthread_testcancel(), so returned becomes true and pastCancellationPoint stays false.
// Had the cancel acted inside the call, returned would be false too.
void *callThenReachACancellationPoint(void *arg)
{
    auto *c = static_cast<CancelledCall *>(arg);
    c->answer = c->e->pDPDMDTable->IsDataManagerReady(c->e);
    c->returned = true;
    pthread_testcancel();
    c->pastCancellationPoint = true;
    return nullptr;
}

TEST_F(DmClientTest, AThreadCancelledInACallEndsAfterItAndTheProcessGoesOn)
{
    fake_.holdReplies = true;
    ASSERT_TRUE(fake_.start());
    DPDMDE *e = QXDMClientConnect(fake_.path().c_str());
    ASSERT_NE(e, nullptr) << lastError();
    CancelledCall c{e};
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, nullptr, callThenReachACancellationPoint, &c), 0);
    // The order is what makes the case: the request has arrived, so the thread is inside the call;
    // the cancel is sent while the reply is held; then the reply is let go. Releasing first could
    // let the call finish before the cancel came.
    ASSERT_TRUE(fake_.waitRequests(1)) << "the call is waiting for its reply";
    ASSERT_EQ(pthread_cancel(th), 0);
    fake_.release();
    void *result = nullptr;
    ASSERT_EQ(pthread_join(th, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_TRUE(c.returned) << "the call ran to its end";
    EXPECT_EQ(c.answer, 1u);
    EXPECT_FALSE(c.pastCancellationPoint);
    // The connection is whole: the next call is answered.
    EXPECT_EQ(QXDMClientConnected(e), 1u);
    EXPECT_EQ(e->pDPDMDTable->IsDataManagerReady(e), 1u);
    QXDMClientDisconnect(e);
}

TEST_F(DmClientTest, AForkedChildConnectsAnewAndLeavesTheParentsSocket)
{
    ASSERT_TRUE(fake_.start());
    DPDMDE *e = QXDMClientConnect(fake_.path().c_str());
    ASSERT_NE(e, nullptr) << lastError();
    // A call answered before the fork shows that the parent's connection works and is the first in
    // the peers list.
    ASSERT_EQ(e->pDPDMDTable->IsDataManagerReady(e), 1u);
    const pid_t child = fork();
    if (child == 0) {
        const bool fresh = QXDMClientConnected(e) == 0;  // the parent's socket is not its own
        const uint32_t ready = e->pDPDMDTable->IsDataManagerReady(e);
        const bool ok = fresh && ready == 1 && QXDMClientConnected(e) == 1;
        // The child ends through exec: the stand-in daemon's threads did not
        // come with it, so what they hold would be reported lost at its exit.
        execl("/bin/sh", "sh", "-c", ok ? "exit 0" : "exit 1", static_cast<char *>(nullptr));
        // Reached if exec fails; the status of 2 differs from the 1 that means a check in the
        // child failed.
        _exit(2);
    }
    ASSERT_GT(child, 0);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    const std::vector<pid_t> peers = fake_.peers();
    ASSERT_EQ(peers.size(), 2u) << "the child connected anew";
    EXPECT_EQ(peers[1], child);
    // The parent's connection was left alone.
    EXPECT_EQ(QXDMClientConnected(e), 1u);
    EXPECT_EQ(e->pDPDMDTable->IsDataManagerReady(e), 1u);
    // The count is what proves the parent kept its socket: a client that had lost its connection
    // would connect anew and still be answered, but the daemon would then have seen three peers.
    EXPECT_EQ(fake_.peers().size(), 2u);
    QXDMClientDisconnect(e);
}

}  // namespace
