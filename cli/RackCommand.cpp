// kavlin-cli linktest over many ports at once: every port on one loop, a
// port session and a link session each, reports for CI and monitoring.
//
// One TCliRun gives the loop, Ctrl+C and the time limit; its own session is
// never opened. Each port gets a TPortSession on that loop, its own probe
// timer and its own figures; a pair's echoing side is one more session whose
// consumer writes each chunk back. A port error (could not open, vanished,
// a write failed) ends that port alone, with its text; the others go on.
// Every port and session is on the run's loop (TCliRun::TPortIo::OnLoop): no
// thread per port (a network port's link thread ends once it is connected).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Rack.h"
#include "linktest/LinkSession.h"
#include "linktest/TickCount.h"
#include "report/JUnitReport.h"
#include "report/MetricsReport.h"
#include "report/PortMatch.h"
#include "report/PortsFile.h"
#include "report/TapReport.h"
#include "serial/PortList.h"

namespace {

using namespace std::chrono_literals;
using Clock = TSessionLoop::Clock;

class TRack;

// One port's link test (or a pair's: Port sends, EchoPort answers).
struct TRackPort {
    // The port keeps a reference to its rack so that its consumers, which know only the port, can
    // reach TRack::End when the session reports a failure.
    TRackPort(TRack& rack, TRackEntry entry) : Rack(rack), Entry(std::move(entry)) {}
    TRack& Rack;
    TRackEntry Entry;
    // Declared before Link and Consumers, so both sessions are destroyed after them: Link's
    // callbacks hold a reference to *Session, and a pair's TEchoSide holds one to *Echo.
    std::unique_ptr<TPortSession> Session, Echo;
    std::unique_ptr<TLinkSession> Link;
    std::vector<std::unique_ptr<TSessionConsumer>> Consumers;
    // Ids on the run's loop, 0 when nothing is armed: Timer sends the probes, Check looks again
    // for late answers. End removes whichever is not 0.
    TSessionLoop::TId Timer = 0, Check = 0;
    // Opened is set once every side of the entry is open, Sending holds while the probe timer
    // runs, and Done marks that End has taken the result, after which nothing may change it.
    bool Opened = false, Sending = false, Done = false;
    std::string Error;
    std::chrono::system_clock::time_point Started{};
    // StartedSteady gives the duration, so a change of the wall clock during the run does not bend
    // it. GraceEnd is set by EndSending and has no meaning before.
    Clock::time_point StartedSteady{}, GraceEnd{};
    TPortResult Result;
    std::optional<TLineCounts> CountsAtStart;  // the driver's receive error counters
};

// The probes' answers into the link session; a port failure ends the port.
class TProbeSide : public TSessionConsumer {
  public:
    explicit TProbeSide(TRackPort& port) : FPort(port) {}
    void OnChunk(std::string_view bytes, TSessionTime) override {
        // Link is made only in TRack::Start, after all ports have been opened, so bytes that come
        // in earlier are dropped here and not counted.
        if (FPort.Link) FPort.Link->Feed(bytes);
    }
    void OnEvent(const TSessionEvent& e) override;

  protected:
    TRackPort& FPort;
};

// A pair's far side: every chunk goes straight back.
class TEchoSide : public TProbeSide {
  public:
    // OnEvent is inherited, so a failure on the echoing side ends the whole pair, under the same
    // TRackPort as the sender.
    TEchoSide(TRackPort& port, TPortSession& echo) : TProbeSide(port), FEcho(echo) {}
    void OnChunk(std::string_view bytes, TSessionTime) override {
        // A chunk that comes while the far side is not connected is dropped; its probes then go
        // unanswered and count in the pair's loss.
        if (FEcho.Connected()) FEcho.Write(std::string(bytes));
    }

  private:
    TPortSession& FEcho;
};

// Drives each port through Start, the probe timer, EndSending, CheckAnswers and End, all in
// callbacks on the run's one loop, hence no locks. An error may jump from any step straight to
// End.
class TRack {
  public:
    TRack(TCliRun& run, const TRackOptions& o) : Run(run), O(o) {}
    TCliRun& Run;
    const TRackOptions& O;
    std::vector<std::unique_ptr<TRackPort>> Ports;
    // Ports that have not ended yet. RunRackLinkTest sets it before the first port is opened,
    // because End counts it down even for a port that fails to open; reaching 0 finishes the run.
    std::size_t Left = 0;

    void Start(TRackPort& p);
    void EndSending(TRackPort& p);
    void End(TRackPort& p, const std::string& error);
    void CheckAnswers(TRackPort& p);
};

// Only an error that EndsRun holds for final ends the port; another one is printed and the test
// goes on. A failed send is final in every case.
void TProbeSide::OnEvent(const TSessionEvent& e) {
    using K = TSessionEvent::TKind;
    if (e.Kind == K::Error && e.Error) {
        if (EndsRun(*e.Error)) {
            FPort.Rack.End(FPort, e.Error->what());
        } else {
            std::fprintf(stderr, "%s\n", e.Error->what());
        }
    } else if (e.Kind == K::SendFailed && e.Failure) {
        FPort.Rack.End(FPort, SendFailureText(*e.Failure, FPort.Entry.Port));
    }
}

void TRack::Start(TRackPort& p) {
    // Both times were set when the port was opened and are taken again here, so the reported
    // duration covers the probing and not the opening of the other ports.
    p.Started = std::chrono::system_clock::now();
    p.StartedSteady = Clock::now();
    TPortSession& s = *p.Session;
    // The link session reaches the port only through these callbacks. WriteNow's return value is
    // what was written, and it is both handed back and added to the run's byte count.
    p.Link = std::make_unique<TLinkSession>(TLinkPort{[&s] { return s.Connected(); },
                                                      [this, &s](std::string_view bytes) {
                                                          const std::size_t n = s.WriteNow(bytes);
                                                          Run.ByteCount += n;
                                                          return n;
                                                      },
                                                      TickCount});
    p.Link->Start();
    // The driver's counters do not begin at zero for this run, so Judge needs this starting point
    // to subtract.
    p.CountsAtStart = s.Port().Counts();
    p.Sending = true;
    p.Timer = Run.Loop.AddTimer(std::chrono::milliseconds(p.Entry.IntervalMs), [this, &p] {
        p.Link->Figures('.');
        try {
            p.Link->SendProbe();
        } catch (const EComPort& e) {
            // A passing error costs this probe only, and the timer stays armed. Once a stop is
            // requested an error is not held against the port either: RunRackLinkTest ends it
            // afterwards with its figures so far.
            if (!EndsRun(e) || Run.StopRequested()) return;
            End(p, e.what());
            return;
        }
        // Checked after the probe has gone out, so with a count of 30 the tick that sends the 30th
        // probe also ends the sending, without waiting one more interval.
        if (p.Entry.Count && p.Link->ProbesSent() >= *p.Entry.Count) EndSending(p);
    });
}

// Reached from the probe timer when the count is full and from OnTimeUp for every port at once, so
// ports that never started, are already waiting for answers or have ended must fall through here.
void TRack::EndSending(TRackPort& p) {
    if (!p.Sending) return;
    p.Sending = false;
    Run.Loop.Remove(p.Timer);
    p.Timer = 0;
    // Time left for late answers: at least one second, two intervals, or the delay limit plus one
    // interval, whichever is longest. With an interval of 50 ms and no delay limit that is
    // max(1000, 100, 50) = 1000 ms; with 800 ms and a limit of 2000 ms it is max(1000, 1600, 2800)
    // = 2800 ms.
    const auto grace = std::max<std::chrono::milliseconds>(
        {1000ms, std::chrono::milliseconds(2 * p.Entry.IntervalMs),
         std::chrono::milliseconds(p.Entry.MaxDelayMs.value_or(0) + p.Entry.IntervalMs)});
    p.GraceEnd = Clock::now() + grace;
    // Asked at once, so a port whose answers are all in ends without waiting out the grace time.
    CheckAnswers(p);
}

void TRack::CheckAnswers(TRackPort& p) {
    // The deadline that led here has fired, so its id is spent; clearing it keeps End from
    // removing it again.
    p.Check = 0;
    if (p.Done) return;
    const TLinkProbe::TStats s = p.Link->Probe().Tick('.');
    // Also true when nothing was sent (0 >= 0): such a port ends at once, and Judge then counts it
    // as a missed loss limit.
    if (s.In >= s.Out || Clock::now() >= p.GraceEnd) {
        End(p, "");
    } else {
        p.Check = Run.Loop.AddDeadline(Clock::now() + 10ms, [this, &p] { CheckAnswers(p); });
    }
}

// The port's result from its figures now.
TPortResult Judge(TRackPort& p) {
    TPortResult r;
    r.Port = p.Entry.Name();
    r.Opened = p.Opened;
    r.Error = p.Error;
    r.Started = p.Started;
    r.Duration = std::chrono::duration<double>(Clock::now() - p.StartedSteady);
    // Without a link session the port never got to Start, so there is only its name, error and
    // times to report.
    if (!p.Link) return r;
    // Receive errors during the run, where the driver counts them.
    const std::optional<TLineCounts> now =
        p.Session && p.Session->Connected() ? p.Session->Port().Counts() : std::nullopt;
    // Both readings must be there and must count receive errors, or ErrorCounts stays empty. The
    // counters run on, so the run's share is the difference: 7 frame errors at the start and 9 now
    // give 2.
    if (p.CountsAtStart && p.CountsAtStart->ReceiveErrors && now && now->ReceiveErrors) {
        const TLineCounts& a = *p.CountsAtStart;
        r.ErrorCounts =
            TPortErrorCounts{now->Frame - a.Frame, now->Parity - a.Parity, now->Overrun - a.Overrun,
                             now->BufOverrun - a.BufOverrun, now->Break - a.Break};
    }
    const TLinkProbe::TStats st = p.Link->Figures('.');
    const TDelaySpread sp = p.Link->Spread();
    r.Out = st.Out;
    r.In = st.In;
    if (st.ErrorText) r.LossPercent = std::stod(*st.ErrorText);
    // The delay comes as text, and "N/A" would make std::stod throw, so DelayAvgMs stays empty
    // when no delay was measured.
    if (st.In > 0 && st.DelayText != "N/A") r.DelayAvgMs = std::stod(st.DelayText);
    // The median, p99 and maximum are set together or not at all; PortResultLine tests only the
    // maximum before it reads the other two.
    if (sp.Count > 0) {
        r.DelayP50Ms = sp.P50;
        r.DelayP99Ms = sp.P99;
        r.DelayMaxMs = sp.Max;
        // Kept to two decimals: 0.4567 becomes 45.67, rounds to 46 and is reported as 0.46.
        r.JitterMs = std::round(sp.Jitter * 100) / 100;
    }
    // A port that broke off is not measured against the limits as well, so it is reported as an
    // error and not also as a missed limit.
    if (!r.HasError()) {
        // No probe sent is a miss whatever the limit, even 100 %, since nothing was tested; the
        // miss then carries no measured figure.
        if (st.Out == 0 || r.LossPercent > p.Entry.MaxLossPercent) {
            r.LimitsMissed.push_back(
                {"loss", "--max-loss", p.Entry.MaxLossPercent,
                 st.Out > 0 ? std::optional<double>(r.LossPercent) : std::nullopt, "%"});
        }
        // With a delay limit set, having no measured delay is a miss too. A port with 30 out and 0
        // in, limits 0 % and 20 ms, therefore gets two entries: loss and delay max.
        if (p.Entry.MaxDelayMs && (!r.DelayMaxMs || *r.DelayMaxMs > *p.Entry.MaxDelayMs)) {
            r.LimitsMissed.push_back({"delay max", "--max-delay",
                                      static_cast<double>(*p.Entry.MaxDelayMs), r.DelayMaxMs,
                                      "ms"});
        }
    }
    return r;
}

void PrintResult(const TPortResult& r, unsigned intervalMs, const TRackOptions& o,
                 const TDelayFacts* facts) {
    // The warning goes to stderr ahead of the choice of output form, so it appears with --tap and
    // --json too and stays out of their streams.
    if (facts) {
        if (const std::string warning = facts->Warning(); !warning.empty()) {
            std::fprintf(stderr, "%s: %s\n", VisibleText(r.Port).c_str(), warning.c_str());
        }
    }
    if (o.Tap) return;  // the TAP stream comes whole at the end
    if (o.Json) {
        std::printf("%s\n", PortResultJson(r, intervalMs, facts).c_str());
    } else {
        std::printf("%s\n", PortResultLine(r).c_str());
    }
    // Flushed per port, so a reader on a pipe sees each result when the port finishes and not when
    // the buffer fills.
    std::fflush(stdout);
}

// Ends a port once; later calls return at once, since several events can report the same failure.
// An empty error means a normal end, judged by the limits.
void TRack::End(TRackPort& p, const std::string& error) {
    if (p.Done) return;
    p.Done = true;
    if (!error.empty()) {
        p.Error = error;
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    // Both callbacks hold a reference to this port and use its link session, so they are taken off
    // the loop before the result is made.
    if (p.Timer) Run.Loop.Remove(p.Timer);
    if (p.Check) Run.Loop.Remove(p.Check);
    p.Timer = p.Check = 0;
    p.Sending = false;
    // Judged before the link is stopped and the sessions are closed: the driver's error counters
    // can be read only while the session is still connected.
    p.Result = Judge(p);
    std::optional<TDelayFacts> facts;
    if (p.Link) {
        p.Link->Stop();
        if (p.Result.Opened) facts = DelayFactsOf(p.Entry.Port, p.Link->Delays());
    }
    PrintResult(p.Result, p.Entry.IntervalMs, O, facts ? &*facts : nullptr);
    // Closed on the loop's next turn: this may run inside the session's own callback.
    Run.Loop.Post([&p] {
        for (auto* s : {p.Session.get(), p.Echo.get()}) {
            if (!s) continue;
            try {
                s->Close();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
        }
    });
    // Posted after the close above, as this too may run inside a session's callback. The kExitOk
    // is not the verdict: that is worked out from the results once the loop has ended.
    if (--Left == 0) Run.Loop.Post([this] { Run.Finish(kExitOk); });
}

// Turns a port's failure to open into text, so the caller can end that port and go on with the
// next. Exceptions of other types pass through.
bool Open(TPortSession& s, std::string& error) {
    try {
        s.Open();
        return true;
    } catch (const EComPort& e) {
        error = e.what();
        return false;
    }
}

}  // namespace

std::size_t PairSplit(const std::string& pair) {
    // The bounds leave out the first and last character, so neither side of a split is ever empty:
    // ":B" and "A:" give npos.
    for (std::size_t i = 1; i + 1 < pair.size(); ++i) {
        if (pair[i] != ':' || pair.compare(i, 3, "://") == 0) continue;
        // A network name's own "host:port" colon is not the split: the left
        // side is whole once it has its port.
        const std::string left = pair.substr(0, i);
        const std::size_t scheme = left.find("://");
        if (scheme != std::string::npos && left.find(':', scheme + 3) == std::string::npos)
            continue;
        return i;
    }
    return std::string::npos;
}

std::string TRackEntry::Name() const {
    return EchoPort.empty() ? Port : Port + ":" + EchoPort;
}

std::string PortResultJson(const TPortResult& r, unsigned intervalMs, const TDelayFacts* facts) {
    using json = nlohmann::ordered_json;
    // Whole figures as integers, as the one-port run prints them.
    const auto opt = [](const std::optional<double>& v) {
        if (!v) return json(nullptr);
        // 2.0 is printed as 2 while 0.5 stays as it is. The bound of 1e15 keeps the cast well
        // inside the range of long long.
        if (*v == std::floor(*v) && std::abs(*v) < 1e15) return json(static_cast<long long>(*v));
        return json(*v);
    };
    json j = {{"port", r.Port},
              {"interval_ms", intervalMs},
              {"out", r.Out},
              {"in", r.In},
              {"lost", r.Lost()},
              {"loss_percent", r.LossPercent},
              {"delay_ms_avg", opt(r.DelayAvgMs)},
              {"delay_ms_max", opt(r.DelayMaxMs)},
              {"delay_ms_p50", opt(r.DelayP50Ms)},
              {"delay_ms_p99", opt(r.DelayP99Ms)},
              {"jitter_ms", opt(r.JitterMs)},
              {"passed", r.Passed()}};
    if (!r.LimitsMissed.empty()) {
        json misses = json::array();
        for (const TLimitMiss& m : r.LimitsMissed) misses.push_back(LimitMissText(m));
        j["limits_missed"] = misses;
    }
    if (r.ErrorCounts) {
        const TPortErrorCounts& c = *r.ErrorCounts;
        j["port_errors"] = {{"frame", c.Frame},
                            {"parity", c.Parity},
                            {"overrun", c.Overrun},
                            {"buffer_overrun", c.BufOverrun},
                            {"break", c.Break}};
    }
    if (facts) AddDelayFacts(j, *facts);
    if (r.HasError()) j["error"] = r.Error;
    // An indent of -1 keeps the object on one line, as one object per line requires. Text that is
    // not valid UTF-8, such as in a port's name or error, would make dump throw by default; here
    // the bad bytes are replaced.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string PortResultLine(const TPortResult& r) {
    std::string line = VisibleText(r.Port) + ": ";
    // A port that did not open has no figures, so its line goes straight from the name to the
    // error.
    if (r.Opened) {
        line += "Out " + std::to_string(r.Out) + "  In " + std::to_string(r.In) + "  Lost " +
                std::to_string(r.Lost()) + "  Error " +
                (r.Out > 0 ? ReportNumber(r.LossPercent) + "%" : std::string("-")) + "  Delay " +
                (r.DelayAvgMs ? ReportNumber(*r.DelayAvgMs) + " ms" : std::string("N/A"));
        // The median and p99 are read without a test of their own: Judge sets them whenever it
        // sets the maximum, and another maker of a TPortResult must do the same.
        if (r.DelayMaxMs) {
            line += "  max " + ReportNumber(*r.DelayMaxMs) + " ms  p50 " +
                    ReportNumber(*r.DelayP50Ms) + " ms  p99 " + ReportNumber(*r.DelayP99Ms) +
                    " ms  jitter " + ReportNumber(r.JitterMs.value_or(0)) + " ms";
        }
        line += "  ";
    }
    if (r.HasError()) return line + "ERROR: " + VisibleText(r.Error);
    if (!r.LimitsMissed.empty()) {
        line += "FAILED:";
        for (std::size_t i = 0; i < r.LimitsMissed.size(); ++i) {
            line += (i ? "; " : " ") + LimitMissText(r.LimitsMissed[i]);
        }
        return line;
    }
    return line + "PASSED";
}

int RackStatus(const std::vector<TPortResult>& results) {
    bool error = false, missed = false;
    for (const TPortResult& r : results) {
        error = error || r.HasError();
        missed = missed || !r.LimitsMissed.empty();
    }
    return error ? kExitError : missed ? kExitLimits : kExitOk;
}

std::vector<TRackEntry> RackEntries(const TRackOptions& o, const TLinkTestOptions& lt,
                                    const std::vector<TPortFacts>* facts) {
    std::vector<TRackEntry> entries;
    std::set<std::string> seen;
    // The one way into the list. Both sides of an entry go into the same set, so a port cannot
    // serve two entries, as sender or as echoer, and a pair "A:A" is refused at its second name.
    auto add = [&](TRackEntry e, const std::string& from) {
        for (const std::string& name : {e.Port, e.EchoPort}) {
            if (name.empty()) continue;
            if (!seen.insert(name).second) {
                std::string text = "port " + name;
                text.append(" given twice (").append(from).append(")");
                throw std::runtime_error(text);
            }
        }
        entries.push_back(std::move(e));
    };
    // Each entry starts from the command line's values; a ports file then replaces only what its
    // line gives. With 50 ms on the command line and 200 on the file's line, that port probes
    // every 200 ms and keeps the other limits.
    auto base = [&] {
        TRackEntry e;
        e.IntervalMs = lt.IntervalMs;
        e.Count = lt.Count;
        e.MaxLossPercent = lt.MaxLossPercent;
        e.MaxDelayMs = lt.MaxDelayMs;
        return e;
    };
    for (const std::string& p : o.Ports) {
        TRackEntry e = base();
        e.Port = p;
        e.From = "on the command line";
        // The entry is passed as a copy on purpose: the second argument refers to its From, and
        // moving the entry in the same call would leave the "given twice" message without its
        // source.
        add(e, e.From);
    }
    if (!o.PortsFrom.empty()) {
        for (const TPortsFileEntry& f : ReadPortsFile(o.PortsFrom)) {
            TRackEntry e = base();
            e.Port = f.Port;
            if (f.IntervalMs) e.IntervalMs = *f.IntervalMs;
            if (f.Count) e.Count = *f.Count;
            if (f.MaxLossPercent) e.MaxLossPercent = *f.MaxLossPercent;
            if (f.MaxDelayMs) e.MaxDelayMs = *f.MaxDelayMs;
            // Copied as text and still unchecked; RunRackLinkTest resolves them over the command
            // line's before any port is opened.
            e.Baud = f.Baud;
            e.DataBits = f.DataBits;
            e.Parity = f.Parity;
            e.StopBits = f.StopBits;
            e.Flow = f.Flow;
            e.From = o.PortsFrom + " line " + std::to_string(f.Line);
            add(e, e.From);
        }
    }
    for (const std::string& pair : o.Pairs) {
        const std::size_t at = PairSplit(pair);
        if (at == std::string::npos) {
            throw std::runtime_error("--pair \"" + pair + "\": expected SENDER:ECHOER");
        }
        TRackEntry e = base();
        e.Port = pair.substr(0, at);
        e.EchoPort = pair.substr(at + 1);
        e.From = "--pair";
        add(e, e.From);
    }
    // Comes last, when the set holds every port named otherwise, so a match on one of those is
    // skipped and that port keeps its own settings. Only a choice that is empty from the start is
    // an error; one whose ports are all named already adds nothing.
    if (!o.Match.empty()) {
        const std::vector<TMatchTerm> terms = ParseMatchTerms(o.Match);
        std::vector<TPortFacts> all = facts ? *facts : LocalPortFacts();
        const std::vector<TPortFacts> chosen = SelectPorts(terms, all);
        if (chosen.empty()) throw std::runtime_error("--match: no port matches");
        for (const TPortFacts& f : chosen) {
            if (seen.count(f.Name) != 0) continue;  // named otherwise too: once
            TRackEntry e = base();
            e.Port = f.Name;
            e.From = "--match";
            add(e, e.From);
        }
    }
    return entries;
}

std::vector<TPortFacts> LocalPortFacts() {
    std::vector<TPortFacts> facts;
    for (const TPortInfo& p : ListPorts("/")) {
        TPortFacts f;
        f.Name = p.Name;
        f.ById = p.ById;
        f.Description = p.Description;
        f.Serial = p.Serial;
        f.VendorId = p.VendorId;
        f.ProductId = p.ProductId;
        f.Driver = p.Driver;
        facts.push_back(f);
    }
    return facts;
}

void WriteRackReports(const TRackOptions& o, const TRunInfo& info,
                      const std::vector<TPortResult>& results, bool& failed) {
    if (o.Tap) {
        std::fputs(TapText(results).c_str(), stdout);
        std::fflush(stdout);
    }
    // Each file has its own try block, so a failure to write the first does not keep the second
    // from being written. The flag is only ever set here, so the caller must start it as false.
    try {
        if (!o.JUnit.empty()) WriteJUnitFile(o.JUnit, info, results);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        failed = true;
    }
    try {
        if (!o.Metrics.empty()) WriteMetricsFile(o.Metrics, info, results);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        failed = true;
    }
}

int RunRackLinkTest(const TCliPortOptions& portOptions, const TLinkTestOptions& lt,
                    const TRackOptions& o) {
    std::vector<TRackEntry> entries;
    try {
        entries = RackEntries(o, lt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitError;
    }
    if (entries.empty()) {
        std::fprintf(stderr, "linktest: no port given\n");
        return kExitError;
    }
    // Every port takes the command line's settings under its own name, and
    // its own line's where a ports file gives them.
    auto settingsFor = [&](const TRackEntry& e, const std::string& name) {
        // Works on a copy, so one port's settings never reach the next. Only the options an entry
        // gives replace the command line's: with --baud 9600 and a file line giving just a parity,
        // the port gets 9600 and that parity.
        TCliPortOptions po = portOptions;
        po.Port = name;
        for (auto [mine, into] :
             {std::pair{&e.Baud, &po.Baud}, std::pair{&e.DataBits, &po.DataBits},
              std::pair{&e.Parity, &po.Parity}, std::pair{&e.StopBits, &po.StopBits},
              std::pair{&e.Flow, &po.Flow}}) {
            if (*mine) *into = *mine;
        }
        return ResolvePortSettings(po);
    };
    // Bad line options: one error naming where, nothing opened.
    for (const TRackEntry& e : entries) {
        try {
            // Called only for what it throws; the settings are worked out again when the port is
            // opened.
            settingsFor(e, e.Port);
        } catch (const std::exception& x) {
            const bool own = e.Baud || e.DataBits || e.Parity || e.StopBits || e.Flow;
            std::fprintf(stderr, "%s%s\n", own ? (e.From + ": ").c_str() : "", x.what());
            return kExitError;
        }
    }

    TRunInfo info;
    info.HostName = LocalHostName();
    info.Started = std::chrono::system_clock::now();
    const auto startedSteady = Clock::now();
    // These are the command line's values for the reports' header data; what a ports file changes
    // for a single port is not shown in them.
    info.Settings.push_back({"interval_ms", std::to_string(lt.IntervalMs)});
    if (lt.Count) info.Settings.push_back({"count", std::to_string(*lt.Count)});
    if (lt.Seconds) info.Settings.push_back({"duration_s", ReportNumber(*lt.Seconds)});
    info.Settings.push_back({"max_loss_percent", ReportNumber(lt.MaxLossPercent)});
    if (lt.MaxDelayMs) info.Settings.push_back({"max_delay_ms", std::to_string(*lt.MaxDelayMs)});

    // Declared before the rack, so the loop outlives the ports, whose sessions and timers are on
    // it.
    TCliRun run(TComSettings{}, {}, TCliRun::TPortIo::OnLoop);
    TRack rack(run, o);
    for (TRackEntry& e : entries) {
        // Each port is held by pointer, so its address stays the same while the vector grows;
        // consumers and loop callbacks keep references to it.
        rack.Ports.push_back(std::make_unique<TRackPort>(rack, std::move(e)));
    }
    rack.Left = rack.Ports.size();
    // Time up stops only the sending. Every port still gets its grace time for late answers, so a
    // run can last somewhat longer than the limit given.
    run.OnTimeUp = [&] {
        for (auto& p : rack.Ports) rack.EndSending(*p);
    };
    run.OnPortError = [](const std::string& message) {  // the run's own session: never opened
        std::fprintf(stderr, "%s\n", message.c_str());
    };

    // Open everything first, then start every port's probes together.
    for (auto& pp : rack.Ports) {
        TRackPort& p = *pp;
        // Set here so that a port that fails to open still reports a true start and duration;
        // Start sets them again for the others.
        p.Started = std::chrono::system_clock::now();
        p.StartedSteady = Clock::now();
        p.Session = run.MakeSession(settingsFor(p.Entry, p.Entry.Port));
        p.Consumers.push_back(std::make_unique<TProbeSide>(p));
        // Subscribed before the port is opened, so that nothing the session reports from then on
        // is missed.
        p.Session->Subscribe(p.Consumers.back().get());
        std::string error;
        if (!Open(*p.Session, error)) {
            rack.End(p, error);
            continue;
        }
        if (!p.Entry.EchoPort.empty()) {
            p.Echo = run.MakeSession(settingsFor(p.Entry, p.Entry.EchoPort));
            p.Consumers.push_back(std::make_unique<TEchoSide>(p, *p.Echo));
            p.Echo->Subscribe(p.Consumers.back().get());
            if (!Open(*p.Echo, error)) {
                // The sender is open already at this point; End posts the close of both sessions,
                // so the pair does not keep it.
                rack.End(p, error);
                continue;
            }
        }
        p.Opened = true;
    }
    for (auto& p : rack.Ports) {
        if (!p->Done) rack.Start(*p);
    }
    int status = kExitOk;
    // When every port failed to open there is nothing to wait for and the loop is not run. The
    // status kept here counts only after Ctrl+C.
    if (rack.Left > 0) status = run.Run(lt.Seconds.value_or(0));
    // Ctrl+C: the ports still running end with their figures so far.
    for (auto& p : rack.Ports) {
        if (!p->Done) rack.End(*p, "");
    }
    // End only posts its closes, and the loop no longer runs here, so the ports ended just above,
    // or those that failed when the loop never ran, are closed directly.
    for (auto& p : rack.Ports) {
        for (auto* s : {p->Session.get(), p->Echo.get()}) {
            if (s) s->Close();
        }
    }

    std::vector<TPortResult> results;
    // In the order the ports were named, unlike the lines printed so far, which follow the order
    // of finishing.
    for (auto& p : rack.Ports) results.push_back(p->Result);
    info.Duration = std::chrono::duration<double>(Clock::now() - startedSteady);
    bool reportFailed = false;
    // Written before the summary, so that its status can tell of a report that could not be
    // written.
    WriteRackReports(o, info, results, reportFailed);

    const int verdict = RackStatus(results);
    if (o.Json) {
        // The failed figure is what is left over: of 5 ports with 3 passed and 1 error, 1 failed.
        std::size_t passed = 0, errors = 0;
        for (const TPortResult& r : results) {
            passed += r.Passed() ? 1 : 0;
            errors += r.HasError() ? 1 : 0;
        }
        const nlohmann::ordered_json summary = {
            {"summary", true},
            {"ports", results.size()},
            {"passed", passed},
            {"failed", results.size() - passed - errors},
            {"errors", errors},
            {"duration_s", std::round(info.Duration.count() * 1000) / 1000},
            {"status", run.Interrupted() ? status
                       : reportFailed    ? kExitError
                                         : verdict}};
        std::printf("%s\n", summary.dump().c_str());
    } else if (!o.Tap) {
        std::size_t passed = 0;
        for (const TPortResult& r : results) passed += r.Passed() ? 1 : 0;
        std::printf("%zu of %zu ports passed\n", passed, results.size());
    }
    std::fflush(stdout);
    // The same order of precedence as the JSON summary's status: Ctrl+C, then a failed report,
    // then the ports' verdict. A change to one must be made in the other, or the printed status
    // and the exit status differ.
    if (run.Interrupted()) return status;
    if (reportFailed) return kExitError;
    return verdict;
}
