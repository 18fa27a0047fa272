// SLIP (RFC 1055) and COBS (Cheshire and Baker, 1999) byte stuffing: encoding
// a payload into its framed form and decoding one frame's body back.
//
// Who calls it: TFramer (decoding the frames it cuts), the reply rules and
// tests (encoding). Plain functions, no state.
//
// SLIP: END C0 ends a frame, ESC DB escapes: C0 -> DB DC, DB -> DB DD.
// SlipEncode puts an END before and after the payload, as RFC 1055's
// send_packet does (the leading END flushes line noise at the receiver).
// COBS: the payload is cut at its zero bytes; each piece is sent after a code
// byte (its length + 1), a piece of 254 non-zero bytes gets code FF and no
// implied zero. CobsEncode appends the 00 delimiter.
//
// Decoding never throws: the body (the bytes between delimiters, delimiter not
// included) is decoded as far as it goes and `Bad` says where it did not
// follow the rules (SLIP: ESC followed by something else than DC or DD, the
// byte is kept as RFC 1055's receiver does; ESC at the end is dropped. COBS: a
// zero byte inside the body, or a code that runs past the end; the bytes that
// are there are kept).
#pragma once

#include <string>
#include <string_view>

std::string SlipEncode(std::string_view payload);
std::string CobsEncode(std::string_view payload);

struct TUnstuffed {
    std::string Payload;
    bool Bad = false;
};
TUnstuffed SlipDecode(std::string_view body);
TUnstuffed CobsDecode(std::string_view body);
