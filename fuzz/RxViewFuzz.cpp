// The received-data view model against a plain reference of its documented
// rules (a vector of lines plus the pending line): hex lines "#XY  b", text
// mode with control bytes spelt "#NN", the line break after a run of CR/LF,
// the wrap at (width - 30) / 7 measured on the line the view holds, forced
// ticks, flushes and clears. Chunks of bytes go in with the options and the
// width of the moment, so the fuzzer reaches long views.
//
// Input: a sequence of operations, each an opcode byte and its arguments.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "terminal/RxView.h"

namespace {

struct TModel {
    std::vector<std::string> Lines{""};
    std::string Buffer;
    unsigned char Prev = 0;

    std::string Last() const { return Lines.empty() ? std::string() : Lines.back(); }
    void ReplaceLast(const std::string& t) {
        if (Lines.empty()) {
            Lines.push_back(t);
        } else {
            Lines.back() = t;
        }
    }
    void Flush() {
        if (Last() != Buffer || Lines.empty()) {
            // An empty list reads as an empty last line: nothing to do then.
            if (!(Lines.empty() && Buffer.empty())) {
                ReplaceLast(Buffer);
            }
        }
    }
    void Show(unsigned char b, bool hex, bool ctl, int width) {
        static const char kDigits[] = "0123456789ABCDEF";
        if (hex) {
            Flush();
            Buffer = {'#', kDigits[b / 16], kDigits[b % 16], ' ', ' ', static_cast<char>(b)};
            Lines.push_back(Buffer);
            Prev = b;
            return;
        }
        std::string s(1, static_cast<char>(b));
        if (ctl && b < 32) {
            s = (b < 10 ? "#0" : "#") + std::to_string(b);
        }
        if (b != 10 && b != 13 && (Prev == 10 || Prev == 13)) {
            Flush();
            Buffer.clear();
            Lines.emplace_back();
        }
        const auto held = static_cast<long long>(Last().size());
        if (held < (width - 30) / 7) {
            Buffer += s;
        } else {
            Flush();
            Buffer = s;
            Lines.push_back(Buffer);
        }
        Prev = b;
    }
};

void Compare(const TRxView& view, const TModel& m) {
    FUZZ_CHECK(view.LineCount() == m.Lines.size());
    std::size_t longest = 0;
    for (std::size_t i = 0; i < m.Lines.size(); ++i) {
        FUZZ_CHECK(view.Line(i) == m.Lines[i]);
        longest = std::max(longest, m.Lines[i].size());
    }
    FUZZ_CHECK(view.LineBuffer() == m.Buffer);
    FUZZ_CHECK(view.PrevRxChar() == m.Prev);
    FUZZ_CHECK(view.MaxLineLength() >= longest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    TRxView view;
    TModel m;
    int width = 300;
    while (!in.Empty()) {
        const std::uint8_t op = in.Byte();
        const std::uint64_t revision = view.Revision();
        const std::vector<std::string> before = m.Lines;
        switch (op % 6) {
            case 0:
            case 1: {
                // A chunk with the options of the moment; a long chunk repeats a
                // short pattern to reach long lines cheaply.
                const bool hex = (op & 0x10) != 0;
                const bool ctl = (op & 0x20) != 0;
                std::string chunk = in.Bytes(255);
                if (op % 6 == 1 && !chunk.empty()) {
                    const std::size_t times = 1 + in.Byte() * 4u;
                    std::string longer;
                    for (std::size_t i = 0; i < times; ++i) {
                        longer += chunk;
                    }
                    chunk = std::move(longer);
                }
                for (const char c : chunk) {
                    view.ShowRxChar(static_cast<unsigned char>(c), hex, ctl, width);
                    m.Show(static_cast<unsigned char>(c), hex, ctl, width);
                }
                break;
            }
            case 2:
                FUZZ_CHECK(view.Flush() ==
                           (m.Last() != m.Buffer && !(m.Lines.empty() && m.Buffer.empty())));
                m.Flush();
                break;
            case 3:
                view.Clear();
                m.Lines.clear();
                m.Buffer.clear();
                break;
            case 4:
                view.ClearLineBuffer();
                m.Buffer.clear();
                break;
            default:
                // Widths from zero (every byte a line) to a wide window.
                width = static_cast<int>(in.Byte()) * (op & 0x10 ? 16 : 1) - 8;
                break;
        }
        if (m.Lines != before) {
            FUZZ_CHECK(view.Revision() != revision);
        }
        Compare(view, m);
    }
    return 0;
}
