// The capture file read back by tshark (started by the test): every packet's
// bytes, direction (the RTAC event type and the packet's direction flag),
// time to the microsecond and control lines, for bursts written directly and
// for a live tap between two pseudo-terminal pairs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tap/TapFixture.h"
#include "tap/TapPcap.h"

namespace fs = std::filesystem;

namespace {

// One packet as tshark reports it. Event starts at -1, which is no value read from a file; Lines
// is a bit mask that ExpectSame compares with TapPcap::LineBits.
struct TPacket {
    std::uint64_t Us = 0;
    int Event = -1;
    int Direction = -1;  // the block's flag: 1 inbound, 2 outbound, 0 none
    int Lines = 0;
    std::string Bytes;
};

// Takes pairs of digits after dropping the colons: "70:69" becomes "pi". An empty field gives no
// bytes.
std::string FromHex(std::string hex) {
    std::string out;
    std::erase(hex, ':');
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// "1700000000.123456000" (any count of decimals) as microseconds.
std::uint64_t EpochUs(const std::string& text) {
    const std::size_t dot = text.find('.');
    std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Padding and cutting to six digits makes the fraction whole microseconds: "5" becomes 500000,
    // "123456000" becomes 123456. Integers keep the last digit, which a detour through floating
    // point could round.
    frac = (frac + "000000").substr(0, 6);
    return std::stoull(text.substr(0, dot)) * 1000000 + std::stoull(frac);
}

bool HaveTshark() {
    return std::system("tshark --version >/dev/null 2>&1") == 0;
}

// Runs tshark on the file; one record per packet.
std::vector<TPacket> ReadBack(const std::string& path) {
    const std::string cmd =
        "tshark -r '" + path +
        "' -T fields -E separator=/t -E occurrence=f -e frame.time_epoch -e rtacser.eventtype "
        "-e frame.packet_flags_direction -e rtacser.cts -e rtacser.dcd -e rtacser.dsr "
        "-e rtacser.rts -e rtacser.dtr -e rtacser.ring -e data.data 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[65536];
    std::size_t n = 0;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    if (p) pclose(p);
    std::vector<TPacket> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        // getline yields no field after a final tab, so a packet without data comes out one column
        // short; resizing makes f[9] an empty string.
        f.resize(10);
        TPacket pk;
        try {
            pk.Us = EpochUs(f[0]);
            pk.Event = std::stoi(f[1], nullptr, 0);
            pk.Direction = f[2].empty() ? 0 : std::stoi(f[2], nullptr, 0);
            // Same order as the line columns, from cts to ring: with CTS and DSR on, Lines is 0x01
            // | 0x04 = 0x05.
            const int bits[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
            for (int i = 0; i < 6; ++i)
                if (!f[3 + i].empty() && std::stoi(f[3 + i], nullptr, 0) != 0) pk.Lines |= bits[i];
        } catch (const std::exception&) {
            // A record that does not parse fails the test but does not end the reading, so the
            // remaining packets are still compared or counted.
            ADD_FAILURE() << "tshark said: " << line;
            continue;
        }
        pk.Bytes = FromHex(f[9]);
        out.push_back(pk);
    }
    return out;
}

// Gives a test its own temporary folder and the comparison of bursts with packets. No tap starts
// by itself: tests that write bursts directly leave it out, and the live test calls StartTap().
class TapPcapTest : public TapFixture {
  protected:
    TapPcapTest() {
        char pattern[] = "/tmp/kavlin-pcap-XXXXXX";
        Dir = mkdtemp(pattern);
    }
    ~TapPcapTest() override {
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which in a destructor would end
        // the program.
        fs::remove_all(Dir, ec);
    }
    void ExpectSame(const std::vector<TTapBurst>& bursts, const std::vector<TPacket>& packets) {
        // Ends this function on a mismatch, so the loop below cannot index past the shorter list.
        ASSERT_EQ(packets.size(), bursts.size());
        for (std::size_t i = 0; i < bursts.size(); ++i) {
            SCOPED_TRACE(i);
            // Bytes from A count as received and inbound (1), bytes from B as sent and outbound
            // (2).
            const bool fromA = bursts[i].Dir == TTapDir::AtoB;
            EXPECT_EQ(packets[i].Bytes, bursts[i].Bytes);
            EXPECT_EQ(packets[i].Us, bursts[i].StartUs);
            EXPECT_EQ(packets[i].Event, fromA ? TapPcap::kDataRx : TapPcap::kDataTx);
            EXPECT_EQ(packets[i].Direction, fromA ? 1 : 2);
            EXPECT_EQ(packets[i].Lines, TapPcap::LineBits(bursts[i].Lines));
        }
    }
    std::string Dir;
};

TEST_F(TapPcapTest, BurstsReadBackByTsharkByteForByte) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    const std::string path = Dir + "/bursts.pcapng";
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    std::vector<TTapBurst> bursts;
    // The microseconds are not zero, and the step of 1234567 us carries into the seconds, so a
    // time cut to milliseconds or seconds would show.
    const std::uint64_t t0 = 1765900000123456ULL;
    TTapLines lines[] = {{true, false, true, false, false, true},
                         {false, true, false, true, true, false},
                         {true, true, true, true, true, true}};
    for (int i = 0; i < 6; ++i) {
        TTapBurst b;
        b.Dir = i % 2 ? TTapDir::BtoA : TTapDir::AtoB;
        b.StartUs = t0 + static_cast<std::uint64_t>(i) * 1234567;
        // Start and length vary with i: burst 1 takes 51 bytes from offset 37, while burst 4 asks
        // for 201 from offset 148 and gets the 108 that are left.
        b.Bytes = i == 5 ? std::string(3, '\xff')
                         : all.substr(static_cast<std::size_t>(i) * 37,
                                      1 + static_cast<std::size_t>(i) * 50);
        b.Lines = lines[i % 3];
        bursts.push_back(b);
    }
    // Burst 0 carries each byte value once, NUL, tab and newline included.
    bursts[0].Bytes = all;
    {
        // The writer is destroyed at the end of this scope, before tshark opens the file.
        TTapPcapWriter w(path, "A <-> B");
        for (const TTapBurst& b : bursts) w.Burst(b);
        EXPECT_EQ(w.Packets(), bursts.size());
    }
    ExpectSame(bursts, ReadBack(path));
}

// The capture the window keeps and saves on request: the same packets as
// the file written as it runs, notes with packets included (a break with its
// direction, a line change, a gap), other notes left out; past its limit the
// oldest packets go and the newest stay.
TEST_F(TapPcapTest, AKeptCaptureSavesTheSamePacketsAndKeepsTheNewest) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    const std::uint64_t t0 = 1765900000000000ULL;
    TTapCapture capture;
    TTapPcapWriter writer(Dir + "/direct.pcapng", "A <-> B");
    // Both sinks get the same object, so the kept and the direct file can be held against one list
    // of expected packets.
    const auto burst = [&](TTapDir dir, std::uint64_t us, std::string bytes) {
        TTapBurst b;
        b.Dir = dir;
        b.StartUs = b.EndUs = us;
        b.Bytes = std::move(bytes);
        capture.Burst(b);
        writer.Burst(b);
    };
    const auto note = [&](TTapNote::TKind kind, TTapDir dir, std::uint64_t us) {
        TTapNote n;
        n.Kind = kind;
        n.Dir = dir;
        n.TimeUs = us;
        n.Lines.CTS = kind == TTapNote::TKind::Lines;
        capture.Note(n);
        writer.Note(n);
    };
    burst(TTapDir::AtoB, t0, "ping");
    note(TTapNote::TKind::Break, TTapDir::AtoB, t0 + 10);
    note(TTapNote::TKind::Info, TTapDir::AtoB, t0 + 11);  // no packet
    burst(TTapDir::BtoA, t0 + 2000, "pong");
    note(TTapNote::TKind::Break, TTapDir::BtoA, t0 + 2100);
    note(TTapNote::TKind::Lines, TTapDir::AtoB, t0 + 2200);
    note(TTapNote::TKind::Gap, TTapDir::BtoA, t0 + 2300);
    // Two bursts, two breaks, one line change and one gap make six; the Info note adds none.
    EXPECT_EQ(capture.Packets(), 6u);
    EXPECT_EQ(writer.Packets(), 6u);
    capture.Save(Dir + "/kept.pcapng", "A <-> B");

    const std::vector<TPacket> kept = ReadBack(Dir + "/kept.pcapng");
    // The direct writer is still open here, so its packets must have reached the file without
    // waiting for its end.
    const std::vector<TPacket> direct = ReadBack(Dir + "/direct.pcapng");
    ASSERT_EQ(kept.size(), 6u);
    ASSERT_EQ(direct.size(), 6u);
    const struct {
        int Event, Direction;
        std::uint64_t Us;
        const char* Bytes;
    } expected[] = {
        {TapPcap::kDataRx, 1, t0, "ping"},          {TapPcap::kBreak, 1, t0 + 10, ""},
        {TapPcap::kDataTx, 2, t0 + 2000, "pong"},   {TapPcap::kBreak, 2, t0 + 2100, ""},
        {TapPcap::kStatusChange, 0, t0 + 2200, ""}, {TapPcap::kDataLost, 2, t0 + 2300, ""}};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        for (const TPacket* p : {&kept[i], &direct[i]}) {
            EXPECT_EQ(p->Event, expected[i].Event);
            EXPECT_EQ(p->Direction, expected[i].Direction);
            EXPECT_EQ(p->Us, expected[i].Us);
            EXPECT_EQ(p->Bytes, expected[i].Bytes);
        }
    }
    EXPECT_EQ(kept[4].Lines, 0x01);  // CTS

    // A small limit: the oldest packets go, whole.
    TTapCapture small(200);
    // Ten bursts of 20 bytes are 200 bytes of payload, the limit itself, so anything counted on
    // top of the payload pushes old packets out.
    for (int i = 0; i < 10; ++i) {
        TTapBurst b;
        b.StartUs = t0 + static_cast<std::uint64_t>(i);
        b.Bytes = std::string(20, static_cast<char>('a' + i));
        small.Burst(b);
    }
    EXPECT_LT(small.Packets(), 10u);
    EXPECT_EQ(small.Packets() + small.Dropped(), 10u);
    small.Save(Dir + "/small.pcapng", "A <-> B");
    const std::vector<TPacket> newest = ReadBack(Dir + "/small.pcapng");
    ASSERT_EQ(newest.size(), small.Packets());
    // The last burst has i = 9, and 'a' + 9 is 'j'.
    EXPECT_EQ(newest.back().Bytes, std::string(20, 'j'));

    // A folder that is not there: the file's name and the reason.
    try {
        capture.Save(Dir + "/missing/kept.pcapng", "A <-> B");
        FAIL() << "saved into a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write the capture file " + Dir +
                                             "/missing/kept.pcapng: No such file or directory");
    }
}

using TapPcapLiveTest = TTapBoth<TapPcapTest>;

TEST_P(TapPcapLiveTest, ALiveTapsCaptureMatchesItsTimeline) {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    const std::string path = Dir + "/live.pcapng";
    StartTap();
    Tap->SetGapUs(5000);
    auto writer = std::make_unique<TTapPcapWriter>(path, "A <-> B");
    // Replaces the fixture's callback, so it has to fill Bursts itself. Timeline and file then see
    // the same bursts, and ExpectSame can pair them by index.
    Tap->Timeline().OnBurst = [&](const TTapBurst& b) {
        Bursts.push_back(b);
        writer->Burst(b);
    };
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    // The two ends run on threads of their own because this thread has to drive the loop in
    // Until(). The device sends "end" after waiting for the host's reply; the pauses of 10 and 20
    // ms exceed the 5 ms gap.
    std::thread device([&] {
        Device.Send(all);
        Device.Receive(256);
        std::this_thread::sleep_for(20ms);
        Device.Send("end");
    });
    std::thread host([&] {
        Host.Receive(256);
        std::this_thread::sleep_for(10ms);
        Host.Send(std::string(all.rbegin(), all.rend()));
    });
    const bool done = Until([&] {
        // 256 bytes plus "end" make 259. No open burst means the last one has been handed to
        // OnBurst too.
        return Tap->Timeline().Counters().Bytes[0] == 259 && Tap->Timeline().Open() == nullptr;
    });
    // Joined before the assertion: ASSERT_TRUE returns on failure, and destroying a thread that is
    // still joinable ends the program.
    device.join();
    host.join();
    ASSERT_TRUE(done);
    Tap->Stop();
    // Closes the file for tshark. The tap is stopped first, since the callback goes through
    // writer.
    writer.reset();
    std::string down, up;
    // How the bytes split into bursts depends on timing, so the content is checked per direction
    // as one string.
    for (const TTapBurst& b : Bursts) (b.Dir == TTapDir::AtoB ? down : up) += b.Bytes;
    EXPECT_EQ(down, all + "end");
    EXPECT_EQ(up, std::string(all.rbegin(), all.rend()));
    ExpectSame(Bursts, ReadBack(path));
}

INSTANTIATE_TEST_SUITE_P(Sides, TapPcapLiveTest, BothSides(), SidesName);

}  // namespace
