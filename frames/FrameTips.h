// TFrameTips: what a frame line's tooltip says, kept for the last kMaxLines
// frame lines of a view by the view's line number.
//
// Keep stores what the decoder's fields are made from (the frame's bytes and
// its record's facts, FrameFields of frames/FrameWatch.h) and the check's
// result; Text makes the fields and gives them as text, one "name: value" a
// line, the check last. Kept in a ring whose places are used again, so a
// flood of frames costs no allocation per frame. Line numbers are given in
// ascending order. One thread; no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frames/Checks.h"
#include "frames/FrameWatch.h"

class TFrameTips {
  public:
    static constexpr std::size_t kMaxLines = 10000;

    // The frame shown on view line `line`, read with decoder and check (the
    // ones chosen when it arrived). A frame with neither fields nor a check
    // result gets no tooltip and is not kept.
    void Keep(std::uint64_t line, const TFrameRecord& frame, const std::string& decoder,
              std::optional<TCheckKind> check);
    // The tooltip of view line `line`; "" when none is kept for it.
    std::string Text(std::uint64_t line) const;

  private:
    struct TTip {
        std::uint64_t Line = 0;
        TFrameRecord Frame;                              // without the summary (the line shows it)
        std::string Decoder;                             // the decoder then chosen
        TCheckKind CheckKind = TCheckKind::Crc16Modbus;  // the check then chosen
    };
    // A ring of at most kMaxLines, by Line ascending from FOldest on.
    std::vector<TTip> FTips;
    std::size_t FOldest = 0;
};
