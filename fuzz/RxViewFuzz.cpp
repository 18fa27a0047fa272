// The received-data view model against a plain reference of its documented
// rules (a vector of lines, each with its kind and time, plus the pending
// line): hex lines "#XY  b", text mode with control bytes spelt "#NN", the
// line break after a run of CR/LF, the wrap at (width - 30) / 7 measured on
// the line the view holds, forced ticks, flushes and clears, bytes sent
// (lines of their own kind), event lines "--- text", and line times kept
// only while times are on, and, with ANSI colours on, escape sequences left
// out and each byte in the style its SGR sequences set (the reference keeps a
// style per byte; the view's marks are read back into one). Chunks of bytes
// go in with the options and the width of the moment, either byte by byte or
// as one chunk (which must show the same), so the fuzzer reaches long views.
//
// Input: a sequence of operations, each an opcode byte and its arguments.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "terminal/RxView.h"

namespace {

using TStyles = std::vector<TAnsiStyle>;  // one per byte of a line

struct TLine {
    std::string Text;
    TRxLineKind Kind = TRxLineKind::Received;
    TRxTime Time = kNoTime;
    TStyles Styles;
    bool operator==(const TLine&) const = default;
};

struct TModel {
    std::vector<TLine> Lines{TLine{}};
    std::string Buffer;
    TStyles BufferStyles;
    bool Ansi = false;
    TAnsiParser Parser;          // cuts the stream into text and sequences
    unsigned char Prev = 0;      // last received byte
    unsigned char PrevByte = 0;  // last byte of the current line's stream
    TRxLineKind LineKind = TRxLineKind::Received;
    TRxTime LineTime = kNoTime;
    bool KeepTimes = false;

    std::string_view Last() const {
        return Lines.empty() ? std::string_view() : std::string_view(Lines.back().Text);
    }
    void Push(const std::string& text, TRxLineKind kind, TRxTime time, TStyles styles = {}) {
        styles.resize(text.size());
        Lines.push_back({text, kind, time, std::move(styles)});
    }
    // What a flush would change.
    bool Stale() const {
        return Last() != Buffer || (!Lines.empty() && Lines.back().Styles != BufferStyles);
    }
    void Flush() {
        if (!Stale()) return;
        if (Lines.empty()) {
            Push(Buffer, LineKind, LineTime, BufferStyles);
        } else {
            Lines.back().Text = Buffer;  // keeps its kind and time
            Lines.back().Styles = BufferStyles;
        }
    }
    void ClearBuffer() {
        Buffer.clear();
        BufferStyles.clear();
    }
    // Received bytes: through the parser while colours are on in text mode;
    // otherwise a sequence it still holds is shown as text first.
    void Received(std::string_view chunk, bool hex, bool ctl, int width, TRxTime now) {
        if (chunk.empty()) return;  // nothing arrived: a held sequence stays held
        std::vector<TAnsiRun> runs;
        if (Ansi && !hex) {
            Parser.Feed(chunk, runs);
        } else {
            Parser.Flush(runs);
        }
        for (const TAnsiRun& r : runs) {
            if (r.Kind != TAnsiRun::TKind::Text) continue;
            for (const char c : r.Bytes) {
                Show(static_cast<unsigned char>(c), TRxLineKind::Received, false, ctl, width, now,
                     Ansi ? r.Style : TAnsiStyle{});
            }
        }
        if (!Ansi || hex) {
            for (const char c : chunk) {
                Show(static_cast<unsigned char>(c), TRxLineKind::Received, hex, ctl, width, now);
            }
        }
        Prev = static_cast<unsigned char>(chunk.back());
    }
    void Show(unsigned char b, TRxLineKind kind, bool hex, bool ctl, int width, TRxTime now,
              const TAnsiStyle& style = {}) {
        static const char kDigits[] = "0123456789ABCDEF";
        const TRxTime time = KeepTimes ? now : kNoTime;
        if (kind != LineKind) {
            if (!Buffer.empty() && !hex) {
                Flush();
                ClearBuffer();
                Push("", kind, time);
            }
            LineKind = kind;
            PrevByte = 0;
        }
        if (hex) {
            Flush();
            Buffer = {'#', kDigits[b / 16], kDigits[b % 16], ' ', ' ', static_cast<char>(b)};
            BufferStyles.assign(Buffer.size(), TAnsiStyle{});
            Push(Buffer, kind, time);
            LineTime = time;
            PrevByte = b;
            return;
        }
        char spelt[3] = {static_cast<char>(b), 0, 0};
        std::string_view s(spelt, 1);
        if (ctl && b < 32) {
            spelt[0] = '#';
            spelt[1] = static_cast<char>('0' + b / 10);
            spelt[2] = static_cast<char>('0' + b % 10);
            s = std::string_view(spelt, 3);
        }
        if (b != 10 && b != 13 && (PrevByte == 10 || PrevByte == 13)) {
            Flush();
            ClearBuffer();
            Push("", kind, time);
        }
        const auto held = static_cast<long long>(Last().size());
        if (held < (width - 30) / 7) {
            if (Buffer.empty()) {
                LineTime = time;
                if (!Lines.empty()) {
                    Lines.back().Kind = kind;
                    Lines.back().Time = time;
                }
            }
            Buffer += s;
            BufferStyles.insert(BufferStyles.end(), s.size(), style);
        } else {
            Flush();
            Buffer.assign(s);
            BufferStyles.assign(s.size(), style);
            LineTime = time;
            Push(Buffer, kind, time, BufferStyles);
        }
        PrevByte = b;
    }
    void Event(const std::string& text, TRxTime now) {
        Flush();
        const std::string line = "--- " + text;
        const TRxTime time = KeepTimes ? now : kNoTime;
        if (Buffer.empty() && !Lines.empty() && Lines.back().Text.empty()) {
            Lines.back() = {line, TRxLineKind::Event, time, TStyles(line.size())};
        } else {
            Push(line, TRxLineKind::Event, time);
        }
        Buffer = line;
        BufferStyles.assign(line.size(), TAnsiStyle{});
        LineKind = TRxLineKind::Event;
        LineTime = time;
        PrevByte = 0;
    }
};

// The style of each byte of a line of size bytes, from its marks.
TStyles PerByte(const std::vector<TRxStyleMark>& marks, std::size_t size) {
    TStyles out(size);
    for (std::size_t k = 0; k < marks.size(); ++k) {
        const std::size_t end = k + 1 < marks.size() ? marks[k + 1].Col : size;
        FUZZ_CHECK(marks[k].Col < end && end <= size);  // in order, each over some bytes
        FUZZ_CHECK(k > 0 ? !(marks[k].Style == marks[k - 1].Style)
                         : !(marks[k].Style == TAnsiStyle{}));  // no mark changes nothing
        for (std::size_t i = marks[k].Col; i < end; ++i) out[i] = marks[k].Style;
    }
    return out;
}

// Lines before the last few change only by a clear: after each operation the
// last lines are compared, at the end all of them.
void Compare(const TRxView& view, const TModel& m, bool all) {
    FUZZ_CHECK(view.LineCount() == m.Lines.size());
    std::size_t longest = 0;
    const std::size_t from = all || m.Lines.size() < 4 ? 0 : m.Lines.size() - 4;
    for (std::size_t i = from; i < m.Lines.size(); ++i) {
        FUZZ_CHECK(view.Line(i) == m.Lines[i].Text);
        FUZZ_CHECK(view.Kind(i) == m.Lines[i].Kind);
        FUZZ_CHECK(view.Time(i) == m.Lines[i].Time);
        std::vector<TRxStyleMark> marks;
        view.StyleMarks(i, marks);
        FUZZ_CHECK(PerByte(marks, m.Lines[i].Text.size()) == m.Lines[i].Styles);
        longest = std::max(longest, m.Lines[i].Text.size());
    }
    FUZZ_CHECK(view.LineBuffer() == m.Buffer);
    FUZZ_CHECK(PerByte(view.LineBufferMarks(), m.Buffer.size()) == m.BufferStyles);
    FUZZ_CHECK(view.PrevRxChar() == m.Prev);
    FUZZ_CHECK(view.MaxLineLength() >= longest);
}

// What a change of the line list shows in: the count and the last line.
std::pair<std::size_t, std::string> Shape(const TModel& m) {
    return {m.Lines.size(), std::string(m.Last())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    TRxView view;
    TModel m;
    int width = 300;
    TRxTime now = 1000;
    while (!in.Empty()) {
        const std::uint8_t op = in.Byte();
        const std::uint64_t revision = view.Revision();
        const auto before = Shape(m);
        switch (op % 8) {
            case 0:
            case 1:
            case 6: {
                // A chunk with the options of the moment; a long chunk repeats a
                // short pattern to reach long lines cheaply.
                const bool hex = (op & 0x10) != 0;
                const bool ctl = (op & 0x20) != 0;
                std::string chunk = in.Bytes(255);
                if ((op & 0x40) != 0 && !chunk.empty()) {
                    const std::size_t times = 1 + in.Byte() * 2u;
                    std::string longer;
                    for (std::size_t i = 0; i < times; ++i) {
                        longer += chunk;
                    }
                    chunk = std::move(longer);
                }
                if (op % 8 == 6) {
                    view.AddSent(chunk, hex, ctl, width, now);
                    for (const char c : chunk) {
                        m.Show(static_cast<unsigned char>(c), TRxLineKind::Sent, hex, ctl, width,
                               now);
                    }
                    break;
                }
                if (op % 8 == 1) {
                    view.ShowRx(chunk, hex, ctl, width, now);
                } else {
                    for (const char c : chunk) {
                        view.ShowRxChar(static_cast<unsigned char>(c), hex, ctl, width, now);
                    }
                }
                m.Received(chunk, hex, ctl, width, now);
                break;
            }
            case 2:
                FUZZ_CHECK(view.Flush() == m.Stale());
                m.Flush();
                break;
            case 3:
                view.Clear();
                m.Lines.clear();
                m.ClearBuffer();
                break;
            case 4:
                view.ClearLineBuffer();
                m.ClearBuffer();
                break;
            case 5:
                // Widths from zero (every byte a line) to a wide window.
                width = static_cast<int>(in.Byte()) * (op & 0x10 ? 16 : 1) - 8;
                break;
            default:
                if ((op & 0x10) != 0) {
                    m.KeepTimes = !m.KeepTimes;
                    view.SetKeepTimes(m.KeepTimes);
                } else if ((op & 0x20) != 0) {
                    m.Ansi = !m.Ansi;
                    if (m.Ansi) m.Parser.ResetStyle();
                    view.SetAnsiColors(m.Ansi);
                } else {
                    const std::string text = in.Bytes(40);
                    view.AddEvent(text, now);
                    m.Event(text, now);
                }
                break;
        }
        if (Shape(m) != before) {
            FUZZ_CHECK(view.Revision() != revision);
        }
        Compare(view, m, false);
        now += 1 + (op >> 6) * 250;  // the clock moves on between operations
    }
    Compare(view, m, true);
    return 0;
}
