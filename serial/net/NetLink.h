// A TCP connection for a network port (tcp://, rfc2217://) that never makes
// the UI thread wait: a thread of its own looks the host name up, connects,
// lets the protocol negotiate, and then moves bytes between the network and a
// local socket pair. The port's event thread polls the pair's near end like a
// device (PollFd) and reads and writes it without waiting (Read, Write).
//
// Threading: Start, Stop, Purge, WithProtocol and Failure are called on the
// UI thread; Read on the port's event thread; Write on the UI thread. The
// protocol object lives on the link's thread and is touched from the UI
// thread only through WithProtocol (under the link's lock).
//
// On a host (a port hosted by a TPortHost, serial/PortHost.h, whose thread is
// the UI thread): the link's thread looks up, connects and negotiates as
// above, and once data may flow it hands the link to the host and ends; the
// host then moves the bytes in the callbacks of its watches on the socket and
// the pair (a deadline looks at a stalled write), so a connected network
// port costs no thread. Time-outs, flow and failures are the same.
//
// Time-outs: name lookup 10 s, connecting 10 s, negotiation 5 s; a silent
// dead peer is found by TCP keep-alive within about 15 s (20 s while bytes
// wait to go out). A server that answers but takes no data for 15 s while
// bytes wait to go out is a write time-out: kind Timeout, "WriteFile function
// failed", and a hint saying how many bytes did not go out.
//
// Flow: bytes from the network are read only while the port's end of the pair
// has room, so a port that stops reading makes the server wait (TCP holds the
// bytes). Answers to the server's own requests are bounded too: past a small
// allowance of unsent answers the link stops reading the network until they
// went out (a server that requests and never reads then stalls, and ends in
// the write time-out).
//
// Failures: one per link. Start waits a short grace time (so a refused
// connection or an unknown host on a fast network throws from Start, the
// same as a missing device at open) and throws EComPort with kind and hint;
// a failure found later closes the near end of the pair, after every byte
// received before it: Read then returns -errno, and DescribeFailure gives
// the kind, the leading text and the hint for the port's error.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComError.h"
#include "serial/PortHost.h"

// What is spoken over the link (raw bytes, Telnet with RFC 2217). Called on
// the link's thread, under the link's lock.
class TNetProtocol {
  public:
    virtual ~TNetProtocol() = default;
    // Bytes to send right after connecting.
    virtual void Start(std::string& toNet) { (void)toNet; }
    // Bytes from the network: data appended to toLocal, answers to toNet.
    virtual void FromNetwork(const char* p, std::size_t n, std::string& toLocal,
                             std::string& toNet) = 0;
    // Data for the network.
    virtual void ToNetwork(const char* p, std::size_t n, std::string& toNet) = 0;
    // 1: data may flow; 0: still negotiating; -errno: the server refused.
    virtual int Ready() const { return 1; }
    // False while the server asked to stop sending.
    virtual bool MaySend() const { return true; }
    // Bytes queued from the UI thread (settings, lines), appended to toNet.
    virtual void TakeQueued(std::string& toNet) { (void)toNet; }
    // A text for the hint of a negotiation failure.
    virtual std::string RefusalHint(const std::string& endpoint) const {
        (void)endpoint;
        return {};
    }
};

struct TNetTimeouts {
    std::chrono::milliseconds Lookup{10000};
    std::chrono::milliseconds Connect{10000};
    std::chrono::milliseconds Negotiate{5000};
    std::chrono::milliseconds Grace{200};  // Start waits this long for the outcome
    // Bytes wait to go out and the server takes none this long: write time-out.
    std::chrono::milliseconds Stall{15000};
};

class TNetLink {
  public:
    TNetLink(std::string host, std::uint16_t port, std::unique_ptr<TNetProtocol> protocol,
             TNetTimeouts timeouts = {});
    ~TNetLink();  // Stop()
    TNetLink(const TNetLink&) = delete;
    TNetLink& operator=(const TNetLink&) = delete;

    // Starts connecting. Throws EComPort (kinds Open, Missing) when the
    // connection failed within the grace time; otherwise returns, connected
    // or still on the way. portName names the port in error texts; host: the
    // host that moves the bytes once connected (see the top), or nullptr.
    void Start(const std::string& portName, TPortHost* host = nullptr);
    // Ends the connection and the thread; never fails.
    void Stop() noexcept;

    int PollFd() const { return FNear; }
    // As TPortBackend::Read / Write.
    long Read(char* data, std::size_t n);
    long Write(const char* data, std::size_t n);
    // Drops received bytes waiting on the near end; 0.
    int Purge();
    // Bytes written that the server has not acknowledged yet: those still in
    // the pair, those the link holds for the network, and those the socket
    // holds unacknowledged (SIOCOUTQ). nullopt once the link failed. UI thread.
    std::optional<std::size_t> OutputPending() const;

    // Runs fn(protocol) under the lock, then wakes the link's thread so it
    // sends what fn queued.
    template <class F>
    void WithProtocol(F fn) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            fn(*FProtocol);
        }
        Wake();
    }

    // Runs fn(protocol) under the lock without waking the link's thread (for
    // reading its state).
    template <class F>
    void InspectProtocol(F fn) const {
        std::lock_guard<std::mutex> lock(FLock);
        fn(static_cast<const TNetProtocol&>(*FProtocol));
    }

    // The failure that ended the link (code 0: none yet).
    struct TFailure {
        int Code = 0;
        bool WhileOpening = false;  // before the link was ready for data
        bool Write = false;         // a write time-out (text "WriteFile function failed")
        TComErrorKind Kind = TComErrorKind::IO;
        std::string Hint;
    };
    TFailure Failure() const;
    bool Connected() const;  // ready for data
    // Kind, leading text and hint of the port's error for a Read result of
    // -code (see TPortBackend::DescribeFailure); false when code is not this
    // link's failure.
    bool DescribeFailure(int code, TComErrorKind& kind, std::string& text, std::string& hint) const;

  private:
    struct TPump;
    void Run();
    bool Lookup();
    bool ConnectAny();
    void Pump();
    // One step of moving bytes, in two halves around a wait: Before moves
    // what it can and says what to wait for (false: the link ended), After
    // reads what the wait reported.
    bool PumpBefore(pollfd (&p)[3], int& timeout);
    void PumpAfter(const pollfd (&p)[3]);
    void Adopt();                             // on the host's thread: the host moves the bytes now
    void HostStep(int which, short revents);  // which: 0 the socket, 1 the pair, -1 neither
    void EndOnHost();
    void Fail(int code, TComErrorKind kind, std::string hint, bool write = false);
    bool PeerAnswers() const;  // the connection stands and the server acknowledged lately
    void Wake();
    std::string Endpoint() const;

    std::string FHost;
    std::uint16_t FPort;
    TNetTimeouts FTimeouts;
    std::unique_ptr<TNetProtocol> FProtocol;
    std::string FPortName;

    int FNear = -1;  // polled and read by the port
    int FFar = -1;   // the link thread's end of the pair
    int FSocket = -1;
    int FWake = -1;  // eventfd
    std::thread FThread;

    mutable std::mutex FLock;
    std::condition_variable FCond;
    bool FQuit = false;
    bool FReady = false;
    TFailure FFailure;
    std::size_t FHeldOut = 0;      // bytes for the network on the link's thread (under FLock)
    std::unique_ptr<TPump> FPump;  // the link's thread's, or the host's once adopted
    TPortHost* FPortHost = nullptr;
    std::shared_ptr<bool> FAlive;  // false once stopped: guards closures posted to the host
    bool FOnHost = false;          // the host moves the bytes (host's thread only)
    bool FStepPosted = false;
    std::uint64_t FSocketWatch = 0, FFarWatch = 0, FStallCheck = 0;
    struct TAddress;
    std::shared_ptr<std::vector<TAddress>> FAddresses;
};
