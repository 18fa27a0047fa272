// The two command lines: kavlin-cli's (subcommands and their options) and the
// window program's `kavlin [PORT [BAUD]]`. The window's is checked against a
// reference of its documented rules field by field; kavlin-cli's (parsed by
// CLI11) against the rules its options promise: one subcommand or a status
// with its text, values inside their ranges (durations finite and at most a
// year; the answer mode's --limit and --wait whole numbers in range),
// exclusive options never both, the port exactly as given, frame options
// only together (--gap with --frames gap and only there, --check and
// --decode with --frames in capture, a known check and decoder), reply with
// something to answer with. Both must give the same result twice.
//
// Input: the first byte picks the command line, the rest is split at NUL
// bytes into the arguments.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "app/CommandLine.h"
#include "cli/Options.h"
#include "frames/Checks.h"
#include "serial/ComSettings.h"

namespace {

bool Has(const std::vector<std::string>& args, std::string_view a) {
    return std::find(args.begin(), args.end(), a) != args.end();
}

bool HasPrefix(const std::vector<std::string>& args, std::string_view p) {
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& a) { return a.rfind(p, 0) == 0; });
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The window's rules as its help text states them.
TWindowArgs WindowReference(const std::vector<std::string>& args) {
    using A = TWindowArgs::TAction;
    static const std::vector<std::string> valueOptions = {
        "-platform", "-display",         "-style",        "-stylesheet",
        "-geometry", "-qwindowgeometry", "-qwindowtitle", "-platformtheme"};
    TWindowArgs r;
    auto error = [] {
        TWindowArgs e;
        e.Action = A::Error;
        return e;
    };
    std::vector<std::string> positional;
    bool ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (ended || a.empty() || a[0] != '-' || a == "-") {
            positional.push_back(a);
        } else if (a == "--") {
            ended = true;
        } else if (a == "-h" || a == "--help" || a == "-V" || a == "--version") {
            TWindowArgs done;
            done.Action = (a == "-h" || a == "--help") ? A::Help : A::Version;
            return done;
        } else if (Has(valueOptions, a)) {
            if (i + 1 == args.size()) return error();
            r.Qt.push_back(a);
            r.Qt.push_back(args[++i]);
        } else if (a == "-reverse") {
            r.Qt.push_back(a);
        } else {
            return error();
        }
    }
    if (positional.size() > 2 || (!positional.empty() && positional[0].empty())) return error();
    if (!positional.empty()) r.Port = positional[0];
    if (positional.size() == 2) {
        const std::string& b = positional[1];
        for (std::size_t i = 1; i < kBaudRateNames.size(); ++i) {
            if (Lower(kBaudRateNames[i]) == Lower(b)) {
                r.BaudRate = std::string(kBaudRateNames[i]);
                return r;
            }
        }
        // A whole decimal number above 0 that fits an int (leading zeros allowed).
        if (b.empty() ||
            !std::all_of(b.begin(), b.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return error();
        const std::string digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (digits.size() > 10) return error();
        const long long v = digits.empty() ? 0 : std::stoll(digits);
        if (v <= 0 || v > 2147483647LL) return error();
        r.BaudRate = "Custom";
        r.CustomBaudRate = static_cast<int>(v);
    }
    return r;
}

void CheckWindow(const std::vector<std::string>& args) {
    const TWindowArgs got = ParseWindowArgs(args);
    const TWindowArgs want = WindowReference(args);
    FUZZ_CHECK(got.Action == want.Action);
    if (got.Action == TWindowArgs::TAction::Error) {
        FUZZ_CHECK(!got.Message.empty());
        return;
    }
    if (got.Action != TWindowArgs::TAction::Run) return;
    FUZZ_CHECK(got.Port == want.Port);
    FUZZ_CHECK(got.BaudRate == want.BaudRate);
    FUZZ_CHECK(got.CustomBaudRate == want.CustomBaudRate);
    FUZZ_CHECK(got.Qt == want.Qt);
}

// A --duration: finite, above 0, at most a year.
bool RunSeconds(double s) {
    return std::isfinite(s) && s > 0 && s <= kMaxRunSeconds;
}

// Decimal digits only, with a value from lo to hi.
bool WholeIn(const std::string& text, long long lo, long long hi) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
    if (digits.size() > 18) return false;
    const long long v = digits.empty() ? 0 : std::stoll(digits);
    return v >= lo && v <= hi;
}

bool Same(const TCliCommand& a, const TCliCommand& b) {
    // Help texts may list excluded options in another order (CLI11 keeps them by
    // address), so only whether there is a text counts.
    return a.Kind == b.Kind && a.Status == b.Status && a.Out.empty() == b.Out.empty() &&
           a.Err.empty() == b.Err.empty() && a.Port.Port == b.Port.Port &&
           a.Port.Baud == b.Port.Baud && a.LinkTest.IntervalMs == b.LinkTest.IntervalMs &&
           a.LinkTest.Count == b.LinkTest.Count && a.Script.Mode == b.Script.Mode &&
           a.Capture.Until == b.Capture.Until &&
           a.Capture.Frames.Frames == b.Capture.Frames.Frames && a.Reply.Rules == b.Reply.Rules &&
           a.Reply.Frames.GapMs == b.Reply.Frames.GapMs;
}

// --frames and its company, as cli/FrameRun.h reads them.
void CheckFrames(const TFrameOptions& f, bool framesNeeded) {
    FUZZ_CHECK((f.Frames == "gap") == f.GapMs.has_value());
    FUZZ_CHECK(!f.GapMs || (*f.GapMs > 0 && *f.GapMs <= 3600000));
    FUZZ_CHECK(f.Check.empty() || FindCheck(f.Check));
    static const std::vector<std::string> kDecoders = {"", "modbus", "nmea", "slip", "cobs", "hex"};
    FUZZ_CHECK(std::find(kDecoders.begin(), kDecoders.end(), f.Decode) != kDecoders.end());
    if (framesNeeded && f.Frames.empty()) FUZZ_CHECK(f.Check.empty() && f.Decode.empty());
}

void CheckCli(const std::vector<std::string>& args) {
    const TCliCommand c = ParseCliArgs(args);
    FUZZ_CHECK(Same(c, ParseCliArgs(args)));
    using K = TCliCommand::TKind;
    if (c.Kind == K::None) {
        FUZZ_CHECK(c.Status == kExitOk || c.Status == kExitError);
        // A status comes with its text: help or version, or what is wrong.
        FUZZ_CHECK(!(c.Out.empty() && c.Err.empty()));
        if (c.Status == kExitOk) {
            FUZZ_CHECK(HasPrefix(args, "-"));  // only --help or --version end well
        }
        return;
    }
    FUZZ_CHECK(c.Status == kExitOk && c.Err.empty());
    static const char* const kNames[] = {"",       "list",    "linktest", "echo",
                                         "script", "send",    "capture",  "connect",
                                         "send",   "receive", "tap",      "reply"};
    FUZZ_CHECK(Has(args, kNames[static_cast<int>(c.Kind)]));
    // Exactly as one argument gave it (a linktest may take its ports from a file instead).
    if (c.Kind != K::List && !(c.Kind == K::LinkTest && c.Port.Port.empty())) {
        FUZZ_CHECK(Has(args, c.Port.Port));
    }
    switch (c.Kind) {
        case K::LinkTest: {
            const TLinkTestOptions& o = c.LinkTest;
            FUZZ_CHECK(o.IntervalMs >= 1 && o.IntervalMs <= 3600000);
            FUZZ_CHECK(!(o.Count && o.Seconds));
            FUZZ_CHECK(!o.Count || (*o.Count >= 1 && *o.Count <= 4000000000u));
            FUZZ_CHECK(!o.Seconds || RunSeconds(*o.Seconds));
            FUZZ_CHECK(o.MaxLossPercent >= 0 && o.MaxLossPercent <= 100);  // false for NaN
            break;
        }
        case K::Echo:
            FUZZ_CHECK(c.EchoSeconds == 0 || RunSeconds(c.EchoSeconds));
            break;
        case K::Script:
            FUZZ_CHECK(c.Script.Mode != TScriptOptions::TMode::Clock || HasPrefix(args, "--clock"));
            FUZZ_CHECK(c.Script.Mode != TScriptOptions::TMode::Answer ||
                       HasPrefix(args, "--answer"));
            if (!HasPrefix(args, "--answer")) {
                FUZZ_CHECK(c.Script.Question.empty() && c.Script.Ok.empty() &&
                           c.Script.Retry.empty());
            }
            // Kept as text for the window's fields, but only whole numbers in range.
            FUZZ_CHECK(WholeIn(c.Script.Limit, 0, 2147483647));
            FUZZ_CHECK(WholeIn(c.Script.WaitMs, 1, 3600000));
            break;
        case K::XSend:  // send --protocol other than raw: files, and one only for XMODEM
            FUZZ_CHECK(c.Transfer.Protocol != ETransferProtocol::Raw && !c.Transfer.Files.empty());
            FUZZ_CHECK(c.Transfer.Files.size() == 1 ||
                       c.Transfer.Protocol == ETransferProtocol::Ymodem ||
                       c.Transfer.Protocol == ETransferProtocol::Zmodem);
            break;
        case K::Receive: {  // XMODEM carries no name: it must be given
            const bool x = c.Transfer.Protocol == ETransferProtocol::Xmodem ||
                           c.Transfer.Protocol == ETransferProtocol::Xmodem1k;
            FUZZ_CHECK(x != c.Transfer.Name.empty());
            break;
        }
        case K::Tap:  // side B is an argument of its own; --gap a number of milliseconds
            FUZZ_CHECK(Has(args, c.Tap.B));
            FUZZ_CHECK(!c.Tap.GapMs || (*c.Tap.GapMs >= 0 && *c.Tap.GapMs <= 3600000));
            FUZZ_CHECK(!c.Tap.Seconds || RunSeconds(*c.Tap.Seconds));
            break;
        case K::Capture:
            // --until and --duration together: stop at the text or at the time.
            FUZZ_CHECK(!c.Capture.Seconds || RunSeconds(*c.Capture.Seconds));
            CheckFrames(c.Capture.Frames, true);
            FUZZ_CHECK(c.Capture.Frames.Frames.empty() || (!c.Capture.Hex && !c.Capture.Csv));
            break;
        case K::Reply:
            FUZZ_CHECK(!c.Reply.Rules.empty() || !c.Reply.Registers.empty());
            FUZZ_CHECK(!c.Reply.Unit || (*c.Reply.Unit >= 1 && *c.Reply.Unit <= 247));
            FUZZ_CHECK(!c.Reply.Seconds || RunSeconds(*c.Reply.Seconds));
            CheckFrames(c.Reply.Frames, false);
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const bool window = (in.Byte() & 1) != 0;
    const std::string rest = in.Rest();
    std::vector<std::string> args;
    if (!rest.empty()) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t nul = rest.find('\0', from);
            args.push_back(rest.substr(from, nul - from));
            if (nul == std::string::npos) break;
            from = nul + 1;
        }
    }
    if (args.size() > 64) return 0;  // nothing new past that, only slower
    if (window) {
        CheckWindow(args);
    } else {
        CheckCli(args);
    }
    return 0;
}
