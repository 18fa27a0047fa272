// Capture to file: what the port receives (and, in a text log, what was sent
// and the events) written to a file as it happens.
//
// Threading: one thread (the window's UI thread) calls everything; the
// receive path feeds it the bytes it takes from the port, so a cleared or
// scrolled view loses nothing from the log. Clocks are inputs (`now`, local
// wall-clock milliseconds as in TRxView).
//
// Formats:
// - Raw: exactly the received bytes, nothing added (sent bytes and events are
//   not written).
// - Text: one line per view line, "hh:mm:ss.mmm RX " (received), "TX " (sent)
//   or "--- <event>" then the bytes, ended by LF. Lines break where the view
//   breaks them (after a run of CR/LF, at a change of direction, one line per
//   byte in hex mode) but never at the view's width. The line end that closed
//   a line (ClosingLineEnd: CR LF, LF CR, CR or LF) is not written: the LF
//   that ends the log's line stands for it. Other control bytes are spelled
//   as the view shows them: "#13" with "Show control chars", else a caret
//   letter ("^M", DEL "^?"), bytes 128..159 as "~" and a letter ("~@" is 128);
//   other bytes are written as they are (Latin-1).
//
// Writing: bytes are buffered and written when 64 KiB are held, when Tick
// finds a second passed since the last write, and at Close, so a killed
// program loses at most the last second. A failed write (disk full, file too
// large, file gone) stops the capture: the file is closed, Active() turns
// false and TakeError() gives one message; receiving is not affected. Open
// makes the process ignore SIGXFSZ so a file-size limit fails a write (EFBIG)
// instead of ending the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/RxView.h"

enum class TLogFormat { Raw, Text };

// How the view spells bytes when the text log's line was made.
struct TLogSpelling {
    bool Hex = false;
    bool ControlChars = false;
};

class TLogCapture {
  public:
    TLogCapture() = default;
    ~TLogCapture();  // closes (flushes) an open capture
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    // Starts a capture into path (created if missing; appended to or emptied).
    // Throws std::runtime_error("Unable to open log file <path>: <reason>
    // (error code: N)"); nothing changes then. An open capture is closed first.
    // Another user's link in a shared folder is not followed (the reason then
    // says so; terminal/WriteOpen.h).
    void Open(const std::string& path, TLogFormat format, bool append, TRxTime now);
    // Flushes and closes; a text line still open is ended. A failure here is
    // reported through TakeError as for any write.
    void Close();

    bool Active() const { return FFd >= 0; }
    TLogFormat Format() const { return FFormat; }
    const std::string& Path() const { return FPath; }
    // Size of the file including what is buffered (and what it held before
    // when appending).
    std::uint64_t Size() const { return FSize; }

    void Received(std::string_view bytes, TRxTime now, TLogSpelling spelling);
    void Sent(std::string_view bytes, TRxTime now, TLogSpelling spelling);
    void Event(std::string_view text, TRxTime now);
    // A whole line made elsewhere (a tap's line with its own time and
    // spelling, tap/TapView.h) written as it is, then LF; a text log only.
    void Line(std::string_view text);
    // A whole line made elsewhere (a received frame, an automatic reply): a
    // text log writes "hh:mm:ss.mmm RX " (sent: "TX ") and the text, its
    // control bytes spelled as in any line, on a line of its own. A raw log
    // gets nothing: its received bytes come through Received, all of them.
    void Line(std::string_view text, TRxTime now, bool sent);
    // lost received bytes were dropped here (the port's receive store was
    // full). A text log marks the place with the view's line "--- N bytes
    // lost: receive buffer full"; a raw log holds only received bytes and gets
    // nothing. Returns true the first time an open raw log misses bytes, so
    // the caller's message can say once that the file lacks them.
    bool Gap(std::uint64_t lost, TRxTime now);
    // Writes out what is buffered once a second has passed since the last write.
    void Tick(TRxTime now);

    // The message of the failure that stopped the capture, once; "" otherwise.
    std::string TakeError();

    // Spelling of one byte in a text log line (appended to out).
    static void Spell(std::string& out, unsigned char b, bool controlChars);

  private:
    enum class TDir { None, Rx, Tx };
    void Text(std::string_view bytes, TRxTime now, TLogSpelling spelling, TDir dir);
    void StartLine(TRxTime now, std::string_view lead);
    void EndLine();
    void Add(std::string_view s);
    void WriteOut();
    void Fail(int code);

    int FFd = -1;
    TLogFormat FFormat = TLogFormat::Raw;
    std::string FPath;
    std::string FBuffer;
    std::uint64_t FSize = 0;
    TRxTime FLastWrite = 0;
    std::string FError;
    // Text log line state.
    TDir FLineDir = TDir::None;  // None: no line open
    unsigned char FPrev = 0;
    std::size_t FLineLength = 0;
    bool FRawGapTold = false;  // Gap returned true for this raw log
    // CR/LF bytes at the line's end not written yet: they are dropped if they
    // close the line, written (spelled) if the line goes on.
    std::string FHeldEnd;
    void WriteHeldEnd();
};
