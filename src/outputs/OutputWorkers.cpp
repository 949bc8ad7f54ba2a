/*
 * Sends each output job to the delivery queue of its kind and reports every outcome to one
 * handler. The constructor creates a queue for each row of kWorkerRows, all sharing one worker
 * group. Start finds the row for the kind and lets its queue function create a file-save or socket
 * client that pushes its work onto that queue. Each delivery ends by calling a closure from
 * DoneFor. That closure holds the shared result sink, so results reach the handler set by
 * SetResultHandler even if this object is already gone.
 */
#include "outputs/OutputWorkers.h"

#include "outputs/FileSave.h"
#include "outputs/SocketClient.h"

namespace varlisk {

namespace {

// The outputs delivered by a worker: the prefix of their log lines and how
// a job is queued.
struct TWorkerRow {
    TOutputKind kind;
    const char* logPrefix;
    void (*queue)(const TOutputJob& job, TDeliveryQueue& queue, TDeliveryDone done);
};

// A kind with no row gets no queue (its slot in fQueues stays null) and its jobs are dropped by
// Start.
constexpr TWorkerRow kWorkerRows[] = {
    {.kind = TOutputKind::File,
     .logPrefix = "FILE SAVE ERROR: ",
     .queue =
         [](const TOutputJob& job, TDeliveryQueue& queue, TDeliveryDone done) {
             TThreadTSFileSaveClient::Create(job.target, job.text, job.append, queue, std::move(done));
         }},
    {.kind = TOutputKind::Tcp,
     .logPrefix = "TCP ERROR: ",
     .queue =
         [](const TOutputJob& job, TDeliveryQueue& queue, TDeliveryDone done) {
             TSocketClient::Create(TSocketKind::Tcp, job.target, job.port, job.text, queue, std::move(done));
         }},
    {.kind = TOutputKind::Udp,
     .logPrefix = "UDP ERROR: ",
     .queue =
         [](const TOutputJob& job, TDeliveryQueue& queue, TDeliveryDone done) {
             TSocketClient::Create(TSocketKind::Udp, job.target, job.port, job.text, queue, std::move(done));
         }},
};

const TWorkerRow* WorkerRowOf(TOutputKind kind) {
    for (const auto& row : kWorkerRows)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

} // namespace

TOutputWorkers::TOutputWorkers() : fGroup(std::make_shared<TWorkerGroup>()), fSink(std::make_shared<TResultSink>()) {
    for (const auto& row : kWorkerRows)
        fQueues[static_cast<size_t>(row.kind)] = std::make_unique<TDeliveryQueue>(fGroup, row.logPrefix);
}

TOutputWorkers::~TOutputWorkers() {
    // With nothing running there is nothing to interrupt or wait for.
    if (fGroup->Running() == 0)
        return;
    CancelAll();
    // Waits at most kCancelGraceMs; workers still running after that are left to finish on their
    // own.
    fGroup->WaitIdle(kCancelGraceMs);
}

void TOutputWorkers::Start(TOutputKind kind, const TOutputJob& job) {
    const TWorkerRow* row = WorkerRowOf(kind);
    // The row is checked before fQueues is indexed, so a kind without a worker never reaches a
    // null queue.
    if (job.text.empty() || !row)
        return;
    row->queue(job, *fQueues[static_cast<size_t>(kind)], DoneFor(kind));
}

bool TOutputWorkers::WaitForWorkers(int timeoutMs) {
    return fGroup->WaitIdle(timeoutMs);
}

void TOutputWorkers::SetResultHandler(std::function<void(const TOutputResult&)> handler) {
    std::lock_guard lock(fSink->lock);
    fSink->handler = std::move(handler);
}

TDeliveryDone TOutputWorkers::DoneFor(TOutputKind kind) const {
    // The sink is captured by shared_ptr so it outlives this object. The handler runs under the
    // sink's mutex, so calling SetResultHandler from inside the handler would block on that same
    // lock.
    return [sink = fSink, kind](bool ok, const std::string& failure) {
        std::lock_guard lock(sink->lock);
        if (sink->handler)
            sink->handler(TOutputResult{kind, ok, failure});
    };
}

void TOutputWorkers::CancelAll() {
    fGroup->Cancel();
}

size_t TOutputWorkers::RunningWorkers() const {
    return fGroup->Running();
}

} // namespace varlisk
