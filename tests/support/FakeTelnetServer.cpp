/*
 * Serves one TCP client from a thread of its own, so that tests can script the far end of a
 * network port. The test's calls only change buffers and flags under FLock and then write to a
 * wake-up pipe; Run() does the socket work after the constructor. Run() signals FCond when a
 * client comes, sends or leaves, and the Wait methods sleep on it.
 */
#include "support/FakeTelnetServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {
constexpr std::string_view kWillComPort("\xff\xfb\x2c", 3);
constexpr std::string_view kDoComPort("\xff\xfd\x2c", 3);
}  // namespace

TFakeTelnetServer::TFakeTelnetServer(bool agreeComPort, const std::string& host)
    : FAgree(agreeComPort) {
    const bool v6 = host.find(':') != std::string::npos;
    FListen = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0 in the zeroed address, so the kernel picks a free one; getsockname() reads
    // it back for Port().
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof *a;
    }
    if (FListen < 0 || bind(FListen, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        listen(FListen, 4) != 0 ||
        getsockname(FListen, reinterpret_cast<sockaddr*>(&ss), &len) != 0 ||
        pipe2(FWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        // The thread is not started, which makes Ok() false; the destructor still closes whatever
        // was opened.
        std::perror("fake telnet server");
        return;
    }
    FPort = v6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    FThread = std::thread(&TFakeTelnetServer::Run, this);
}

TFakeTelnetServer::~TFakeTelnetServer() {
    if (FThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FQuit = true;
        }
        Wake();
        // The thread has to end before the descriptors are closed, since Run() polls and reads
        // them without the lock.
        FThread.join();
    }
    if (FClient >= 0) close(FClient);
    if (FListen >= 0) close(FListen);
    for (int fd : FWake) {
        if (fd >= 0) close(fd);
    }
}

void TFakeTelnetServer::Wake() {
    // The pipe does not block. If it is full this byte is dropped, but those already in it wake
    // poll() just the same.
    const char b = 1;
    (void)!write(FWake[1], &b, 1);
}

int TFakeTelnetServer::Accepted() {
    std::lock_guard<std::mutex> lock(FLock);
    return FAccepted;
}

bool TFakeTelnetServer::WaitAccepted(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, timeout, [&] { return FAccepted >= n; });
}

void TFakeTelnetServer::Send(const std::string& bytes) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FOut += bytes;
    }
    Wake();
}

std::string TFakeTelnetServer::Received() {
    std::lock_guard<std::mutex> lock(FLock);
    return FIn;
}

bool TFakeTelnetServer::WaitReceived(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    return FCond.wait_for(lock, timeout, [&] { return FIn.find(text) != std::string::npos; });
}

void TFakeTelnetServer::Disconnect() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FDisconnect = true;
    }
    Wake();
}

void TFakeTelnetServer::StopListening() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopListening = true;
    }
    Wake();
}

void TFakeTelnetServer::Run() {
    for (;;) {
        bool wantOut = false;
        {
            std::lock_guard<std::mutex> lock(FLock);
            if (FQuit) return;
            if (FDisconnect) {
                // Both buffers go with the client, so bytes still queued for it do not reach the
                // next one.
                FDisconnect = false;
                if (FClient >= 0) close(FClient);
                FClient = -1;
                FIn.clear();
                FOut.clear();
            }
            if (FStopListening && FListen >= 0) {
                close(FListen);
                FListen = -1;
            }
            if (FClient >= 0 && !FOut.empty()) {
                // The socket does not block, so a full send buffer cannot stall the thread while
                // it holds FLock; the rest stays in FOut. MSG_NOSIGNAL gives an error instead of a
                // SIGPIPE when the peer is gone.
                const ssize_t w = send(FClient, FOut.data(), FOut.size(), MSG_NOSIGNAL);
                if (w > 0) FOut.erase(0, static_cast<std::size_t>(w));
            }
            wantOut = FClient >= 0 && !FOut.empty();
        }
        // poll() skips negative descriptors, so a closed listener or a missing client needs no
        // special case. POLLOUT is asked for only while output is left, as an idle writable socket
        // would make the loop spin.
        pollfd p[3] = {{FWake[0], POLLIN, 0},
                       {FListen, POLLIN, 0},
                       {FClient, static_cast<short>(POLLIN | (wantOut ? POLLOUT : 0)), 0}};
        if (poll(p, 3, 1000) < 0 && errno != EINTR) return;
        if (p[0].revents & POLLIN) {
            char buf[64];
            while (read(FWake[0], buf, sizeof buf) > 0) {
            }
        }
        if (FListen >= 0 && (p[1].revents & POLLIN)) {
            const int c = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                const int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard<std::mutex> lock(FLock);
                // The newest client replaces the one before. FOut is kept, so bytes queued before
                // the connection go to it.
                if (FClient >= 0) close(FClient);
                FClient = c;
                FIn.clear();
                ++FAccepted;
                FCond.notify_all();
            }
        }
        if (FClient >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[65536];
            const ssize_t r = recv(FClient, buf, sizeof buf, 0);
            std::lock_guard<std::mutex> lock(FLock);
            if (r > 0) {
                // Searches the whole record before and after adding the new bytes: an option that
                // arrives as FF FB and then 2C is still found, and it is answered once per
                // connection.
                const bool before = FIn.find(kWillComPort) != std::string::npos;
                FIn.append(buf, static_cast<std::size_t>(r));
                if (FAgree && !before && FIn.find(kWillComPort) != std::string::npos) {
                    FOut += kDoComPort;
                }
                FCond.notify_all();
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                // FIn stays, so the test can still read what the client sent before it closed.
                close(FClient);
                FClient = -1;
                FCond.notify_all();
            }
        }
    }
}
