// The RFC 2217 client session against the Telnet framing and the rules of
// serial/net/Rfc2217.h and RFC 1143:
// - every data byte the server sends comes out of Receive, in order (the
//   reference decoder says which bytes are data);
// - what the session sends is well-formed Telnet whose data is exactly what
//   was given to SendData, and whose commands are negotiations or
//   subnegotiations of the com port option;
// - a negotiation is answered only about its own option and only in kind
//   (WILL by DO/DONT, DO by WILL/WONT, WONT by DONT, DONT by WONT), and a
//   refusal repeated at once is not answered again (no negotiation loops);
// - before the server agrees to the option, line and output-line changes send
//   nothing; DONT com-port while negotiating leaves the session Refused;
// - notifications and answers update the reported state.
//
// Input: opening line values, then a sequence of operations.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "TelnetReference.h"
#include "serial/net/Rfc2217.h"

namespace {

using namespace Telnet;

TRfc2217Line LineFrom(TFuzzInput& in) {
    TRfc2217Line line;
    line.Baud = in.U32();
    line.DataSize = static_cast<std::uint8_t>(5 + in.Byte() % 4);
    line.Parity = static_cast<std::uint8_t>(1 + in.Byte() % 5);
    line.StopSize = static_cast<std::uint8_t>(1 + in.Byte() % 3);
    line.OutFlow = static_cast<std::uint8_t>(1 + in.Byte() % 3);
    line.InFlow = static_cast<std::uint8_t>(14 + in.Byte() % 3);
    return line;
}

struct TChecker {
    TRfc2217Session Session;
    std::string Sent;  // all outgoing bytes so far
    std::string SentData;
    std::string Received;
    std::string ReceivedData;

    // The commands the session sent since the last call.
    std::vector<TTelnetCommand> NewCommands() {
        const std::string out = Session.TakeOutgoing();
        TTelnetReference piece;
        piece.Decode(out);
        FUZZ_CHECK(piece.Complete);  // the session never sends half a command
        Sent += out;
        for (const TTelnetCommand& c : piece.Commands) {
            const bool negotiation =
                c.Verb == WILL || c.Verb == WONT || c.Verb == DO || c.Verb == DONT;
            FUZZ_CHECK(negotiation || (c.Verb == SB && c.Option == OPT_COM_PORT));
        }
        return piece.Commands;
    }

    void Receive(const std::string& bytes) {
        std::string data;
        Session.Receive(bytes.data(), bytes.size(), data);
        Received += bytes;
        ReceivedData += data;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    TChecker k;
    k.Session.Start(LineFrom(in), in.Bool(), in.Bool());
    FUZZ_CHECK(k.Session.State() == TRfc2217Session::TState::Negotiating);
    k.NewCommands();

    while (!in.Empty()) {
        const std::uint8_t op = in.Byte();
        switch (op % 7) {
            case 0: {  // raw bytes from the network
                k.Receive(in.Bytes(64));
                k.NewCommands();
                break;
            }
            case 1: {  // one negotiation, maybe twice
                static const std::uint8_t kVerbs[] = {WILL, WONT, DO, DONT};
                const std::uint8_t verb = kVerbs[in.Byte() % 4];
                const std::uint8_t option = in.Byte() % 4 == 0 ? OPT_COM_PORT : in.Byte();
                const bool twice = in.Bool();
                const auto stateBefore = k.Session.State();
                // Raw bytes before may have left a command open that takes
                // this negotiation in; the rules hold from a command boundary.
                TTelnetReference sofar;
                sofar.Decode(k.Received);
                const bool boundary = sofar.Complete;
                for (int round = 0; round < (twice ? 2 : 1); ++round) {
                    k.Receive(Negotiation(verb, option));
                    for (const TTelnetCommand& c : k.NewCommands()) {
                        if (c.Verb == SB || !boundary) {
                            continue;  // the settings that follow an agreement
                        }
                        FUZZ_CHECK(c.Option == option);
                        if (verb == WILL) {
                            FUZZ_CHECK(c.Verb == DO || c.Verb == DONT);
                        } else if (verb == DO) {
                            FUZZ_CHECK(c.Verb == WILL || c.Verb == WONT);
                        } else {
                            FUZZ_CHECK(round == 0);  // a refusal repeated is not answered
                            FUZZ_CHECK(c.Verb == (verb == WONT ? DONT : WONT));
                        }
                    }
                }
                if (boundary && verb == DONT && option == OPT_COM_PORT &&
                    stateBefore == TRfc2217Session::TState::Negotiating) {
                    FUZZ_CHECK(k.Session.State() == TRfc2217Session::TState::Refused);
                }
                break;
            }
            case 2: {  // a com-port answer or notification from the server
                const auto cmd =
                    static_cast<std::uint8_t>(Rfc2217::kServerOffset + 1 + in.Byte() % 12);
                std::string payload(1, static_cast<char>(cmd));
                const std::uint32_t value = in.U32();
                if (cmd == Rfc2217::kServerOffset + Rfc2217::SET_BAUDRATE) {
                    for (int shift = 24; shift >= 0; shift -= 8) {
                        payload += static_cast<char>((value >> shift) & 0xFF);
                    }
                } else {
                    payload += static_cast<char>(value & 0xFF);
                }
                const std::uint64_t count = k.Session.ModemStateCount();
                // Notifications count only once the option is agreed, and only
                // when the stream so far ends between commands (raw bytes may
                // have left a command open that swallows this one).
                TTelnetReference sofar;
                sofar.Decode(k.Received);
                const bool ready =
                    k.Session.State() == TRfc2217Session::TState::Ready && sofar.Complete;
                k.Receive(Subnegotiation(OPT_COM_PORT, payload));
                k.NewCommands();
                const auto first = static_cast<std::uint8_t>(value & 0xFF);
                switch (ready ? cmd - Rfc2217::kServerOffset : 0) {
                    case Rfc2217::SET_BAUDRATE:
                        FUZZ_CHECK(k.Session.Confirmed().Baud == value);
                        break;
                    case Rfc2217::SET_DATASIZE:
                        FUZZ_CHECK(k.Session.Confirmed().DataSize == first);
                        break;
                    case Rfc2217::NOTIFY_MODEMSTATE:
                        FUZZ_CHECK(k.Session.ModemState() == first);
                        FUZZ_CHECK(k.Session.ModemStateCount() == count + 1);
                        break;
                    case Rfc2217::NOTIFY_LINESTATE:
                        FUZZ_CHECK(k.Session.LineState() == first);
                        break;
                    case Rfc2217::FLOWCONTROL_SUSPEND:
                        FUZZ_CHECK(k.Session.Suspended());
                        break;
                    case Rfc2217::FLOWCONTROL_RESUME:
                        FUZZ_CHECK(!k.Session.Suspended());
                        break;
                    default:
                        break;
                }
                break;
            }
            case 3: {  // data to the server
                const std::string d = in.Bytes(64);
                k.Session.SendData(d.data(), d.size());
                k.SentData += d;
                k.NewCommands();
                break;
            }
            default: {  // line and output-line changes
                const bool ready = k.Session.State() == TRfc2217Session::TState::Ready;
                const std::uint8_t which = in.Byte() % 4;
                if (which == 0) {
                    k.Session.SetLine(LineFrom(in));
                } else if (which == 1) {
                    k.Session.SetDTR(in.Bool());
                } else if (which == 2) {
                    k.Session.SetRTS(in.Bool());
                } else {
                    k.Session.SetBreak(in.Bool());
                }
                const std::vector<TTelnetCommand> sent = k.NewCommands();
                for (const TTelnetCommand& c : sent) {
                    FUZZ_CHECK(c.Verb == SB);
                }
                FUZZ_CHECK(ready || sent.empty());
                break;
            }
        }
    }

    // Both directions carry exactly the data bytes.
    TTelnetReference received;
    received.Decode(k.Received);
    FUZZ_CHECK(k.ReceivedData == received.Data);
    TTelnetReference sent;
    sent.Decode(k.Sent);
    FUZZ_CHECK(sent.Complete && sent.Data == k.SentData);
    return 0;
}
