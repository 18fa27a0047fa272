// "Send File" block streaming: block sizes, order, errors, and that the file
// is closed however the send ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "terminal/FileSend.h"

namespace {

class FileSendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kavlin-filesend-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }
    // Every call writes the same path, and opening the stream truncates it, so a later case
    // replaces the earlier file. The file is closed before the path is returned.
    std::string Make(const std::string& bytes) {
        std::string path = Folder + "/f.bin";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Counts the entries of /proc/self/fd, which needs Linux. The descriptor used for listing the
    // folder is counted too, so only the difference between two calls means anything.
    static std::size_t OpenFiles() {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                          std::filesystem::directory_iterator()));
    }
    std::string Folder;
};

}  // namespace

TEST_F(FileSendTest, BlocksOf256InOrderWithAShortLastOne) {
    // An empty file makes no call at all, 600 splits into 256 + 256 + 88, and 1024 is an exact
    // multiple that must not end with an empty block.
    struct Case {
        std::size_t size;
        std::vector<std::size_t> blocks;
    } cases[] = {
        {0, {}}, {1, {1}}, {256, {256}}, {600, {256, 256, 88}}, {1024, {256, 256, 256, 256}}};
    for (const Case& c : cases) {
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 31 + 7);
        std::vector<std::size_t> blocks;
        std::string sent;
        // The callback copies the bytes at once, so the test does not depend on how long the
        // pointer stays valid.
        SendFileInBlocks(Make(bytes), [&](const char* d, std::size_t n) {
            blocks.push_back(n);
            sent.append(d, n);
        });
        EXPECT_EQ(blocks, c.blocks) << c.size;
        EXPECT_EQ(sent, bytes) << c.size;
    }
}

TEST_F(FileSendTest, UnreadableFilesNameThePathAndTheReason) {
    const std::string missing = Folder + "/missing.bin";
    try {
        SendFileInBlocks(missing, [](const char*, std::size_t) {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + missing + "\". No such file or directory");
    }
    // The folder itself opens without an error and fails at the first read, hence "read" and not
    // "open" in the message.
    try {
        SendFileInBlocks(Folder, [](const char*, std::size_t) {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read file \"" + Folder + "\". Is a directory");
    }
}

TEST_F(FileSendTest, AFailingWriteStopsTheSendAndClosesTheFile) {
    // 1000 bytes need four blocks, so a failure in the second leaves two that must never be
    // offered.
    const std::string path = Make(std::string(1000, 'x'));
    // Taken after Make has closed its stream, so the count holds only what was open before the
    // send.
    const std::size_t before = OpenFiles();
    int calls = 0;
    EXPECT_THROW(SendFileInBlocks(path,
                                  [&](const char*, std::size_t) {
                                      // The throw leaves through SendFileInBlocks, which must pass
                                      // it on to the caller and still close its file on the way.
                                      if (++calls == 2) throw std::runtime_error("write failed");
                                  }),
                 std::runtime_error);
    // Still 2 after the throw: the failed block is not tried again and no later one follows.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(OpenFiles(), before);
}
