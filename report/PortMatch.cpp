/*
 * Parses KEY=VALUE terms and picks the ports that satisfy all of them. ParseMatchTerm does the
 * checking up front, so Matches can count on a non-empty Value and, for a usb term, on two
 * well-formed id parts. Matching itself reports no errors: a field the port lacks simply does not
 * match.
 */
#include "report/PortMatch.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

namespace {

[[noreturn]] void Bad(const std::string& text, const std::string& why) {
    throw EPortMatch("--match \"" + text + "\": " + why);
}

// The length is fixed at four, so "403" is refused rather than padded. The unsigned char parameter
// matters because isxdigit is undefined for negative values.
bool HexOrAny(const std::string& s) {
    if (s == "*") return true;
    return s.size() == 4 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool Glob(const std::string& pattern, const std::string& value) {
    // fnmatch would let "*" match an empty string, so an unknown field has to be turned away
    // before the call.
    if (value.empty()) return false;
    // With flags 0, "*" and "?" also match "/" and a leading dot.
    return fnmatch(pattern.c_str(), value.c_str(), 0) == 0;
}

bool IdMatches(const std::string& want, const std::string& have) {
    if (have.empty()) return false;
    return want == "*" || Lower(want) == Lower(have);
}

std::string LastPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A path ending in "/" gives an empty part, which Glob then refuses.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TMatchTerm ParseMatchTerm(const std::string& text) {
    // Only the first "=" splits the term, so a value may contain further ones.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0) Bad(text, "expected KEY=VALUE");
    const std::string key = text.substr(0, eq);
    const std::string value = text.substr(eq + 1);
    TMatchTerm t;
    t.Text = text;
    if (key == "serial") {
        t.Key = TMatchTerm::TKey::Serial;
    } else if (key == "usb") {
        t.Key = TMatchTerm::TKey::Usb;
    } else if (key == "by-id") {
        t.Key = TMatchTerm::TKey::ById;
    } else if (key == "driver") {
        t.Key = TMatchTerm::TKey::Driver;
    } else if (key == "name") {
        t.Key = TMatchTerm::TKey::Name;
    } else {
        Bad(text, "unknown key \"" + key + "\" (keys: serial, usb, by-id, driver, name)");
    }
    if (value.empty()) Bad(text, "empty value");
    // fnmatch takes C strings, so a pattern with a NUL would be cut short there and could match
    // more than was asked for.
    if (value.find('\0') != std::string::npos) Bad(text, "value holds a NUL byte");
    if (t.Key == TMatchTerm::TKey::Usb) {
        const std::size_t colon = value.find(':');
        // For 0403:6001 the colon is at 4, giving "0403" and "6001". A second colon stays in the
        // product part and fails the hex check there.
        if (colon == std::string::npos || !HexOrAny(value.substr(0, colon)) ||
            !HexOrAny(value.substr(colon + 1))) {
            Bad(text, "expected VID:PID, four hex digits or \"*\" each");
        }
        t.Value = value.substr(0, colon);
        t.Product = value.substr(colon + 1);
    } else {
        t.Value = value;
    }
    return t;
}

std::vector<TMatchTerm> ParseMatchTerms(const std::vector<std::string>& texts) {
    std::vector<TMatchTerm> terms;
    terms.reserve(texts.size());
    for (const std::string& t : texts) terms.push_back(ParseMatchTerm(t));
    return terms;
}

bool Matches(const TMatchTerm& term, const TPortFacts& port) {
    using K = TMatchTerm::TKey;
    switch (term.Key) {
        case K::Serial:
            return Glob(term.Value, port.Serial);
        case K::Driver:
            return Glob(term.Value, port.Driver);
        case K::Usb:
            return IdMatches(term.Value, port.VendorId) && IdMatches(term.Product, port.ProductId);
        case K::ById:
            if (port.ById.empty()) return false;
            // front() needs a non-empty Value, which ParseMatchTerm ensures; a term filled in by
            // other code must keep to that too.
            return Glob(term.Value, term.Value.front() == '/' ? port.ById : LastPart(port.ById));
        case K::Name: {
            if (port.Name.empty()) return false;
            if (term.Value.find('/') != std::string::npos) return Glob(term.Value, port.Name);
            // "/dev/ttyUSB0" becomes "ttyUSB0" and "/dev/pts/3" becomes "pts/3"; a name outside
            // /dev/ is matched whole.
            const std::string shortName =
                port.Name.rfind("/dev/", 0) == 0 ? port.Name.substr(5) : port.Name;
            return Glob(term.Value, shortName);
        }
    }
    return false;
}

bool MatchesAll(const std::vector<TMatchTerm>& terms, const TPortFacts& port) {
    return std::all_of(terms.begin(), terms.end(),
                       [&](const TMatchTerm& t) { return Matches(t, port); });
}

std::vector<TPortFacts> SelectPorts(const std::vector<TMatchTerm>& terms,
                                    const std::vector<TPortFacts>& ports) {
    std::vector<TPortFacts> chosen;
    for (const TPortFacts& p : ports) {
        if (MatchesAll(terms, p)) chosen.push_back(p);
    }
    return chosen;
}
