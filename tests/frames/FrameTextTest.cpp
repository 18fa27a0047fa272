// The words of frames, kept byte for byte: mixed Modbus RTU traffic (every
// function's request and response, exceptions, bad CRCs, frames that fit no
// layout, broadcasts, other units, late responses, random frames) and the
// register table's replies, then NMEA sentences, go through the frame view,
// and every frame's line, its tooltip fields and every reply's line must be
// the ones in data/frame-lines.txt. A change that makes these texts faster
// must not change a byte of them.
//
// KAVLIN_WRITE_FRAME_LINES=FILE writes what the build gives to FILE instead
// of comparing (to look at a difference with diff).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "frames/Checks.h"
#include "frames/FrameWatch.h"

namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (const int b : v) s += static_cast<char>(b);
    return s;
}
std::string Crc(const std::string& body) {
    return AppendCheck(TCheckKind::Crc16Modbus, body);
}
std::string BadCrc(const std::string& body) {
    std::string f = Crc(body);
    f.back() = static_cast<char>(f.back() ^ 0x5A);
    return f;
}

// A frame and the silence on the line before its first byte.
struct TStep {
    std::string Bytes;
    nanoseconds Before;
};

// Frames written out, each case a request and what answers it.
std::vector<TStep> WrittenTraffic() {
    const nanoseconds gap = 10ms;
    return {
        // Read holding registers 100..102, then their values.
        {Crc(Bytes({0x01, 0x03, 0x00, 0x64, 0x00, 0x03})), gap},
        {Crc(Bytes({0x01, 0x03, 0x06, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0xD2})), 3600us},
        // Read coils 19..28: two bytes of bits, ten asked.
        {Crc(Bytes({0x01, 0x01, 0x00, 0x13, 0x00, 0x0A})), gap},
        {Crc(Bytes({0x01, 0x01, 0x02, 0xCD, 0x01})), 400us},
        // Read one discrete input; read input registers answered by an exception.
        {Crc(Bytes({0x02, 0x02, 0x00, 0xC4, 0x00, 0x01})), gap},
        {Crc(Bytes({0x02, 0x02, 0x01, 0x01})), 12345us},
        {Crc(Bytes({0x03, 0x04, 0x00, 0x08, 0x00, 0x02})), gap},
        {Crc(Bytes({0x03, 0x84, 0x02})), 2ms},
        // Write single coil on, off and a value that is neither.
        {Crc(Bytes({0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00})), gap},
        {Crc(Bytes({0x01, 0x05, 0x00, 0xAC, 0xFF, 0x00})), 1ms},
        {Crc(Bytes({0x01, 0x05, 0x00, 0xAD, 0x00, 0x00})), gap},
        {Crc(Bytes({0x01, 0x05, 0x00, 0xAD, 0x00, 0x00})), 1ms},
        {Crc(Bytes({0x01, 0x05, 0x00, 0xAE, 0x12, 0x34})), gap},
        // Write single register, echoed.
        {Crc(Bytes({0x11, 0x06, 0x00, 0x01, 0x00, 0x03})), gap},
        {Crc(Bytes({0x11, 0x06, 0x00, 0x01, 0x00, 0x03})), 5ms},
        // Write multiple coils 19..28, write multiple registers 1..2.
        {Crc(Bytes({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A, 0x02, 0xCD, 0x01})), gap},
        {Crc(Bytes({0x01, 0x0F, 0x00, 0x13, 0x00, 0x0A})), 800us},
        {Crc(Bytes({0x11, 0x10, 0x00, 0x01, 0x00, 0x02, 0x04, 0x00, 0x0A, 0x01, 0x02})), gap},
        {Crc(Bytes({0x11, 0x10, 0x00, 0x01, 0x00, 0x02})), 950us},
        // Functions without a layout of their own, with and without data.
        {Crc(Bytes({0x05, 0x2B, 0x0E, 0x01, 0x00})), gap},
        {Crc(Bytes({0x05, 0x11})), gap},
        // Exceptions: a code without a name, an exception of another function.
        {Crc(Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01})), gap},
        {Crc(Bytes({0x01, 0x83, 0x0C})), 1ms},
        {Crc(Bytes({0x05, 0xAB, 0x01})), gap},
        // Bad CRCs: a request, then a response to a good request.
        {BadCrc(Bytes({0x01, 0x03, 0x00, 0x10, 0x00, 0x02})), gap},
        {Crc(Bytes({0x01, 0x03, 0x00, 0x10, 0x00, 0x02})), gap},
        {BadCrc(Bytes({0x01, 0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B})), 3ms},
        // Too short, and a read whose body fits neither layout.
        {Bytes({0x01}), gap},
        {Bytes({0x01, 0x83, 0x02}), gap},
        {Crc(Bytes({0x01, 0x03, 0x00, 0x10, 0x00, 0x02, 0x00, 0x00})), gap},
        // A broadcast, which nothing answers.
        {Crc(Bytes({0x00, 0x06, 0x00, 0x01, 0x00, 0x07})), gap},
        // A response from another unit, and one that comes too late.
        {Crc(Bytes({0x01, 0x03, 0x00, 0x10, 0x00, 0x02})), gap},
        {Crc(Bytes({0x02, 0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B})), 2ms},
        {Crc(Bytes({0x01, 0x03, 0x00, 0x10, 0x00, 0x02})), gap},
        {Crc(Bytes({0x01, 0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B})), 1500ms},
        // Ranges at the top of the address space; a count of 0.
        {Crc(Bytes({0x01, 0x03, 0xFF, 0xFF, 0x00, 0x02})), gap},
        {Crc(Bytes({0x01, 0x01, 0xFF, 0xF0, 0x00, 0x00})), gap},
        // The register table (unit 17): reads, writes, errors.
        {Crc(Bytes({0x11, 0x03, 0x00, 0x00, 0x00, 0x04})), gap},
        {Crc(Bytes({0x11, 0x06, 0x00, 0x02, 0xBE, 0xEF})), 30ms},
        {Crc(Bytes({0x11, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78})), 30ms},
        {Crc(Bytes({0x11, 0x03, 0x00, 0x00, 0x00, 0x08})), 30ms},
        {Crc(Bytes({0x11, 0x03, 0x00, 0x12, 0x00, 0x04})), 30ms},
        {Crc(Bytes({0x11, 0x04, 0x00, 0x00, 0x00, 0x01})), 30ms},
        {Crc(Bytes({0x11, 0x03, 0x00, 0x00, 0x00, 0x00})), 30ms},
    };
}

// Random requests and responses of the functions with a layout (most of
// them paired), exceptions, and random bytes, with random silences.
std::vector<TStep> RandomTraffic(std::size_t count) {
    std::mt19937 rng(26);
    const auto pick = [&](unsigned n) { return static_cast<int>(rng() % n); };
    const int functions[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x0F, 0x10};
    std::vector<TStep> out;
    while (out.size() < count) {
        const int unit = 1 + pick(3);
        const int f = functions[pick(8)];
        const int hi = pick(256), lo = pick(256);
        const int n = 1 + pick(f == 0x0F || f <= 0x02 ? 40 : 12);
        const nanoseconds before = pick(4) == 0 ? 1100ms : nanoseconds(3ms + 100us * pick(50));
        const nanoseconds answer = 200us + 10us * pick(900);
        std::string request = {static_cast<char>(unit), static_cast<char>(f), static_cast<char>(hi),
                               static_cast<char>(lo)};
        std::string response = {static_cast<char>(unit), static_cast<char>(f)};
        const auto data = [&](int bytes) {
            std::string d;
            for (int i = 0; i < bytes; ++i) d += static_cast<char>(pick(256));
            return d;
        };
        if (f <= 0x04) {
            request += std::string{0, static_cast<char>(n)};
            const int bytes = f <= 0x02 ? (n + 7) / 8 : 2 * n;
            response += static_cast<char>(bytes) + data(bytes);
        } else if (f <= 0x06) {
            request += data(2);
            response = request;
        } else {
            const int bytes = f == 0x0F ? (n + 7) / 8 : 2 * n;
            response = request + std::string{0, static_cast<char>(n)};
            request = response + static_cast<char>(bytes) + data(bytes);
        }
        switch (pick(10)) {
            case 0:  // an exception
                response = {static_cast<char>(unit), static_cast<char>(f | 0x80),
                            static_cast<char>(1 + pick(12))};
                break;
            case 1:  // a broken CRC
                out.push_back({Crc(request), before});
                out.push_back({BadCrc(response), answer});
                continue;
            case 2:  // random bytes
                out.push_back({data(1 + pick(30)), before});
                continue;
            default:
                break;
        }
        out.push_back({Crc(request), before});
        if (pick(6) != 0) out.push_back({Crc(response), answer});
    }
    return out;
}

std::string Fields(const TFrameRecord& r, const std::string& decoder) {
    std::string text;
    for (const auto& [name, value] : FrameFields(r, decoder)) {
        text += "    ";
        text += name;
        text += ": ";
        text += value;
        text += '\n';
    }
    return text;
}

// Every frame's line and fields, every reply's line, in the order given.
struct TTranscript {
    explicit TTranscript(TFrameWatchSetup setup) : Watch(std::move(setup), [this] { return Now; }) {
        Watch.OnFrame = [this](const TFrameRecord& r) {
            Text += FrameLineText(r) + "\n" + Fields(r, Watch.Setup().Decoder);
        };
        Watch.OnReply = [this](const TReplyRecord& r) { Text += "> " + ReplyLineText(r) + "\n"; };
        Watch.OnNotice = [this](const std::string& t) { Text += "! " + t + "\n"; };
        Watch.Write = [](const std::string&) {};
    }
    // One read of bytes whose last byte arrived at `at`, stamped `time`.
    void Read(std::string_view bytes, nanoseconds at, TSessionTime time) {
        Now = at;
        const TRxArrival read{bytes.size(), at.count()};
        Watch.Feed(bytes, time, std::span<const TRxArrival>(&read, 1));
    }
    nanoseconds Now{0};
    TFrameWatch Watch;
    std::string Text;
};

std::string ModbusTranscript() {
    TFrameWatchSetup setup;
    TFramerSettings base;
    base.Line = {19200, 8, true, 2};
    setup.Framing = ParseFramerSettings("gap:auto", base);
    setup.Decoder = "modbus";
    setup.Replies = ParseReplyFile("registers unit 17 start 0 count 16 values 1 2 3\n");
    TTranscript t(setup);
    t.Watch.SetRepliesOn(true);
    const nanoseconds c = CharTime(base.Line);
    nanoseconds at = 36'000s + 123ms;  // 10:00:00.123
    std::vector<TStep> steps = WrittenTraffic();
    const std::vector<TStep> random = RandomTraffic(250);
    steps.insert(steps.end(), random.begin(), random.end());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        at += steps[i].Before + c * static_cast<std::int64_t>(steps[i].Bytes.size());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        t.Read(steps[i].Bytes, at, ms + 3);
        // The clock runs on to where the next frame starts: the gap, if
        // there is one, ends the frame.
        if (i + 1 < steps.size()) {
            t.Now = at + steps[i + 1].Before;
            t.Watch.TickAt(t.Now);
        }
    }
    t.Watch.Flush();
    return t.Text;
}

std::string NmeaTranscript() {
    TFrameWatchSetup setup;
    setup.Framing = ParseFramerSettings("delim:0A");
    setup.Decoder = "nmea";
    TTranscript t(setup);
    std::ifstream in(std::string(KAVLIN_FRAMES_DATA) + "/gps-receiver.nmea", std::ios::binary);
    const std::string sentences((std::istreambuf_iterator<char>(in)), {});
    t.Read(sentences, 1s, 45'296'789);
    t.Watch.Flush();
    return t.Text;
}

TEST(FrameText, LinesFieldsAndRepliesStayAsTheyWere) {
    const std::string text =
        "# Modbus RTU\n" + ModbusTranscript() + "# NMEA 0183\n" + NmeaTranscript();
    if (const char* out = std::getenv("KAVLIN_WRITE_FRAME_LINES")) {
        std::ofstream(out, std::ios::binary) << text;
        GTEST_SKIP() << "written to " << out;
    }
    std::ifstream in(std::string(KAVLIN_FRAMES_DATA) + "/frame-lines.txt", std::ios::binary);
    ASSERT_TRUE(in) << "data/frame-lines.txt";
    const std::string expected((std::istreambuf_iterator<char>(in)), {});
    // Line by line, so that a difference names its place.
    std::istringstream got(text), want(expected);
    std::string a, b;
    int line = 0;
    while (true) {
        const bool moreGot = static_cast<bool>(std::getline(got, a));
        const bool moreWant = static_cast<bool>(std::getline(want, b));
        ++line;
        if (!moreGot && !moreWant) break;
        if (!moreGot) a = "(no more lines)";
        if (!moreWant) b = "(no more lines)";
        ASSERT_EQ(a, b) << "line " << line;
    }
}

}  // namespace
