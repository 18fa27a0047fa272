// The frame view (frames/FrameWatch.h) on a kavlin-cli run: the --frames,
// --gap, --check and --decode options as a watch's setup, the watch's timer
// on the run's loop, and reading the reply rules and register table files.
// Used by capture --frames and reply (cli/ReplyCommand.cpp).
//
// Errors are std::runtime_error with the text kavlin-cli prints (status 2):
// the option or the file named, and the line for a rules file:
//   rules.txt: line 3: pattern "01 0G": "0G" is not hex bytes, ?? or *
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "frames/FrameWatch.h"
#include "frames/Replies.h"
#include "serial/ComSettings.h"
#include "session/SessionLoop.h"

// --frames gap|auto|slip|cobs|delim:HEX|fixed:N (also the framer's own
// forms gap:MS, gap:auto), --gap MS (with gap), --check NAME, --decode NAME.
struct TFrameOptions {
    std::string Frames;  // "" none
    std::optional<double> GapMs;
    std::string Check;   // "" none: a frames/Checks.h token
    std::string Decode;  // "" none: modbus, nmea, slip, cobs, hex
};

// The framing a --frames text (with --gap) names, on the port's line
// timing. Throws std::runtime_error naming the option.
TFramerSettings FramingOf(const std::string& frames, std::optional<double> gapMs,
                          const TComSettings& port);
// The watch's setup for the options. Throws std::runtime_error.
TFrameWatchSetup FrameWatchSetupOf(const TFrameOptions& options, const TComSettings& port,
                                   TReplySetup replies = {});

// A rules file (frames/Replies.h's text form); errors start with the path.
TReplySetup ReadRulesFile(const std::string& path);
// A register table file: the table's words over any lines, "#" to the line's
// end a comment. Errors start with the path.
TRegisterTable ReadRegisterFile(const std::string& path);

// "12 frames (1 bad)", for the end of a run.
std::string FrameCountText(const TFrameWatch& watch);

// The watch's one-shot timer on a loop: each WakeAt replaces the last.
class TWatchTimer {
  public:
    TWatchTimer(TFrameWatch& watch, TSessionLoop& loop);
    ~TWatchTimer();
    TWatchTimer(const TWatchTimer&) = delete;
    TWatchTimer& operator=(const TWatchTimer&) = delete;

  private:
    TFrameWatch& FWatch;
    TSessionLoop& FLoop;
    TSessionLoop::TId FId = 0;
};
