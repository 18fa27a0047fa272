// The plot feed: the recorder on its own thread gives what a recorder fed on
// one thread gives, keeps its commands in stream order, never holds more
// than its backlog limit and says what it left out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plot/PlotFeed.h"

namespace {

using namespace std::chrono_literals;

// "name: t=v t=v ..." per series, names and counts: everything a reader sees.
std::string Dump(const TPlotRecorder& r) {
    std::ostringstream out;
    const TPlotHistory& h = r.History();
    for (std::size_t s = 0; s < h.SeriesCount(); ++s) {
        out << (s < r.Names().size() ? r.Names()[s] : "?") << ":";
        for (auto n = h.Begin(s); n < h.End(s); ++n)
            out << ' ' << h.Time(s, n) << '=' << h.Value(s, n);
        out << '\n';
    }
    const TPlotCounts& c = r.Counts();
    // The eight counts stand in a fixed order that the literal expectations below rely on: "2 2 0
    // 0 0 0 0 1" means two data lines, two values and one cut line.
    out << c.DataLines << ' ' << c.Values << ' ' << c.HeaderLines << ' ' << c.SkippedLines << ' '
        << c.LongLines << ' ' << c.DroppedValues << ' ' << c.LongLabels << ' ' << c.CutLines;
    return out.str();
}

// Holds the shared lock for the whole dump, since the feed's thread may be writing the recorder. A
// caller that already holds feed.Lock() must use the recorder overload instead: locking a
// shared_mutex twice on one thread is undefined.
std::string Dump(const TPlotFeed& feed) {
    const std::shared_lock<std::shared_mutex> read(feed.Lock());
    return Dump(feed.Recorder());
}

// A device's printout of every kind the parser knows, with junk between.
std::string Stream(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto rng = [&random] { return static_cast<unsigned>(random()); };
    std::string s = "time,temp,hum\n";
    char buf[96];
    while (s.size() < size) {
        switch (rng() % 6) {
            case 0:
                // The order in which the rng() arguments are evaluated is up to the compiler, so
                // the text may differ between builds; comparisons feed one and the same string to
                // both sides.
                std::snprintf(buf, sizeof buf, "%u %d.%u %d\r\n", rng() % 1000,
                              static_cast<int>(rng() % 200) - 100, rng() % 10,
                              static_cast<int>(rng() % 50));
                break;
            case 1:
                // Forty possible names, s0 to s39, against the 32 names the reader test allows, so
                // the stream also asks for series beyond that bound.
                std::snprintf(buf, sizeof buf, "s%u:%g,s%u=%g\n", rng() % 40, (rng() % 1000) / 8.0,
                              rng() % 40, (rng() % 1000) / 16.0);
                break;
            case 2:
                std::snprintf(buf, sizeof buf, "nan,inf,0x%X;-%ue-3\n", rng() % 4096, rng() % 99);
                break;
            case 3:
                // The two %c bytes can be anything, line ends and zero included. A zero byte ends
                // the text for s += buf, so that line loses its own line end and runs into the
                // next.
                std::snprintf(buf, sizeof buf, "state ok %c%c\n", static_cast<char>(rng()),
                              static_cast<char>(rng()));
                break;
            default:
                std::snprintf(buf, sizeof buf, "%d,%d,%d,%d\n", static_cast<int>(rng() % 100),
                              static_cast<int>(rng() % 100), static_cast<int>(rng() % 100),
                              static_cast<int>(rng() % 100));
                break;
        }
        s += buf;
    }
    return s;
}

// The poster of an owner's thread: closures wait until the test runs them.
struct TOwner {
    std::mutex Lock;
    std::vector<std::function<void()>> Posted;
    TPlotFeed::TPoster Poster() {
        // The closure keeps a pointer to this TOwner, so the owner has to outlive the feed; the
        // export test declares it first.
        return [this](std::function<void()> f) {
            const std::lock_guard<std::mutex> hold(Lock);
            Posted.push_back(std::move(f));
        };
    }
    void RunPosted() {
        std::vector<std::function<void()>> run;
        {
            // The list is swapped out under the lock and run without it, so a closure may post
            // again without a deadlock; its entry waits for the next RunPosted.
            const std::lock_guard<std::mutex> hold(Lock);
            run.swap(Posted);
        }
        for (auto& f : run) f();
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string TempFolder() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array; the result
    // is copied to a string before the array goes away.
    char dir[] = "/tmp/kavlin-plotfeed-XXXXXX";
    const char* made = mkdtemp(dir);
    return made ? std::string(made) : std::string("/tmp");
}

}  // namespace

TEST(PlotFeed, GivesWhatTheRecorderGivesOnOneThread) {
    const std::string text = Stream(std::size_t{3} << 20, 5);
    TPlotRecorder reference(20000);
    TPlotFeed feed(20000);
    std::mt19937 rng(9);
    TPlotTime now = 1000;
    for (std::size_t i = 0; i < text.size();) {
        // Chunks of 1 byte to 64 KiB: the feed parses them in 16 KiB slices.
        const std::size_t n = std::min<std::size_t>(text.size() - i, 1 + rng() % (64 << 10));
        const std::string_view chunk = std::string_view(text).substr(i, n);
        reference.Feed(chunk, now);
        feed.Feed(chunk, now);
        if (rng() % 8 == 0) {  // now and then bytes were lost
            reference.Gap();
            feed.Gap();
        }
        i += n;
        now += static_cast<TPlotTime>(rng() % 7);
    }
    // Feed and Gap leave their work to the other thread; without this wait the dump could show
    // only part of the stream.
    feed.WaitIdle();
    EXPECT_EQ(Dump(feed), Dump(reference));
    EXPECT_GT(reference.Counts().CutLines, 0u);
    EXPECT_EQ(feed.BehindBytes(), 0u);
    EXPECT_EQ(feed.Backlog(), 0u);
}

TEST(PlotFeed, ReadersUnderTheLockSeeAConsistentRecorderWhileItFills) {
    const std::string text = Stream(std::size_t{2} << 20, 11);
    TPlotFeed feed(50000);
    std::atomic<bool> done{false};
    std::size_t reads = 0;
    std::thread reader([&] {
        std::vector<TPlotColumn> cols;
        while (!done) {
            // Taken anew on each pass and released at its end, which lets the feed's thread in to
            // write between reads.
            const std::shared_lock<std::shared_mutex> read(feed.Lock());
            const TPlotRecorder& r = feed.Recorder();
            const TPlotHistory& h = r.History();
            for (std::size_t s = 0; s < h.SeriesCount(); ++s) {
                h.Decimate(s, TPlotAxis::Number, static_cast<double>(h.Begin(s)),
                           static_cast<double>(h.End(s)), 300, cols);
                (void)h.YRange(s, TPlotAxis::Time, 0, 1e12);
                (void)h.Nearest(s, TPlotAxis::Time, 5000);
            }
            EXPECT_LE(r.Names().size(), 32u);
            ++reads;
        }
    });
    for (std::size_t i = 0; i < text.size(); i += 4096) {
        // The time comes from the offset, 4 more per chunk of 4096 bytes, so the reference below
        // gets the same times without sharing a clock.
        feed.Feed(std::string_view(text).substr(i, 4096), static_cast<TPlotTime>(i >> 10));
    }
    feed.WaitIdle();
    done = true;
    reader.join();
    TPlotRecorder reference(50000);
    for (std::size_t i = 0; i < text.size(); i += 4096) {
        reference.Feed(std::string_view(text).substr(i, 4096), static_cast<TPlotTime>(i >> 10));
    }
    EXPECT_EQ(Dump(feed), Dump(reference));
    EXPECT_GT(reads, 0u);
}

TEST(PlotFeed, AFullBacklogLeavesChunksOutCountsThemAndSkipsTheCutLine) {
    TPlotFeed feed(1000, {}, {}, 8);  // room for 8 bytes of waiting chunks
    std::uint64_t changes = feed.Changes();
    {
        // A reader holds the recorder: the feed's thread waits in its first chunk.
        const std::shared_lock<std::shared_mutex> read(feed.Lock());
        feed.Feed("1\n2\n", 10);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (feed.Backlog() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // An empty backlog means the first chunk has left the queue and its thread is held up at
        // the lock, so all 8 bytes are free for the next two chunks of 4.
        ASSERT_EQ(feed.Backlog(), 0u);
        feed.Feed("3\n4\n", 20);
        feed.Feed("5\n6\n", 30);
        EXPECT_EQ(feed.Backlog(), 8u);
        feed.Feed("7\n8", 40);     // no room: left out
        feed.Feed("9\n10\n", 50);  // still none
        // 3 bytes of "7\n8" plus 5 of "9\n10\n"; that this equals the limit is chance.
        EXPECT_EQ(feed.BehindBytes(), 8u);
        EXPECT_EQ(feed.Backlog(), 8u);
    }
    // Has to stand outside the block: with the shared lock still held, the feed could not finish
    // its first chunk.
    feed.WaitIdle();
    EXPECT_GT(feed.Changes(), changes);
    // The line after the gap may be the rest of one cut there: skipped.
    feed.Feed("11\n", 60);
    feed.Feed("12\n", 70);
    feed.WaitIdle();
    const std::shared_lock<std::shared_mutex> read(feed.Lock());
    const TPlotHistory& h = feed.Recorder().History();
    std::vector<double> values;
    for (auto n = h.Begin(0); n < h.End(0); ++n) values.push_back(h.Value(0, n));
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 5, 6, 12}));
    EXPECT_EQ(feed.Recorder().Counts().CutLines, 1u);
    EXPECT_EQ(PlotCountsText(feed.Recorder().Counts()), "1 line cut short");
}

TEST(PlotFeed, ClearInStreamOrderKeepsTheLineBeingReceived) {
    TPlotFeed feed;
    feed.Feed("a:1\nb:5\nstate\na:", 10);
    // Clear waits its turn behind the first chunk, so it forgets a:1, b:5 and the skipped "state"
    // but not the unfinished "a:". That joins the "2" that follows and is stored at 10, the time
    // its line began, while b gets 20.
    feed.Clear();
    feed.Feed("2\nb:3\n", 20);
    feed.WaitIdle();
    const std::shared_lock<std::shared_mutex> read(feed.Lock());
    EXPECT_EQ(Dump(feed.Recorder()), "a: 10=2\nb: 20=3\n2 2 0 0 0 0 0 0");
}

TEST(PlotFeed, EndStreamDropsTheLineNotEnded) {
    TPlotFeed feed;
    feed.Feed("5\n6", 10);
    // The "6" is dropped and counted as cut, so it does not join the next chunk to make 67. Unlike
    // after a gap, the next line is kept.
    feed.EndStream();
    feed.Feed("7\n", 20);
    feed.WaitIdle();
    EXPECT_EQ(Dump(feed), "1: 10=5 20=7\n2 2 0 0 0 0 0 1");
}

TEST(PlotFeed, LimitDropsTheOldestAndTheNoticeComesOnce) {
    TPlotFeed feed;
    // With room for two, "3" pushes out "1" and raises the notice; "4" pushes out "2" without
    // raising it again. The counts still say 4 lines and 4 values.
    feed.SetLimit(2);
    EXPECT_EQ(feed.Limit(), 2u);
    feed.Feed("1\n2\n", 10);
    feed.WaitIdle();
    EXPECT_FALSE(feed.TakeDropNotice());
    feed.Feed("3\n", 20);
    feed.WaitIdle();
    EXPECT_TRUE(feed.TakeDropNotice());
    EXPECT_FALSE(feed.TakeDropNotice());
    feed.Feed("4\n", 30);
    feed.WaitIdle();
    EXPECT_FALSE(feed.TakeDropNotice());
    EXPECT_EQ(Dump(feed), "1: 20=3 30=4\n4 4 0 0 0 0 0 0");
}

TEST(PlotFeed, ExportWritesWhatCameBeforeItAndPostsTheOutcome) {
    TOwner owner;
    TPlotFeed feed(1000, owner.Poster());
    const std::string folder = TempFolder();
    const std::string path = folder + "/plot.csv";
    struct TOutcome {
        int Calls = 0;
        std::size_t Rows = 0;
        std::string Error;
    };
    TOutcome ok, bad;
    const auto record = [](TOutcome& o) {
        // The callback writes through a reference, so ok and bad must live until RunPosted has run
        // it.
        return [&o](std::size_t rows, const std::string& error) {
            ++o.Calls;
            o.Rows = rows;
            o.Error = error;
        };
    };
    feed.Feed("x:1,y:2\n", 1000);
    feed.Feed("x:3\n", 1250);
    // Without an origin the first sample's time counts as zero: 1000 and 1250 become 0.000 and
    // 0.250. The second line has no y, hence its empty last cell.
    feed.ExportCsv(path, std::nullopt, record(ok));
    feed.Feed("x:4\n", 1500);  // after the export: not in the file
    feed.ExportCsv(folder + "/no-such-folder/plot.csv", 0, record(bad));
    feed.WaitIdle();
    EXPECT_EQ(ok.Calls, 0);  // posted, not run on the feed's thread
    owner.RunPosted();
    EXPECT_EQ(ok.Calls, 1);
    EXPECT_EQ(ok.Rows, 2u);
    EXPECT_EQ(ok.Error, "");
    EXPECT_EQ(ReadFile(path), "time_s,x,y\n0.000,1,2\n0.250,3,\n");
    EXPECT_EQ(bad.Calls, 1);
    EXPECT_EQ(bad.Rows, 0u);
    EXPECT_NE(bad.Error.find("Unable to open CSV file " + folder + "/no-such-folder/plot.csv"),
              std::string::npos)
        << bad.Error;
    std::remove(path.c_str());
    rmdir(folder.c_str());
}

TEST(PlotFeed, DestroyedWithChunksWaitingDropsThem) {
    const std::string text = Stream(std::size_t{8} << 20, 3);
    for (int round = 0; round < 3; ++round) {
        TPlotFeed feed;
        for (std::size_t i = 0; i < text.size(); i += 65536) {
            feed.Feed(std::string_view(text).substr(i, 65536), 0);
        }
        // The rounds queue different work before destruction: chunks alone, a Clear behind them,
        // or an export without a callback.
        if (round == 1) feed.Clear();
        if (round == 2) feed.ExportCsv("/nonexistent-folder/plot.csv", 0, {});
    }  // no hang, nothing leaked (the sanitizer build checks)
}
