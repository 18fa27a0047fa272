// The background file reader: blocks of a regular file, a FIFO that waits
// for its writer (and can be dropped while it waits), and open/read errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "terminal/FileReader.h"

using namespace std::chrono_literals;

namespace {

// Each test gets a fresh folder and its own wake flag. The tests pass the reader a callback that
// sets Woken, and Drain clears it again as it waits.
class FileReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kavlin-reader-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    // Takes everything until End/Error, waiting for wakes; false on a time-out.
    bool Drain(TFileReader& r, std::vector<std::string>& blocks, std::string& error,
               TFileBlocks::TState& last) {
        // One deadline covers the whole drain, but it is looked at only while waiting for a wake.
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            std::string b;
            last = r.Take(b, error);
            if (last == TFileBlocks::TState::Block) {
                blocks.push_back(b);
                continue;
            }
            // End and Error both count as finished, so callers must check last as well as the
            // result.
            if (last != TFileBlocks::TState::Wait) return true;
            // The exchange clears the flag before the next Take. A wake that comes after the clear
            // stays set for the next round, and a stale one costs only an extra Take that returns
            // Wait.
            while (!Woken.exchange(false)) {
                if (std::chrono::steady_clock::now() > until) return false;
                std::this_thread::sleep_for(1ms);
            }
        }
    }
    std::string Folder;
    // Atomic because the callback may set it from another thread while Drain polls it.
    std::atomic<bool> Woken{false};
};

}  // namespace

TEST_F(FileReaderTest, RegularFileInBlocksWithItsSize) {
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    const std::string path = Folder + "/f.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    // 1000 bytes make four blocks, more than the limit of two, so the reader has to carry on after
    // Take has made room.
    TFileReader r(
        path, [this] { Woken = true; }, 2);  // only two blocks ahead
    std::vector<std::string> blocks;
    std::string error;
    TFileBlocks::TState last{};
    ASSERT_TRUE(Drain(r, blocks, error, last));
    EXPECT_EQ(last, TFileBlocks::TState::End);
    ASSERT_EQ(blocks.size(), 4u);
    // Three full blocks of 256 are 768 bytes, which leaves 232 for the last.
    EXPECT_EQ(blocks[3].size(), 1000u - 768);
    std::string all;
    for (auto& b : blocks) all += b;
    EXPECT_EQ(all, bytes);
    EXPECT_EQ(r.Size(), 1000u);
}

TEST_F(FileReaderTest, OpenAndReadErrorsNameThePath) {
    // A missing path fails at open. A folder can be opened for reading, so its error comes only
    // from the first read and has the other wording.
    struct {
        std::string path;
        std::string error;
    } cases[] = {
        {Folder + "/missing",
         "Cannot open file \"" + Folder + "/missing\". No such file or directory"},
        {Folder, "Cannot read file \"" + Folder + "\". Is a directory"},
    };
    for (const auto& c : cases) {
        TFileReader r(c.path, [this] { Woken = true; });
        std::vector<std::string> blocks;
        std::string error;
        TFileBlocks::TState last{};
        ASSERT_TRUE(Drain(r, blocks, error, last));
        EXPECT_EQ(last, TFileBlocks::TState::Error);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(blocks.empty());
    }
}

TEST_F(FileReaderTest, FifoWaitsForAWriterAndCanBeDroppedWhileWaiting) {
    const std::string fifo = Folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        // No writer: the reader waits without holding its owner, and goes
        // away at once when dropped.
        std::optional<TFileReader> r;
        r.emplace(fifo, [this] { Woken = true; });
        std::string b, e;
        // Gives the reader time to reach the FIFO, so that the drop below happens during the wait
        // and not before it.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(r->Take(b, e), TFileBlocks::TState::Wait);
        // A FIFO has no length to report, so the size stays empty.
        EXPECT_FALSE(r->Size());
        const auto t0 = std::chrono::steady_clock::now();
        r.reset();
        // The bound is generous for slow machines; what matters is that the drop does not need a
        // writer to appear.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    }
    {
        // A writer comes later: its bytes arrive, then the end.
        TFileReader r(fifo, [this] { Woken = true; });
        std::thread writer([&] {
            std::this_thread::sleep_for(50ms);
            // Opening a FIFO for writing blocks until some reader has it open, so the order of the
            // two opens does not matter. Closing this only writing end is what gives the reader
            // its end of file.
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "hello", 5), 5);
            ::close(fd);
        });
        std::vector<std::string> blocks;
        std::string error;
        TFileBlocks::TState last{};
        ASSERT_TRUE(Drain(r, blocks, error, last));
        writer.join();
        EXPECT_EQ(last, TFileBlocks::TState::End);
        std::string all;
        // The blocks are joined before comparing, as the test does not fix how a FIFO's bytes are
        // split.
        for (auto& b : blocks) all += b;
        EXPECT_EQ(all, "hello");
    }
}
