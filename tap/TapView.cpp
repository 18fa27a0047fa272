#include "tap/TapView.h"

#include <algorithm>

#include "terminal/LogCapture.h"

namespace {

TTapViewLine::TKind KindOf(TTapDir dir) {
    return dir == TTapDir::AtoB ? TTapViewLine::TKind::FromA : TTapViewLine::TKind::FromB;
}

void AppendHexPair(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
}

}  // namespace

std::size_t TTapView::Fit(std::string_view bytes, std::size_t width, std::string& out) const {
    std::size_t used = 0, n = 0;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (FOptions.Hex) {
            const std::size_t cols = n == 0 ? 2 : 3;
            if (n > 0 && used + cols > width) break;
            if (n > 0) out.push_back(' ');
            AppendHexPair(out, c);
            used += cols;
        } else if (FOptions.ControlChars && c < 32) {
            if (n > 0 && used + 3 > width) break;
            out.push_back('#');
            out.push_back(static_cast<char>('0' + c / 10));
            out.push_back(static_cast<char>('0' + c % 10));
            used += 3;
        } else {
            if (n > 0 && used + 1 > width) break;
            out.push_back(ch);
            used += 1;
        }
        ++n;
    }
    return n;
}

void TTapView::Emit(const TTapViewLine& line) {
    if (OnLine) OnLine(line);
}

void TTapView::Show(const TTapBurst& b, bool closed) {
    if (!FActive || b.Number != FNumber || b.Piece != FPiece) {
        // Another burst: an open line left from the last one becomes final as it is.
        if (FOpenOut && (!OpenLineShown || OpenLineShown())) {
            TTapViewLine last = FOpenLine;
            last.Open = false;
            Emit(last);
        }
        FActive = true;
        FNumber = b.Number;
        FPiece = b.Piece;
        FShown = 0;
        FLabelled = b.Piece > 0;  // a later piece goes on without the label
        FOpenOut = false;
    }
    if (FOpenOut && OpenLineShown && !OpenLineShown()) {
        // The view took a line after the open one: that stays, the burst goes on below.
        FShown += FOpenBytes;
        FOpenOut = false;
        FLabelled = true;
    }
    std::string_view rest(b.Bytes);
    rest.remove_prefix(std::min(FShown, rest.size()));
    const std::size_t columns = std::max(FOptions.Columns, kMinColumns);
    while (!rest.empty()) {
        TTapViewLine line;
        line.Kind = KindOf(b.Dir);
        line.Text = DirMark(b.Dir);
        line.Text += ' ';
        if (!FLabelled) {
            line.TimeUs = b.StartUs + static_cast<std::uint64_t>(FOptions.ZoneOffsetUs);
            if (b.TurnaroundUs) {
                line.Text += TurnaroundText(*b.TurnaroundUs);
                line.Text += ' ';
            }
        }
        const std::size_t width = columns > line.Text.size() ? columns - line.Text.size() : 1;
        const std::size_t n = Fit(rest, width, line.Text);
        if (n == rest.size() && !closed) {
            // The growing end: shown open, sent again as it grows.
            line.Open = true;
            if (FOpenOut && line.Text == FOpenLine.Text) return;
            FOpenLine = line;
            FOpenBytes = n;
            FOpenOut = true;
            Emit(line);
            return;
        }
        Emit(line);
        FOpenOut = false;
        FShown += n;
        FLabelled = true;
        rest.remove_prefix(n);
    }
}

void TTapView::Burst(const TTapBurst& burst) {
    Show(burst, true);
}

void TTapView::Open(const TTapBurst* open) {
    if (open) Show(*open, false);
}

void TTapView::Note(const TTapNote& note) {
    if (FOpenOut && (!OpenLineShown || OpenLineShown())) {
        TTapViewLine last = FOpenLine;
        last.Open = false;
        Emit(last);
    }
    FOpenOut = false;
    TTapViewLine line;
    line.Kind = TTapViewLine::TKind::Note;
    line.TimeUs = note.TimeUs + static_cast<std::uint64_t>(FOptions.ZoneOffsetUs);
    line.Text = "--- " + note.Text;
    Emit(line);
}

void TTapView::Reset() {
    FActive = false;
    FOpenOut = false;
}

std::string TTapView::LogBurst(const TTapBurst& b) const {
    std::string line = TimeOfDayUsText(b.StartUs, FOptions.ZoneOffsetUs);
    line += ' ';
    line += DirMark(b.Dir);
    line += ' ';
    if (b.TurnaroundUs) {
        line += TurnaroundText(*b.TurnaroundUs);
        line += ' ';
    }
    line.reserve(line.size() + b.Bytes.size() * 3);
    for (std::size_t i = 0; i < b.Bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(b.Bytes[i]);
        if (FOptions.Hex) {
            if (i > 0) line.push_back(' ');
            AppendHexPair(line, c);
        } else {
            TLogCapture::Spell(line, c, FOptions.ControlChars);
        }
    }
    return line;
}

std::string TTapView::LogNote(const TTapNote& note) const {
    return TimeOfDayUsText(note.TimeUs, FOptions.ZoneOffsetUs) + " --- " + note.Text;
}
