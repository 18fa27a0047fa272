// TComPort: one serial device over POSIX termios.
//
// All public members are called on one thread, the "UI thread". The port runs
// an event thread of its own while open; it reads whatever arrives into a
// large receive buffer at once (so nothing is lost while the UI thread is
// busy) and hands events to the UI thread through the poster given at
// construction. Events reach the UI thread one at a time, in order, and are
// dropped if they arrive after the port was closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "ComSettings.h"

// A port error: a fixed text followed by " (win error code: N)" where N is the
// system's errno.
class EComPort : public std::runtime_error {
  public:
    EComPort(const std::string& text, int code);
    int Code() const { return FCode; }
    const std::string& Text() const { return FText; }

  private:
    std::string FText;
    int FCode;
};

// Message texts of the port's errors.
namespace ComMsg {
inline constexpr const char* Open = "Unable to open com port";
inline constexpr const char* Setup = "SetupComm function failed";
inline constexpr const char* State = "SetCommState function failed";
inline constexpr const char* Timeouts = "SetCommTimeouts failed";
inline constexpr const char* Purge = "PurgeComm function failed";
inline constexpr const char* ClearError = "ClearCommError function failed";
inline constexpr const char* ModemStatus = "GetCommModemStatus function failed";
inline constexpr const char* Escape = "EscapeCommFunction function failed";
inline constexpr const char* Read = "ReadFile function failed";
inline constexpr const char* Write = "WriteFile function failed";
inline constexpr const char* Registry = "Registry error";
}  // namespace ComMsg

// Modem input lines.
struct TModemLines {
    bool CTS = false;
    bool DSR = false;
    bool Ring = false;
    bool RLSD = false;
    bool operator==(const TModemLines&) const = default;
};

// Runs a closure later on the UI thread. Must be callable from any thread and
// must not wait for the UI thread (the port's event thread calls it).
using TPoster = std::function<void(std::function<void()>)>;

class TComPort {
  public:
    explicit TComPort(TPoster poster);
    ~TComPort();  // closes without firing events
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Settings. Changing BaudRate/CustomBaudRate/DataBits/StopBits/Parity/Flow
    // while open applies them at once (EComPort "SetCommState function failed"
    // on refusal; the value stays for the next open). Changing Port while open
    // closes and reopens on the new name.
    const TComSettings& Settings() const { return FSettings; }
    void SetSettings(const TComSettings& s);  // applies like the setters below
    void SetPort(const std::string& name);
    void SetBaudRate(const std::string& name);
    void SetFlowControl(const std::string& preset);  // "Custom" leaves the flags

    // Open: no-op when open. Exclusive use, non-blocking, no controlling tty.
    // On success fires OnAfterOpen (synchronously), then reads the modem lines
    // into OnLinesChanged. Throws EComPort on failure; the port stays closed.
    void Open();
    // Close: no-op when closed. Fires OnLinesChanged(all dark), stops the
    // event thread, discards queued bytes, closes the device, then fires
    // OnAfterClose. Throws EComPort("PurgeComm function failed") if the flush fails
    // (the port then stays open); a device that has gone away closes regardless.
    void Close();
    bool Connected() const { return FFd >= 0; }

    // Number of received bytes held now.
    std::size_t InputCount() const;
    // Takes at most n held bytes; never waits.
    std::string Read(std::size_t n);
    // Writes all bytes or until the write time-out (1000 ms + 100 ms per byte)
    // has passed; a short write is not reported. Throws EComPort on failure
    // (also when the port is closed).
    void Write(const std::string& data);
    void Write(const char* data, std::size_t n);

    // Output lines. A device without modem lines (e.g. a pseudo-terminal)
    // ignores these silently; otherwise failure throws "EscapeCommFunction function failed".
    void SetDTR(bool on);
    void SetRTS(bool on);
    // Current input lines (all false when closed or when the device has none).
    TModemLines ModemLines();
    // True when the open device answers modem-line requests.
    bool HasModemLines() const { return FHasModemLines; }

    // Events, all fired on the UI thread.
    std::function<void()> OnAfterOpen;
    std::function<void()> OnAfterClose;
    std::function<void(std::size_t count)> OnRxChar;         // count > 0 only
    std::function<void(const TModemLines&)> OnLinesChanged;  // CTS/DSR/RLSD changes, dark at close
    std::function<void()> OnRing;                            // ring indicator went on
    // A failure found by the event thread (device gone, read error, receive
    // buffer overflow). For a vanished device the port has already been closed
    // (with OnAfterClose) when this fires. Fired once per failure.
    std::function<void(const EComPort&)> OnError;

    // Room of the receive buffer; bytes beyond it are dropped and reported.
    static constexpr std::size_t kRxBufferLimit = 64u << 20;
    // Sets the room of the receive buffer from the next open on (tests use a small one).
    void SetRxBufferLimit(std::size_t bytes) { FRxLimit = bytes; }

    // Counts the calls of Write on an open port (for tests that check block sizes).
    std::size_t WriteCallCount() const { return FWriteCalls; }

    // The device path a port name opens: a path is used as is, "COMn" is
    // /dev/ttyS(n-1), any other name is looked up under /dev.
    static std::string DevicePath(const std::string& name);

  private:
    struct TShared;
    // Hands fn to the UI thread; it runs there only while this open of the
    // port is still current and the TComPort still exists.
    static void PostEvent(const std::shared_ptr<TShared>& shared,
                          std::function<void(TComPort&)> fn);
    static void EventLoop(std::shared_ptr<TShared> shared, int fd, int wakeFd);
    void ApplyLineSettings(int fd) const;  // throws "SetCommState function failed"
    bool SetInitialLines(int fd) const;    // DTR and RTS at open; false: no modem lines
    void StartEventThread(const std::shared_ptr<TShared>& shared, int fd);
    void StopEventThread() noexcept;
    // Raises or lowers one output line (a TIOCM_ bit); see SetDTR.
    void SetOutputLine(int bit, bool on);
    void Shutdown() noexcept;  // closes the device without events or checks
    void HandleRxNotify();
    void HandleFailure(int code);

    TPoster FPoster;
    TComSettings FSettings;
    int FFd = -1;
    bool FHasModemLines = false;
    std::size_t FWriteCalls = 0;
    std::size_t FRxLimit = kRxBufferLimit;
    std::shared_ptr<TShared> FShared;  // receive buffer and flags shared with the event thread
    std::thread FThread;
    int FWakePipe[2] = {-1, -1};
    std::uint64_t FGeneration = 0;  // bumped at every open and close; stale events are dropped
    std::shared_ptr<bool> FAlive;   // false once destroyed; guards posted closures
};
