// TSendHistory: the lines sent from the "Send:" line, kept for recall with
// Up/Down and for reverse search (Ctrl+R), and stored in the settings file's
// section [SendHistory].
//
// Threading: plain C++, no threads, no clock; the window's UI thread owns it.
//
// Keeping lines (lines are bytes, compared byte for byte):
//  - Add(line) after a line was sent. An empty line is not kept. A line equal
//    to one already kept moves to the newest place instead of being added
//    again (like a shell's erasedups: each text is kept once, so recall never
//    shows the same line twice, and a line sent again is the first one Up
//    finds).
//  - At most Limit() lines (kDefaultLimit unless set); past it the oldest go.
//    A limit of 0 keeps nothing.
//  - Lines are numbered 0 (oldest) .. Size() - 1 (newest).
//
// Recall (Up/Down on the send line): a cursor that rests past the newest
// line. Older(edited) moves it one line older and gives that line; on the
// first step it also keeps edited, the text that was in the send line, as
// the draft. Newer() moves it one line newer; stepping past the newest line
// gives back the draft and ends the recall. At either end a step gives
// nothing and the cursor stays (the send line keeps its text). Edits made
// to a recalled line are not kept when the user steps on (only the draft
// is). Add, Clear, SetLimit and EndRecall end a recall (the cursor goes past
// the newest line, the draft is dropped).
//
// Search (Ctrl+R, reverse incremental): FindOlder(query, before) gives the
// newest line older than line `before` that contains query, byte for byte
// and case-sensitive. The window starts with before = Size(); a further
// Ctrl+R passes the line found last, to go further back; when the user
// types more of the query it passes the line found last + 1, so that line
// is tried again first. An empty query finds nothing. To take a found line
// into the send line, RecallAt(index, edited) puts the cursor there, so
// Up/Down go on from it.
//
// Settings file: LoadSendHistory/StoreSendHistory read and write the
// section [SendHistory] of a TIniFile (settings/IniFile.h; the functions are
// templates, so this library does not link the settings one):
//      [SendHistory]
//      Line1=oldest
//      ...
//      LineN=newest
// Each value is the line with '\' written "\\", CR "\r" and LF "\n" (the
// INI file turns a CR or LF in a value into a space); every other byte 0..255,
// '=' and ';' and spaces at either end included, is written as it is, and
// a value is read back verbatim, so every line comes back byte for byte.
// Loading reads Line1, Line2, ... up to the first key that is missing or
// empty. Storing writes the lines from Line1 and empties the keys after the
// last one that an earlier, longer history left; it adds nothing to a file
// that has no such keys while the history is empty (such a file stays byte
// for byte as it was). A line whose stored form is longer than an INI value
// can be (TIniFile::kMaxValueLength) is left out of the file (it stays in
// memory); StoreSendHistory returns how many were left out.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

class TSendHistory {
  public:
    static constexpr std::size_t kDefaultLimit = 500;

    explicit TSendHistory(std::size_t limit = kDefaultLimit) : FLimit(limit) {}

    std::size_t Limit() const { return FLimit; }
    // Drops the oldest lines beyond limit; ends a recall.
    void SetLimit(std::size_t limit);

    // Keeps line as the newest (see above); ends a recall.
    void Add(std::string_view line);
    // Forgets every line; ends a recall.
    void Clear();

    std::size_t Size() const { return FLines.size(); }
    // Line index, 0 the oldest; index < Size().
    const std::string& Line(std::size_t index) const { return FLines.at(index); }

    // One line older than the cursor, or nothing at the oldest line (or with
    // no lines). edited: the send line's text, kept as the draft when this
    // step starts a recall.
    std::optional<std::string> Older(std::string_view edited);
    // One line newer than the cursor; past the newest line the draft. Nothing
    // when no recall is going on.
    std::optional<std::string> Newer();
    // Puts the cursor on line index (< Size()) and gives that line; edited
    // as for Older.
    std::string RecallAt(std::size_t index, std::string_view edited);
    // Back past the newest line; the draft is dropped.
    void EndRecall();
    // The line the cursor is on; Size() when no recall is going on.
    std::size_t Cursor() const { return FCursor; }
    bool Recalling() const { return FCursor < FLines.size(); }

    // The newest line with a number below before that contains query, or
    // nothing (also for an empty query). before may be anything up to Size().
    std::optional<std::size_t> FindOlder(std::string_view query, std::size_t before) const;

  private:
    void StartRecall(std::string_view edited);

    std::size_t FLimit;
    std::deque<std::string> FLines;
    std::size_t FCursor = 0;  // == FLines.size() when not recalling
    std::string FDraft;
};

inline constexpr std::string_view kSendHistorySection = "SendHistory";

// The key of stored line number (1 the oldest): "Line<number>".
std::string SendHistoryKey(std::size_t number);
// A line as stored in a value: '\' as "\\", CR as "\r", LF as "\n".
std::string EncodeHistoryLine(std::string_view line);
// The line a value stands for. A '\' before any other byte, and a '\' at the
// end, stand for themselves (a hand-edited file loses nothing).
std::string DecodeHistoryLine(std::string_view value);

// Replaces the lines of history with those of ini's [SendHistory] section
// (oldest first, through Add: duplicates, empty lines and the limit apply).
// A file without the section gives an empty history.
template <class TSettingsFile>
void LoadSendHistory(TSendHistory& history, const TSettingsFile& ini) {
    history.Clear();
    // No value read can hold an LF (the INI file splits lines there), so
    // this default marks a missing key.
    constexpr std::string_view kMissing = "\n";
    for (std::size_t n = 1;; ++n) {
        const std::string value = ini.ReadString(kSendHistorySection, SendHistoryKey(n), kMissing);
        if (value == kMissing || value.empty()) break;
        history.Add(DecodeHistoryLine(value));
    }
}

// Writes history into ini's [SendHistory] section (held in ini; the caller
// commits the file). Returns the number of lines left out for being too long.
template <class TSettingsFile>
std::size_t StoreSendHistory(const TSendHistory& history, TSettingsFile& ini) {
    constexpr std::string_view kMissing = "\n";
    std::size_t stored = 0;
    std::size_t leftOut = 0;
    for (std::size_t i = 0; i < history.Size(); ++i) {
        const std::string value = EncodeHistoryLine(history.Line(i));
        if (value.size() > TSettingsFile::kMaxValueLength) {
            ++leftOut;
            continue;
        }
        ini.WriteString(kSendHistorySection, SendHistoryKey(++stored), value);
    }
    for (std::size_t n = stored + 1;; ++n) {
        const std::string key = SendHistoryKey(n);
        if (ini.ReadString(kSendHistorySection, key, kMissing) == kMissing) break;
        ini.WriteString(kSendHistorySection, key, "");
    }
    return leftOut;
}
