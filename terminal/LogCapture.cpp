/*
 * Logs a session to a file, either as the received bytes unchanged or as timed text lines with
 * control bytes spelled out. Output passes through Add into FBuffer, which WriteOut empties at the
 * size limit, on Tick and on Close. FLineDir tells whether a text line is open and for which
 * direction; other entries end it before they start. A failed write ends in Fail, which closes the
 * file, so later calls write nothing until Open succeeds.
 */
#include "terminal/LogCapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "terminal/WriteOpen.h"

namespace {

constexpr std::size_t kBufferLimit = std::size_t{64} * 1024;
constexpr TRxTime kFlushMs = 1000;
// A text line without a line end is broken after this many spelled bytes.
constexpr std::size_t kLongestLine = std::size_t{64} * 1024;

std::string Reason(int code) {
    return std::string(std::strerror(code)) + " (error code: " + std::to_string(code) + ")";
}

bool IsLineEnd(unsigned char b) {
    return b == 10 || b == 13;
}

}  // namespace

TLogCapture::~TLogCapture() {
    Close();
}

void TLogCapture::Open(const std::string& path, TLogFormat format, bool append, TRxTime now) {
    Close();
    // Writing past the process's file size limit raises this signal, which ends the program by
    // default; ignored, the write fails with an error that reaches Fail.
    std::signal(SIGXFSZ, SIG_IGN);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // Not through another user's link in a shared folder (terminal/WriteOpen.h).
    const TWriteOpen opened = OpenFileForWriting(path, flags, 0666);
    if (opened.Fd < 0) {
        throw std::runtime_error("Unable to open log file " + path + ": " + opened.Reason +
                                 " (error code: " + std::to_string(opened.Error) + ")");
    }
    const int fd = opened.Fd;
    struct stat st {};
    // When appending, the count starts from what the file already holds.
    FSize = (append && ::fstat(fd, &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
    FFd = fd;
    FFormat = format;
    FPath = path;
    FBuffer.clear();
    FLastWrite = now;
    FError.clear();
    FLineDir = TDir::None;
    FPrev = 0;
    FLineLength = 0;
    FRawGapTold = false;
    FHeldEnd.clear();
}

void TLogCapture::Close() {
    if (FFd < 0) return;
    EndLine();
    WriteOut();
    // WriteOut may have failed and closed the file already, so FFd is tested again.
    if (FFd >= 0 && ::close(FFd) != 0) {
        const int code = errno;
        // Cleared before Fail, which would otherwise close the same descriptor twice.
        FFd = -1;
        Fail(code);
    }
    FFd = -1;
}

void TLogCapture::Received(std::string_view bytes, TRxTime now, TLogSpelling spelling) {
    if (FFd < 0) return;
    if (FFormat == TLogFormat::Raw) {
        Add(bytes);
    } else {
        Text(bytes, now, spelling, TDir::Rx);
    }
}

void TLogCapture::Sent(std::string_view bytes, TRxTime now, TLogSpelling spelling) {
    if (FFd < 0 || FFormat == TLogFormat::Raw) return;
    Text(bytes, now, spelling, TDir::Tx);
}

void TLogCapture::Event(std::string_view text, TRxTime now) {
    if (FFd < 0 || FFormat == TLogFormat::Raw) return;
    EndLine();
    StartLine(now, "--- ");
    Add(text);
    Add("\n");
}

void TLogCapture::Line(std::string_view text) {
    if (FFd < 0 || FFormat == TLogFormat::Raw) return;
    EndLine();
    Add(text);
    Add("\n");
}

void TLogCapture::Line(std::string_view text, TRxTime now, bool sent) {
    if (FFd < 0 || FFormat == TLogFormat::Raw) return;
    EndLine();
    StartLine(now, sent ? "TX " : "RX ");
    std::string line;
    line.reserve(text.size() + 1);
    // Control bytes are spelled, so a CR or LF in the text cannot break the log line.
    for (const unsigned char b : text) Spell(line, b, false);
    line.push_back('\n');
    Add(line);
}

// A note in a raw log would mix with the data, so none is written there; true for the first gap
// since Open leaves it to the caller to report. A text log gets an event line instead, and the
// result is false.
bool TLogCapture::Gap(std::uint64_t lost, TRxTime now) {
    if (FFd < 0) return false;
    if (FFormat == TLogFormat::Raw) {
        const bool first = !FRawGapTold;
        FRawGapTold = true;
        return first;
    }
    Event(std::to_string(lost) + " bytes lost: receive buffer full", now);
    return false;
}

void TLogCapture::Tick(TRxTime now) {
    if (FFd < 0) return;
    // A time before the last write also flushes; otherwise a clock set back would hold up writing
    // until it caught up.
    if (now - FLastWrite >= kFlushMs || now < FLastWrite) {
        WriteOut();
        FLastWrite = now;
    }
}

std::string TLogCapture::TakeError() {
    std::string e = std::move(FError);
    FError.clear();
    return e;
}

// Examples: 13 gives "#13" with controlChars and "^M" without, 7 gives "#07" or "^G", 127 gives
// "^?" and 0x85 gives "~E".
void TLogCapture::Spell(std::string& out, unsigned char b, bool controlChars) {
    if (b < 32 && controlChars) {
        out.push_back('#');
        out.push_back(static_cast<char>('0' + b / 10));
        out.push_back(static_cast<char>('0' + b % 10));
    } else if (b < 32 || b == 127) {
        out.push_back('^');
        out.push_back(static_cast<char>(b ^ 0x40));
    } else if (b >= 128 && b < 160) {
        out.push_back('~');
        out.push_back(static_cast<char>((b & 0x7F) ^ 0x40));
    } else {
        out.push_back(static_cast<char>(b));
    }
}

void TLogCapture::Text(std::string_view bytes, TRxTime now, TLogSpelling spelling, TDir dir) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char* lead = dir == TDir::Rx ? "RX " : "TX ";
    std::string line;
    for (unsigned char b : bytes) {
        // An Add for an earlier byte may have failed and closed the file.
        if (FFd < 0) return;
        if (spelling.Hex) {
            EndLine();
            StartLine(now, lead);
            // Example: byte 0x41 gives "#41  A" on a line of its own.
            line.assign({'#', kDigits[b >> 4], kDigits[b & 15], ' ', ' '});
            Spell(line, b, false);
            line.push_back('\n');
            Add(line);
            FLineDir = TDir::None;
            continue;
        }
        // A line ends when the direction changes or when another byte follows a line end, so for
        // "a\r\nb" the line stays open through CR LF and b starts the next one.
        if (FLineDir != TDir::None && (FLineDir != dir || (!IsLineEnd(b) && IsLineEnd(FPrev)))) {
            EndLine();  // a line end held now closed the line
        } else if (FLineDir != TDir::None && FLineLength >= kLongestLine) {
            WriteHeldEnd();  // broken for its length: the line ends held did not close it
            EndLine();
        }
        if (FLineDir == TDir::None) {
            StartLine(now, lead);
            FLineDir = dir;
        }
        if (IsLineEnd(b) && !spelling.ControlChars) {
            // Held until it is known whether they close the line; of the held
            // bytes only the last line end (CR LF, LF CR, CR, LF) can.
            FHeldEnd.push_back(static_cast<char>(b));
            // Leaves at most two different bytes held. For "a\r\r\n" the second CR pushes the
            // first out as "^M", then CR LF is held and closes the line, which reads "a^M".
            while (FHeldEnd.size() == 3 || (FHeldEnd.size() == 2 && FHeldEnd[0] == FHeldEnd[1])) {
                line.clear();
                Spell(line, static_cast<unsigned char>(FHeldEnd[0]), false);
                Add(line);
                FLineLength += line.size();
                FHeldEnd.erase(0, 1);
            }
            FPrev = b;
            continue;
        }
        // With ControlChars a CR or LF gets here too; line ends held from an earlier call go out
        // first to keep the order.
        WriteHeldEnd();
        line.clear();
        Spell(line, b, spelling.ControlChars);
        Add(line);
        FLineLength += line.size();
        FPrev = b;
    }
}

void TLogCapture::StartLine(TRxTime now, std::string_view lead) {
    std::string head = TRxView::TimeText(now);
    head.push_back(' ');
    head.append(lead);
    Add(head);
    FLineLength = 0;
    // Forgets the previous line's last byte, which would otherwise end the new line at its first
    // byte.
    FPrev = 0;
}

void TLogCapture::WriteHeldEnd() {
    std::string line;
    for (const char c : FHeldEnd) Spell(line, static_cast<unsigned char>(c), false);
    FHeldEnd.clear();
    Add(line);
    FLineLength += line.size();
}

void TLogCapture::EndLine() {
    FHeldEnd.clear();  // the line end that closed the line: the LF stands for it
    // With no line open nothing is added, so calling this twice gives no empty line.
    if (FLineDir == TDir::None) return;
    FLineDir = TDir::None;
    Add("\n");
}

void TLogCapture::Add(std::string_view s) {
    if (FFd < 0) return;
    FBuffer.append(s);
    // Counted on buffering, so the size runs ahead of what has been written.
    FSize += s.size();
    if (FBuffer.size() >= kBufferLimit) WriteOut();
}

void TLogCapture::WriteOut() {
    std::size_t done = 0;
    while (FFd >= 0 && done < FBuffer.size()) {
        // write may take just a part; the loop goes on from there.
        const ssize_t n = ::write(FFd, FBuffer.data() + done, FBuffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error is reported as a full disk.
            Fail(n < 0 ? errno : ENOSPC);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    FBuffer.clear();
}

void TLogCapture::Fail(int code) {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    // What was not yet written is dropped.
    FBuffer.clear();
    FLineDir = TDir::None;
    FError = "Log stopped: unable to write " + FPath + ": " + Reason(code);
}
