// A save killed at random moments: the settings file is always the old or
// the new complete text, and no temporary file outlives the next save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "settings/Config.h"

namespace {

TProgramValues Values(char fill) {
    TProgramValues v;
    // Large values make a save take long enough to be killed inside it.
    v.Question = std::string(std::size_t{256} << 10, fill);
    v.Makro1Text = std::string(1000, fill);
    return v;
}

TEST(SaveKill, FileIsAlwaysOldOrNewAndNoTemporaryRemains) {
    TTempFolder dir;
    const std::string path = dir / "kavlin.ini";
    const TProgramValues a = Values('a');
    const TProgramValues b = Values('b');
    SaveConfigFile(path, TComSettings{}, b);
    const std::string textB = ReadFileBytes(path);
    const auto t0 = std::chrono::steady_clock::now();
    SaveConfigFile(path, TComSettings{}, a);
    const auto oneSave = std::chrono::steady_clock::now() - t0;
    const std::string textA = ReadFileBytes(path);
    ASSERT_NE(textA, textB);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Kills spread over about three saves, at least 2 ms.
    const auto span = std::max<std::int64_t>(
        2000, 3 * std::chrono::duration_cast<std::chrono::microseconds>(oneSave).count());
    std::uniform_int_distribution<std::int64_t> moment(0, span);

    int leftAfterKill = 0;
    for (int kill = 0; kill < 50; ++kill) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (bool first = true;; first = !first) {
                try {
                    SaveConfigFile(path, TComSettings{}, first ? b : a);
                } catch (...) {
                    _exit(1);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child failed by itself";
        const std::string text = ReadFileBytes(path);
        ASSERT_TRUE(text == textA || text == textB)
            << "kill " << kill << ": a file of " << text.size() << " bytes";
        // Only a save killed between naming its temporary file and the
        // rename can leave one.
        const int left = CountEntries(dir.Path()) - 1;
        EXPECT_LE(left, 1) << "kill " << kill;
        leftAfterKill += left;
    }
    RecordProperty("TemporariesLeftByKills", leftAfterKill);

    SaveConfigFile(path, TComSettings{}, a);
    EXPECT_EQ(ReadFileBytes(path), textA);
    EXPECT_EQ(CountEntries(dir.Path()), 1) << "temporary files remain after the next save";
}

}  // namespace
