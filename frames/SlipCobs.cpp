/*
 * Converts payloads to and from two byte-stuffed forms. The encoders add the delimiters
 * themselves, while the decoders expect them already removed, so encoder output must be cut before
 * it is decoded. Decoders carry on after most errors, leaving Bad set beside whatever they
 * recovered.
 */
#include "frames/SlipCobs.h"

namespace {
constexpr char kEnd = '\xC0';
constexpr char kEsc = '\xDB';
constexpr char kEscEnd = '\xDC';
constexpr char kEscEsc = '\xDD';
}  // namespace

std::string SlipEncode(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 2);
    out += kEnd;
    for (const char c : payload) {
        if (c == kEnd) {
            out += kEsc;
            out += kEscEnd;
        } else if (c == kEsc) {
            out += kEsc;
            out += kEscEsc;
        } else {
            out += c;
        }
    }
    out += kEnd;
    return out;
}

TUnstuffed SlipDecode(std::string_view body) {
    TUnstuffed r;
    r.Payload.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != kEsc) {
            r.Payload += c;
            continue;
        }
        // An escape with nothing after it has no byte to yield.
        if (i + 1 >= body.size()) {
            r.Bad = true;
            break;
        }
        const char next = body[++i];
        if (next == kEscEnd) {
            r.Payload += kEnd;
        } else if (next == kEscEsc) {
            r.Payload += kEsc;
        } else {
            r.Bad = true;
            r.Payload += next;
        }
    }
    return r;
}

std::string CobsEncode(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + payload.size() / 254 + 2);
    // Marks the block's code byte, written as a placeholder and filled in once the length is
    // known. Payload 11 00 22 becomes 02 11 02 22 00; an empty one becomes 01 00.
    std::size_t codeAt = out.size();
    out += '\x01';
    unsigned char code = 1;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const char c = payload[i];
        if (c == '\0') {
            out[codeAt] = static_cast<char>(code);
            codeAt = out.size();
            out += '\x01';
            code = 1;
            continue;
        }
        out += c;
        // A full block of 254 bytes; a new block only when more bytes follow.
        if (++code == 0xFF && i + 1 < payload.size()) {
            out[codeAt] = static_cast<char>(code);
            codeAt = out.size();
            out += '\x01';
            code = 1;
        }
    }
    out[codeAt] = static_cast<char>(code);
    out += '\0';
    return out;
}

TUnstuffed CobsDecode(std::string_view body) {
    TUnstuffed r;
    r.Payload.reserve(body.size());
    std::size_t i = 0;
    while (i < body.size()) {
        const auto code = static_cast<unsigned char>(body[i++]);
        if (code == 0) {
            r.Bad = true;
            continue;
        }
        // The code counts itself, so code - 1 data bytes follow.
        for (unsigned k = 1; k < code; ++k) {
            if (i >= body.size()) {
                r.Bad = true;
                return r;
            }
            if (body[i] == '\0') r.Bad = true;
            r.Payload += body[i++];
        }
        // The zero between blocks is restored, but not after the last block, where the encoder had
        // none: 02 11 02 22 gives 11 00 22. FF marks a full block that was split without a zero.
        if (code != 0xFF && i < body.size()) r.Payload += '\0';
    }
    return r;
}
