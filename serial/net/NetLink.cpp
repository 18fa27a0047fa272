#include "serial/net/NetLink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kChunk = std::size_t{64} * 1024;
// The pair's buffer: how much the port may write ahead of the network (like a
// device driver's output buffer).
constexpr int kPairBuffer = 32 * 1024;
// Most bytes held on the link's thread each way before it stops taking more.
constexpr std::size_t kHeldLimit = std::size_t{256} * 1024;
// Answers to the server's own requests (Telnet negotiation) may add this much
// to the bytes for the network beyond kHeldLimit; past it the link stops
// reading the network until they went out, so a server that sends requests
// and never reads cannot make the queue grow without bound.
constexpr std::size_t kReplyRoom = std::size_t{64} * 1024;
// The kernel ends a connection whose bytes stay unacknowledged this long
// after the link's own write time-out (so a stalled receiver is reported as
// one; a peer that stopped answering is still found).
constexpr milliseconds kUserTimeoutExtra{5000};

int PollLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000000));
}

std::string Seconds(milliseconds ms) {
    return std::to_string(ms.count() / 1000) + " s";
}

// What a failed connect means for the user: the far end is not there
// (Missing) or something else (Open).
TComErrorKind ConnectKind(int err) {
    switch (err) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
            return TComErrorKind::Missing;
        case EACCES:
        case EPERM:
            return TComErrorKind::Permission;
        default:
            return TComErrorKind::Open;
    }
}

}  // namespace

struct TNetLink::TAddress {
    sockaddr_storage Addr{};
    socklen_t Len = 0;
    int Family = 0;
};

namespace {

// One name lookup on a thread of its own: getaddrinfo cannot be interrupted,
// so a link that stops before the answer leaves the lookup to finish alone.
struct TLookup {
    std::mutex Lock;
    bool Done = false;
    int Result = 0;
    std::vector<sockaddr_storage> Addrs;
    std::vector<socklen_t> Lens;
    std::vector<int> Families;
    int Fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~TLookup() {
        if (Fd >= 0) close(Fd);
    }
};

void RunLookup(const std::shared_ptr<TLookup>& l, const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (r == EAI_NONAME && (hints.ai_flags & AI_ADDRCONFIG) != 0) {
        // Loop-back names resolve even on a machine without other addresses.
        hints.ai_flags = 0;
        r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    }
    std::lock_guard<std::mutex> lock(l->Lock);
    l->Result = r;
    for (addrinfo* a = list; r == 0 && a != nullptr; a = a->ai_next) {
        sockaddr_storage ss{};
        std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
        l->Addrs.push_back(ss);
        l->Lens.push_back(a->ai_addrlen);
        l->Families.push_back(a->ai_family);
    }
    if (list != nullptr) freeaddrinfo(list);
    l->Done = true;
    const std::uint64_t one = 1;
    (void)!write(l->Fd, &one, sizeof one);
}

}  // namespace

TNetLink::TNetLink(std::string host, std::uint16_t port, std::unique_ptr<TNetProtocol> protocol,
                   TNetTimeouts timeouts)
    : FHost(std::move(host)),
      FPort(port),
      FTimeouts(timeouts),
      FProtocol(std::move(protocol)),
      FAlive(std::make_shared<bool>(true)),
      FAddresses(std::make_shared<std::vector<TAddress>>()) {}

TNetLink::~TNetLink() {
    Stop();
}

bool TNetLink::PeerAnswers() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    if (getsockopt(FSocket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    // The server acknowledges (its zero-window answers) but takes no data.
    return info.tcpi_state == TCP_ESTABLISHED &&
           milliseconds(info.tcpi_last_ack_recv) < FTimeouts.Stall;
}

std::string TNetLink::Endpoint() const {
    return (FHost.find(':') != std::string::npos ? "[" + FHost + "]" : FHost) + ":" +
           std::to_string(FPort);
}

void TNetLink::Start(const std::string& portName, TPortHost* host) {
    FPortName = portName;
    FPortHost = host;
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        throw EComPort(TComErrorKind::Open, ComMsg::Setup, errno, portName);
    }
    FNear = pair[0];
    FFar = pair[1];
    for (int fd : pair) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kPairBuffer, sizeof kPairBuffer);
    }
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWake < 0) {
        const int err = errno;
        Stop();
        throw EComPort(TComErrorKind::Open, ComMsg::Setup, err, portName);
    }
    try {
        FThread = std::thread(&TNetLink::Run, this);
    } catch (const std::system_error& e) {
        Stop();
        throw EComPort(TComErrorKind::Open, ComMsg::Setup, e.code().value(), portName);
    }
    TFailure failure;
    {
        std::unique_lock<std::mutex> lock(FLock);
        FCond.wait_for(lock, FTimeouts.Grace, [this] { return FReady || FFailure.Code != 0; });
        failure = FFailure;
    }
    if (failure.Code != 0) {
        Stop();
        throw EComPort(failure.Kind, ComMsg::Open, failure.Code, portName, failure.Hint);
    }
}

void TNetLink::Stop() noexcept {
    *FAlive = false;  // a take-over posted to the host does nothing now
    EndOnHost();
    if (FThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FQuit = true;
        }
        Wake();
        FThread.join();
    }
    FPump.reset();
    FOnHost = false;
    for (int* fd : {&FNear, &FFar, &FSocket, &FWake}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void TNetLink::Wake() {
    if (FOnHost) {
        // The host's thread (the UI thread) queued something: a step sends it.
        if (FStepPosted) return;
        FStepPosted = true;
        FPortHost->Post([alive = FAlive, this] {
            if (!*alive) return;
            FStepPosted = false;
            HostStep(-1, 0);
        });
        return;
    }
    if (FWake >= 0) {
        const std::uint64_t one = 1;
        (void)!write(FWake, &one, sizeof one);
    }
}

std::optional<std::size_t> TNetLink::OutputPending() const {
    // Under the lock the link's thread cannot move bytes from the pair into
    // its own buffer, so no byte is between two counts; a byte that moves on
    // from there to the socket meanwhile is counted twice at most.
    std::lock_guard<std::mutex> lock(FLock);
    if (FFailure.Code != 0 || FFar < 0) return std::nullopt;
    int inPair = 0;
    if (ioctl(FFar, FIONREAD, &inPair) != 0) inPair = 0;
    int unacked = 0;
    if (FReady && FSocket >= 0 && ioctl(FSocket, SIOCOUTQ, &unacked) != 0) unacked = 0;
    return static_cast<std::size_t>(std::max(inPair, 0)) + FHeldOut +
           static_cast<std::size_t>(std::max(unacked, 0));
}

TNetLink::TFailure TNetLink::Failure() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFailure;
}

bool TNetLink::Connected() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FReady && FFailure.Code == 0;
}

bool TNetLink::DescribeFailure(int code, TComErrorKind& kind, std::string& text,
                               std::string& hint) const {
    const TFailure f = Failure();
    if (f.Code == 0 || f.Code != code) return false;
    kind = f.Kind;
    text = f.Write ? ComMsg::Write : f.WhileOpening ? ComMsg::Open : ComMsg::Read;
    hint = f.Hint;
    return true;
}

void TNetLink::Fail(int code, TComErrorKind kind, std::string hint, bool write) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FFailure.Code == 0) {
            FFailure.Code = code;
            FFailure.WhileOpening = !FReady;
            FFailure.Write = write;
            FFailure.Kind = kind;
            FFailure.Hint = std::move(hint);
        }
    }
    FCond.notify_all();
    // The port's end reads what was sent before, then the end of the stream
    // (and no hang-up, which would end its reading before the held bytes).
    shutdown(FFar, SHUT_WR);
}

// ---------------------------------------------------------------- port side

long TNetLink::Read(char* data, std::size_t n) {
    const ssize_t r = recv(FNear, data, n, MSG_DONTWAIT);
    if (r > 0) return r;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (r < 0 && errno == EINTR) return -EINTR;
    const TFailure f = Failure();
    return -(f.Code != 0 ? f.Code : (r < 0 ? errno : ECONNRESET));
}

long TNetLink::Write(const char* data, std::size_t n) {
    const ssize_t w = send(FNear, data, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0) return w;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == EINTR) return -EINTR;
    const int err = errno;
    const TFailure f = Failure();
    return -(f.Code != 0 ? f.Code : err);
}

int TNetLink::Purge() {
    char buf[4096];
    while (recv(FNear, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    return 0;
}

// ---------------------------------------------------------------- link thread

void TNetLink::Run() {
    if (!Lookup()) {
        return;
    }
    if (!ConnectAny()) {
        return;
    }
    Pump();
}

bool TNetLink::Lookup() {
    auto l = std::make_shared<TLookup>();
    if (l->Fd < 0) {
        Fail(errno, TComErrorKind::Open, {});
        return false;
    }
    try {
        std::thread(RunLookup, l, FHost, FPort).detach();
    } catch (const std::system_error& e) {
        Fail(e.code().value(), TComErrorKind::Open, {});
        return false;
    }
    const Clock::time_point deadline = Clock::now() + FTimeouts.Lookup;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(l->Lock);
            if (l->Done) break;
        }
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FQuit) return false;
        }
        if (Clock::now() >= deadline) {
            Fail(
                ETIMEDOUT, TComErrorKind::Open,
                "The name " + FHost + " found no answer within " + Seconds(FTimeouts.Lookup) + ".");
            return false;
        }
        pollfd p[2] = {{l->Fd, POLLIN, 0}, {FWake, POLLIN, 0}};
        poll(p, 2, PollLeft(deadline));
        if (p[1].revents & POLLIN) {
            std::uint64_t v;
            (void)!read(FWake, &v, sizeof v);
        }
    }
    std::lock_guard<std::mutex> lock(l->Lock);
    if (l->Result != 0) {
        const std::string why = gai_strerror(l->Result);
        if (l->Result == EAI_AGAIN) {
            Fail(EAGAIN, TComErrorKind::Open,
                 "The name " + FHost + " could not be looked up now (" + why + ").");
        } else if (l->Result == EAI_SYSTEM) {
            Fail(errno != 0 ? errno : EIO, TComErrorKind::Open, {});
        } else {
            Fail(ENXIO, TComErrorKind::Missing,
                 "The host name " + FHost + " is not known (" + why + ").");
        }
        return false;
    }
    for (std::size_t i = 0; i < l->Addrs.size(); ++i) {
        TAddress a;
        a.Addr = l->Addrs[i];
        a.Len = l->Lens[i];
        a.Family = l->Families[i];
        FAddresses->push_back(a);
    }
    return true;
}

bool TNetLink::ConnectAny() {
    const Clock::time_point deadline = Clock::now() + FTimeouts.Connect;
    int firstError = 0;
    for (const TAddress& a : *FAddresses) {
        const int s = socket(a.Family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) {
            if (firstError == 0) firstError = errno;
            continue;
        }
        int err = 0;
        if (connect(s, reinterpret_cast<const sockaddr*>(&a.Addr), a.Len) != 0) {
            err = errno;
        }
        while (err == EINPROGRESS || err == EINTR) {
            {
                std::lock_guard<std::mutex> lock(FLock);
                if (FQuit) {
                    close(s);
                    return false;
                }
            }
            if (Clock::now() >= deadline) {
                err = ETIMEDOUT;
                break;
            }
            pollfd p[2] = {{s, POLLOUT, 0}, {FWake, POLLIN, 0}};
            poll(p, 2, PollLeft(deadline));
            if (p[1].revents & POLLIN) {
                std::uint64_t v;
                (void)!read(FWake, &v, sizeof v);
            }
            if (p[0].revents != 0) {
                socklen_t len = sizeof err;
                getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
            }
        }
        if (err == 0) {
            const int one = 1;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
            const int idle = 5, interval = 2, count = 3;
            setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
            setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
            const auto userTimeout =
                static_cast<unsigned>((FTimeouts.Stall + kUserTimeoutExtra).count());
            setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
            FSocket = s;
            return true;
        }
        close(s);
        if (firstError == 0) firstError = err;
        if (err == ETIMEDOUT) break;
    }
    if (firstError == 0) firstError = EHOSTUNREACH;
    std::string hint;
    if (firstError == ECONNREFUSED) {
        hint = "Nothing accepts connections on " + Endpoint() + " (is the server running?).";
    } else if (firstError == ETIMEDOUT) {
        hint = "No answer from " + Endpoint() + " within " + Seconds(FTimeouts.Connect) + ".";
    }
    Fail(firstError, ConnectKind(firstError), hint);
    return false;
}

// The state of moving bytes, kept between the steps (on the link's thread,
// or on the host's once it took the link over).
struct TNetLink::TPump {
    std::string ToNet, ToLocal;
    Clock::time_point NegotiateBy;
    bool Ready = false;
    bool PeerClosed = false;  // the server ended the stream; deliver what is held, then fail
    int LostCode = 0;
    std::vector<char> Buf = std::vector<char>(kChunk);
    // Write stall: bytes wait to go out and the server acknowledged none of
    // them for FTimeouts.Stall while it still answers.
    std::uint64_t SentTotal = 0;  // bytes the socket took
    std::uint64_t AckedSeen = 0;
    Clock::time_point ProgressAt = Clock::now();
    milliseconds StallSample{1000};
};

void TNetLink::Pump() {
    FPump = std::make_unique<TPump>();
    TPump& st = *FPump;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FProtocol->Start(st.ToNet);
    }
    st.NegotiateBy = Clock::now() + FTimeouts.Negotiate;
    st.StallSample =
        std::clamp<milliseconds>(FTimeouts.Stall / 8, milliseconds(10), milliseconds(1000));
    pollfd p[3] = {};
    int timeout = -1;
    while (PumpBefore(p, timeout)) {
        if (st.Ready && FPortHost != nullptr) {
            // Ready for data: the host moves the bytes from now on, and this
            // thread ends.
            FPortHost->Post([alive = FAlive, this] {
                if (*alive) Adopt();
            });
            return;
        }
        if (poll(p, 3, timeout) < 0) {
            if (errno != EINTR) st.LostCode = errno;
            continue;
        }
        if (p[2].revents & POLLIN) {
            std::uint64_t v;
            (void)!read(FWake, &v, sizeof v);
        }
        PumpAfter(p);
    }
}

bool TNetLink::PumpBefore(pollfd (&p)[3], int& timeout) {
    TPump& st = *FPump;
    auto sendNet = [&]() -> int {
        while (!st.ToNet.empty()) {
            const ssize_t w =
                send(FSocket, st.ToNet.data(), st.ToNet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) {
                st.ToNet.erase(0, static_cast<std::size_t>(w));
                st.SentTotal += static_cast<std::uint64_t>(w);
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return 0;
            } else {
                return w < 0 ? errno : EPIPE;
            }
        }
        return 0;
    };
    auto sendLocal = [&]() {
        while (!st.ToLocal.empty()) {
            const ssize_t w =
                send(FFar, st.ToLocal.data(), st.ToLocal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w > 0) {
                st.ToLocal.erase(0, static_cast<std::size_t>(w));
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else {
                return;
            }
        }
    };

    bool maySend = true;
    int readiness = 1;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FQuit) return false;
        FProtocol->TakeQueued(st.ToNet);
        readiness = FProtocol->Ready();
        maySend = FProtocol->MaySend();
        if (readiness == 1 && !st.Ready) {
            st.Ready = true;
            FReady = true;
            FCond.notify_all();
        }
    }
    if (readiness < 0) {
        std::string hint;
        {
            std::lock_guard<std::mutex> lock(FLock);
            hint = FProtocol->RefusalHint(Endpoint());
        }
        Fail(-readiness, TComErrorKind::Open, hint);
        return false;
    }
    if (!st.Ready && Clock::now() >= st.NegotiateBy) {
        Fail(ETIMEDOUT, TComErrorKind::Open,
             "The server at " + Endpoint() + " did not finish the Telnet negotiation within " +
                 Seconds(FTimeouts.Negotiate) + ".");
        return false;
    }
    if (const int err = sendNet(); err != 0) {
        st.LostCode = err;
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        FHeldOut = st.ToNet.size();
    }
    sendLocal();
    if (st.LostCode != 0 || (st.PeerClosed && st.ToLocal.empty())) {
        const int code = st.LostCode != 0 ? st.LostCode : ECONNRESET;
        Fail(code, st.Ready ? TComErrorKind::Gone : ConnectKind(code),
             "The connection to " + Endpoint() + " was closed.");
        return false;
    }

    // Bytes the socket holds that the server has not acknowledged.
    int unacked = 0;
    if (ioctl(FSocket, SIOCOUTQ, &unacked) != 0) unacked = 0;
    const bool waitingOut = st.Ready && (!st.ToNet.empty() || unacked > 0);
    const Clock::time_point now = Clock::now();
    const std::uint64_t acked = st.SentTotal - static_cast<std::uint64_t>(unacked);
    if (!waitingOut || acked != st.AckedSeen) {
        st.AckedSeen = acked;
        st.ProgressAt = now;
    } else if (now - st.ProgressAt >= FTimeouts.Stall && PeerAnswers()) {
        int local = 0;
        if (ioctl(FFar, FIONREAD, &local) != 0) local = 0;
        const std::uint64_t left = st.ToNet.size() + static_cast<std::uint64_t>(unacked) +
                                   static_cast<std::uint64_t>(local);
        Fail(ETIMEDOUT, TComErrorKind::Timeout,
             "The server at " + Endpoint() + " took no data for " + Seconds(FTimeouts.Stall) +
                 ": " + std::to_string(left) + " bytes did not go out (write time-out).",
             true);
        return false;
    }

    const bool readNet = !st.PeerClosed && st.ToLocal.size() < kHeldLimit &&
                         st.ToNet.size() < kHeldLimit + kReplyRoom;
    const bool readLocal = st.Ready && maySend && st.ToNet.size() < kHeldLimit;
    p[0] = {FSocket, static_cast<short>((readNet ? POLLIN : 0) | (st.ToNet.empty() ? 0 : POLLOUT)),
            0};
    p[1] = {FFar, static_cast<short>((readLocal ? POLLIN : 0) | (st.ToLocal.empty() ? 0 : POLLOUT)),
            0};
    p[2] = {FWake, POLLIN, 0};
    if (st.PeerClosed) p[0].fd = -1;
    timeout = st.Ready ? -1 : PollLeft(st.NegotiateBy);
    if (waitingOut) {
        // Acknowledgements wake nothing: look at the progress now and then.
        timeout = static_cast<int>(st.StallSample.count());
    }
    return true;
}

void TNetLink::PumpAfter(const pollfd (&p)[3]) {
    TPump& st = *FPump;
    if (p[0].fd >= 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t r = recv(FSocket, st.Buf.data(), st.Buf.size(), MSG_DONTWAIT);
        if (r > 0) {
#ifdef TCP_QUICKACK
            // Acknowledge at once (the kernel turns this off again by
            // itself): a server that holds a small write until the last
            // one is acknowledged (Nagle's rule, ser2net's default) would
            // otherwise wait for our delayed acknowledgement or our next
            // write, and every answer would seem that much slower.
            const int quick = 1;
            setsockopt(FSocket, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
#endif
            std::lock_guard<std::mutex> lock(FLock);
            FProtocol->FromNetwork(st.Buf.data(), static_cast<std::size_t>(r), st.ToLocal,
                                   st.ToNet);
        } else if (r == 0) {
            st.PeerClosed = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            st.LostCode = errno;
        }
    }
    if (p[1].revents & POLLIN) {
        // Under the lock: OutputPending sees these bytes in the pair or in ToNet.
        std::lock_guard<std::mutex> lock(FLock);
        const ssize_t r = recv(FFar, st.Buf.data(),
                               std::min(st.Buf.size(), kHeldLimit - st.ToNet.size()), MSG_DONTWAIT);
        if (r > 0) {
            FProtocol->ToNetwork(st.Buf.data(), static_cast<std::size_t>(r), st.ToNet);
            FHeldOut = st.ToNet.size();
        }
    }
}

// ---------------------------------------------------------------- on the host

void TNetLink::Adopt() {
    if (FThread.joinable()) FThread.join();  // it has posted this as its last act
    FOnHost = true;
    FSocketWatch = FPortHost->WatchFd(FSocket, 0, [this](short r) { HostStep(0, r); });
    FFarWatch = FPortHost->WatchFd(FFar, 0, [this](short r) { HostStep(1, r); });
    HostStep(-1, 0);
}

void TNetLink::HostStep(int which, short revents) {
    if (!FPump) return;
    pollfd p[3] = {{FSocket, 0, 0}, {FFar, 0, 0}, {-1, 0, 0}};
    if (which == 0) p[0].revents = revents;
    if (which == 1) p[1].revents = revents;
    if (FPump->PeerClosed) p[0].fd = -1;
    PumpAfter(p);
    int timeout = -1;
    if (!PumpBefore(p, timeout)) {
        // Failed (the port reads the end of the stream) or stopped: the host
        // watches nothing more of this link.
        EndOnHost();
        FPump.reset();
        return;
    }
    if (p[0].fd < 0 && FSocketWatch != 0) {
        FPortHost->Remove(FSocketWatch);  // the server ended the stream: no more to read
        FSocketWatch = 0;
    }
    if (FSocketWatch != 0) FPortHost->SetWatchEvents(FSocketWatch, p[0].events);
    FPortHost->SetWatchEvents(FFarWatch, p[1].events);
    if (timeout >= 0 && FStallCheck == 0) {
        // One look at the progress at most this late; an earlier one looks again.
        FStallCheck = FPortHost->AddDeadline(Clock::now() + milliseconds(timeout), [this] {
            FStallCheck = 0;
            HostStep(-1, 0);
        });
    }
}

void TNetLink::EndOnHost() {
    if (FPortHost == nullptr) return;
    for (TPortHost::TId* id : {&FSocketWatch, &FFarWatch, &FStallCheck}) {
        if (*id != 0) FPortHost->Remove(*id);
        *id = 0;
    }
}
