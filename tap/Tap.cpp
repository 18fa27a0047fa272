#include "tap/Tap.h"

#include <algorithm>
#include <chrono>

#include "serial/LineSummary.h"

namespace {

std::uint64_t SystemNowUs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

char SideName(int side) {
    return side == 0 ? 'A' : 'B';
}

// The direction of bytes a side received.
TTapDir FromSide(int side) {
    return side == 0 ? TTapDir::AtoB : TTapDir::BtoA;
}

// The side a direction writes to.
int ToSide(TTapDir dir) {
    return dir == TTapDir::AtoB ? 1 : 0;
}

unsigned BaudOf(const TComSettings& s) {
    if (s.BaudRate == "Custom") return static_cast<unsigned>(std::max(1, s.CustomBaudRate));
    try {
        return static_cast<unsigned>(std::stoul(s.BaudRate));
    } catch (...) {
        return 9600;
    }
}

double BitsPerChar(const TComSettings& s) {
    double bits = 1;  // start bit
    try {
        bits += std::stod(s.DataBits);
        bits += std::stod(s.StopBits);
    } catch (...) {
        return 10;
    }
    if (s.Parity != "None") bits += 1;
    return bits;
}

std::string LineText(const TComSettings& s) {
    const std::string rate = s.BaudRate == "Custom" ? std::to_string(s.CustomBaudRate) : s.BaudRate;
    return rate + " " + LineSummary(s);
}

bool IsPty(const TPortSession& s) {
    return s.Port().Settings().Port.rfind("pty://", 0) == 0;
}

}  // namespace

// ---------------------------------------------------------------- bytes

void TTap::TBytes::Append(std::string s) {
    if (s.empty()) return;
    Size += s.size();
    Parts.push_back(std::move(s));
}

void TTap::TBytes::Consume(std::size_t n) {
    n = std::min(n, Size);
    Size -= n;
    while (n > 0) {
        const std::size_t left = Parts.front().size() - Front;
        if (n < left) {
            Front += n;
            return;
        }
        n -= left;
        Parts.pop_front();
        Front = 0;
    }
}

std::string TTap::TBytes::TakeAll() {
    std::string all;
    all.reserve(Size);
    for (std::size_t i = 0; i < Parts.size(); ++i)
        all.append(Parts[i], i == 0 ? Front : 0, std::string::npos);
    Parts.clear();
    Front = 0;
    Size = 0;
    return all;
}

// ---------------------------------------------------------------- the sides

class TTap::TSide : public TSessionConsumer {
  public:
    TSide(TTap& tap, int side) : FTap(tap), FSide(side) {}
    void OnChunk(std::string_view bytes, TSessionTime) override { FTap.Received(FSide, bytes); }
    void OnEvent(const TSessionEvent& e) override { FTap.Event(FSide, e); }
    void OnSent(std::string_view bytes, TSessionTime) override { FTap.Sent(FSide, bytes); }

  private:
    TTap& FTap;
    int FSide;
};

TTap::TTap(TPortSession& a, TPortSession& b, TClockUs clock)
    : FA(a),
      FB(b),
      FClock(clock ? std::move(clock) : TClockUs(SystemNowUs)),
      FSideA(std::make_unique<TSide>(*this, 0)),
      FSideB(std::make_unique<TSide>(*this, 1)) {}

TTap::~TTap() {
    FA.Unsubscribe(FSideA.get());
    FB.Unsubscribe(FSideB.get());
}

void TTap::Start() {
    if (FRunning) return;
    FRunning = true;
    FA.Subscribe(FSideA.get());
    FB.Subscribe(FSideB.get());

    // Settings: the host's where B reports them (rate, stop bits), else A's on B too.
    FLine = FA.Port().Settings();
    if (IsPty(FB) && FHost.Open(FB.Port().PeerPath())) {
        Info("B follows the host's own line settings (set on " + FB.Port().PeerPath() +
             "); A takes them when the host changes them");
        UseLine(FLine);
        CheckHost();  // the host may have set its line already
    } else {
        TComSettings s = FLine;
        s.Port = FB.Port().Settings().Port;
        try {
            FB.Port().SetSettings(s);
        } catch (const EComPort& e) {
            Info(std::string("B cannot take A's line settings: ") + e.what());
        }
    }
    UseLine(FLine);

    // Lines crosswise, and what cannot be carried.
    const bool linesA = FA.Port().HasModemLines();
    const bool linesB = FB.Port().HasModemLines();
    if (!linesA || !linesB) {
        const char side = linesA ? 'B' : 'A';
        Info(std::string(!linesA && !linesB ? "A and B carry" : std::string(1, side) + " carries") +
             " no modem lines: RTS/CTS and DTR/DSR are not passed between the sides");
    }
    Info(
        "RING and DCD have no line to drive on the far side; BREAK is not passed (the ports "
        "report no break they receive)");
    PassLines(0, FA.Port().ModemLines());
    PassLines(1, FB.Port().ModemLines());
}

void TTap::Stop() {
    if (!FRunning) return;
    FRunning = false;
    FA.Unsubscribe(FSideA.get());
    FB.Unsubscribe(FSideB.get());
    for (int d = 0; d < 2; ++d) {
        if (FDir[d].Dropping) {
            TTapNote n;
            n.Kind = TTapNote::TKind::Gap;
            n.TimeUs = Now();
            n.Dir = static_cast<TTapDir>(d);
            n.Lost = FDir[d].Dropping;
            n.Lines = FLinesA;
            n.Text = std::string(DirMark(n.Dir)) + " " + std::to_string(n.Lost) +
                     " bytes not passed on (the far side's queue was full)";
            FDir[d].Dropping = 0;
            FTimeline.Note(n);
        }
    }
    FHost.Close();
    FTimeline.Flush();
}

void TTap::Tick() {
    CheckHost();
    FTimeline.Tick(Now());
}

void TTap::SetGapUs(std::uint64_t us) {
    FGapFixed = true;
    FTimeline.SetGapUs(us);
}

std::size_t TTap::Waiting(TTapDir dir) const {
    const TDirState& d = FDir[static_cast<int>(dir)];
    return d.InFlight.Size + d.Held.Size;
}

// ---------------------------------------------------------------- bytes

void TTap::Received(int side, std::string_view bytes) {
    // Stamped before it is passed on, so a reply can never seem earlier than it.
    const std::uint64_t now = Now();
    if (side == 1) CheckHost();  // the host sets its line before it writes
    const TTapDir dir = FromSide(side);
    Forward(dir, bytes);
    FTimeline.Add(dir, bytes, now, FLinesA);
}

void TTap::Forward(TTapDir dir, std::string_view bytes) {
    TDirState& d = FDir[static_cast<int>(dir)];
    const std::size_t waiting = d.InFlight.Size + d.Held.Size;
    // Once full, bytes pass again only when a quarter of the queue is free,
    // so one overflow is one gap, not one per chunk that fits.
    const std::size_t resume = FLimit - FLimit / 4;
    const std::size_t room =
        waiting >= FLimit || (d.Dropping && waiting > resume) ? 0 : FLimit - waiting;
    const std::size_t take = std::min(room, bytes.size());
    if (take > 0 && d.Dropping) {
        TTapNote n;
        n.Kind = TTapNote::TKind::Gap;
        n.TimeUs = Now();
        n.Dir = dir;
        n.Lost = d.Dropping;
        n.Lines = FLinesA;
        n.Text = std::string(DirMark(dir)) + " " + std::to_string(n.Lost) +
                 " bytes not passed on (the far side's queue was full)";
        d.Dropping = 0;
        FTimeline.Note(n);
    }
    if (take < bytes.size()) {
        d.Dropping += bytes.size() - take;
        d.DroppedTotal += bytes.size() - take;
    }
    if (take > 0) WriteOut(dir, std::string(bytes.substr(0, take)));
}

void TTap::WriteOut(TTapDir dir, std::string bytes) {
    TDirState& d = FDir[static_cast<int>(dir)];
    TPortSession& to = Session(ToSide(dir));
    if (!to.Connected() || d.Held.Size > 0) {
        d.Held.Append(std::move(bytes));
        return;
    }
    // In flight before the write: the session may report it sent at once.
    d.InFlight.Append(bytes);
    try {
        to.Write(std::move(bytes));
    } catch (const EComPort&) {
        d.Held.Append(d.InFlight.TakeAll());
    }
}

void TTap::Sent(int side, std::string_view bytes) {
    // What side `side` sent came from the other side's direction.
    FDir[static_cast<int>(FromSide(1 - side))].InFlight.Consume(bytes.size());
}

// Everything taken and not out goes to the far side again (after a loss or a
// write time-out): first what was in flight, then what was held.
void TTap::Resend(TTapDir dir) {
    TDirState& d = FDir[static_cast<int>(dir)];
    std::string all = d.InFlight.TakeAll();
    all += d.Held.TakeAll();
    if (all.empty()) return;
    TPortSession& to = Session(ToSide(dir));
    if (!to.Connected()) {
        d.Held.Append(std::move(all));
        return;
    }
    d.InFlight.Append(all);
    try {
        to.Write(std::move(all));
    } catch (const EComPort&) {
        d.Held.Append(d.InFlight.TakeAll());
    }
}

// ---------------------------------------------------------------- events

void TTap::Event(int side, const TSessionEvent& e) {
    using K = TSessionEvent::TKind;
    TPortSession& s = Session(side);
    // The direction that writes to this side.
    const TTapDir into = side == 0 ? TTapDir::BtoA : TTapDir::AtoB;
    switch (e.Kind) {
        case K::Closed: {
            // Not out yet: keep it for the side's return.
            TDirState& d = FDir[static_cast<int>(into)];
            std::string all = d.InFlight.TakeAll();
            all += d.Held.TakeAll();
            d.Held.Append(std::move(all));
            break;
        }
        case K::Error: {
            if (!e.Error) break;
            if (!s.Connected()) {
                if (FLost[side]) break;
                FLost[side] = true;
                TTapNote n;
                n.Kind = TTapNote::TKind::Gone;
                n.TimeUs = Now();
                n.Dir = FromSide(side);
                n.Lines = FLinesA;
                n.Text = std::string(1, SideName(side)) + " is gone: " + e.Error->what();
                FTimeline.Note(n);
                if (OnSideLost) OnSideLost(SideName(side), *e.Error);
            } else if (e.Error->Kind() != TComErrorKind::Overflow) {
                Info(std::string(1, SideName(side)) + ": " + e.Error->what());
            }
            break;
        }
        case K::Opened:
            // Open again (reconnected, or opened by the owner): what waited goes out.
            if (!FRunning) break;
            PassLines(1 - side, Session(1 - side).Port().ModemLines());
            Resend(into);
            break;
        case K::Back: {
            FLost[side] = false;
            TTapNote n;
            n.Kind = TTapNote::TKind::Back;
            n.TimeUs = Now();
            n.Dir = FromSide(side);
            n.Lines = FLinesA;
            n.Text = std::string(1, SideName(side)) + " is back";
            FTimeline.Note(n);
            break;
        }
        case K::RxGap: {
            TTapNote n;
            n.Kind = TTapNote::TKind::RxGap;
            n.TimeUs = Now();
            n.Dir = FromSide(side);
            n.Lost = e.Lost;
            n.Lines = FLinesA;
            n.Text = std::string(1, SideName(side)) + " dropped " + std::to_string(e.Lost) +
                     " received bytes (its receive store was full)";
            FTimeline.Note(n);
            break;
        }
        case K::Lines:
            if (s.Connected()) PassLines(side, e.Lines);
            break;
        case K::SendFailed:
            // The far side took nothing for its write time-out; its queue was
            // emptied. The bytes are still ours: hand them on again.
            Resend(into);
            break;
        default:
            break;
    }
}

void TTap::PassLines(int from, const TModemLines& lines) {
    TPortSession& to = Session(1 - from);
    const TTapLines before = FLinesA;
    if (to.Connected()) {
        try {
            to.Port().SetRTS(lines.CTS);
            to.Port().SetDTR(lines.DSR);
        } catch (const EComPort& e) {
            Info(std::string(1, SideName(1 - from)) + ": " + e.what());
        }
    }
    if (from == 0) {
        FLinesA.CTS = lines.CTS;
        FLinesA.DSR = lines.DSR;
        FLinesA.DCD = lines.RLSD;
        FLinesA.Ring = lines.Ring;
    } else {
        FLinesA.RTS = lines.CTS;
        FLinesA.DTR = lines.DSR;
    }
    if (FRunning && !(before == FLinesA)) {
        TTapNote n;
        n.Kind = TTapNote::TKind::Lines;
        n.TimeUs = Now();
        n.Lines = FLinesA;
        const auto on = [](bool b) { return b ? "on" : "off"; };
        n.Text = std::string("lines on A: CTS ") + on(FLinesA.CTS) + ", DSR " + on(FLinesA.DSR) +
                 ", DCD " + on(FLinesA.DCD) + ", RING " + on(FLinesA.Ring) + ", RTS " +
                 on(FLinesA.RTS) + ", DTR " + on(FLinesA.DTR);
        FTimeline.Note(n);
    }
}

// ---------------------------------------------------------------- settings

void TTap::CheckHost() {
    const std::optional<TComSettings> host = FHost.Poll();
    if (!host) return;
    TComSettings s = FA.Port().Settings();
    s.BaudRate = host->BaudRate;
    s.CustomBaudRate = host->CustomBaudRate;
    s.StopBits = host->StopBits;
    std::string where = "A follows";
    try {
        FA.Port().SetSettings(s);
    } catch (const EComPort& e) {
        where = std::string("A cannot take them: ") + e.what();
    }
    UseLine(s);
    TTapNote n;
    n.Kind = TTapNote::TKind::Settings;
    n.TimeUs = Now();
    n.Lines = FLinesA;
    n.Text = "the host set " + LineText(s) + " on B; " + where;
    FTimeline.Note(n);
}

void TTap::UseLine(const TComSettings& s) {
    FLine = s;
    if (!FGapFixed) FTimeline.SetGapUs(TTapTimeline::DefaultGapUs(BaudOf(s), BitsPerChar(s)));
}

void TTap::Info(std::string text) {
    TTapNote n;
    n.Kind = TTapNote::TKind::Info;
    n.TimeUs = Now();
    n.Lines = FLinesA;
    n.Text = std::move(text);
    FTimeline.Note(n);
}
