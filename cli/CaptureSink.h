// TCaptureSink: received bytes to finished text lines, by the window's view
// rules (terminal/RxView.h), for kavlin-cli capture.
//
// Each byte goes through a TRxView exactly as the window feeds it (control
// bytes unspelled, a view wide enough never to wrap). A line is handed on
// once it is finished: in text mode when the next line begins (so a line's
// CR/LF bytes are all in it), in hex mode at once. Finish() hands on the last,
// unfinished line. Lines already handed on are dropped from the view now and
// then, so memory stays bounded however long the capture runs; the lines are
// the same as without dropping.
// Single-threaded; the clock is an input (milliseconds of local time of day
// since midnight, used only with timestamps).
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

    void Feed(std::string_view bytes, std::uint32_t msOfDay);
    void Finish();

    // The text printed for one view line: its trailing CR/LF bytes dropped,
    // then "\n"; in hex mode ("#41  A") a byte outside printable ASCII after
    // the two blanks is shown as '.'. With a timestamp "HH:MM:SS.mmm " first.
    static std::string LineText(std::string_view line, bool hex,
                                std::optional<std::uint32_t> msOfDay = std::nullopt);

  private:
    void EmitFinished(std::size_t upTo);

    bool FHex;
    bool FTimestamps;
    TEmit FEmit;
    std::size_t FKeep;
    TRxView FView;
    std::size_t FEmitted = 0;           // view lines already handed on
    std::deque<std::uint32_t> FStarts;  // start time of each line from FEmitted on
};
