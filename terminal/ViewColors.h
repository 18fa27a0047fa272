// The colours the receive and output views draw with, and how well two
// colours read one on the other (the contrast ratio of WCAG 2).
//
// The input view keeps its own colours in every desktop palette: light text
// on black, as a terminal, whether the desktop is light or dark. So its
// colours are fixed here, its selection and search-hit backgrounds too (the
// desktop's highlight colour is made for its own, light or dark, views). The
// output view and the rest of the window follow the desktop's palette; only
// the marked cells (control bytes) of the output view carry their own
// background. Plain data, no Qt.
#pragma once

#include <cstdint>
#include <vector>

struct TRgb {
    std::uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TRgb&) const = default;
};

// Relative luminance (WCAG 2: sRGB linearised, weights 0.2126, 0.7152,
// 0.0722), 0 for black to 1 for white.
double RelativeLuminance(TRgb c);
// (L1 + 0.05) / (L2 + 0.05) with L1 the lighter: 1 (the same) to 21 (black
// on white). Text reads well from 4.5, large marks and shapes from 3.
double ContrastRatio(TRgb a, TRgb b);

namespace InputViewColors {
inline constexpr TRgb Background{0, 0, 0};
inline constexpr TRgb Text{255, 255, 255};         // received bytes
inline constexpr TRgb Sent{255, 255, 96};          // bytes the program sent
inline constexpr TRgb Event{96, 255, 96};          // "--- CTS on"
inline constexpr TRgb Notice{255, 160, 0};         // the history-limit notice
inline constexpr TRgb TapFromA{110, 210, 255};     // a tap's bytes from side A (the device)
inline constexpr TRgb TapFromB{255, 255, 96};      // from side B (the host)
inline constexpr TRgb TapNote{96, 255, 96};        // a tap's notes
inline constexpr TRgb BadFrame{255, 150, 150};     // a frame whose check or layout failed
inline constexpr TRgb Time{176, 176, 176};         // the time column
inline constexpr TRgb Selection{30, 60, 100};      // selected lines
inline constexpr TRgb Hit{96, 58, 0};              // the bytes of a search hit
inline constexpr TRgb MarkedCell{64, 64, 64};      // a control byte's cell
inline constexpr TRgb MarkedControl{0, 255, 255};  // its letter (bytes 0..31, 127)
inline constexpr TRgb MarkedHigh{255, 128, 255};   // its letter (bytes 128..159)
}  // namespace InputViewColors

// A colour drawn on a background, by what it is.
struct TColorPair {
    const char* Name;
    TRgb Fore, Back;
};
// Every text colour the input view draws on every background it draws it
// on (the view itself, a selected line, a search hit), and the marked
// cells' letters on their cell.
std::vector<TColorPair> InputViewColorPairs();
