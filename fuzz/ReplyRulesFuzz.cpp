// Reply rules files (frames/Replies.h) against their rules: a file either
// loads or fails with "line N: " naming a line that holds a rule or a table
// (not a blank or comment line); a loaded file has a rule for each such line
// but the one "registers" line; what ReplySectionKeys writes for the
// settings file reads back through ReadReplySection as the same setup (the
// same rule texts, replies, checks and delays, the same table); and an
// engine made from either answers a frame alike (rule, table, bytes).
//
// Input: two bytes (the file's length), the file, then a frame.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "frames/Replies.h"

namespace {

std::string Trimmed(const std::string& s) {
    std::size_t a = 0;
    std::size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

// The lines that hold something: their numbers (from 1) and texts.
std::vector<std::pair<std::size_t, std::string>> Meaningful(const std::string& file) {
    std::vector<std::pair<std::size_t, std::string>> out;
    std::size_t number = 0;
    std::size_t from = 0;
    while (from < file.size()) {
        const std::size_t nl = file.find('\n', from);
        const std::string line = Trimmed(file.substr(from, nl - from));
        ++number;
        if (!line.empty() && line[0] != '#') out.emplace_back(number, line);
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const std::size_t length = (std::size_t{in.Byte()} << 8) | in.Byte();
    const std::string file = in.Take(length);
    const std::string frame = in.Rest();
    const auto lines = Meaningful(file);

    TReplySetup setup;
    try {
        setup = ParseReplyFile(file);
    } catch (const EReplies& e) {
        const std::string message = e.what();
        FUZZ_CHECK(message.starts_with("line "));
        const std::size_t number = std::stoul(message.substr(5));
        bool named = false;
        for (const auto& [n, text] : lines) named = named || n == number;
        FUZZ_CHECK(named);
        return 0;
    }
    std::size_t tables = 0;
    for (const auto& [n, text] : lines) {
        if (text == "registers" || text.starts_with("registers ")) ++tables;
    }
    FUZZ_CHECK(tables <= 1);
    FUZZ_CHECK(setup.Registers.has_value() == (tables == 1));
    FUZZ_CHECK(setup.Rules.size() == lines.size() - tables);

    std::map<std::string, std::string> keys;
    for (const auto& [key, value] : ReplySectionKeys(setup)) keys[key] = value;
    const TReplySetup back = ReadReplySection([&](const std::string& key) {
        const auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    });
    FUZZ_CHECK(back.Rules.size() == setup.Rules.size());
    for (std::size_t i = 0; i < setup.Rules.size(); ++i) {
        const TReplyRule& a = setup.Rules[i];
        const TReplyRule& b = back.Rules[i];
        FUZZ_CHECK(a.Text == b.Text);
        FUZZ_CHECK(a.ReplyBytes() == b.ReplyBytes());
        FUZZ_CHECK(a.Delay == b.Delay);
        FUZZ_CHECK(a.When.Bytes == b.When.Bytes && a.When.AnyRest == b.When.AnyRest);
    }
    FUZZ_CHECK(back.Registers.has_value() == setup.Registers.has_value());
    if (setup.Registers) {
        FUZZ_CHECK(back.Registers->Unit == setup.Registers->Unit);
        FUZZ_CHECK(back.Registers->Start == setup.Registers->Start);
        FUZZ_CHECK(back.Registers->Values == setup.Registers->Values);
    }

    TReplyEngine first(setup);
    TReplyEngine second(back);
    first.Enable(true);
    second.Enable(true);
    const TReplyDecision a = first.OnFrame(frame, std::chrono::nanoseconds{0});
    const TReplyDecision b = second.OnFrame(frame, std::chrono::nanoseconds{0});
    FUZZ_CHECK(a.Answered == b.Answered && a.Rule == b.Rule && a.Table == b.Table);
    const std::vector<TReply> ra = first.TakeDue(std::chrono::minutes(2));
    const std::vector<TReply> rb = second.TakeDue(std::chrono::minutes(2));
    FUZZ_CHECK(ra.size() == rb.size() && ra.size() == (a.Answered ? 1u : 0u));
    if (!ra.empty()) FUZZ_CHECK(ra[0].Bytes == rb[0].Bytes && ra[0].Due == rb[0].Due);
    return 0;
}
