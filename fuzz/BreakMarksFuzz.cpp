// The PARMRK reader over any stream cut anywhere, against a reference that
// reads the whole stream byte by byte with the documented rules: FF FF is the
// byte FF, FF 00 00 a break, FF 00 X the byte X, FF X (X neither FF nor 00)
// the two bytes FF X; a mark cut off at the end is held.
#include <algorithm>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "serial/BreakMarks.h"

namespace {

struct TResult {
    std::string Data;
    std::vector<std::size_t> Breaks;
    bool Holding = false;
    bool operator==(const TResult&) const = default;
};

KAVLIN_FUZZ_PLAIN TResult Reference(const std::string& in) {
    TResult r;
    std::size_t i = 0;
    while (i < in.size()) {
        if (in[i] != '\xff') {
            r.Data += in[i++];
            continue;
        }
        if (i + 1 == in.size()) {
            r.Holding = true;
            break;
        }
        const char second = in[i + 1];
        if (second == '\xff') {
            r.Data += '\xff';
            i += 2;
        } else if (second != '\0') {
            r.Data += '\xff';
            r.Data += second;
            i += 2;
        } else if (i + 2 == in.size()) {
            r.Holding = true;
            break;
        } else {
            if (in[i + 2] == '\0') {
                r.Breaks.push_back(r.Data.size());
            } else {
                r.Data += in[i + 2];
            }
            i += 3;
        }
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    // The cuts come first (one byte each: the next piece's length), the stream after.
    const std::size_t cuts = input.Byte() % 16;
    std::vector<std::size_t> lengths;
    for (std::size_t k = 0; k < cuts; ++k) lengths.push_back(input.Byte());
    const std::string stream = input.Rest();

    TBreakMarks marks;
    TResult got;
    std::string_view rest = stream;
    for (const std::size_t n : lengths) {
        const std::size_t take = std::min(n, rest.size());
        marks.Decode(rest.substr(0, take), got.Data, got.Breaks);
        rest.remove_prefix(take);
    }
    marks.Decode(rest, got.Data, got.Breaks);
    got.Holding = marks.Holding();
    FUZZ_CHECK(got == Reference(stream));
    return 0;
}
