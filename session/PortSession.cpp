#include "session/PortSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "base/TimeOfDay.h"
#include "serial/PortSchemes.h"

// The session's one timer: a thread that sleeps until the earliest time the
// session asked for and then posts one wake-up to the owning thread. It never
// calls the session itself.
class TSessionWaker {
  public:
    explicit TSessionWaker(std::function<void()> post) : FPost(std::move(post)) {
        FThread = std::thread([this] { Run(); });
    }
    ~TSessionWaker() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FCond.notify_one();
        FThread.join();
    }
    // Wake the owner after delayMs (none: no wake-up wanted).
    void After(std::optional<std::uint64_t> delayMs) {
        std::lock_guard<std::mutex> lock(FLock);
        if (!delayMs) {
            // The thread finds nothing due when it wakes: no need to wake it
            // now (a step per received chunk would cost a thread switch each).
            FDue.reset();
            return;
        }
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(*delayMs);
        const bool sooner = !FDue || due < *FDue;
        FDue = due;
        if (sooner) FCond.notify_one();
    }

  private:
    using Clock = std::chrono::steady_clock;
    void Run() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            // Every wait returns to the top of the loop, so a spurious wake-up, a stop and a
            // changed due time are all handled by the same checks.
            if (FStop) return;
            if (!FDue) {
                FCond.wait(lock);
                continue;
            }
            if (Clock::now() < *FDue) {
                FCond.wait_until(lock, *FDue);
                continue;
            }
            // Cleared before posting, so one After gives at most one wake-up. The lock is released
            // during the post, so the owner can call After meanwhile, and the time it sets is
            // found on the next round.
            FDue.reset();
            lock.unlock();
            FPost();  // never waits for the owner
            lock.lock();
        }
    }
    std::function<void()> FPost;
    std::mutex FLock;
    std::condition_variable FCond;
    std::optional<Clock::time_point> FDue;
    bool FStop = false;
    std::thread FThread;
};

namespace {

std::uint64_t SteadyNowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Keeps a delivery depth counted while a callback may throw.
struct TDepth {
    explicit TDepth(int& d) : D(d) { ++D; }
    ~TDepth() { --D; }
    int& D;
};

}  // namespace

TPortSession::TPortSession(TPoster poster, const TComSettings& settings, TSessionClocks clocks)
    : TPortSession(std::move(poster), nullptr, settings, std::move(clocks)) {}

TPortSession::TPortSession(TPortHost& host, const TComSettings& settings, TSessionClocks clocks)
    : TPortSession([&host](std::function<void()> fn) { host.Post(std::move(fn)); }, &host, settings,
                   std::move(clocks)) {}

TPortSession::TPortSession(TPoster poster, TPortHost* host, const TComSettings& settings,
                           TSessionClocks clocks)
    : FPoster(std::move(poster)),
      FClocks(std::move(clocks)),
      FAlive(std::make_shared<bool>(true)),
      FQueue(TSendQueue::TPort{[this](const char* p, std::size_t n) {
                                   const std::size_t taken = FPort.TryWrite(p, n);
                                   if (taken > 0) {
                                       Emit({TItem::TKind::Sent,
                                             std::string(p, taken),
                                             FClocks.TimeOfDay(),
                                             std::nullopt,
                                             {}});
                                   }
                                   return taken;
                               },
                               [this](unsigned ms) { FPort.SendBreak(ms); }}),
      FHost(host),
      FPort(FPoster, host) {
    if (!FClocks.SteadyMs) FClocks.SteadyMs = SteadyNowMs;
    if (!FClocks.TimeOfDay) FClocks.TimeOfDay = LocalTimeOfDayMs;
    if (FHost == nullptr) {
        FWaker = std::make_unique<TSessionWaker>([poster = FPoster, alive = FAlive, this] {
            poster([alive, this] {
                if (*alive) Wake();
            });
        });
    }
    FPort.SetSettings(settings);
    FQueue.OnFailed = [this](const TSendFailure& f) {
        TSessionEvent e = MakeEvent(TSessionEvent::TKind::SendFailed);
        e.Failure = f;
        EmitEvent(std::move(e));
        for (auto& done : std::exchange(FDrains, {}))
            FPoster([alive = FAlive, done] {
                if (*alive) done(false);
            });
    };
    FQueue.OnFileEnd = [this](const TFileEnd& end) {
        TSessionEvent e = MakeEvent(TSessionEvent::TKind::FileEnd);
        e.File = end;
        EmitEvent(std::move(e));
    };
    FPort.OnAfterOpen = [this] { AfterOpen(); };
    FPort.OnAfterClose = [this] { AfterClose(); };
    FPort.OnRxChar = [this](std::size_t n) { RxChar(n); };
    FPort.OnLinesChanged = [this](const TModemLines& lines) {
        TSessionEvent e = MakeEvent(TSessionEvent::TKind::Lines);
        e.Lines = lines;
        EmitEvent(std::move(e));
    };
    FPort.OnRing = [this] { EmitEvent(MakeEvent(TSessionEvent::TKind::Ring)); };
    FPort.OnBreak = [this] { EmitEvent(MakeEvent(TSessionEvent::TKind::Break)); };
    FPort.OnRxGap = [this](std::uint64_t lost) {
        TSessionEvent e = MakeEvent(TSessionEvent::TKind::RxGap);
        e.Lost = lost;
        EmitEvent(std::move(e));
    };
    FPort.OnError = [this](const EComPort& error) {
        TSessionEvent e = MakeEvent(TSessionEvent::TKind::Error);
        e.Error = error;
        EmitEvent(std::move(e));
    };
    FPort.OnWritable = [this] { Kick(); };
}

TPortSession::~TPortSession() {
    *FAlive = false;
    FWaker.reset();  // no more wake-ups
    if (FHost != nullptr && FHostDue != 0) FHost->Remove(FHostDue);
    // FPort (declared last) closes first, without events.
}

// ---------------------------------------------------------------- fan-out

TSessionEvent TPortSession::MakeEvent(TSessionEvent::TKind kind) const {
    TSessionEvent e;
    e.Kind = kind;
    // Stamped when the event arises; an item that waits behind others keeps this time.
    e.Time = FClocks.TimeOfDay();
    return e;
}

void TPortSession::EmitEvent(TSessionEvent e) {
    const TSessionTime time = e.Time;
    Emit({TItem::TKind::Event, {}, time, std::move(e), {}});
}

// During a delivery or a step the item is only queued; the outer Flush loop, or the Flush at the
// end of the step, picks it up.
void TPortSession::Emit(TItem item) {
    FPending.push_back(std::move(item));
    if (FDepth == 0) Flush();
}

void TPortSession::Flush() {
    while (!FPending.empty() && FDepth == 0) {
        // Taken off the queue before delivery, so an item whose consumer throws is not delivered a
        // second time.
        TItem item = std::move(FPending.front());
        FPending.pop_front();
        try {
            TDepth depth(FDepth);
            Deliver(item);
        } catch (...) {
            // The rest goes out at the next turn of the owner's loop.
            if (!FPending.empty() && !FFlushPosted) {
                FFlushPosted = true;
                FPoster([alive = FAlive, this] {
                    if (!*alive) return;
                    FFlushPosted = false;
                    Flush();
                });
            }
            throw;
        }
    }
    // Entries are erased only here or in Unsubscribe at depth 0, because Deliver walks the list by
    // index and an erase would shift consumers under it.
    if (FDepth == 0) {
        std::erase_if(FEntries, [](const TEntry& e) { return e.Removed; });
    }
}

void TPortSession::Deliver(const TItem& item) {
    // Consumers subscribed during this item get the next one. A consumer that
    // throws does not keep the item from the others; the first exception
    // goes on once the item has reached everyone.
    std::exception_ptr failure;
    const std::size_t count = FEntries.size();
    // The stamps of this item while its consumers run (a nested delivery
    // cannot happen: items raised meanwhile wait, see Emit).
    FArrivals = item.Kind == TItem::TKind::Rx ? &item.Arrivals : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        if (FEntries[i].Removed) continue;
        TSessionConsumer* c = FEntries[i].Consumer;
        try {
            switch (item.Kind) {
                case TItem::TKind::Rx:
                    if (FEntries[i].ByteByByte) {
                        const std::string_view all(item.Bytes);
                        for (std::size_t b = 0; b < all.size() && !FEntries[i].Removed; ++b) {
                            c->OnChunk(all.substr(b, 1), item.Time);
                        }
                    } else {
                        c->OnChunk(item.Bytes, item.Time);
                    }
                    break;
                case TItem::TKind::Sent:
                    c->OnSent(item.Bytes, item.Time);
                    break;
                case TItem::TKind::Event:
                    c->OnEvent(*item.Event);
                    break;
            }
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    FArrivals = nullptr;
    if (failure) std::rethrow_exception(failure);
}

void TPortSession::Subscribe(TSessionConsumer* consumer) {
    for (const TEntry& e : FEntries) {
        // A removed entry does not count, so a consumer that unsubscribes and subscribes again
        // within one delivery gets a new entry at the end of the order.
        if (e.Consumer == consumer && !e.Removed) return;
    }
    FEntries.push_back({consumer, consumer->ByteByByte()});
}

void TPortSession::Unsubscribe(TSessionConsumer* consumer) {
    for (TEntry& e : FEntries) {
        if (e.Consumer == consumer) e.Removed = true;
    }
    if (FDepth == 0) std::erase_if(FEntries, [](const TEntry& e) { return e.Removed; });
}

void TPortSession::RxChar(std::size_t count) {
    std::vector<TRxArrival> arrivals;
    std::string bytes = FPort.Read(count, arrivals);
    if (bytes.empty()) return;
    Emit({TItem::TKind::Rx, std::move(bytes), FClocks.TimeOfDay(), std::nullopt,
          std::move(arrivals)});
}

const std::vector<TRxArrival>& TPortSession::ChunkArrivals() const {
    static const std::vector<TRxArrival> kNone;
    return FArrivals ? *FArrivals : kNone;
}

// ---------------------------------------------------------------- open and close

void TPortSession::Open() {
    FPort.Open();
}

void TPortSession::Close() {
    EndWaiting();
    FPort.Close();
}

void TPortSession::AfterOpen() {
    const bool back = FReconnect.Opened();
    if (back) FReconnectAt.reset();
    TSessionEvent opened = MakeEvent(TSessionEvent::TKind::Opened);
    opened.Reconnect = back;
    {
        TDepth depth(FDepth);  // Opened and Back go out together, in this order
        EmitEvent(std::move(opened));
        if (back) EmitEvent(MakeEvent(TSessionEvent::TKind::Back));
    }
    Flush();
    Kick();
}

void TPortSession::AfterClose() {
    const TCloseReason reason = FPort.LastCloseReason();
    // Nothing more can go out: a file ends as cancelled (the user's close) or
    // failed (a loss); queued writes are dropped.
    FQueue.Stop(reason == TCloseReason::User ? TFileEnd::TKind::Cancelled
                                             : TFileEnd::TKind::Failed);
    FStepAt.reset();
    FDrainAt.reset();
    for (auto& done : std::exchange(FDrains, {}))
        FPoster([alive = FAlive, done] {
            if (*alive) done(false);
        });
    TSessionEvent closed = MakeEvent(TSessionEvent::TKind::Closed);
    closed.Reason = reason;
    closed.Reconnect = FReconnect.Closed(reason, Now());
    if (closed.Reconnect) FReconnectAt = Now() + TReconnect::kCheckIntervalMs;
    {
        TDepth depth(FDepth);  // Closed and Waiting go out together, in this order
        const bool wait = closed.Reconnect;
        EmitEvent(std::move(closed));
        if (wait) EmitEvent(MakeEvent(TSessionEvent::TKind::Waiting));
    }
    Rearm();
    Flush();
}

// ---------------------------------------------------------------- reconnect

void TPortSession::SetReconnect(bool on) {
    // EndWaiting does nothing unless a wait is running, so it must look before the policy is
    // switched off; WaitEnded then still goes out.
    if (!on) EndWaiting();
    FReconnect.SetEnabled(on);
}

void TPortSession::EndWaiting() {
    if (!FReconnect.Waiting()) return;
    FReconnect.Stop();
    FReconnectAt.reset();
    EmitEvent(MakeEvent(TSessionEvent::TKind::WaitEnded));
    Rearm();
}

bool TPortSession::WaitForDevice() {
    if (FPort.Connected() || !FReconnect.Missing(Now())) return false;
    FReconnectAt = Now() + TReconnect::kCheckIntervalMs;
    EmitEvent(MakeEvent(TSessionEvent::TKind::Waiting));
    Rearm();
    return true;
}

void TPortSession::Hint() {
    FReconnect.Hint();
    if (FReconnect.Waiting()) ReconnectCheck();
}

void TPortSession::ReconnectCheck() {
    if (!FReconnect.Waiting() || FPort.Connected()) {
        FReconnectAt.reset();
        return;
    }
    FReconnectAt = Now() + TReconnect::kCheckIntervalMs;
    if (!FReconnect.CheckDue(Now())) return;
    // The same device: the same name (a by-id link follows the adapter). A
    // device file that is not there is not tried; a network port is.
    const std::string& name = FPort.Settings().Port;
    struct stat st {};
    if (IsDevicePortName(name) && stat(TComPort::DevicePath(name).c_str(), &st) != 0) return;
    try {
        FPort.Open();  // the after-open step tells Opened and Back
    } catch (const EComPort&) {
        // Not ready yet (permissions still being set, busy, ...): the next check tries again.
    }
}

// ---------------------------------------------------------------- write path

void TPortSession::Write(std::string bytes, bool paced, std::function<void()> done) {
    if (!FPort.Connected())
        throw EComPort(TComErrorKind::IO, ComMsg::Write, EBADF, FPort.Settings().Port);
    FQueue.Add(std::move(bytes), paced, std::move(done));
    Kick();
}

void TPortSession::SendBreak(unsigned ms, std::function<void()> done) {
    if (!FPort.Connected())
        throw EComPort(TComErrorKind::IO, ComMsg::Break, EBADF, FPort.Settings().Port);
    FQueue.AddBreak(ms, std::move(done));
    Kick();
}

std::size_t TPortSession::WriteNow(std::string_view bytes) {
    if (!FQueue.Idle()) {
        Write(std::string(bytes));  // its turn after the writes waiting
        return bytes.size();
    }
    const std::size_t taken = FPort.TryWrite(bytes.data(), bytes.size());
    if (taken > 0) {
        Emit({TItem::TKind::Sent,
              std::string(bytes.substr(0, taken)),
              FClocks.TimeOfDay(),
              std::nullopt,
              {}});
    }
    return taken;
}

bool TPortSession::StartFile(TFileBlocks blocks) {
    if (!FPort.Connected())
        throw EComPort(TComErrorKind::IO, ComMsg::Write, EBADF, FPort.Settings().Port);
    const bool started = FQueue.StartFile(std::move(blocks), Now());
    Kick();
    return started;
}

void TPortSession::CancelFile() {
    FQueue.CancelFile();
    Kick();
}

void TPortSession::Kick() {
    Step();
}

void TPortSession::Step() {
    if (FStepping) {
        FStepAgain = true;  // a done callback wrote: step again after this one
        return;
    }
    TSendQueue::TWait w;
    {
        FStepping = true;
        TDepth depth(FDepth);  // sent bytes and failures are delivered after the step
        try {
            for (int round = 0; round < 2; ++round) {
                FStepAgain = false;
                w = FQueue.Step(Now());
                if (!FStepAgain || w.Again) break;
            }
        } catch (...) {
            FStepping = false;
            throw;
        }
        FStepping = false;
        if (FStepAgain) w.Again = true;
    }
    if (w.Again && !FStepPosted) {
        // More to do: let other events (received bytes, the owner's own) in first.
        FStepPosted = true;
        FPoster([alive = FAlive, this] {
            if (!*alive) return;
            FStepPosted = false;
            Step();
        });
    }
    // Each call wakes the port's event thread: only to ask, or to stop asking.
    if (FPort.Connected() && (w.Writable || FWatchingWritable)) FPort.WatchWritable(w.Writable);
    FWatchingWritable = w.Writable;
    const std::uint64_t now = Now();
    FStepAt = w.At;
    if (w.Writable)
        FStepAt = std::min(FStepAt.value_or(now + kWritableRetryMs), now + kWritableRetryMs);
    Rearm();
    Flush();
    CheckDrains();
}

// ---------------------------------------------------------------- drain

void TPortSession::WhenDrained(std::function<void(bool)> done) {
    FDrains.push_back(std::move(done));
    // May call done before returning, with false if the port is already closed.
    CheckDrains();
}

void TPortSession::CheckDrains() {
    if (FDrains.empty()) return;
    if (FDepth > 0 || FStepping) {  // inside a callback: look again from the timer
        FDrainAt = Now();
        Rearm();
        return;
    }
    if (!FPort.Connected()) {
        for (auto& done : std::exchange(FDrains, {})) done(false);
        return;
    }
    if (!FQueue.Idle()) return;  // the steps call again
    const std::optional<std::size_t> queued = FProbe ? FProbe() : FPort.OutputPending();
    if (queued && *queued > 0) {
        FDrainAt = Now() + kDrainPollMs;
        Rearm();
        return;
    }
    FDrainAt.reset();
    for (auto& done : std::exchange(FDrains, {})) done(true);
}

// ---------------------------------------------------------------- timer

void TPortSession::Wake() {
    // A wake-up may arrive after the times have moved, so each is compared with the clock again. A
    // step or drain time is cleared before its handler runs, because the handler may set a new
    // one.
    const std::uint64_t now = Now();
    if (FStepAt && *FStepAt <= now) {
        FStepAt.reset();
        Step();
    }
    if (FDrainAt && *FDrainAt <= Now()) {
        FDrainAt.reset();
        CheckDrains();
    }
    if (FReconnectAt && *FReconnectAt <= Now()) ReconnectCheck();
    Rearm();
}

void TPortSession::Rearm() {
    std::optional<std::uint64_t> due;
    for (const auto& at : {FStepAt, FDrainAt, FReconnectAt}) {
        if (at) due = std::min(due.value_or(*at), *at);
    }
    if (FHost != nullptr) {
        // One deadline of the host, moved only when the time changes.
        if (due == FHostDueAt) return;
        if (FHostDue != 0) FHost->Remove(FHostDue);
        FHostDue = 0;
        FHostDueAt = due;
        if (!due) return;
        const std::uint64_t now = Now();
        const std::uint64_t delay = *due > now ? *due - now : 0;
        FHostDue =
            FHost->AddDeadline(TPortHost::Clock::now() + std::chrono::milliseconds(delay), [this] {
                FHostDue = 0;
                FHostDueAt.reset();
                Wake();
            });
        return;
    }
    if (!FWaker) return;
    if (!due) {
        FWaker->After(std::nullopt);
        return;
    }
    const std::uint64_t now = Now();
    FWaker->After(*due > now ? *due - now : 0);
}
