/*
 * Works out how readable one colour is on another, going from sRGB bytes through luminance to a
 * ratio, and lists the input view's colour pairs in a form that calculation can take.
 */
#include "terminal/ViewColors.h"

#include <algorithm>
#include <cmath>

namespace {
double Linear(std::uint8_t v) {
    const double c = v / 255.0;
    // The cut lies at about byte 10.3, so 0..10 take the straight part and 11..255 the power
    // curve.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
}  // namespace

double RelativeLuminance(TRgb c) {
    return 0.2126 * Linear(c.R) + 0.7152 * Linear(c.G) + 0.0722 * Linear(c.B);
}

double ContrastRatio(TRgb a, TRgb b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<TColorPair> InputViewColorPairs() {
    namespace C = InputViewColors;
    struct TText {
        const char* Name;
        TRgb Color;
    };
    const TText texts[] = {{"received text", C::Text},       {"sent line", C::Sent},
                           {"event line", C::Event},         {"history notice", C::Notice},
                           {"tap line from A", C::TapFromA}, {"tap line from B", C::TapFromB},
                           {"tap note", C::TapNote},         {"bad frame", C::BadFrame}};
    std::vector<TColorPair> out;
    // Eight texts on three backgrounds, with the four pairs after the loop, make 28 entries.
    for (const TText& t : texts) {
        out.push_back({t.Name, t.Color, C::Background});
        out.push_back({t.Name, t.Color, C::Selection});
        out.push_back({t.Name, t.Color, C::Hit});
    }
    // The time column is never under a hit.
    out.push_back({"time column", C::Time, C::Background});
    out.push_back({"time column", C::Time, C::Selection});
    out.push_back({"control byte", C::MarkedControl, C::MarkedCell});
    out.push_back({"byte 128..159", C::MarkedHigh, C::MarkedCell});
    return out;
}
