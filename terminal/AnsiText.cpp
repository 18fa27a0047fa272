/*
 * Splits terminal output into runs of visible text and hidden escape sequences, tracking the style
 * that SGR sequences set. Feed passes bytes through a state machine that holds a started sequence
 * until its end is known, even across chunks. A finished sequence goes out hidden, after updating
 * the style if it is an SGR; a broken or overlong one goes back out as text, so no input byte is
 * lost. Flush must follow the last chunk to release a sequence still being held.
 */
#include "terminal/AnsiText.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;
constexpr std::uint32_t kMaxValue = 65535;

// One SGR parameter: its number and, in the ':' form, the numbers after it.
// An empty number is 0.
using TParam = std::vector<std::uint32_t>;

std::vector<TParam> SplitParams(std::string_view params) {
    // Starting with one zero parameter makes empty text read as 0, so ESC[m resets the style.
    // "1;;4" gives {1}, {0}, {4}, while "38:5:196" gives the single parameter {38, 5, 196}.
    std::vector<TParam> out(1, TParam(1, 0));
    for (const char c : params) {
        if (c == ';') {
            out.emplace_back(1, 0);
        } else if (c == ':') {
            out.back().push_back(0);
        } else if (c >= '0' && c <= '9') {
            std::uint32_t& v = out.back().back();
            // Capping after every digit keeps the sum at 655359 or less, so a long run of digits
            // cannot wrap around 32 bits.
            v = std::min<std::uint32_t>(kMaxValue, v * 10 + static_cast<std::uint32_t>(c - '0'));
        }
    }
    return out;
}

// The colour named by the values after 38/48 (v: 5, n or 2, r, g, b), and
// how many values it used. Valid is false for an unknown kind, a value
// above 255 or values missing.
struct TExtended {
    TAnsiColor Color;
    std::size_t Used = 0;
    bool Valid = false;
};

TExtended ExtendedColor(const std::vector<std::uint32_t>& v, bool colonForm) {
    TExtended e;
    if (v.empty()) return e;
    if (v[0] == 5) {
        e.Used = std::min<std::size_t>(2, v.size());
        if (v.size() >= 2 && v[1] <= 255) {
            e.Color = TAnsiColor::Palette(static_cast<std::uint8_t>(v[1]));
            e.Valid = true;
        }
    } else if (v[0] == 2) {
        // 38:2:id:r:g:b carries a colour-space id before r, g, b.
        const std::size_t first = colonForm && v.size() >= 5 ? 2 : 1;
        // Used is capped at the values present, so a truncated colour consumes what there is and
        // nothing beyond it.
        e.Used = std::min<std::size_t>(first + 3, v.size());
        if (v.size() >= first + 3 && v[first] <= 255 && v[first + 1] <= 255 &&
            v[first + 2] <= 255) {
            e.Color = TAnsiColor::Rgb(static_cast<std::uint8_t>(v[first]),
                                      static_cast<std::uint8_t>(v[first + 1]),
                                      static_cast<std::uint8_t>(v[first + 2]));
            e.Valid = true;
        }
    } else {
        e.Used = 1;  // the unknown kind itself
    }
    return e;
}

}  // namespace

TAnsiRgb AnsiPaletteRgb(std::uint8_t index) {
    static constexpr TAnsiRgb kSixteen[16] = {
        {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},  {0, 0, 238}, {205, 0, 205},
        {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},    {0, 255, 0}, {255, 255, 0},
        {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    static constexpr std::uint8_t kLevels[6] = {0, 95, 135, 175, 215, 255};
    if (index < 16) return kSixteen[index];
    if (index < 232) {
        // Indexes 16 to 231 form a 6x6x6 cube with red as the highest digit. For 196, i is 180,
        // the digits are 5, 0, 0 and the colour is {255, 0, 0}.
        const int i = index - 16;
        return {kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
    }
    // The grey ramp runs from 8 at index 232 to 238 at index 255, so it fits a byte.
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey};
}

TAnsiStyle ApplySgr(TAnsiStyle style, std::string_view params) {
    // A private marker means a different command that also ends in 'm', such as ESC[>4m, which
    // must not touch the style.
    if (params.find_first_of("<=>?") != std::string_view::npos) return style;
    const std::vector<TParam> list = SplitParams(params);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TParam& p = list[i];
        const std::uint32_t n = p[0];
        // 58 sets no field here, but its values must still be consumed: in "58;5;1" the 1 would
        // otherwise turn on bold.
        if (n == 38 || n == 48 || n == 58) {
            TExtended e;
            if (p.size() > 1) {
                e = ExtendedColor(std::vector<std::uint32_t>(p.begin() + 1, p.end()), true);
            } else {
                // The ';' form: the values are the following parameters.
                std::vector<std::uint32_t> rest;
                for (std::size_t j = i + 1; j < list.size() && j < i + 6; ++j) {
                    rest.push_back(list[j][0]);
                }
                e = ExtendedColor(rest, false);
                // Skips the values just read. In "38;5;196;1" Used is 2, so the loop goes on at
                // the final 1 and sets bold.
                i += e.Used;
            }
            if (e.Valid && n == 38) style.Fg = e.Color;
            if (e.Valid && n == 48) style.Bg = e.Color;
            continue;
        }
        if (p.size() > 1) continue;  // other ':' forms (curly underline, ...)
        if (n == 0) {
            style = {};
        } else if (n == 1) {
            style.Bold = true;
        } else if (n == 22) {
            style.Bold = false;
        } else if (n >= 30 && n <= 37) {
            style.Fg = TAnsiColor::Palette(static_cast<std::uint8_t>(n - 30));
        } else if (n == 39) {
            style.Fg = {};
        } else if (n >= 40 && n <= 47) {
            style.Bg = TAnsiColor::Palette(static_cast<std::uint8_t>(n - 40));
        } else if (n == 49) {
            style.Bg = {};
        } else if (n >= 90 && n <= 97) {
            // The bright codes map to the upper half of the sixteen colours: 90 gives palette 8,
            // 97 gives 15.
            style.Fg = TAnsiColor::Palette(static_cast<std::uint8_t>(n - 90 + 8));
        } else if (n >= 100 && n <= 107) {
            style.Bg = TAnsiColor::Palette(static_cast<std::uint8_t>(n - 100 + 8));
        }
    }
    return style;
}

void TAnsiParser::Feed(std::string_view chunk, std::vector<TAnsiRun>& out) {
    std::size_t i = 0;
    while (i < chunk.size()) {
        if (FState == TState::Ground) {
            // Plain text up to the next ESC goes out in one piece.
            const std::size_t esc = chunk.find(static_cast<char>(kEsc), i);
            const std::size_t end = esc == std::string_view::npos ? chunk.size() : esc;
            Text(chunk.substr(i, end - i), out);
            i = end;
            if (i == chunk.size()) break;
        }
        Step(static_cast<unsigned char>(chunk[i]), out);
        ++i;
    }
}

void TAnsiParser::Flush(std::vector<TAnsiRun>& out) {
    if (FState != TState::Ground) GiveBack(out);
}

void TAnsiParser::Text(std::string_view bytes, std::vector<TAnsiRun>& out) const {
    if (bytes.empty()) return;
    // Text joins the last run when the style is equal, so a caller that keeps passing the same
    // vector gets no extra runs from chunk borders.
    if (!out.empty() && out.back().Kind == TAnsiRun::TKind::Text && out.back().Style == FStyle) {
        out.back().Bytes += bytes;
    } else {
        out.push_back({TAnsiRun::TKind::Text, std::string(bytes), FStyle});
    }
}

void TAnsiParser::GiveBack(std::vector<TAnsiRun>& out) {
    Text(FHeld, out);
    FHeld.clear();
    FState = TState::Ground;
}

void TAnsiParser::Complete(std::vector<TAnsiRun>& out) {
    // FIntermediate is set only on the CSI path, so the state is tested first. The substr drops
    // ESC, '[' and the final 'm': "ESC[1;31m" holds 7 bytes, leaving the 4 of "1;31". The hidden
    // run below carries the style already updated.
    if (FState == TState::Csi && FHeld.back() == 'm' && !FIntermediate) {
        FStyle = ApplySgr(FStyle, std::string_view(FHeld).substr(2, FHeld.size() - 3));
    }
    out.push_back({TAnsiRun::TKind::Hidden, std::move(FHeld), FStyle});
    // A moved-from string has unspecified contents, so it is cleared before the next sequence.
    FHeld.clear();
    FState = TState::Ground;
}

void TAnsiParser::Step(unsigned char b, std::vector<TAnsiRun>& out) {
    const bool control = b < 0x20 || b >= 0x7F;  // DEL and 0x80..0xFF as well
    switch (FState) {
        case TState::Ground:
            if (b != kEsc) {
                const char c = static_cast<char>(b);
                Text(std::string_view(&c, 1), out);
                return;
            }
            FHeld.assign(1, static_cast<char>(b));
            FState = TState::Escape;
            return;
        case TState::Escape:
            if (control) {
                // GiveBack returns to Ground first, so the repeated Step handles b afresh: an ESC
                // starts a new sequence, another byte becomes text.
                GiveBack(out);
                Step(b, out);
                return;
            }
            FHeld.push_back(static_cast<char>(b));
            // Bytes 0x20 to 0x2F are held and the state stays, so "ESC ( B" ends at 'B'. The size
            // tests below let '[' or ']' open a longer form only directly after ESC.
            if (b >= 0x30) {
                if (FHeld.size() == 2 && b == '[') {
                    FState = TState::Csi;
                    FIntermediate = false;
                } else if (FHeld.size() == 2 &&
                           (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')) {
                    FState = TState::String;
                    FBelEnds = b == ']';
                } else {
                    Complete(out);
                    return;
                }
            }
            break;
        case TState::Csi:
            if (control || (b >= 0x30 && b <= 0x3F && FIntermediate)) {
                GiveBack(out);
                Step(b, out);
                return;
            }
            FHeld.push_back(static_cast<char>(b));
            if (b >= 0x40) {
                Complete(out);
                return;
            }
            // Remembers an intermediate byte such as a space: a parameter byte after it breaks the
            // sequence, and a final 'm' no longer means SGR.
            if (b < 0x30) FIntermediate = true;
            break;
        case TState::String:
            if (b == kBel && FBelEnds) {
                FHeld.push_back(static_cast<char>(b));
                Complete(out);
                return;
            }
            if (b == kEsc) {
                FHeld.push_back(static_cast<char>(b));
                FState = TState::StringEsc;
                return;  // the ESC waits for its '\' (checked against the limit then)
            }
            // Bytes from 0x7F up are accepted here, unlike in the other sequence states, so UTF-8
            // text inside a string does not break it.
            if (b < 0x20) {
                GiveBack(out);
                Step(b, out);
                return;
            }
            FHeld.push_back(static_cast<char>(b));
            if (FHeld.size() >= kMaxString) GiveBack(out);
            return;
        case TState::StringEsc:
            if (b == '\\' && FHeld.size() < kMaxString) {
                FHeld.push_back(static_cast<char>(b));
                Complete(out);
                return;
            }
            // The string is broken: its bytes go back, its ESC starts anew.
            FHeld.pop_back();
            GiveBack(out);
            Step(kEsc, out);
            Step(b, out);
            return;
    }
    // Reached only by unfinished Escape and Csi sequences; the cap keeps an endless one from
    // holding back output.
    if (FHeld.size() >= kMaxSequence) GiveBack(out);
}
