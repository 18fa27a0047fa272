// The settings file layer: parse a file, change values, save, parse again.
// Checked against a small reference reader written from the documented rules:
// - reading a file and writing it back unchanged gives the same bytes;
// - every value reads as the reference reader says;
// - a write with a name that could not be read back is refused, changing nothing;
// - after the save every written value reads back (line breaks as spaces, cut
//   to the longest value), every other key keeps its value, every line not
//   rewritten comes back byte for byte and in order, a byte-order mark stays.
//
// Input: the file's bytes, optionally followed by a line "#ops" and up to
// eight lines "section|key|value" (a byte 01 in a value stands for LF).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "settings/IniFile.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kOpsMark = "\n#ops\n";

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view TrimBlanks(std::string_view s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string_view::npos) {
        return {};
    }
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A raw line of the file with its line end, and what the reading rules make of it.
struct TRefLine {
    std::string Raw;
    std::optional<std::string> Section;  // a header: its name
    std::optional<std::string> Key;      // a key line: its key
    std::string Value;
};

struct TRefFile {
    bool Bom = false;
    std::vector<TRefLine> Lines;

    explicit TRefFile(std::string_view text) {
        if (text.starts_with(kBom)) {
            Bom = true;
            text.remove_prefix(kBom.size());
        }
        while (!text.empty()) {
            const std::size_t lf = text.find('\n');
            const std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
            TRefLine line{std::string(text.substr(0, n)), {}, {}, {}};
            text.remove_prefix(n);
            std::string_view content = line.Raw;
            if (content.ends_with('\n')) {
                content.remove_suffix(1);
            }
            if (content.ends_with('\r')) {
                content.remove_suffix(1);
            }
            const std::size_t first = content.find_first_not_of(" \t");
            const std::string_view lead =
                first == std::string_view::npos ? std::string_view{} : content.substr(first);
            if (lead.starts_with('[')) {
                std::string_view name = lead.substr(1);
                name = name.substr(0, name.find(']'));
                line.Section = std::string(TrimBlanks(name));
            } else if (!lead.empty() && lead.front() != ';' &&
                       content.find('=') != std::string_view::npos) {
                const std::size_t eq = content.find('=');
                line.Key = std::string(TrimBlanks(content.substr(0, eq)));
                line.Value = std::string(content.substr(eq + 1));
            }
            Lines.push_back(std::move(line));
        }
    }

    // Index of the line that holds key in section (first in file order).
    std::optional<std::size_t> Find(std::string_view section, std::string_view key) const {
        bool in = false;
        for (std::size_t i = 0; i < Lines.size(); ++i) {
            if (Lines[i].Section) {
                in = Lower(*Lines[i].Section) == Lower(section);
            } else if (in && Lines[i].Key && Lower(*Lines[i].Key) == Lower(key)) {
                return i;
            }
        }
        return std::nullopt;
    }

    // Every (section, key) pair that reads, with its value, first one winning.
    std::map<std::pair<std::string, std::string>, std::string> Values() const {
        std::map<std::pair<std::string, std::string>, std::string> values;
        std::optional<std::string> section;
        for (const TRefLine& line : Lines) {
            if (line.Section) {
                section = Lower(*line.Section);
            } else if (section && line.Key) {
                values.emplace(std::make_pair(*section, Lower(*line.Key)), line.Value);
            }
        }
        return values;
    }
};

bool ValidName(std::string_view s) {
    return !s.empty() && TrimBlanks(s).size() == s.size() &&
           s.find_first_of("\r\n") == std::string_view::npos;
}
bool ValidSection(std::string_view s) {
    return ValidName(s) && s.find(']') == std::string_view::npos;
}
bool ValidKey(std::string_view s) {
    return ValidName(s) && s.find('=') == std::string_view::npos && s.front() != ';' &&
           s.front() != '[';
}

// A value as read: cut to the longest value.
std::string Cut(std::string_view value) {
    return std::string(value.substr(0, TIniFile::kMaxValueLength));
}

// A value as written and read back: line breaks become spaces.
std::string Expected(std::string_view value) {
    std::string v(value.substr(0, TIniFile::kMaxValueLength));
    std::replace(v.begin(), v.end(), '\r', ' ');
    std::replace(v.begin(), v.end(), '\n', ' ');
    return v;
}

struct TOp {
    std::string Section, Key, Value;
};

std::vector<TOp> ParseOps(std::string_view ops) {
    std::vector<TOp> out;
    while (!ops.empty() && out.size() < 8) {
        const std::size_t lf = ops.find('\n');
        std::string_view line = ops.substr(0, lf);
        ops.remove_prefix(lf == std::string_view::npos ? ops.size() : lf + 1);
        const std::size_t a = line.find('|');
        const std::size_t b = a == std::string_view::npos ? a : line.find('|', a + 1);
        if (b == std::string_view::npos) {
            continue;
        }
        TOp op{std::string(line.substr(0, a)), std::string(line.substr(a + 1, b - a - 1)),
               std::string(line.substr(b + 1))};
        std::replace(op.Value.begin(), op.Value.end(), '\x01', '\n');
        out.push_back(std::move(op));
    }
    return out;
}

void WriteFile(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    FUZZ_CHECK(out.good());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t mark = input.find(kOpsMark);
    const std::string_view file = input.substr(0, mark == std::string_view::npos ? size : mark + 1);
    const std::vector<TOp> ops = mark == std::string_view::npos
                                     ? std::vector<TOp>{}
                                     : ParseOps(input.substr(mark + kOpsMark.size()));

    const std::string path = FuzzScratchFolder() + "/kavlin.ini";
    WriteFile(path, file);
    TIniFile ini(path);
    FUZZ_CHECK(ini.Text() == file);

    const TRefFile ref(file);
    const auto values = ref.Values();
    for (const auto& [name, value] : values) {
        FUZZ_CHECK(ini.ReadString(name.first, name.second, "\x01") == Cut(value));
    }

    // The writes, and what the model expects of them.
    std::map<std::pair<std::string, std::string>, std::string> written;
    std::vector<bool> rewritten(ref.Lines.size(), false);
    for (const TOp& op : ops) {
        const bool valid = ValidSection(op.Section) && ValidKey(op.Key);
        const std::string before = ini.Text();
        try {
            ini.WriteString(op.Section, op.Key, op.Value);
            FUZZ_CHECK(valid);
        } catch (const std::invalid_argument&) {
            FUZZ_CHECK(!valid);
            FUZZ_CHECK(ini.Text() == before);
            continue;
        }
        written[{Lower(op.Section), Lower(op.Key)}] = Expected(op.Value);
        if (const auto i = ref.Find(op.Section, op.Key)) {
            rewritten[*i] = true;
        }
    }
    try {
        ini.Commit();
    } catch (const std::exception&) {
        FUZZ_CHECK(false);
    }
    const std::string saved = ReadFile(path);
    FUZZ_CHECK(saved == ini.Text());
    const TIniFile back(path);
    FUZZ_CHECK(back.Text() == saved);
    for (const auto& [name, value] : written) {
        FUZZ_CHECK(back.ReadString(name.first, name.second, "\x01") == value);
    }
    for (const auto& [name, value] : values) {
        if (!written.contains(name)) {
            FUZZ_CHECK(back.ReadString(name.first, name.second, "\x01") == Cut(value));
        }
    }

    // Kept lines, in order and byte for byte; the file's last line may have
    // gained a line end.
    const TRefFile after(saved);
    FUZZ_CHECK(after.Bom == ref.Bom);
    std::size_t j = 0;
    for (std::size_t i = 0; i < ref.Lines.size(); ++i) {
        if (rewritten[i]) {
            continue;
        }
        const std::string& old = ref.Lines[i].Raw;
        const bool last = i + 1 == ref.Lines.size();
        const auto same = [&](const std::string& now) {
            return now == old ||
                   (last && !old.ends_with('\n') && (now == old + "\n" || now == old + "\r\n"));
        };
        while (j < after.Lines.size() && !same(after.Lines[j].Raw)) {
            ++j;
        }
        FUZZ_CHECK(j < after.Lines.size());
        ++j;
    }
    // Only written keys add lines: at most a blank line, a header and the key each.
    FUZZ_CHECK(after.Lines.size() <= ref.Lines.size() + 3 * ops.size());
    unlink(path.c_str());
    return 0;
}
