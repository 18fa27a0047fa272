// The link-test probe model (recogniser, tables, statistics) against a
// reference written from the documented rules: the recogniser's state table
// ("Hello " then any byte, a letter A..Z counted with its delay as the
// unsigned 32-bit tick difference, then one byte taken unexamined), the
// letters A..Y in turn, and the tick's figures: sums in 32 bits, the delay
// average over sent letters truncating toward zero, and the error rate
// (Out - In) * 100 / Out rounded to 10 significant digits, then to
// hundredths, halves away from zero (worked out here in exact integers).
//
// Input: a sequence of operations, each an opcode byte and its arguments.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "FuzzInput.h"
#include "linktest/LinkProbe.h"

namespace {

struct TModel {
    bool Running = false;
    unsigned char Letter = 0;
    int State = 0;
    std::array<std::int32_t, 26> Sent{}, Recv{}, Delay{};
    std::array<std::uint32_t, 26> SentTick{};
    bool Seen = false;

    void Start() {
        Letter = 64;
        Sent = {};
        Recv = {};
        Delay = {};
        SentTick = {};
        State = 0;
        Seen = true;
        Running = true;
    }
    void Parse(unsigned char b, std::uint32_t tick) {
        static const char kHeader[] = "Hello ";
        if (!Running) {
            return;
        }
        if (State < 6) {
            State = b == static_cast<unsigned char>(kHeader[State]) ? State + 1 : 0;
        } else if (State == 6) {
            if (b >= 'A' && b <= 'Z') {
                const int i = b - 'A';
                Delay[i] = SentTick[i] != 0 ? static_cast<std::int32_t>(tick - SentTick[i]) : 0;
                Recv[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(Recv[i]) + 1);
            }
            Seen = true;
            State = 7;
        } else {
            State = 0;
        }
    }
};

using Int = __int128;

Int Pow10(int n) {
    Int p = 1;
    while (n-- > 0) {
        p *= 10;
    }
    return p;
}

// num / den rounded half away from zero (num, den > 0).
Int RoundDiv(Int num, Int den) {
    return (2 * num + den) / (2 * den);
}

// The error-rate text in exact arithmetic.
std::string ReferenceRate(std::int32_t out, std::int32_t in, char dp) {
    const auto lost100 = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(out) - static_cast<std::uint32_t>(in)) * 100u);
    const bool negative = (lost100 < 0) != (out < 0) && lost100 != 0;
    const Int n = lost100 < 0 ? -static_cast<Int>(lost100) : lost100;
    const Int d = out < 0 ? -static_cast<Int>(out) : out;
    Int hundredths = 0;
    if (n != 0) {
        // e with 10^e <= n/d < 10^(e+1)
        int e = 0;
        if (n >= d) {
            while (n >= d * Pow10(e + 1)) {
                ++e;
            }
        } else {
            e = -1;
            while (n * Pow10(-e) < d) {
                --e;
            }
        }
        // s: n/d to 10 significant digits, n/d ~ s * 10^(e-9)
        Int s = 9 - e >= 0 ? RoundDiv(n * Pow10(9 - e), d) : RoundDiv(n, d * Pow10(e - 9));
        if (s == Pow10(10)) {
            s /= 10;
            ++e;
        }
        hundredths = e - 7 >= 0 ? s * Pow10(e - 7) : RoundDiv(s, Pow10(7 - e));
    }
    std::string text = negative && hundredths != 0 ? "-" : "";
    text += std::to_string(static_cast<long long>(hundredths / 100));
    text += dp;
    const int frac = static_cast<int>(hundredths % 100);
    text += static_cast<char>('0' + frac / 10);
    text += static_cast<char>('0' + frac % 10);
    return text + "%";
}

void CheckTick(TLinkProbe& probe, TModel& m, char dp) {
    const TLinkProbe::TStats s = probe.Tick(dp);
    std::int32_t out = 0;
    std::int32_t in = 0;
    std::int64_t delaySum = 0;
    int n = 0;
    for (int i = 0; i < 26; ++i) {
        out = static_cast<std::int32_t>(static_cast<std::uint32_t>(out) + m.Sent[i]);
        in = static_cast<std::int32_t>(static_cast<std::uint32_t>(in) + m.Recv[i]);
        if (m.SentTick[i] != 0) {
            delaySum += m.Delay[i];
            ++n;
        }
        const char letter = static_cast<char>('A' + i);
        FUZZ_CHECK(probe.SentCount(letter) == m.Sent[i]);
        FUZZ_CHECK(probe.RecvCount(letter) == m.Recv[i]);
        FUZZ_CHECK(probe.SentTick(letter) == m.SentTick[i]);
        FUZZ_CHECK(probe.Delay(letter) == m.Delay[i]);
    }
    FUZZ_CHECK(s.Out == out && s.In == in);
    FUZZ_CHECK(s.OutText == std::to_string(out) && s.InText == std::to_string(in));
    FUZZ_CHECK(s.LostText ==
               std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(out) -
                                                        static_cast<std::uint32_t>(in))));
    FUZZ_CHECK(s.DelayText == (n == 0 ? "N/A" : std::to_string(delaySum / n) + " ms"));
    FUZZ_CHECK(s.ErrorText.has_value() == (out != 0));
    if (out != 0) {
        FUZZ_CHECK(*s.ErrorText == ReferenceRate(out, in, dp));
    }
    FUZZ_CHECK(s.ProbeSeen == m.Seen);
    m.Seen = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    TLinkProbe probe;
    TModel m;
    std::uint32_t tick = in.U32();
    std::string lastProbe = "Hello A\n";
    while (!in.Empty()) {
        const std::uint8_t op = in.Byte();
        switch (op % 8) {
            case 0:
                probe.Start();
                m.Start();
                break;
            case 1:
                probe.Stop();
                m.Running = false;
                break;
            case 2: {
                lastProbe = probe.NextProbe();
                ++m.Letter;
                if (m.Letter == 'Z') {
                    m.Letter = 'A';
                }
                FUZZ_CHECK(lastProbe == std::string("Hello ") + static_cast<char>(m.Letter) + "\n");
                if (in.Bool()) {  // the write may fail: then no tick is taken
                    probe.ProbeSent(tick);
                    if (m.Letter >= 'A' && m.Letter <= 'Z') {
                        const int i = m.Letter - 'A';
                        m.SentTick[i] = tick;
                        m.Sent[i] =
                            static_cast<std::int32_t>(static_cast<std::uint32_t>(m.Sent[i]) + 1);
                    }
                }
                break;
            }
            case 3:
            case 4: {
                // A received chunk: bytes from the input, or the last probe with
                // one byte changed, dropped or doubled.
                std::string chunk = in.Bytes(64);
                if (op % 8 == 4) {
                    chunk = lastProbe;
                    const std::uint8_t how = in.Byte();
                    const std::size_t at = in.Byte() % chunk.size();
                    if (how % 4 == 1) {
                        chunk[at] = static_cast<char>(in.Byte());
                    } else if (how % 4 == 2) {
                        chunk.erase(at, 1);
                    } else if (how % 4 == 3) {
                        chunk.insert(at, 1, chunk[at]);
                    }
                }
                for (const char c : chunk) {
                    probe.ParseTestChar(static_cast<unsigned char>(c), tick);
                    m.Parse(static_cast<unsigned char>(c), tick);
                }
                FUZZ_CHECK(probe.ParseState() == m.State);
                FUZZ_CHECK(probe.ProbeSeen() == m.Seen);
                FUZZ_CHECK(probe.Running() == m.Running);
                FUZZ_CHECK(probe.TestLetter() == m.Letter);
                break;
            }
            case 5:
                CheckTick(probe, m, in.Bool() ? ',' : '.');
                break;
            case 6:
                tick += in.Bool() ? in.Byte() : in.U32();
                break;
            default: {
                // The rate text on its own, for any counts.
                const auto out = static_cast<std::int32_t>(in.U32());
                const auto inCount = static_cast<std::int32_t>(in.U32());
                if (out != 0) {
                    FUZZ_CHECK(TLinkProbe::FormatErrorRate(out, inCount, '.') ==
                               ReferenceRate(out, inCount, '.'));
                }
                const int position = static_cast<int>(in.Byte()) - 128;
                FUZZ_CHECK(TLinkProbe::IntervalForPosition(position) ==
                           1000 / std::clamp(position, 1, 20));
                break;
            }
        }
    }
    return 0;
}
