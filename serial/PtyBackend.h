// pty:// and pty:///some/link: a new pseudo-terminal pair. The port uses the
// master side; the slave side (/dev/pts/N) is for any other program (a device
// simulator, minicom, a script) to open, as a virtual serial port without
// socat. With a link path, a symbolic link of that name points to the slave
// while the port is open (an older link of that name is replaced; any other
// file there is left alone and the open fails, kind Busy).
//
// The slave starts in raw mode without echo and stays open inside the port,
// so the pair survives while no other program has it open (bytes written
// then wait for the next reader). No modem lines, no break. PeerPath() gives
// the slave's path for the user. The rules of serial/PortBackend.h apply.
#pragma once

#include <chrono>
#include <string>

#include "serial/PortBackend.h"

class TPtyBackend : public TPortBackend {
  public:
    TPtyBackend() = default;
    ~TPtyBackend() override { Close(); }

    void Open(const TComSettings& s) override;
    void Apply(const TComSettings& s) override { (void)s; }  // the other program sets its side
    int Purge() override;
    void Close() noexcept override;
    int PollFd() const override { return FMaster; }
    long Read(char* data, std::size_t n) override;
    long Write(const char* data, std::size_t n) override;
    int SetLine(int bit, bool on) override;
    int GetLines(int& status) override;
    int GetCounts(TLineCounts& counts) override;
    int WaitLineChange() override;
    int SetBreak(bool on) override;
    bool SendsBreaks() const override { return false; }
    std::string PeerPath() const override;
    // Bytes the other program has not read yet (what waits on the slave
    // side). The kernel hands written bytes to that side a moment later, so
    // for kHandOverMs after a write an empty slave still counts as 1 byte.
    // A slave the other program put in canonical mode shows only whole lines.
    std::optional<std::size_t> OutputPending() const override;
    static constexpr int kHandOverMs = 20;

    const std::string& SlavePath() const { return FSlavePath; }
    const std::string& LinkPath() const { return FLinkPath; }

  private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FSlavePath;
    std::string FLinkPath;  // our symlink, or empty
    std::chrono::steady_clock::time_point FLastWrite{};
};
