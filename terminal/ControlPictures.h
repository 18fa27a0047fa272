// Control bytes shown as Unicode control pictures, and back: the codec of the
// output view (the text the user edits before sending) and of any widget
// that shows bytes with their control characters visible. Plain C++ (UTF-16
// code units, no Qt); the widgets convert to and from QString at their edge.
//
//   byte             display text
//   0x00 .. 0x1F     U+2400 .. U+241F (NUL .. US pictures)
//   0x7F             U+2421 (DEL picture)
//   0x20 .. 0xFF     the same code (Latin-1), 0x7F excepted
//
// Decoding takes the pictures back, reads U+2029 (a paragraph break, what a
// text widget gives for a line end) as '\n', keeps Latin-1 as it is, and
// turns anything else into '?'. Encoding then decoding gives the bytes back.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The display code of one byte.
char16_t DisplayCode(unsigned char b);
// The byte a control picture stands for, or nullopt for any other code.
std::optional<unsigned char> ControlPictureByte(char16_t u);
// The letter drawn inside a control picture's box: the caret notation's
// letter of the byte ('@' for NUL, 'A' for 0x01, ..., '?' for DEL).
char16_t ControlLetter(unsigned char b);

std::u16string BytesToDisplayText(std::string_view bytes);
std::string DisplayTextToBytes(std::u16string_view text);
