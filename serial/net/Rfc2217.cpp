/*
 * Keeps the client's side of a Telnet session that controls a remote serial port, without doing
 * any I/O. Received bytes are split by the decoder into data for the caller and commands, which
 * update the option table and the stored port state. Every reply or request is appended to
 * FOutgoing in the order it must go out, and the caller has to collect it with TakeOutgoing. Line
 * settings may change at any time, but reach FOutgoing only once the server has agreed to the com
 * port option.
 */
#include "serial/net/Rfc2217.h"

using namespace Telnet;

// The com port option is listed here but not in HeMay: this end offers it with WILL, so a server's
// own WILL for it is answered with DONT.
bool TRfc2217Session::WeSupport(std::uint8_t option) {
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_COM_PORT;
}

bool TRfc2217Session::HeMay(std::uint8_t option) {
    // The server's echo is refused: it would send our own bytes back as data.
    return option == OPT_BINARY || option == OPT_SGA;
}

void TRfc2217Session::Start(const TRfc2217Line& line, bool dtr, bool rts) {
    *this = TRfc2217Session();
    // Stored after the reset above, which also drops unsent bytes, option states and confirmed
    // values of the former connection.
    FLine = line;
    FDTR = dtr;
    FRTS = rts;
    FState = TState::Negotiating;
    for (std::uint8_t o : {OPT_BINARY, OPT_SGA, OPT_COM_PORT}) {
        // WantYes marks the request as open, so that the server's DO counts as its answer and gets
        // no second WILL.
        FOptions[o].Us = TOpt::WantYes;
        FOutgoing += Negotiation(WILL, o);
    }
    for (std::uint8_t o : {OPT_BINARY, OPT_SGA}) {
        FOptions[o].Him = TOpt::WantYes;
        FOutgoing += Negotiation(DO, o);
    }
}

std::string TRfc2217Session::TakeOutgoing() {
    std::string out;
    out.swap(FOutgoing);
    return out;
}

void TRfc2217Session::Receive(const char* p, std::size_t n, std::string& data) {
    // The list is a member kept between calls; clearing it keeps commands already handled from
    // being answered again.
    FCommands.clear();
    FDecoder.Feed(p, n, data, FCommands);
    for (const TTelnetCommand& c : FCommands) {
        HandleCommand(c);
    }
}

void TRfc2217Session::HandleCommand(const TTelnetCommand& c) {
    TOption& o = FOptions[c.Option];
    switch (c.Verb) {
        case DO:
            // A repeated DO for an agreed option changes nothing and gets no answer, since
            // answering repeats could make both ends reply to each other forever.
            if (o.Us == TOpt::Yes) {
                break;
            }
            if (WeSupport(c.Option)) {
                if (o.Us != TOpt::WantYes) {
                    FOutgoing += Negotiation(WILL, c.Option);
                }
                o.Us = TOpt::Yes;
                if (c.Option == OPT_COM_PORT) {
                    OnAgreed();
                }
            } else if (o.Us == TOpt::No) {
                FOutgoing += Negotiation(WONT, c.Option);
            }
            break;
        case DONT:
            // Only an option in force is acknowledged with WONT. In WantYes the DONT is itself the
            // answer to our WILL and needs no reply.
            if (o.Us == TOpt::Yes) {
                FOutgoing += Negotiation(WONT, c.Option);
            }
            if (o.Us != TOpt::No && c.Option == OPT_COM_PORT && FState == TState::Negotiating) {
                FState = TState::Refused;
            }
            o.Us = TOpt::No;
            break;
        case WILL:
            if (o.Him == TOpt::Yes) {
                break;
            }
            if (HeMay(c.Option)) {
                if (o.Him != TOpt::WantYes) {
                    FOutgoing += Negotiation(DO, c.Option);
                }
                o.Him = TOpt::Yes;
            } else if (o.Him == TOpt::No) {
                // Answer once; a repeated offer in state No gets the same answer,
                // which the peer must not answer again.
                FOutgoing += Negotiation(DONT, c.Option);
            }
            break;
        case WONT:
            if (o.Him == TOpt::Yes) {
                FOutgoing += Negotiation(DONT, c.Option);
            }
            o.Him = TOpt::No;
            break;
        case SB:
            if (c.Option == OPT_COM_PORT) {
                HandleComPort(c.Payload);
            } else {
                ++FOtherCommands;
            }
            break;
        default:
            ++FOtherCommands;
            break;
    }
}

void TRfc2217Session::HandleComPort(const std::string& payload) {
    using namespace Rfc2217;
    if (payload.empty()) {
        return;
    }
    const auto cmd = static_cast<std::uint8_t>(payload[0]);
    const std::string value = payload.substr(1);
    const auto first = value.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(value[0]);
    switch (cmd) {
        case kServerOffset + SET_BAUDRATE:
            // Any other length leaves the last confirmed rate as it was.
            if (value.size() == 4) {
                std::uint32_t b = 0;
                for (char ch : value) {
                    // Most significant byte first: 00 00 25 80 gives 0x25 * 256 + 0x80 = 9600.
                    // Without the cast a signed char of 0x80 would extend its sign and set all the
                    // higher bits.
                    b = (b << 8) | static_cast<std::uint8_t>(ch);
                }
                FConfirmed.Baud = b;
            }
            break;
        case kServerOffset + SET_DATASIZE:
            FConfirmed.DataSize = first;
            break;
        case kServerOffset + SET_PARITY:
            FConfirmed.Parity = first;
            break;
        case kServerOffset + SET_STOPSIZE:
            FConfirmed.StopSize = first;
            break;
        case kServerOffset + SET_CONTROL:
            // The range spans the DTR and RTS values (8, 9, 11, 12). Answers about flow control (1
            // to 3, 14 to 16) and BREAK (5, 6) lie outside, so they don't count as a sign of modem
            // lines; nor does an empty value, read as 0.
            if (first >= 7 && first <= 13) {
                FControlAnswered = true;
            }
            break;
        case kServerOffset + NOTIFY_LINESTATE:
            FLineState = first;
            break;
        case kServerOffset + NOTIFY_MODEMSTATE:
            FModemState = first;
            ++FModemStateCount;
            break;
        case kServerOffset + FLOWCONTROL_SUSPEND:
            // Only recorded: SendData goes on queuing, so the caller must look at Suspended()
            // before it hands over more data.
            FSuspended = true;
            break;
        case kServerOffset + FLOWCONTROL_RESUME:
            FSuspended = false;
            break;
        default:
            // Other answers (masks, purge) need nothing.
            break;
    }
}

// Sends the complete settings at most once per Start, because nothing but Start returns the state
// to Negotiating. FLine, FDTR and FRTS hold the latest values here, including changes made while
// negotiating.
void TRfc2217Session::OnAgreed() {
    using namespace Rfc2217;
    if (FState != TState::Negotiating) {
        return;
    }
    FState = TState::Ready;
    for (std::uint8_t cmd : {SET_BAUDRATE, SET_DATASIZE, SET_PARITY, SET_STOPSIZE}) {
        SendLineField(cmd, FLine);
    }
    SendControl(FLine.OutFlow);
    SendControl(FLine.InFlow);
    SendSub(SET_LINESTATE_MASK, std::string(1, static_cast<char>(kLineStateMask)));
    SendSub(SET_MODEMSTATE_MASK, std::string(1, static_cast<char>(kModemStateMask)));
    SendControl(FDTR ? DTR_ON : DTR_OFF);
    SendControl(FRTS ? RTS_ON : RTS_OFF);
}

void TRfc2217Session::SendSub(std::uint8_t cmd, const std::string& value) {
    FOutgoing += Subnegotiation(OPT_COM_PORT, std::string(1, static_cast<char>(cmd)) + value);
}

void TRfc2217Session::SendControl(std::uint8_t value) {
    SendSub(Rfc2217::SET_CONTROL, std::string(1, static_cast<char>(value)));
}

void TRfc2217Session::SendLineField(std::uint8_t cmd, const TRfc2217Line& line) {
    using namespace Rfc2217;
    switch (cmd) {
        case SET_BAUDRATE: {
            const std::uint32_t b = line.Baud;
            // The rate goes out as four bytes, highest first: 9600 becomes 00 00 25 80. The braces
            // build a string of exactly four characters, so zero bytes are kept.
            SendSub(cmd, {static_cast<char>(b >> 24), static_cast<char>(b >> 16),
                          static_cast<char>(b >> 8), static_cast<char>(b)});
            break;
        }
        case SET_DATASIZE:
            SendSub(cmd, std::string(1, static_cast<char>(line.DataSize)));
            break;
        case SET_PARITY:
            SendSub(cmd, std::string(1, static_cast<char>(line.Parity)));
            break;
        case SET_STOPSIZE:
            SendSub(cmd, std::string(1, static_cast<char>(line.StopSize)));
            break;
        default:
            break;
    }
}

void TRfc2217Session::SetLine(const TRfc2217Line& line) {
    using namespace Rfc2217;
    // The old settings are copied before FLine is replaced, as the comparisons below need both.
    // Going from 9600 to 19200 with all else equal queues a single SET_BAUDRATE.
    const TRfc2217Line old = FLine;
    FLine = line;
    if (FState != TState::Ready) {
        return;
    }
    if (line.Baud != old.Baud) {
        SendLineField(SET_BAUDRATE, line);
    }
    if (line.DataSize != old.DataSize) {
        SendLineField(SET_DATASIZE, line);
    }
    if (line.Parity != old.Parity) {
        SendLineField(SET_PARITY, line);
    }
    if (line.StopSize != old.StopSize) {
        SendLineField(SET_STOPSIZE, line);
    }
    if (line.OutFlow != old.OutFlow) {
        SendControl(line.OutFlow);
    }
    if (line.InFlow != old.InFlow) {
        SendControl(line.InFlow);
    }
}

// The new state is stored even when it can't be sent yet, so OnAgreed picks it up; a call that
// changes nothing queues nothing.
void TRfc2217Session::SetDTR(bool on) {
    const bool changed = on != FDTR;
    FDTR = on;
    if (changed && FState == TState::Ready) {
        SendControl(on ? Rfc2217::DTR_ON : Rfc2217::DTR_OFF);
    }
}

void TRfc2217Session::SetRTS(bool on) {
    const bool changed = on != FRTS;
    FRTS = on;
    if (changed && FState == TState::Ready) {
        SendControl(on ? Rfc2217::RTS_ON : Rfc2217::RTS_OFF);
    }
}

// Unlike DTR and RTS, the state is not stored, so a repeated call when Ready queues the command
// again.
void TRfc2217Session::SetBreak(bool on) {
    if (FState == TState::Ready) {
        SendControl(on ? Rfc2217::BREAK_ON : Rfc2217::BREAK_OFF);
    }
}
