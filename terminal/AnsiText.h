// Colours a device prints: the ANSI/ECMA-48 escape sequences in received
// bytes, turned into runs of text with their attributes (bold, foreground,
// background) for a view that draws them.
//
// Threading: plain C++, no threads, no clock; one parser per stream, called
// on one thread (the one that feeds the view).
//
// Feeding: Feed(chunk, out) takes the bytes as they arrive, in chunks of any
// size; a sequence may be split anywhere across chunks (an incomplete one is
// held until its end arrives). Runs are appended to out in stream order, and
// a text run that continues the last run of out in the same style is joined
// to it, so feeding a stream into one vector gives the same vector however
// the stream was split. Flush(out) ends the stream: a sequence still held is
// given back as text.
//
// What comes out: every byte fed is in exactly one run, in order (nothing is
// dropped, nothing is added):
//  - Text runs: bytes to show, with the style in effect. CR, LF, tabs and
//    every other control byte (except ESC starting a sequence) are text: the
//    view handles them. Bytes 0x80..0xFF are text too (Latin-1; the 8-bit C1
//    forms of CSI and OSC are not read as sequences).
//  - Hidden runs: one run per complete escape sequence, not to be shown:
//      CSI     ESC [ P* I* F   P parameter bytes 0x30..0x3F, I intermediate
//                              bytes 0x20..0x2F, F final byte 0x40..0x7E
//      string  ESC ] ... BEL or ESC \   (OSC: window titles, hyperlinks)
//              ESC P / X / ^ / _ ... ESC \   (DCS, SOS, PM, APC)
//      ESC     ESC I* F        I 0x20..0x2F, F 0x30..0x7E (ESC ( B, ESC 7,
//                              ESC =, ESC \ alone, ...)
//    Only a CSI with final byte 'm', no intermediate bytes and no private
//    marker (<, =, >, ?) changes the style (SGR); every other sequence (K, H,
//    J, cursor moves, titles, ...) is hidden and does nothing here.
//  - A broken sequence is given back as text with the style in effect, so
//    nothing is lost:
//      * a byte that cannot come next (in a CSI: a control byte, DEL, a byte
//        0x80..0xFF, or a parameter byte after an intermediate byte; after
//        ESC: a control byte, DEL or 0x80..0xFF; in a string: a control byte
//        other than its end): the bytes held so far are given back, and that
//        byte is read afresh (an ESC starts a new sequence, a CR is text);
//      * an ESC inside a string that is not followed by '\': the string so
//        far is given back and the ESC starts a new sequence;
//      * a sequence that reaches kMaxSequence bytes (CSI and ESC forms) or
//        kMaxString bytes (strings) without its end: all of it is given back
//        (the bytes after it are then read as ordinary input).
//    CAN and SUB are control bytes like any other here: they break a
//    sequence and are text.
//
// SGR, the parameters of ESC [ ... m (";" between parameters; an empty
// parameter, and an empty list, count as 0; values above 65535 count as 65535):
//   0 reset to the default style     1 bold        22 normal intensity
//   30..37 / 90..97   foreground palette 0..7 / 8..15     39 default foreground
//   40..47 / 100..107 background palette 0..7 / 8..15     49 default background
//   38;5;n / 48;5;n           palette n (0..255)
//   38;2;r;g;b / 48;2;r;g;b   24-bit colour (each 0..255)
//   the ITU forms with ':' inside one parameter: 38:5:n, 38:2:r:g:b and
//   38:2:id:r:g:b (id, the colour space, is ignored); 48 likewise.
// A colour with a value out of range (n or r/g/b above 255) or cut short (no
// values left) is ignored; its values are used up all the same; after 38 a
// kind other than 5 or 2 uses up just that number. 58 (underline colour) uses
// up its values like 38 and changes nothing. Every other number
// (italic, underline, blink, inverse, ...) changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A foreground or background colour: the view's own, a palette entry, or RGB.
struct TAnsiColor {
    enum class TKind : std::uint8_t { Default, Palette, Rgb };
    TKind Kind = TKind::Default;
    std::uint8_t Index = 0;            // Palette: 0..255 (see AnsiPaletteRgb)
    std::uint8_t R = 0, G = 0, B = 0;  // Rgb

    static constexpr TAnsiColor Palette(std::uint8_t index) {
        return {TKind::Palette, index, 0, 0, 0};
    }
    static constexpr TAnsiColor Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {TKind::Rgb, 0, r, g, b};
    }
    bool operator==(const TAnsiColor&) const = default;
};

// What text looks like. Bold is only bold: whether a view also brightens
// palette colours 0..7 under bold is the view's choice.
struct TAnsiStyle {
    bool Bold = false;
    TAnsiColor Fg, Bg;
    bool operator==(const TAnsiStyle&) const = default;
};

struct TAnsiRun {
    enum class TKind : std::uint8_t { Text, Hidden };
    TKind Kind = TKind::Text;
    std::string Bytes;
    // Text: the style of the bytes. Hidden: the style in effect after the
    // sequence (changed only by SGR).
    TAnsiStyle Style;
    bool operator==(const TAnsiRun&) const = default;
};

struct TAnsiRgb {
    std::uint8_t R = 0, G = 0, B = 0;
    bool operator==(const TAnsiRgb&) const = default;
};

// xterm's standard palette: 0..15 the sixteen colours (0..7 normal, 8..15
// bright: black, red, green, yellow, blue, magenta, cyan, white), 16..231 the
// 6x6x6 cube (16 + 36r + 6g + b, levels 0, 95, 135, 175, 215, 255),
// 232..255 the greys 8, 18, ..., 238.
TAnsiRgb AnsiPaletteRgb(std::uint8_t index);

class TAnsiParser {
  public:
    // The longest CSI or ESC sequence, ESC and final byte included.
    static constexpr std::size_t kMaxSequence = 64;
    // The longest string sequence (OSC, DCS, ...), ESC and terminator included.
    static constexpr std::size_t kMaxString = 1024;

    // Appends the runs of chunk to out (see the top of this file).
    void Feed(std::string_view chunk, std::vector<TAnsiRun>& out);
    // Gives back a held incomplete sequence as text (end of the stream, or
    // before the view shows a pause). The style stays.
    void Flush(std::vector<TAnsiRun>& out);
    // Back to the default style (e.g. when the view is cleared). A held
    // sequence stays held.
    void ResetStyle() { FStyle = {}; }

    const TAnsiStyle& Style() const { return FStyle; }
    // The bytes of an incomplete sequence held for the next chunk.
    std::string_view Held() const { return FHeld; }

  private:
    enum class TState : std::uint8_t { Ground, Escape, Csi, String, StringEsc };

    void Step(unsigned char b, std::vector<TAnsiRun>& out);
    void GiveBack(std::vector<TAnsiRun>& out);
    void Complete(std::vector<TAnsiRun>& out);
    void Text(std::string_view bytes, std::vector<TAnsiRun>& out) const;

    TState FState = TState::Ground;
    bool FIntermediate = false;  // CSI: an intermediate byte was seen
    bool FBelEnds = false;       // String: BEL ends it (OSC)
    std::string FHeld;
    TAnsiStyle FStyle;
};

// The style after the SGR parameters params (the bytes between "ESC [" and
// "m") are applied to style. Private-marked parameters change nothing.
TAnsiStyle ApplySgr(TAnsiStyle style, std::string_view params);
