// TCaptureSink: received bytes to finished text lines, by the window's view
// rules (terminal/RxView.h), for kavlin-cli capture.
//
// Each chunk goes through a TRxView as the window feeds it (control bytes
// unspelled, a view wide enough never to wrap), with the lines of one byte at
// a time: the result is the same however the stream is split. A line is handed on
// once it is finished: in text mode when the next line begins (so a line's
// CR/LF bytes are all in it), in hex mode at once. Finish() hands on the last,
// unfinished line. Lines already handed on are dropped from the view now and
// then, so memory stays bounded however long the capture runs; the lines are
// the same as without dropping.
// A receive gap (the port dropped bytes: its store was full) is a marked line
// at its place, as the window's view shows it: the line under way ends there,
// then "--- N bytes lost: receive buffer full", and the next bytes begin a
// new line.
// Single-threaded; the clock is an input (local wall-clock milliseconds as
// the view takes them, used only with timestamps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/RxView.h"

class TCaptureSink {
  public:
    using TEmit = std::function<void(std::string_view text)>;
    TCaptureSink(bool hex, bool timestamps, TEmit emit, std::size_t keepLines = 4096);

    void Feed(std::string_view bytes, TRxTime now);
    // lost bytes were dropped here (TComPort::OnRxGap).
    void Gap(std::uint64_t lost, TRxTime now);
    void Finish();

    // The text printed for one view line: its trailing CR/LF bytes dropped,
    // then "\n"; in hex mode ("#41  A") a byte outside printable ASCII after
    // the two blanks is shown as '.'. With a time, the view's time text
    // ("hh:mm:ss.mmm") and a blank first.
    static std::string LineText(std::string_view line, bool hex, TRxTime time = kNoTime);

  private:
    void EmitFinished(std::size_t upTo);
    void DropFinished();

    bool FHex;
    bool FTimestamps;
    TEmit FEmit;
    std::size_t FKeep;
    TRxView FView;
    std::size_t FEmitted = 0;     // view lines already handed on
    std::deque<TRxTime> FStarts;  // start time of each line from FEmitted on
};
