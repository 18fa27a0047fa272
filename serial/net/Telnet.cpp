#include "serial/net/Telnet.h"

#include <cstring>

namespace Telnet {

void EncodeData(const char* p, std::size_t n, std::string& out) {
    out.reserve(out.size() + n);
    const char* end = p + n;
    while (p < end) {
        const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
        if (ff == nullptr) {
            out.append(p, static_cast<std::size_t>(end - p));
            return;
        }
        const char* at = static_cast<const char*>(ff);
        out.append(p, static_cast<std::size_t>(at - p + 1));
        out.push_back(static_cast<char>(IAC));
        p = at + 1;
    }
}

std::string Negotiation(std::uint8_t verb, std::uint8_t option) {
    return {static_cast<char>(IAC), static_cast<char>(verb), static_cast<char>(option)};
}

std::string Subnegotiation(std::uint8_t option, const std::string& payload) {
    std::string out{static_cast<char>(IAC), static_cast<char>(SB), static_cast<char>(option)};
    EncodeData(payload.data(), payload.size(), out);
    out.push_back(static_cast<char>(IAC));
    out.push_back(static_cast<char>(SE));
    return out;
}

}  // namespace Telnet

void TTelnetDecoder::Feed(const char* p, std::size_t n, std::string& data,
                          std::vector<TTelnetCommand>& commands) {
    using namespace Telnet;
    const char* end = p + n;
    while (p < end) {
        if (FState == TState::Data) {
            // Runs of plain data are copied at once.
            const void* ff = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p));
            const char* stop = ff != nullptr ? static_cast<const char*>(ff) : end;
            data.append(p, static_cast<std::size_t>(stop - p));
            p = stop;
            if (p == end) {
                return;
            }
            ++p;  // the IAC
            FState = TState::Iac;
            continue;
        }
        const auto b = static_cast<std::uint8_t>(*p++);
        switch (FState) {
            case TState::Data:
                break;
            case TState::Iac:
                if (b == IAC) {
                    data.push_back(static_cast<char>(IAC));
                    FState = TState::Data;
                } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                    FPending = TTelnetCommand{b, 0, {}};
                    FState = TState::Option;
                } else if (b == SB) {
                    FPending = TTelnetCommand{SB, 0, {}};
                    FState = TState::Sb;
                } else {
                    // NOP, GA, BRK, AYT, a stray SE, ...: a command of its own.
                    commands.push_back(TTelnetCommand{b, 0, {}});
                    FState = TState::Data;
                }
                break;
            case TState::Option:
                FPending.Option = b;
                commands.push_back(std::move(FPending));
                FPending = {};
                FState = TState::Data;
                break;
            case TState::Sb:
                FPending.Option = b;
                FState = TState::SbData;
                break;
            case TState::SbData:
                if (b == IAC) {
                    FState = TState::SbIac;
                } else if (FPending.Payload.size() < kMaxPayload) {
                    FPending.Payload.push_back(static_cast<char>(b));
                }
                break;
            case TState::SbIac:
                if (b == SE) {
                    commands.push_back(std::move(FPending));
                    FPending = {};
                    FState = TState::Data;
                } else if (b == IAC) {
                    if (FPending.Payload.size() < kMaxPayload) {
                        FPending.Payload.push_back(static_cast<char>(IAC));
                    }
                    FState = TState::SbData;
                } else {
                    // IAC <other> inside a subnegotiation: the peer broke off;
                    // end it here and read the byte as a command of its own.
                    commands.push_back(std::move(FPending));
                    FPending = {};
                    FState = TState::Iac;
                    --p;
                }
                break;
        }
    }
}
