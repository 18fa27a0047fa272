// Automatic replies: rules "when a frame (or line) matches this pattern, send
// this reply, after this delay", tried in order (first match answers), and a
// Modbus register table that answers when no rule matched, so Kavlin can be a
// Modbus RTU slave. Settings section `[Replies]` and `kavlin-cli reply
// --rules FILE` read the text forms below.
//
// Who calls it: the receive path's owner, on one thread, with a clock it owns:
//   OnFrame(bytes, now)  every received frame's payload (TFrame::Payload; for
//                        Modbus RTU that is the whole frame) or line;
//   TakeDue(now)         on its timer: the replies whose delay has passed, to
//                        write in the order given;
//   NextDue()            when that timer should fire next.
// Safety: replies are off until Enable(true). More than 50 replies decided
// within one second stop them: Enabled() turns false, waiting replies are
// dropped, and that decision carries the one message
//   "Replies stopped: more than 50 replies in one second"
// (once; Enable(true) starts them again with the count cleared).
//
// Rule text (one rule; parts split at ";", a "\;" is a literal semicolon):
//   match hex 01 03 ?? ?? 00 02 *     hex bytes ("0103" or "01 03"), ?? any
//                                     one byte, * any rest (last token only)
//   match text PING*                  text; ? any one byte, * any rest (last
//                                     only); \r \n \t \0 \\ \; \? \* \xHH
//   reply hex 01 03 04 00 0A 00 0B    or: reply text PONG\r\n
//   check crc16modbus                 (optional) append this check to the reply
//   delay 20                          (optional) milliseconds, 0..60000
// e.g. "match text PING ; reply text PONG\r\n ; delay 5". A pattern matches
// the whole frame: "01 03" matches only those two bytes, "01 03 *" any frame
// that starts with them.
// Rules file: one rule per line; blank lines and lines starting with # are
// skipped; a line "registers unit 1 start 0 values 1 2 3" sets the register
// table (frames/Modbus.h's text form). For example:
//   # a meter on unit 1: two rules, then the table for everything else
//   match hex 01 06 00 00 * ; reply hex 01 86 02 ; check crc16modbus
//   match text PING* ; reply text PONG\r\n ; delay 5
//   registers unit 1 start 0 values 230 50 1200
// The settings file holds the same texts in its [Replies] section, one rule
// per key: Rule1=..., Rule2=... (read up to the first missing or empty key),
// and Registers=unit 1 start 0 values 230 50 1200 (the table without the
// word "registers"); ReadReplySection and ReplySectionKeys map them (a
// settings value holds at most 2047 characters, settings/IniFile.h).
//
// Failure: the parsers throw EReplies with a message that names the bad token
// ("pattern \"01 0G\": \"0G\" is not hex bytes, ?? or *"), prefixed with
// "line N: " when reading a file ("[Replies] RuleN: " for the settings
// section). A bad file or section loads nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frames/Checks.h"
#include "frames/Modbus.h"

class EReplies : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TBytePattern {
    std::vector<int> Bytes;  // 0..255, or -1 for any one byte
    bool AnyRest = false;
    bool Matches(std::string_view frame) const;
};

TBytePattern ParseHexPattern(std::string_view text);
TBytePattern ParseTextPattern(std::string_view text);
// Reply bytes: hex tokens without wildcards; text with the escapes above
// (? and * are plain characters in a reply).
std::string ParseHexBytes(std::string_view text);
std::string UnescapeText(std::string_view text);

struct TReplyRule {
    std::string Text;  // the rule as written
    TBytePattern When;
    std::string Reply;  // without the check
    std::optional<TCheckKind> Check;
    std::chrono::milliseconds Delay{0};
    std::uint64_t Matches = 0;

    std::string ReplyBytes() const { return Check ? AppendCheck(*Check, Reply) : Reply; }
};

TReplyRule ParseReplyRule(std::string_view text);

struct TReplySetup {
    std::vector<TReplyRule> Rules;
    std::optional<TRegisterTable> Registers;
};
TReplySetup ParseReplyFile(std::string_view content);

// The [Replies] section: value(key) gives the value of a key ("" when it is
// missing). Throws EReplies: "[Replies] Rule2: pattern ...".
TReplySetup ReadReplySection(const std::function<std::string(const std::string& key)>& value);
// The keys to write for a setup, in order: Rule1..RuleN with the rules' text,
// an empty Rule(N+1) that ends the list (so the rules of an older, longer
// list are not read), and Registers ("" without a table).
std::vector<std::pair<std::string, std::string>> ReplySectionKeys(const TReplySetup& setup);

struct TReply {
    std::string Bytes;
    std::chrono::nanoseconds Due{0};
    int Rule = -1;              // index of the rule; -1: the register table
    std::uint64_t Request = 0;  // the caller's tag of the frame it answers (OnFrame)
};

struct TReplyDecision {
    bool Answered = false;  // a reply was queued
    int Rule = -1;          // the matching rule, or -1 (none, or the table)
    bool Table = false;     // the register table answered
    std::string Message;    // set once, when the replies stop
};

class TReplyEngine {
  public:
    static constexpr std::size_t kMaxPerSecond = 50;
    static constexpr const char* kStopMessage =
        "Replies stopped: more than 50 replies in one second";

    explicit TReplyEngine(TReplySetup setup);

    void Enable(bool on);
    bool Enabled() const { return FEnabled; }

    // request: a tag the reply carries back (the caller's frame number).
    TReplyDecision OnFrame(std::string_view frame, std::chrono::nanoseconds now,
                           std::uint64_t request = 0);
    std::vector<TReply> TakeDue(std::chrono::nanoseconds now);
    std::optional<std::chrono::nanoseconds> NextDue() const;

    const std::vector<TReplyRule>& Rules() const { return FRules; }
    const std::optional<TModbusSlave>& Slave() const { return FSlave; }

  private:
    std::vector<TReplyRule> FRules;
    std::optional<TModbusSlave> FSlave;
    bool FEnabled = false;
    std::deque<std::chrono::nanoseconds> FRecent;  // times of the last second's replies
    std::vector<TReply> FWaiting;                  // in order of decision
};
