// recording_dm.cpp - RecordingDM over the simulated data manager.
#include "recording_dm.h"

#include "dpdmd_ops.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace qxtest {

RecordingDM::RecordingDM() : entry_(QXSimDMCreate())
{
    if (entry_ == nullptr) {
        std::abort();  // more live instances than the simulated data manager has tables
    }
    for (const OpFacts &op : kOps) {
        if (op.slot != slots::FreeGeneric) {
            QXSimDMSetResult(entry_, op.slot, 0);
        }
    }
}

RecordingDM::~RecordingDM()
{
    QXSimDMDestroy(entry_);
}

void RecordingDM::setResult(unsigned slot, uintptr_t word)
{
    std::lock_guard<std::mutex> lock(mu_);
    results_[slot] = word;
    if (!handlers_[slot]) {
        QXSimDMSetResult(entry_, slot, word);
    }
}

void RecordingDM::setHandler(unsigned slot, Handler handler)
{
    std::lock_guard<std::mutex> lock(mu_);
    handlers_[slot] = std::move(handler);
    if (handlers_[slot]) {
        QXSimDMSetHook(entry_, slot, &RecordingDM::runHandler, this);
    } else {
        QXSimDMSetResult(entry_, slot, results_[slot]);
    }
}

void RecordingDM::useModel(unsigned slot)
{
    std::lock_guard<std::mutex> lock(mu_);
    handlers_[slot] = nullptr;
    QXSimDMUseModel(entry_, slot);
}

void RecordingDM::failNth(unsigned slot, uint32_t n)
{
    QXSimDMFailNth(entry_, slot, n);
}

uintptr_t RecordingDM::runHandler(void *ctx, const QXSimDMCall *call)
{
    auto *self = static_cast<RecordingDM *>(ctx);
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(self->mu_);
        handler = self->handlers_[call->slot];
    }
    DMCall c;
    c.slot = call->slot;
    c.entry = call->pEntry;
    c.args.assign(call->args, call->args + call->nargs);
    return handler ? handler(c) : 0;
}

std::vector<DMCall> RecordingDM::calls() const
{
    std::vector<DMCall> out;
    QXSimDMCall c;
    for (uint32_t i = 0; QXSimDMGetCall(entry_, i, &c) == STATUS_OK; ++i) {
        DMCall d;
        d.slot = c.slot;
        d.entry = c.pEntry;
        d.args.assign(c.args, c.args + c.nargs);
        out.push_back(std::move(d));
    }
    return out;
}

std::vector<DMCall> RecordingDM::callsOf(unsigned slot) const
{
    std::vector<DMCall> out;
    for (DMCall &c : calls()) {
        if (c.slot == slot) {
            out.push_back(std::move(c));
        }
    }
    return out;
}

size_t RecordingDM::callCount() const
{
    return QXSimDMCallCount(entry_);
}

void RecordingDM::clearCalls()
{
    QXSimDMClearCalls(entry_);
}

void *RecordingDM::allocBlock(size_t size)
{
    void *p = QXSimDMAllocBlock(entry_, static_cast<uint32_t>(size));
    if (p == nullptr) {
        std::abort();
    }
    return p;
}

ObjList *RecordingDM::makeObjList(std::initializer_list<OID> oids)
{
    uint32_t n = static_cast<uint32_t>(oids.size());
    auto *p = static_cast<uint8_t *>(allocBlock(4 + 4 * static_cast<size_t>(n)));
    std::memcpy(p, &n, 4);
    size_t off = 4;
    for (OID o : oids) {
        std::memcpy(p + off, &o, 4);
        off += 4;
    }
    return reinterpret_cast<ObjList *>(p);
}

size_t RecordingDM::liveBlocks() const
{
    return QXSimDMLiveBlocks(entry_);
}

std::vector<uintptr_t> RecordingDM::foreignFrees() const
{
    std::vector<uintptr_t> out;
    const uint32_t n = QXSimDMForeignFrees(entry_);
    for (uint32_t i = 0; i < n; ++i) {
        out.push_back(QXSimDMForeignFree(entry_, i));
    }
    return out;
}

}  // namespace qxtest
