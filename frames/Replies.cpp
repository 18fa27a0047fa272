#include "frames/Replies.h"

#include <algorithm>
#include <charconv>

using std::chrono::nanoseconds;

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits at runs of blanks and tabs. The views point into text, which must outlive them; blank
// input gives an empty list.
std::vector<std::string_view> Tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A trailing CR goes too, because ParseReplyFile cuts lines at LF only and a CR LF file would
// otherwise leave it on the last token.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Hex bytes of one token ("0A", "0103"); false when it is not whole hex bytes.
bool HexToken(std::string_view t, std::vector<int>& out) {
    // The whole token is checked before the first byte is appended, so a rejected token leaves out
    // unchanged.
    if (t.empty() || t.size() % 2 != 0) return false;
    for (const char c : t) {
        if (HexDigit(c) < 0) return false;
    }
    for (std::size_t i = 0; i < t.size(); i += 2)
        out.push_back(HexDigit(t[i]) * 16 + HexDigit(t[i + 1]));
    return true;
}

// One escaped character at text[i] (a backslash there); appends it to out
// and returns the index after it.
std::size_t Escape(std::string_view text, std::size_t i, std::string& out) {
    if (i + 1 >= text.size())
        throw EReplies("text \"" + std::string(text) + "\" ends with a lone \\");
    const char c = text[i + 1];
    switch (c) {
        case 'r':
            out += '\r';
            return i + 2;
        case 'n':
            out += '\n';
            return i + 2;
        case 't':
            out += '\t';
            return i + 2;
        case '0':
            out += '\0';
            return i + 2;
        // These have a meaning of their own in rules or patterns; the escape yields the plain
        // character.
        case '\\':
        case ';':
        case '?':
        case '*':
            out += c;
            return i + 2;
        case 'x':
            // Both digits must lie inside the text: "\x4" at the end fails here and falls through
            // to the error below.
            if (i + 3 < text.size() && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
                out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
                return i + 4;
            }
            [[fallthrough]];
        default:
            throw EReplies("text \"" + std::string(text) + "\": \"\\" +
                           std::string(text.substr(i + 1, c == 'x' ? 3 : 1)) +
                           "\" is not one of \\r \\n \\t \\0 \\\\ \\; \\? \\* \\xHH");
    }
}

}  // namespace

bool TBytePattern::Matches(std::string_view frame) const {
    // "01 03 *" has two Bytes and AnyRest, so a frame of two or more bytes passes; without the
    // star the length must be exactly two. This also keeps frame[i] below in range.
    if (AnyRest ? frame.size() < Bytes.size() : frame.size() != Bytes.size()) return false;
    for (std::size_t i = 0; i < Bytes.size(); ++i) {
        // The cast matters where char is signed: a received FF would otherwise compare as -1 and
        // not equal the stored 255.
        if (Bytes[i] >= 0 && Bytes[i] != static_cast<unsigned char>(frame[i])) return false;
    }
    return true;
}

TBytePattern ParseHexPattern(std::string_view text) {
    TBytePattern p;
    const auto tokens = Tokens(text);
    // A lone "*" is a token, so it is accepted and matches every frame, even an empty one.
    if (tokens.empty()) throw EReplies("pattern is empty");
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string_view t = tokens[i];
        const std::string where = "pattern \"" + std::string(Trim(text)) + "\": ";
        if (t == "??") {
            p.Bytes.push_back(-1);
        } else if (t == "*") {
            if (i + 1 != tokens.size()) throw EReplies(where + "\"*\" must be the last token");
            p.AnyRest = true;
        } else if (!HexToken(t, p.Bytes)) {
            throw EReplies(where + "\"" + std::string(t) + "\" is not hex bytes, ?? or *");
        }
    }
    return p;
}

// Blanks inside the text are literal, but ParseReplyRule has already trimmed both ends; a blank
// there has to be written as \x20.
TBytePattern ParseTextPattern(std::string_view text) {
    TBytePattern p;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\\') {
            std::string one;
            i = Escape(text, i, one);
            // Escape either appends exactly one character or throws, so one[0] exists. An escaped
            // ? or * lands here as a plain byte, not a wildcard.
            p.Bytes.push_back(static_cast<unsigned char>(one[0]));
        } else if (c == '?') {
            p.Bytes.push_back(-1);
            ++i;
        } else if (c == '*') {
            if (i + 1 != text.size()) {
                throw EReplies("pattern \"" + std::string(text) +
                               "\": \"*\" must be last (\\* is a plain star)");
            }
            p.AnyRest = true;
            ++i;
        } else {
            p.Bytes.push_back(static_cast<unsigned char>(c));
            ++i;
        }
    }
    if (p.Bytes.empty() && !p.AnyRest) throw EReplies("pattern is empty");
    return p;
}

std::string ParseHexBytes(std::string_view text) {
    std::vector<int> bytes;
    for (const std::string_view t : Tokens(text)) {
        if (!HexToken(t, bytes)) {
            throw EReplies("reply \"" + std::string(Trim(text)) + "\": \"" + std::string(t) +
                           "\" is not hex bytes");
        }
    }
    // Each value is 0 to 255 and is narrowed to one char. Blank text gives an empty string, which
    // ParseReplyRule refuses.
    return std::string(bytes.begin(), bytes.end());
}

std::string UnescapeText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\') {
            i = Escape(text, i, out);
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Works in two passes: first cut the text at unescaped semicolons, then interpret each part by its
// first word. Parts may come in any order, and a repeated one replaces the earlier value.
TReplyRule ParseReplyRule(std::string_view text) {
    TReplyRule r;
    r.Text = std::string(Trim(text));
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The pair is copied whole, backslash included, since Escape decodes it later. Thus "A\;B"
        // stays one part, while in "A\\;B" the first pair is the backslash and the semicolon
        // splits.
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text.substr(i, 2);
            ++i;
        } else if (text[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    bool haveMatch = false;
    bool haveReply = false;
    for (const std::string& whole : parts) {
        const std::string_view part = Trim(whole);
        // Lets a rule end in ";" or contain a doubled one.
        if (part.empty()) continue;
        const std::size_t sp = part.find_first_of(" \t");
        const std::string_view word = part.substr(0, sp);
        const std::string_view rest = sp == std::string_view::npos ? "" : Trim(part.substr(sp + 1));
        if (word == "match" || word == "reply") {
            const std::size_t sp2 = rest.find_first_of(" \t");
            const std::string_view kind = rest.substr(0, sp2);
            const std::string_view value =
                sp2 == std::string_view::npos ? "" : Trim(rest.substr(sp2 + 1));
            if (kind != "hex" && kind != "text") {
                throw EReplies("\"" + std::string(word) + "\" needs hex or text, not \"" +
                               std::string(kind) + "\"");
            }
            if (word == "match") {
                r.When = kind == "hex" ? ParseHexPattern(value) : ParseTextPattern(value);
                haveMatch = true;
            } else {
                r.Reply = kind == "hex" ? ParseHexBytes(value) : UnescapeText(value);
                haveReply = true;
            }
        } else if (word == "check") {
            r.Check = FindCheck(rest);
            if (!r.Check) {
                try {
                    // Called for the error it throws: its message is passed on as EReplies, the
                    // type callers expect from the parsers.
                    ParseCheck(rest);
                } catch (const ECheck& e) {
                    throw EReplies(e.what());
                }
            }
        } else if (word == "delay") {
            unsigned ms = 0;
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ms);
            // Parsing must consume all of the text, so "20ms" is refused, as are a sign and a
            // number too large for unsigned.
            if (rest.empty() || ec != std::errc() || end != rest.data() + rest.size() ||
                ms > 60000) {
                throw EReplies("delay \"" + std::string(rest) + "\" is not 0 to 60000 ms");
            }
            r.Delay = std::chrono::milliseconds(ms);
        } else {
            throw EReplies("unknown part \"" + std::string(word) +
                           "\"; parts are match, reply, check, delay");
        }
    }
    if (!haveMatch)
        throw EReplies("rule \"" + r.Text + "\" has no \"match hex ...\" or \"match text ...\"");
    if (!haveReply)
        throw EReplies("rule \"" + r.Text + "\" has no \"reply hex ...\" or \"reply text ...\"");
    // "reply text" without a value sets haveReply, so emptiness needs its own test.
    if (r.Reply.empty()) throw EReplies("rule \"" + r.Text + "\" has an empty reply");
    return r;
}

TReplySetup ParseReplyFile(std::string_view content) {
    TReplySetup s;
    std::size_t number = 0;
    while (!content.empty()) {
        const std::size_t nl = content.find('\n');
        const std::string_view line = Trim(content.substr(0, nl));
        content = nl == std::string_view::npos ? "" : content.substr(nl + 1);
        // Counted before the skip below, so that error messages give the line's real position in
        // the file.
        ++number;
        if (line.empty() || line[0] == '#') continue;
        try {
            if (line.starts_with("registers ") || line == "registers") {
                if (s.Registers) throw EReplies("a second register table");
                // 9 is the length of "registers"; for the bare word this passes empty text.
                s.Registers = ParseRegisterTable(line.substr(9));
            } else {
                s.Rules.push_back(ParseReplyRule(line));
            }
        } catch (const std::runtime_error& e) {
            // Catches the base class so that errors from the register table parser get the line
            // prefix as well.
            throw EReplies("line " + std::to_string(number) + ": " + e.what());
        }
    }
    return s;
}

TReplySetup ReadReplySection(const std::function<std::string(const std::string& key)>& value) {
    TReplySetup s;
    for (std::size_t n = 1;; ++n) {
        const std::string key = "Rule" + std::to_string(n);
        const std::string text = value(key);
        if (Trim(text).empty()) break;
        try {
            s.Rules.push_back(ParseReplyRule(text));
        } catch (const EReplies& e) {
            throw EReplies("[Replies] " + key + ": " + e.what());
        }
    }
    const std::string table = value("Registers");
    if (!Trim(table).empty()) {
        try {
            s.Registers = ParseRegisterTable(table);
        } catch (const EModbus& e) {
            throw EReplies(std::string("[Replies] Registers: ") + e.what());
        }
    }
    return s;
}

std::vector<std::pair<std::string, std::string>> ReplySectionKeys(const TReplySetup& setup) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::size_t i = 0; i < setup.Rules.size(); ++i) {
        keys.emplace_back("Rule" + std::to_string(i + 1), setup.Rules[i].Text);
    }
    keys.emplace_back("Rule" + std::to_string(setup.Rules.size() + 1), "");
    keys.emplace_back("Registers", setup.Registers ? RegisterTableText(*setup.Registers) : "");
    return keys;
}

TReplyEngine::TReplyEngine(TReplySetup setup) : FRules(std::move(setup.Rules)) {
    if (setup.Registers) FSlave.emplace(std::move(*setup.Registers));
}

// Either way the one-second count restarts. Switching off also drops queued replies; enabling
// while already on keeps them.
void TReplyEngine::Enable(bool on) {
    FEnabled = on;
    FRecent.clear();
    if (!on) FWaiting.clear();
}

TReplyDecision TReplyEngine::OnFrame(std::string_view frame, nanoseconds now,
                                     std::uint64_t request) {
    TReplyDecision d;
    if (!FEnabled) return d;
    TReply reply;
    bool answered = false;
    for (std::size_t i = 0; i < FRules.size(); ++i) {
        TReplyRule& rule = FRules[i];
        if (!rule.When.Matches(frame)) continue;
        ++rule.Matches;
        reply = TReply{rule.ReplyBytes(), now + rule.Delay, static_cast<int>(i), request};
        d.Rule = static_cast<int>(i);
        answered = true;
        break;
    }
    if (!answered && FSlave) {
        if (auto bytes = FSlave->Answer(frame)) {
            reply = TReply{std::move(*bytes), now, -1, request};
            d.Table = true;
            answered = true;
        }
    }
    if (!answered) return d;
    while (!FRecent.empty() && now - FRecent.front() >= std::chrono::seconds(1))
        FRecent.pop_front();
    if (FRecent.size() >= kMaxPerSecond) {
        FEnabled = false;
        FWaiting.clear();
        FRecent.clear();
        d.Message = kStopMessage;
        return d;
    }
    FRecent.push_back(now);
    FWaiting.push_back(std::move(reply));
    d.Answered = true;
    return d;
}

std::vector<TReply> TReplyEngine::TakeDue(nanoseconds now) {
    std::vector<TReply> due;
    std::vector<TReply> keep;
    // Splits the queue in one pass, moving each reply to one list; what is not yet due keeps its
    // order.
    for (TReply& r : FWaiting) (r.Due <= now ? due : keep).push_back(std::move(r));
    FWaiting = std::move(keep);
    // Different delays can reverse the order: decided at 0 ms with delay 20 and at 5 ms with delay
    // 10, the second is due first, at 15. Stable sorting keeps decision order for equal times.
    std::stable_sort(due.begin(), due.end(),
                     [](const TReply& a, const TReply& b) { return a.Due < b.Due; });
    return due;
}

// FWaiting is not sorted by Due, so all of it is searched; an empty queue gives no value.
std::optional<nanoseconds> TReplyEngine::NextDue() const {
    std::optional<nanoseconds> next;
    for (const TReply& r : FWaiting) {
        if (!next || r.Due < *next) next = r.Due;
    }
    return next;
}
