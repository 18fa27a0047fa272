// The frame view of a session: frames by the port's read times whatever the
// chunks, checks marked and counted, Modbus pairs with their response times,
// the line text, replies (rules in order, delays, the register table, the
// stop at 50 a second, a reply that triggers itself on loop://), long frames
// in pieces, and the watch on a real session over a pseudo-terminal pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frames/Checks.h"
#include "frames/FrameWatch.h"
#include "session/PortSession.h"
#include "session/SessionLoop.h"
#include "support/Pty.h"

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
std::string ReadRequest() {  // unit 1: read holding registers 16..17
    return Crc(Bytes({0x01, 0x03, 0x00, 0x10, 0x00, 0x02}));
}
std::string ReadAnswer() {  // 10, 11
    return Crc(Bytes({0x01, 0x03, 0x04, 0x00, 0x0A, 0x00, 0x0B}));
}

constexpr TLineTiming k9600{9600, 8, false, 2};
const nanoseconds kC = CharTime(k9600);

TFrameWatchSetup WatchSetup(const std::string& mode, const std::string& decoder = "",
                            std::optional<TCheckKind> check = std::nullopt) {
    TFrameWatchSetup s;
    TFramerSettings base;
    base.Line = k9600;
    s.Framing = ParseFramerSettings(mode, base);
    s.Decoder = decoder;
    s.Check = check;
    return s;
}

// A watch whose clock the test sets, recording what it gives.
struct TWatched {
    explicit TWatched(TFrameWatchSetup setup) : Watch(std::move(setup), [this] { return Now; }) {
        Watch.OnFrame = [this](const TFrameRecord& r) { Frames.push_back(r); };
        Watch.OnReply = [this](const TReplyRecord& r) { Replies.push_back(r); };
        Watch.OnNotice = [this](const std::string& t) { Notices.push_back(t); };
        Watch.WakeAt = [this](nanoseconds at) { Wake = at; };
        Watch.Write = [this](const std::string& b) { Written.push_back(b); };
    }
    // One chunk of reads: each {bytes, arrival of the read's last byte}.
    void Chunk(const std::vector<std::pair<std::string, nanoseconds>>& reads, TSessionTime t) {
        std::string bytes;
        std::vector<TRxArrival> a;
        for (const auto& [b, at] : reads) {
            bytes += b;
            a.push_back({bytes.size(), at.count()});
        }
        Watch.Feed(bytes, t, a);
    }
    nanoseconds Now{0};
    TFrameWatch Watch;
    std::vector<TFrameRecord> Frames;
    std::vector<TReplyRecord> Replies;
    std::vector<std::string> Notices;
    std::vector<std::string> Written;
    std::optional<nanoseconds> Wake;
};

constexpr nanoseconds T0 = 10s;

// Two Modbus frames 20 ms apart reach the owner as one chunk (its loop was
// busy) or as many: the read times split them the same way, and the
// response is paired with its request and timed from the read times.
TEST(FrameWatch, ReadTimesNotChunksSplitFrames) {
    const std::string req = ReadRequest();
    const std::string ans = ReadAnswer();
    const nanoseconds reqEnd = T0 + 7 * kC;
    const nanoseconds ansEnd = reqEnd + 20ms + 9 * kC;
    std::vector<std::vector<TFrameRecord>> runs;
    for (int way = 0; way < 3; ++way) {
        TWatched w(WatchSetup("gap:auto", "modbus", TCheckKind::Crc16Modbus));
        if (way == 0) {  // one chunk of two reads
            w.Chunk({{req, reqEnd}, {ans, ansEnd}}, 500);
        } else if (way == 1) {  // a chunk per read
            w.Chunk({{req, reqEnd}}, 480);
            w.Chunk({{ans, ansEnd}}, 500);
        } else {  // a read per byte, a chunk per two
            std::vector<std::pair<std::string, nanoseconds>> reads;
            const std::string all = req + ans;
            for (std::size_t i = 0; i < all.size(); ++i) {
                const nanoseconds at =
                    i < req.size() ? reqEnd - kC * static_cast<std::int64_t>(req.size() - 1 - i)
                                   : ansEnd - kC * static_cast<std::int64_t>(all.size() - 1 - i);
                reads.emplace_back(all.substr(i, 1), at);
                if (reads.size() == 2 || i + 1 == all.size()) {
                    w.Chunk(reads, 500);
                    reads.clear();
                }
            }
        }
        w.Watch.Flush();
        runs.push_back(w.Frames);
        EXPECT_EQ(w.Watch.Bad(), 0u);
    }
    for (const auto& frames : runs) {
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].Raw, req);
        EXPECT_EQ(frames[1].Raw, ans);
        EXPECT_EQ(frames[0].Flags, 0u);  // whole Modbus frames end at once, no gap needed
        EXPECT_EQ(frames[1].First, runs[0][1].First);
        EXPECT_EQ(frames[1].Last, ansEnd);
        ASSERT_TRUE(frames[1].ResponseTime);
        EXPECT_EQ(*frames[1].ResponseTime,
                  20ms + kC);  // first byte of the answer - last of the request
        EXPECT_EQ(frames[1].Decoded->Summary,
                  "Unit 1: holding registers 10, 11, 21.0 ms after the request");
        EXPECT_TRUE(frames[1].Check->Good);
    }
    // The line text, as the window and kavlin-cli show it.
    TFrameRecord r = runs[0][0];
    r.Time = 45296789;  // 12:34:56.789
    EXPECT_EQ(FrameLineText(r),
              "12:34:56.789  8 bytes  01 03 00 10 00 02 C5 CE  ok  "
              "Unit 1: read holding registers 16..17 (2)");
}

// Long reads of many frames back to back (the watch hands them to the framer
// in slices) give the frames, times and words of the same bytes read one by
// one: Modbus polling whose frames end at their CRC, with bytes before a
// silence that fit no layout and end only at the gap, and text lines cut at
// LF.
TEST(FrameWatch, LongReadsGiveTheFramesOfTheirBytesOneByOne) {
    std::mt19937 rng(7);
    // Stretches of bytes back to back, a silence of 20 ms after each.
    std::vector<std::string> modbus(12), lines(12);
    for (std::string& m : modbus) {
        while (m.size() < 2000 + rng() % 3000) {
            const auto address = static_cast<int>(rng() % 0xFF00);
            m += Crc(Bytes({0x01, 0x03, address >> 8, address & 0xFF, 0x00, 0x02}));
            m += Crc(Bytes({0x01, 0x03, 0x04, static_cast<int>(rng() % 256), 1, 2, 3}));
        }
        if (rng() % 2 == 0) m += std::string(1 + rng() % 400, static_cast<char>(0x7E));
    }
    for (std::string& l : lines) {
        while (l.size() < 2000 + rng() % 3000) l += std::string(rng() % 700, 'x') + "\r\n";
    }
    for (const auto& [mode, decoder, stretches] :
         {std::tuple{"gap:auto", "modbus", modbus}, std::tuple{"delim:0A", "", lines}}) {
        // Reads of up to 3000 bytes.
        std::vector<std::vector<std::size_t>> reads;
        for (const std::string& stretch : stretches) {
            reads.emplace_back();
            for (std::size_t from = 0; from < stretch.size();) {
                const std::size_t n =
                    std::min<std::size_t>(1 + rng() % 3000, stretch.size() - from);
                reads.back().push_back(n);
                from += n;
            }
        }
        std::vector<std::string> texts[2];
        std::vector<nanoseconds> times[2];
        for (int way = 0; way < 2; ++way) {
            TWatched w(WatchSetup(mode, decoder));
            nanoseconds at = T0;
            TSessionTime stamp = 0;
            for (std::size_t k = 0; k < stretches.size(); ++k) {
                at += 20ms;
                std::size_t from = 0;
                for (const std::size_t n : reads[k]) {
                    const std::string read = stretches[k].substr(from, n);
                    from += n;
                    at += kC * static_cast<std::int64_t>(n);
                    ++stamp;
                    if (way == 0) {
                        w.Chunk({{read, at}}, stamp);
                        continue;
                    }
                    // Each byte a read of its own, at its arrival.
                    std::vector<std::pair<std::string, nanoseconds>> each;
                    for (std::size_t i = 0; i < n; ++i) {
                        each.emplace_back(read.substr(i, 1),
                                          at - kC * static_cast<std::int64_t>(n - 1 - i));
                    }
                    w.Chunk(each, stamp);
                }
            }
            w.Watch.Flush();
            for (const TFrameRecord& r : w.Frames) {
                texts[way].push_back(FrameLineText(r));
                times[way].push_back(r.First);
                times[way].push_back(r.Last);
            }
        }
        EXPECT_GT(texts[0].size(), 100u) << mode;
        EXPECT_EQ(texts[0], texts[1]) << mode;
        EXPECT_EQ(times[0], times[1]) << mode;
    }
}

// Frames that are not Modbus end at the idle gap: by a later byte, or by a
// Tick at the time the watch asked for.
TEST(FrameWatch, IdleGapEndsAtTheTickItAsksFor) {
    TWatched w(WatchSetup("gap:5"));
    w.Chunk({{"abc", T0}}, 100);
    ASSERT_TRUE(w.Wake);
    EXPECT_EQ(*w.Wake, T0 + 5ms);
    w.Watch.TickAt(T0 + 5ms - 1ns);
    EXPECT_TRUE(w.Frames.empty());
    w.Chunk({{"d", T0 + 4ms}}, 103);   // within the gap: the same frame
    w.Chunk({{"e", T0 + 20ms}}, 120);  // after a gap: a new one
    ASSERT_EQ(w.Frames.size(), 1u);
    EXPECT_EQ(w.Frames[0].Raw, "abcd");
    EXPECT_EQ(w.Frames[0].Time, 100);  // the stamp of the chunk it began in
    EXPECT_FALSE(w.Frames[0].Decoded);
    EXPECT_EQ(FrameLineText(w.Frames[0]), "00:00:00.100  4 bytes  61 62 63 64");
    w.Watch.TickAt(*w.Wake);
    ASSERT_EQ(w.Frames.size(), 2u);
    EXPECT_EQ(w.Frames[1].Raw, "e");
    EXPECT_EQ(w.Frames[1].Time, 120);
    EXPECT_FALSE(w.Watch.NextWake());
}

// A bad check is marked and counted; NMEA lines read with their checksum.
TEST(FrameWatch, BadChecksAreMarkedAndCounted) {
    TWatched w(WatchSetup("gap:auto", "modbus", TCheckKind::Crc16Modbus));
    std::string bad = ReadRequest();
    bad[3] = static_cast<char>(bad[3] ^ 0x01);
    w.Chunk({{bad, T0}}, 0);
    w.Watch.TickAt(T0 + 1s);
    w.Chunk({{ReadRequest(), T0 + 2s}}, 0);
    ASSERT_EQ(w.Frames.size(), 2u);
    EXPECT_FALSE(w.Frames[0].Good);
    EXPECT_FALSE(w.Frames[0].Check->Good);
    EXPECT_NE(FrameLineText(w.Frames[0]).find("  BAD  Unit 1: "), std::string::npos);
    EXPECT_NE(w.Frames[0].Decoded->Summary.find("CRC bad"), std::string::npos);
    EXPECT_TRUE(w.Frames[1].Good);
    EXPECT_EQ(w.Watch.Bad(), 1u);
    EXPECT_EQ(w.Watch.Frames(), 2u);

    TWatched n(WatchSetup("delim:0D 0A", "nmea"));
    n.Chunk({{"$GPGGA,1,2*48\r\n$GPGGA,1,2*55\r\n", T0}}, 0);
    ASSERT_EQ(n.Frames.size(), 2u);
    EXPECT_FALSE(n.Frames[0].Good);
    EXPECT_EQ(n.Frames[0].Decoded->Summary, "GP GGA, 2 fields, checksum bad: 48, computed 55");
    EXPECT_TRUE(n.Frames[1].Good);
    EXPECT_EQ(n.Watch.Bad(), 1u);
}

// Replies: off at start; then rules in order, first match answers after its
// delay, its check appended, each rule counting its matches; lines when
// framing is off.
TEST(FrameWatch, RulesAnswerInOrderAfterTheirDelay) {
    TFrameWatchSetup s = WatchSetup("off");
    s.Replies = ParseReplyFile(
        "match text PING ; reply text PONG\\r\\n\n"
        "match text SLOW ; reply text ok ; delay 10\n"
        "match text P* ; reply hex 01 02 ; check crc16modbus\n");
    TWatched w(std::move(s));
    w.Chunk({{"PING\r\n", T0}}, 0);
    EXPECT_TRUE(w.Written.empty());  // off at start
    w.Watch.SetRepliesOn(true);
    w.Now = T0 + 1ms;
    w.Chunk({{"PING\r\nPX\nSLOW\r\n", T0 + 1ms}}, 7);
    EXPECT_EQ(w.Written, (std::vector<std::string>{"PONG\r\n", Crc(Bytes({1, 2}))}));
    ASSERT_EQ(w.Replies.size(), 2u);
    EXPECT_EQ(w.Replies[0].Request, 2u);
    EXPECT_EQ(w.Replies[0].Rule, 0);
    EXPECT_EQ(w.Replies[1].Rule, 2);
    ASSERT_TRUE(w.Wake);
    EXPECT_EQ(*w.Wake, T0 + 11ms);  // the slow one waits for its delay
    w.Now = T0 + 11ms;
    w.Watch.TickAt(w.Now);
    ASSERT_EQ(w.Written.size(), 3u);
    EXPECT_EQ(w.Written[2], "ok");
    EXPECT_EQ(w.Replies[2].Request, 4u);
    EXPECT_EQ(w.Replies[2].After, 10ms);
    EXPECT_EQ(ReplyLineText(w.Replies[2]),
              "00:00:00.017  sent 2 bytes  6F 6B  rule 2, 10.0 ms after the request");
    const auto& rules = w.Watch.Replies().Rules();
    EXPECT_EQ(rules[0].Matches, 1u);
    EXPECT_EQ(rules[1].Matches, 1u);
    EXPECT_EQ(rules[2].Matches, 1u);
    EXPECT_EQ(w.Frames[1].Payload, "PING");  // lines without their CR LF
}

// With the Modbus decoder the register table answers; the answer is read
// back and paired with its request.
TEST(FrameWatch, RegisterTableAnswersAsAModbusSlave) {
    TFrameWatchSetup s = WatchSetup("gap:auto", "modbus");
    s.Replies = ParseReplyFile("registers unit 1 start 16 values 10 11\n");
    TWatched w(std::move(s));
    w.Watch.SetRepliesOn(true);
    w.Now = T0 + 50us;
    w.Chunk({{ReadRequest(), T0}}, 0);
    ASSERT_EQ(w.Written.size(), 1u);
    EXPECT_EQ(w.Written[0], ReadAnswer());
    ASSERT_EQ(w.Replies.size(), 1u);
    EXPECT_EQ(w.Replies[0].Rule, -1);
    EXPECT_EQ(w.Replies[0].After, 50us);
    EXPECT_EQ(w.Replies[0].Decoded->Summary, "Unit 1: holding registers 10, 11");
    EXPECT_EQ(ReplyLineText(w.Replies[0]),
              "00:00:00.000  sent 9 bytes  " + HexText(ReadAnswer()) +
                  "  register table, 0.1 ms after the request  Unit 1: holding registers 10, 11");
    EXPECT_EQ(w.Watch.Replies().Slave()->Answered(), 1u);
}

// A reply that triggers itself on a loop-back port: the 51st reply within a
// second stops them with one message; nothing else is lost.
TEST(FrameWatch, AReplyThatTriggersItselfStopsAtTheRateLimit) {
    TSessionLoop loop;
    TComSettings port;
    port.Port = "loop://";
    TPortSession session(loop.Poster(), port);
    TFrameWatchSetup s = WatchSetup("delim:0A");
    s.Replies = ParseReplyFile("match text PING ; reply text PING\\n\n");
    TFrameWatch watch(std::move(s));
    std::vector<std::string> notices;
    std::size_t frames = 0;
    watch.OnNotice = [&](const std::string& t) { notices.push_back(t); };
    watch.OnFrame = [&](const TFrameRecord&) { ++frames; };
    watch.Attach(&session);
    session.Open();
    watch.SetRepliesOn(true);
    session.Write("PING\n");
    ASSERT_TRUE(loop.RunUntil([&] { return !watch.RepliesOn(); }, 20s));
    loop.RunFor(100ms);
    EXPECT_EQ(notices, (std::vector<std::string>{TReplyEngine::kStopMessage}));
    EXPECT_EQ(watch.RepliesSent(), 50u);
    EXPECT_EQ(frames, 51u);  // the first PING and the 50 answers
    EXPECT_EQ(watch.Replies().Rules()[0].Matches, 51u);
}

// 64 MiB without a gap: pieces of the maximum, said once, never checked,
// decoded or answered; the memory held stays one piece.
TEST(FrameWatch, SixtyFourMebibytesWithoutAGapAreCutAndSaid) {
    TFrameWatchSetup s = WatchSetup("gap:auto", "modbus", TCheckKind::Crc16Modbus);
    s.Framing.Line = {115200, 8, false, 2};
    s.Replies = ParseReplyFile("match hex * ; reply text x\n");
    TWatched w(std::move(s));
    w.Watch.SetRepliesOn(true);
    std::size_t pieces = 0;
    std::size_t held = 0;
    w.Watch.OnFrame = [&](const TFrameRecord& r) {
        ++pieces;
        held = std::max(held, r.Raw.size());
        EXPECT_FALSE(r.Check || r.Decoded);
    };
    const nanoseconds c = CharTime(w.Watch.Setup().Framing.Line);
    const std::string chunk(std::size_t{64} * 1024, '\x55');
    nanoseconds at = T0;
    for (std::size_t fed = 0; fed < (std::size_t{64} << 20); fed += chunk.size()) {
        at += c * static_cast<std::int64_t>(chunk.size());
        w.Chunk({{chunk, at}}, 0);
    }
    w.Watch.TickAt(at + 1s);
    EXPECT_EQ(pieces, 1024u);
    EXPECT_EQ(held, 65536u);
    EXPECT_EQ(w.Watch.Pieces(), 1024u);
    EXPECT_TRUE(w.Written.empty());
    EXPECT_EQ(w.Notices, (std::vector<std::string>{
                             "A frame longer than 65536 bytes without an end: it is shown in "
                             "pieces of 65536 bytes"}));
}

// A callback that throws keeps nothing from the rest of the chunk.
TEST(FrameWatch, AThrowingCallbackLosesNoFrames) {
    TWatched w(WatchSetup("delim:0A"));
    int calls = 0;
    w.Watch.OnFrame = [&](const TFrameRecord&) {
        if (++calls == 1) throw std::runtime_error("no");
    };
    EXPECT_THROW(w.Chunk({{"a\nb\nc\n", T0}}, 0), std::runtime_error);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(w.Watch.Frames(), 3u);
}

TEST(FrameWatch, SettingsItCannotRunAreRefused) {
    TFrameWatchSetup s = WatchSetup("gap:5", "morse");
    EXPECT_THROW(TFrameWatch{s}, EFramer);
    TFrameWatch ok(WatchSetup("gap:5"));
    EXPECT_THROW(ok.Configure(s), EFramer);
    EXPECT_EQ(ok.Setup().Decoder, "");  // unchanged

    TComSettings port;
    port.BaudRate = "Custom";
    port.CustomBaudRate = 250000;
    port.DataBits = "7";
    port.Parity = "Even";
    port.StopBits = "1.5";
    EXPECT_EQ(LineTimingOf(port), (TLineTiming{250000, 7, true, 3}));
    port.BaudRate = "9600";
    port.StopBits = "1";
    port.Parity = "None";
    EXPECT_EQ(LineTimingOf(port), (TLineTiming{9600, 7, false, 2}));
}

// On a real session: the device sends a request over a pseudo-terminal
// pair, the register table answers through the session's write path, and
// a frame that is no Modbus ends at the gap through the owner's timer.
TEST(FrameWatch, OnASessionTheTableAnswersTheDevice) {
    TPty pty;
    TSessionLoop loop;
    TComSettings port;
    port.Port = pty.SlavePath();
    port.BaudRate = "9600";
    TPortSession session(loop.Poster(), port);
    TFrameWatchSetup s = WatchSetup("gap:auto", "modbus");
    s.Replies = ParseReplyFile("registers unit 1 start 16 values 10 11\n");
    TFrameWatch watch(std::move(s));
    std::vector<TFrameRecord> frames;
    watch.OnFrame = [&](const TFrameRecord& r) { frames.push_back(r); };
    TSessionLoop::TId timer = 0;
    watch.WakeAt = [&](nanoseconds at) {
        loop.Remove(timer);
        timer = loop.AddDeadline(TSessionLoop::Clock::time_point(
                                     std::chrono::duration_cast<TSessionLoop::Clock::duration>(at)),
                                 [&] {
                                     timer = 0;
                                     watch.Tick();
                                 });
    };
    watch.Attach(&session);
    session.Open();
    watch.SetRepliesOn(true);
    EXPECT_EQ(watch.Setup().Framing.Line.Baud, 9600u);
    loop.AddTimer(5ms, [] {});  // the waits below look again at least this often

    pty.Send(ReadRequest());
    std::string answer;
    ASSERT_TRUE(loop.RunUntil(
        [&] {
            answer += pty.ReceiveAvailable(std::chrono::milliseconds(1));
            return answer.size() >= ReadAnswer().size();
        },
        20s));
    EXPECT_EQ(answer, ReadAnswer());
    pty.Send("hello");
    ASSERT_TRUE(loop.RunUntil([&] { return frames.size() == 2; }, 20s));
    EXPECT_EQ(frames[1].Raw, "hello");
    EXPECT_EQ(frames[1].Flags, 0u);  // ended by the gap, not by a flush
    EXPECT_FALSE(frames[1].Good);    // not Modbus

    // A Tick while the port holds bytes not delivered yet leaves the frame
    // under way alone and asks for no time that has passed (the owner's
    // timer would fire again before those bytes could come).
    pty.Send("ab");
    ASSERT_TRUE(loop.RunUntil([&] { return watch.NextWake().has_value(); }, 20s));
    std::this_thread::sleep_for(20ms);  // past the gap
    pty.Send("cd");
    const auto held = std::chrono::steady_clock::now() + 20s;
    while (session.Port().InputCount() == 0 && std::chrono::steady_clock::now() < held) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(session.Port().InputCount(), 0u);
    std::vector<nanoseconds> asked;
    watch.WakeAt = [&](nanoseconds at) { asked.push_back(at); };
    watch.Tick();
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_TRUE(asked.empty());
    loop.RunFor(50ms);  // the chunk comes, ends "ab" (a gap before it) and asks again
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].Raw, "ab");
    ASSERT_FALSE(asked.empty());
    watch.Detach();
}

}  // namespace
