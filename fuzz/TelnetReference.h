// A reference Telnet decoder for the fuzz targets, written from the framing
// rules (RFC 854/855 as serial/net/Telnet.h and its comments put them): IAC IAC is
// a data byte 0xFF; IAC WILL/WONT/DO/DONT takes one option byte; IAC SB option
// ... IAC SE is a subnegotiation whose payload keeps its first kMaxPayload
// bytes, IAC IAC inside it being one 0xFF, and IAC with any other byte inside
// it ending it early (that byte then read as a command); IAC with any other
// byte is a command of its own. Decodes a whole stream at once; Complete
// tells whether it ended between commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/net/Telnet.h"

struct TTelnetReference {
    std::string Data;
    bool Complete = true;
    std::vector<TTelnetCommand> Commands;

    void Decode(const std::string& s) {
        using namespace Telnet;
        Complete = false;
        std::size_t i = 0;
        const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
        while (i < s.size()) {
            if (at(i) != IAC) {
                Data += s[i++];
                continue;
            }
            if (++i >= s.size()) {
                return;  // unfinished
            }
            const std::uint8_t verb = at(i++);
            if (verb == IAC) {
                Data += static_cast<char>(IAC);
            } else if (verb == WILL || verb == WONT || verb == DO || verb == DONT) {
                if (i >= s.size()) {
                    return;
                }
                Commands.push_back({verb, at(i++), {}});
            } else if (verb == SB) {
                if (i >= s.size()) {
                    return;
                }
                TTelnetCommand c{SB, at(i++), {}};
                for (;;) {
                    if (i >= s.size()) {
                        return;  // unfinished
                    }
                    std::uint8_t b = at(i++);
                    if (b == IAC) {
                        if (i >= s.size()) {
                            return;
                        }
                        b = at(i);
                        if (b == SE) {
                            ++i;
                            break;
                        }
                        if (b != IAC) {
                            // Broken off: the IAC starts a command of its own.
                            --i;
                            break;
                        }
                        ++i;
                    }
                    if (c.Payload.size() < TTelnetDecoder::kMaxPayload) {
                        c.Payload += static_cast<char>(b);
                    }
                }
                Commands.push_back(std::move(c));
            } else {
                Commands.push_back({verb, 0, {}});
            }
        }
        Complete = true;
    }
};
