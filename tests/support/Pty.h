// A pseudo-terminal pair for tests: the test plays the device on the master
// side, the program under test opens the slave path as its serial port.
#pragma once

#include <chrono>
#include <string>

class TPty {
  public:
    TPty();  // opens a pair in raw mode; aborts the test program on failure
    ~TPty();
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    const std::string& SlavePath() const { return FSlavePath; }
    int MasterFd() const { return FMaster; }

    // Writes all bytes to the master (the device sends them).
    void Send(const std::string& bytes);
    // Reads from the master until n bytes came or the time-out passed.
    std::string Receive(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads whatever arrives within the time-out (stops after a quiet gap).
    std::string ReceiveAvailable(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(200));
    // Closes the master: the device vanishes for whoever holds the slave.
    void CloseMaster();
    // Keeps the slave side open from the test, so the pair survives between opens.
    void HoldSlave();

  private:
    int FMaster = -1;
    int FSlaveHold = -1;
    std::string FSlavePath;
};
