// No exception leaves a C entry point of the kit's C++ libraries: every
// QXSimDM* function, every operation of the simulated data manager's table
// and every QXDMClient* function is run with its N-th allocation failing,
// for N = 1, 2, ... until the call no longer meets a failure, and must
// return its success result or its documented failure result each time
// (the asan preset adds: and leak nothing).  The failing allocation throws
// std::bad_alloc, or, for "anything else", std::length_error.
//
// A program of its own: it replaces the global operator new.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "frames.h"
#include "qxcatalog.h"
#include "qxdmclient.h"
#include "qxipcl.h"
#include "qxsimdm.h"

namespace {

enum class Throw { BadAlloc, LengthError };

// Armed in one thread only: the test's allocations outside a call, and
// other threads', never fail.
thread_local unsigned t_left = 0;  // allocations until the failing one; 0: none fails
thread_local bool t_hit = false;
thread_local Throw t_throw = Throw::BadAlloc;

void *allocate(std::size_t n)
{
    if (t_left != 0 && --t_left == 0) {
        t_hit = true;
        if (t_throw == Throw::BadAlloc) {
            throw std::bad_alloc();
        }
        throw std::length_error("injected");
    }
    void *p = std::malloc(n != 0 ? n : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void *allocateNoThrow(std::size_t n) noexcept
{
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return allocateNoThrow(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return allocateNoThrow(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }

namespace qxtest {
namespace {

constexpr unsigned kMaxSweep = 2000;  // far above any entry point's allocations

std::vector<uint8_t> logRequest(const std::string &text)
{
    const uint16_t slehLength = static_cast<uint16_t>(20 + 3 + text.size() + 1);
    std::vector<uint8_t> r(12 + slehLength, 0);
    qx::store<OID>(&r[0], QXSIMDM_EVENT_LOG_OID);
    qx::store<uint32_t>(&r[4], REQ_CODE_LOG_EVENT);
    uint8_t *s = &r[12];
    qx::store<uint16_t>(s + 8, slehLength);
    s[10] = 1;
    std::memcpy(s + 11, "TMP0042", 7);
    s[20] = 3;
    qx::store<uint16_t>(s + 21, static_cast<uint16_t>(text.size() + 1));
    std::memcpy(s + 23, text.c_str(), text.size() + 1);
    return r;
}

std::vector<uint8_t> object(OID oid, uint32_t size)
{
    std::vector<uint8_t> b(size, 0x5A);
    qx::store<uint32_t>(&b[0], size);
    qx::store<OID>(&b[4], oid);
    qx::store<uint16_t>(&b[8], 0x77);
    std::memset(&b[10], 0, 6);
    return b;
}

const char kCatalog[] = R"({"RegistryPrefix": "Qx", "RegistryVersion": "2.1.0", "OwningEntity": "o",
  "Messages": {"TMP0042": {"Description": "d", "Message": "Probe %1.", "Severity": "Warning",
  "NumberOfArgs": 1, "ParamTypes": ["string"], "Resolution": "r"}}})";

// What an entry point gives: a status, or a pointer (success: not NULL).
enum class Kind { Status, Pointer };

// One instance with events and a catalog, for the rows to call into.
struct World {
    DPDMDE *de = nullptr;
    const DPDMDTable *t = nullptr;
    qxcat_catalog *set = nullptr;
    std::vector<uint8_t> request = logRequest("CPU1 hot");
    std::vector<uint8_t> obj = object(0x4000, 24);
    OID chassis = MAIN_CHASSIS_OID;
};

struct Row {
    const char *why;
    Kind kind;
    uintptr_t noMemory;  // the result when std::bad_alloc is thrown inside
    uintptr_t other;     // the result when anything else is thrown inside
    std::function<uintptr_t(World &)> call;
    std::function<void(World &, uintptr_t)> undo;  // after a success; may be empty
};

uintptr_t word(int32_t status)
{
    return static_cast<uintptr_t>(static_cast<uint32_t>(status));
}

const uintptr_t kOk = word(STATUS_OK);
const uintptr_t kNoMemory = word(STATUS_NO_MEMORY);
const uintptr_t kFailed = word(STATUS_FAILED);

bool succeeded(const Row &row, uintptr_t w)
{
    switch (row.kind) {
    case Kind::Status: return w == kOk;
    case Kind::Pointer: return w != 0;
    }
    return false;
}

// Sweeps N over row's call; returns how many calls met a failure.
unsigned sweep(World &w, const Row &row, Throw kind)
{
    const uintptr_t failure = kind == Throw::BadAlloc ? row.noMemory : row.other;
    unsigned failures = 0;
    for (unsigned n = 1; n <= kMaxSweep; ++n) {
        t_throw = kind;
        t_hit = false;
        t_left = n;
        const uintptr_t result = row.call(w);
        t_left = 0;
        const bool ok = succeeded(row, result);
        if (ok && row.undo) {
            row.undo(w, result);
        }
        if (!t_hit) {
            EXPECT_TRUE(ok) << "with no failure met, result " << result;
            return failures;
        }
        ++failures;
        if (!ok) {
            EXPECT_EQ(result, failure) << "allocation " << n << " failing";
        }
    }
    ADD_FAILURE() << "still meeting failures after " << kMaxSweep << " allocations";
    return failures;
}

// Whether the operator new of this program is the one in use: an armed
// first allocation must throw.
bool replacementInEffect()
{
    t_left = 1;
    t_hit = false;
    t_throw = Throw::BadAlloc;
    try {
        delete new int(0);
    } catch (const std::bad_alloc &) {
    }
    t_left = 0;
    return t_hit;
}

class EntryPointUnderFailingAllocation : public ::testing::TestWithParam<Throw> {
protected:
    void SetUp() override
    {
        if (!replacementInEffect()) {
            // valgrind's memcheck puts its own operator new in place of this
            // program's, so no allocation can be made to fail under it.
            GTEST_SKIP() << "operator new is not this program's (valgrind?)";
        }
        w.de = QXSimDMCreate();
        ASSERT_NE(w.de, nullptr);
        w.t = w.de->pDPDMDTable;
        ASSERT_EQ(QXIPCLAttach(w.de), 1u);
        ASSERT_EQ(QXIPCLSubmitEventPrintfStyle("TMP0042", "Probe %1.", nullptr, "%s", "CPU1"),
                  STATUS_OK);
        QXIPCLDetach(w.de);
        w.set = qxcat_new();
        ASSERT_NE(w.set, nullptr);
        ASSERT_EQ(qxcat_add_document(w.set, kCatalog, sizeof kCatalog - 1, nullptr, 0),
                  QXCAT_OK);
    }
    void TearDown() override
    {
        qxcat_free(w.set);
        QXSimDMDestroy(w.de);
    }
    World w;
};

// Every row's call allocates, so that the sweep meets failures: a row
// that never does shows the call no longer reaches its allocations.
TEST_P(EntryPointUnderFailingAllocation, AnswersItsFailureResultAndLeaksNothing)
{
    auto freeBlock = [](World &x, uintptr_t p) { x.t->FreeGeneric(reinterpret_cast<void *>(p)); };
    const Row rows[] = {
        {"QXSimDMCreate: a new instance", Kind::Pointer, 0, 0,
         [](World &) { return reinterpret_cast<uintptr_t>(QXSimDMCreate()); },
         [](World &, uintptr_t e) { QXSimDMDestroy(reinterpret_cast<DPDMDE *>(e)); }},
        {"PassThruObjByReq: the event kept", Kind::Status, kNoMemory, kFailed,
         [](World &x) {
             return word(x.t->PassThruObjByReq(x.request.data(),
                                              static_cast<uint32_t>(x.request.size()), nullptr,
                                              0, nullptr));
         },
         nullptr},
        {"DataObjCreateSingle: a new object in the tree", Kind::Status, kNoMemory, kFailed,
         [](World &x) {
             return word(x.t->DataObjCreateSingle(
                 x.de, reinterpret_cast<DataObjHeader *>(x.obj.data()), &x.chassis));
         },
         [](World &x, uintptr_t) {
             OID oid = 0x4000;
             x.t->DataObjDestroySingle(x.de, &oid);
         }},
        {"GetDataObjByOID: a copy in a block", Kind::Pointer, 0, 0,
         [](World &x) { return reinterpret_cast<uintptr_t>(x.t->GetDataObjByOID(&x.chassis)); },
         freeBlock},
        {"ListChildOID: an ObjList in a block", Kind::Pointer, 0, 0,
         [](World &x) { return reinterpret_cast<uintptr_t>(x.t->ListChildOID(&x.chassis)); },
         freeBlock},
        {"QXSimDMAllocBlock: a block counted", Kind::Pointer, 0, 0,
         [](World &x) { return reinterpret_cast<uintptr_t>(QXSimDMAllocBlock(x.de, 64)); },
         freeBlock},
        {"QXSimDMCheckEvents: the report built", Kind::Status, kNoMemory, kFailed,
         [](World &x) {
             uint32_t odd = 0;
             char report[128];
             return word(QXSimDMCheckEvents(x.de, &odd, report, sizeof report));
         },
         nullptr},
        {"QXSimDMCheckCatalog: each event rendered", Kind::Status, kNoMemory, kFailed,
         [](World &x) {
             uint32_t n = 0;
             char report[128];
             return word(QXSimDMCheckCatalog(x.de, x.set, &n, report, sizeof report));
         },
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_GT(sweep(w, row, GetParam()), 0u) << "the call met no failing allocation";
    }
    EXPECT_EQ(QXSimDMLiveBlocks(w.de), 0u) << "a block handed out on a failing call";
}

INSTANTIATE_TEST_SUITE_P(Thrown, EntryPointUnderFailingAllocation,
                         ::testing::Values(Throw::BadAlloc, Throw::LengthError),
                         [](const ::testing::TestParamInfo<Throw> &i) {
                             return i.param == Throw::BadAlloc ? "BadAlloc" : "LengthError";
                         });

// A stand-in for qxipcl-dmd that answers hellos only: enough for a client
// to connect.
class HelloServer {
public:
    HelloServer()
    {
        path_ = ::testing::TempDir() + "entry_alloc_" + std::to_string(getpid()) + ".sock";
        std::remove(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        ok_ = fd_ >= 0 && path_.size() < sizeof addr.sun_path &&
              bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
              listen(fd_, 16) == 0;
        if (ok_) {
            thread_ = std::thread([this] { serve(); });
        }
    }
    ~HelloServer()
    {
        if (ok_) {
            shutdown(fd_, SHUT_RDWR);
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
        std::remove(path_.c_str());
    }
    bool ok() const { return ok_; }
    const std::string &path() const { return path_; }

private:
    void serve()
    {
        for (;;) {
            const int c = accept(fd_, nullptr, nullptr);
            if (c < 0) {
                return;
            }
            uint8_t hello[qx::kit::dmwire::kHelloMaxSize];
            const size_t head = qx::kit::dmwire::kHelloSize;
            if (recv(c, hello, head, MSG_WAITALL) == static_cast<ssize_t>(head) &&
                recv(c, hello + head, qx::kit::dmwire::helloNameLength(hello), MSG_WAITALL) ==
                    static_cast<ssize_t>(qx::kit::dmwire::helloNameLength(hello))) {
                qx::kit::dmwire::makeHello(hello, qx::kit::dmwire::kHostOrder,
                                           static_cast<uint32_t>(getpid()), 0);
                (void)send(c, hello, head, MSG_NOSIGNAL);
            }
            close(c);
        }
    }
    std::string path_;
    int fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
};

TEST_P(EntryPointUnderFailingAllocation, DmdClientAnswersItsFailureResult)
{
    HelloServer server;
    ASSERT_TRUE(server.ok());
    const std::string path = server.path();
    const Row rows[] = {
        {"QXDMClientConnect: a connection", Kind::Pointer, 0, 0,
         [&](World &) { return reinterpret_cast<uintptr_t>(QXDMClientConnect(path.c_str())); },
         [](World &, uintptr_t e) { QXDMClientDisconnect(reinterpret_cast<DPDMDE *>(e)); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_GT(sweep(w, row, GetParam()), 0u) << "the call met no failing allocation";
    }
}

}  // namespace
}  // namespace qxtest
