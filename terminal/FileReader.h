// TFileReader: reads a file for "Send File" on a thread of its own, so that
// neither opening it (a FIFO with no writer yet) nor reading it (a slow disk,
// a pipe, a character device) ever holds the UI thread.
//
// Threading: construct, Take, Size and destroy on the owner's thread (the UI
// thread). The reader thread opens the file without waiting (O_NONBLOCK),
// then reads blocks of up to kFileBlockSize bytes (a pipe or device gives
// what it has; a regular file full blocks, the last one shorter) and keeps at
// most maxBlocks of them ahead of the owner. For anything but a regular file
// it waits in poll() until data comes, so a FIFO with no writer waits there
// until a writer comes, and stops when the reader is destroyed.
// `wake` is called on the reader thread, once, each time Take has answered
// Wait and something new (a block, the end, an error) is there; it must not
// wait for the owner's thread (post an event).
// Failure: open/read errors are kept as the message "Cannot open file
// "<path>". <reason>" / "Cannot read file "<path>". <reason>" and answered by
// Take after the blocks read before them. The destructor stops the thread
// and closes the file; it never waits for the file (only for a read in
// progress on a regular file).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "terminal/FileSend.h"
#include "terminal/SendQueue.h"

class TFileReader {
  public:
    TFileReader(std::string path, std::function<void()> wake, std::size_t maxBlocks = 64);
    ~TFileReader();
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    // The next block, or Wait / End / Error (see TFileBlocks).
    TFileBlocks::TState Take(std::string& block, std::string& error);
    // The size of a regular file once it is open; none for pipes, devices,
    // or before the open.
    std::optional<std::uint64_t> Size() const;

  private:
    void Run();

    const std::string FPath;
    const std::function<void()> FWake;
    const std::size_t FMaxBlocks;
    mutable std::mutex FMutex;
    std::condition_variable FRoom;
    std::deque<std::string> FBlocks;
    bool FEnded = false;
    std::string FError;
    bool FOwnerWaiting = false;
    bool FStop = false;
    std::optional<std::uint64_t> FSize;
    int FWakePipe[2] = {-1, -1};
    std::thread FThread;
};
