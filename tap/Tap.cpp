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

void TTap::TStream::Append(std::string s) {
    if (s.empty()) return;
    Size += s.size();
    Parts.push_back({std::move(s), 0, 0});
}

void TTap::TStream::AppendBreak(std::uint64_t number) {
    Parts.push_back({{}, 0, number});
}

void TTap::TStream::Consume(std::size_t n) {
    n = std::min(n, Size);
    Size -= n;
    for (auto it = Parts.begin(); n > 0 && it != Parts.end();) {
        if (it->Break != 0) {
            ++it;
            continue;
        }
        const std::size_t left = it->Bytes.size() - it->Taken;
        if (n < left) {
            it->Taken += n;
            return;
        }
        n -= left;
        it = Parts.erase(it);
    }
}

void TTap::TStream::BreakDone(std::uint64_t number) {
    const auto it = std::find_if(Parts.begin(), Parts.end(),
                                 [number](const TPart& p) { return p.Break == number; });
    if (it != Parts.end()) Parts.erase(it);
}

void TTap::TStream::DropBreaks() {
    std::erase_if(Parts, [](const TPart& p) { return p.Break != 0; });
}

TTap::TStream TTap::TStream::TakeAll() {
    TStream all = std::move(*this);
    Parts.clear();
    Size = 0;
    return all;
}

void TTap::TStream::AppendAll(TStream other) {
    Size += other.Size;
    for (TPart& p : other.Parts) Parts.push_back(std::move(p));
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
    *FAlive = false;  // a break's end reported later finds no tap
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
    Info("RING and DCD have no line to drive on the far side");
    SetUpBreaks();
    PassLines(0, FA.Port().ModemLines());
    PassLines(1, FB.Port().ModemLines());
}

void TTap::Stop() {
    if (!FRunning) return;
    FRunning = false;
    FA.Unsubscribe(FSideA.get());
    FB.Unsubscribe(FSideB.get());
    FA.Port().SetReportBreaks(FReportedBefore[0]);
    FB.Port().SetReportBreaks(FReportedBefore[1]);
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

// Which way breaks can pass: the side that receives must tell them from
// data, the far side must send them. Only then is the first asked to report
// them; otherwise it reads a break as a raw line does.
void TTap::SetUpBreaks() {
    std::string text;
    for (int side = 0; side < 2; ++side) {
        TComPort& from = Session(side).Port();
        const TComPort& to = Session(1 - side).Port();
        const auto dir = FromSide(side);
        FReportedBefore[side] = from.ReportBreaks();
        FBreakPass[static_cast<int>(dir)] = from.CanReportBreaks() && to.CanSendBreaks();
        from.SetReportBreaks(FBreakPass[static_cast<int>(dir)]);
        if (!text.empty()) text += "; ";
        text.append("BREAK ").append(DirMark(dir)).append(": ");
        const char f = SideName(side), t = SideName(1 - side);
        if (FBreakPass[static_cast<int>(dir)]) {
            text += "passed on";
        } else if (!from.CanReportBreaks()) {
            text.append("not passed (").append(1, f).append(" reports no break it receives)");
        } else {
            text.append("not passed (")
                .append(1, t)
                .append(" cannot send one; ")
                .append(1, f)
                .append(" reads a break as the NUL byte a raw line gives)");
        }
    }
    Info(text);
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
    if (!Session(ToSide(dir)).Connected() || !d.Held.Empty()) {
        d.Held.Append(std::move(bytes));
        return;
    }
    if (!Hand(dir, {std::move(bytes), 0, 0})) HoldAll(dir, {});
}

void TTap::PassBreak(TTapDir dir) {
    TDirState& d = FDir[static_cast<int>(dir)];
    const std::uint64_t number = ++FBreakNumber;
    if (!Session(ToSide(dir)).Connected() || !d.Held.Empty()) {
        d.Held.AppendBreak(number);
        return;
    }
    if (!Hand(dir, {{}, 0, number})) HoldAll(dir, {});
}

// Hands one part (bytes or a break) to the far session; it stays in flight
// until reported out. False when the session refused (closed under us).
bool TTap::Hand(TTapDir dir, TStream::TPart part) {
    TDirState& d = FDir[static_cast<int>(dir)];
    TPortSession& to = Session(ToSide(dir));
    const std::uint64_t number = part.Break;
    std::string bytes;
    if (number == 0) {
        if (part.Taken > 0) {
            part.Bytes.erase(0, part.Taken);
            part.Taken = 0;
        }
        if (part.Bytes.empty()) return true;
        bytes = part.Bytes;  // the session's copy; ours stays until reported sent
        d.InFlight.Size += part.Bytes.size();
    }
    // In flight before the write: the session may report it sent at once.
    d.InFlight.Parts.push_back(std::move(part));
    try {
        if (number != 0) {
            to.SendBreak(FBreakMs, [this, alive = FAlive, dir, number] {
                if (*alive) FDir[static_cast<int>(dir)].InFlight.BreakDone(number);
            });
        } else {
            to.Write(std::move(bytes));
        }
    } catch (const EComPort&) {
        return false;
    }
    return true;
}

// The far session refused: everything in flight, then rest, then what was
// held already, waits for its return.
void TTap::HoldAll(TTapDir dir, TStream rest) {
    TDirState& d = FDir[static_cast<int>(dir)];
    TStream held = d.InFlight.TakeAll();
    held.AppendAll(std::move(rest));
    held.AppendAll(d.Held.TakeAll());
    d.Held = std::move(held);
}

// Hands bytes and breaks to the far session in order. A session that
// refuses (closed under us) keeps them held for its return.
void TTap::SendAll(TTapDir dir, TStream all) {
    while (!all.Empty()) {
        TStream::TPart part = std::move(all.Parts.front());
        all.Parts.pop_front();
        if (part.Break == 0) all.Size -= part.Bytes.size() - part.Taken;
        if (!Hand(dir, std::move(part))) {
            HoldAll(dir, std::move(all));
            return;
        }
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
    TStream all = d.InFlight.TakeAll();
    all.AppendAll(d.Held.TakeAll());
    if (all.Empty()) return;
    if (!Session(ToSide(dir)).Connected()) {
        d.Held = std::move(all);
        return;
    }
    SendAll(dir, std::move(all));
}

void TTap::BreakReceived(int side) {
    const TTapDir dir = FromSide(side);
    const bool pass = FBreakPass[static_cast<int>(dir)];
    TTapNote n;
    n.Kind = TTapNote::TKind::Break;
    n.TimeUs = Now();
    n.Dir = dir;
    n.Lines = FLinesA;
    n.Text = std::string(DirMark(dir)) + " BREAK";
    if (!pass) n.Text += " (not passed on)";
    FTimeline.Note(n);
    if (pass) PassBreak(dir);
}

// The far side took no break after all (its driver refused): said once; the
// breaks still waiting are dropped and the near side reads breaks as a raw
// line again. Returns with the bytes still to go.
void TTap::BreakRefused(TTapDir dir, const std::string& why) {
    const int d = static_cast<int>(dir);
    FDir[d].InFlight.DropBreaks();
    FDir[d].Held.DropBreaks();
    if (!FBreakPass[d]) return;
    FBreakPass[d] = false;
    const int from = dir == TTapDir::AtoB ? 0 : 1;
    Session(from).Port().SetReportBreaks(false);
    Info(std::string("BREAK ") + DirMark(dir) + ": " + SideName(1 - from) + " took no break (" +
         why + "); breaks are not passed that way from now on");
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
            TStream all = d.InFlight.TakeAll();
            all.AppendAll(d.Held.TakeAll());
            d.Held = std::move(all);
            break;
        }
        case K::Break:
            BreakReceived(side);
            break;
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
            // The far side took nothing for its write time-out, or refused a
            // break; its queue was emptied. The bytes are still ours: hand
            // them on again.
            if (e.Failure && e.Failure->Error.rfind(ComMsg::Break, 0) == 0)
                BreakRefused(into, e.Failure->Error);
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
