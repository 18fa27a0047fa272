// A small TCP server for tests of network ports: it accepts one client at a
// time on a loop-back address, records every byte the client sends, and
// sends what the test gives it. Optionally it agrees to the Com Port Control
// option (answers IAC WILL 44 with IAC DO 44) so an RFC 2217 client becomes
// ready; everything else (commands inside the data, odd negotiation) is up to
// the test. Its own thread serves the socket, so a client that waits while
// connecting never waits on the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TFakeTelnetServer {
  public:
    // host: "127.0.0.1" or "::1". Ok() tells whether it listens (IPv6 may be
    // off on the machine).
    explicit TFakeTelnetServer(bool agreeComPort = true, const std::string& host = "127.0.0.1");
    ~TFakeTelnetServer();
    TFakeTelnetServer(const TFakeTelnetServer&) = delete;
    TFakeTelnetServer& operator=(const TFakeTelnetServer&) = delete;

    bool Ok() const { return FThread.joinable(); }
    int Port() const { return FPort; }
    // Number of clients accepted so far.
    int Accepted();
    bool WaitAccepted(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends bytes to the current client (queued until one is connected).
    void Send(const std::string& bytes);
    // Everything the current client has sent, raw.
    std::string Received();
    // Waits until the received bytes contain the text.
    bool WaitReceived(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Closes the current client's connection.
    void Disconnect();
    // Closes the listening socket too: new connections are refused.
    void StopListening();

  private:
    void Run();
    void Wake();

    bool FAgree;
    int FListen = -1;
    int FPort = 0;
    int FWake[2] = {-1, -1};
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FCond;
    int FClient = -1;
    int FAccepted = 0;
    std::string FIn;
    std::string FOut;
    bool FDisconnect = false;
    bool FStopListening = false;
    bool FQuit = false;
};
