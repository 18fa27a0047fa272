// The script loader against a plain reference split: every byte is kept (a
// NUL too); CR, LF and CR LF end a line (LF CR is two ends); a final line end adds no empty
// entry. The splitter reads eight bytes at a time, so the text is placed at
// every alignment; the file loader is checked to give the same entries.
// Input: one byte of alignment, then the text.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "autosend/ScriptFile.h"

namespace {

std::vector<std::string> Reference(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        lines.push_back(current);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const std::size_t shift = in.Byte() % 8;
    const std::string text = in.Rest();
    const std::vector<std::string> want = Reference(text);

    std::string placed(shift, 'p');
    placed += text;
    FUZZ_CHECK(SplitScriptLines(std::string_view(placed).substr(shift)) == want);

    const std::string path = FuzzScratchFolder() + "/script.txt";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    FUZZ_CHECK(LoadScriptFile(path) == want);
    return 0;
}
