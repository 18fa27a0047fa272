// The Telnet stream codec against a reference decoder written from the
// framing rules (RFC 854/855 as the decoder's header and comments put them):
// IAC IAC is a data byte 0xFF; IAC WILL/WONT/DO/DONT takes one option byte;
// IAC SB option ... IAC SE is a subnegotiation whose payload keeps its first
// kMaxPayload bytes, IAC IAC inside it being one 0xFF, and IAC with any other
// byte inside it ending it early (that byte then read as a command); IAC with
// any other byte is a command of its own. Checked:
// - raw network bytes, cut into chunks anywhere, decode as the reference says;
// - what the encoders build (data, negotiations, subnegotiations) decodes
//   back to exactly those pieces.
//
// Input: a mode byte; mode 0..127: chunk sizes up to a 0 byte, then the raw
// bytes; else a sequence of pieces to encode.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "TelnetReference.h"
#include "serial/net/Telnet.h"

using namespace Telnet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const std::uint8_t mode = in.Byte();
    std::string stream;
    std::vector<std::size_t> cuts;
    TTelnetReference want;
    if (mode < 128) {
        // Chunk sizes up to a 0 byte, then the stream.
        for (std::uint8_t c = in.Byte(); c != 0 && !in.Empty(); c = in.Byte()) {
            cuts.push_back(c);
        }
        stream = in.Rest();
        want.Decode(stream);
        // A broken-off subnegotiation is a command in the decoder only once
        // the byte after its IAC has come; the reference stops at an
        // unfinished end the same way.
    } else {
        // Pieces: 0 data, 1 negotiation, 2 subnegotiation, 3 a lone command.
        while (!in.Empty()) {
            const std::uint8_t kind = in.Byte() % 4;
            if (kind == 0) {
                const std::string d = in.Bytes(64);
                EncodeData(d.data(), d.size(), stream);
                want.Data += d;
            } else if (kind == 1) {
                static const std::uint8_t kVerbs[] = {WILL, WONT, DO, DONT};
                const std::uint8_t verb = kVerbs[in.Byte() % 4];
                const std::uint8_t option = in.Byte();
                stream += Negotiation(verb, option);
                want.Commands.push_back({verb, option, {}});
            } else if (kind == 2) {
                const std::uint8_t option = in.Byte();
                std::string payload = in.Bytes(255);
                if (in.Bool()) {
                    payload = std::string(TTelnetDecoder::kMaxPayload + 3,
                                          payload.empty() ? 'x' : payload[0]);
                }
                stream += Subnegotiation(option, payload);
                want.Commands.push_back(
                    {SB, option, payload.substr(0, TTelnetDecoder::kMaxPayload)});
            } else {
                const std::uint8_t verb =
                    static_cast<std::uint8_t>(NOP + in.Byte() % 9);  // 241..249
                stream += static_cast<char>(IAC);
                stream += static_cast<char>(verb);
                want.Commands.push_back({verb, 0, {}});
            }
            cuts.push_back(1 + in.Byte() % 16);
        }
        // The encoders' output must read the same with the reference.
        TTelnetReference check;
        check.Decode(stream);
        FUZZ_CHECK(check.Data == want.Data);
        FUZZ_CHECK(check.Commands == want.Commands);
    }

    TTelnetDecoder decoder;
    std::string got;
    std::vector<TTelnetCommand> commands;
    std::size_t pos = 0;
    for (std::size_t k = 0; pos < stream.size(); ++k) {
        const std::size_t n =
            cuts.empty() ? stream.size() : std::min(cuts[k % cuts.size()], stream.size() - pos);
        decoder.Feed(stream.data() + pos, n, got, commands);
        pos += n;
    }
    FUZZ_CHECK(got == want.Data);
    FUZZ_CHECK(commands == want.Commands);
    return 0;
}
