// kavlin-cli tap as a program between two pseudo-terminal pairs: the
// timeline it prints (text and hex, turnaround marks), the capture file, the
// end by Ctrl+C and by --duration, status 2 naming the side whose port
// failed (at open and mid-stream), and a stdout nobody reads, which holds
// back no byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "cli/CliProcess.h"
#include "support/Pty.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Waits until the child has printed `text` to stdout.
bool OutHas(TCliProcess& p, const std::string& text, std::chrono::seconds t = 20s) {
    const auto until = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < until) {
        if (p.Out().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(TapCliTest, PrintsBothDirectionsUntilCtrlCAndWritesTheCapture) {
    TPty device, host;
    char pattern[] = "/tmp/kavlin-tapcli-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string pcap = dir + "/tap.pcapng";
    TCliProcess p({"tap", device.SlavePath(), host.SlavePath(), "--gap", "5", "--timestamps",
                   "--pcap", pcap});
    ASSERT_TRUE(WaitOpened(device));
    ASSERT_TRUE(WaitOpened(host));
    device.Send("hello\r\n");
    EXPECT_EQ(host.Receive(7), "hello\r\n");
    std::this_thread::sleep_for(20ms);
    host.Send("world");
    EXPECT_EQ(device.Receive(5), "world");
    ASSERT_TRUE(OutHas(p, "world"));
    p.Interrupt();
    const auto status = p.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 130);
    const std::string out = p.Out();
    EXPECT_NE(out.find(" A> hello\\x0D\\x0A\n"), std::string::npos) << out;
    const std::size_t up = out.find(" <B +");
    ASSERT_NE(up, std::string::npos) << out;
    EXPECT_NE(out.find(" ms world\n", up), std::string::npos) << out;
    // hh:mm:ss.uuuuuu before each line of bytes.
    const std::size_t line = out.rfind('\n', up);
    EXPECT_EQ(out[(line == std::string::npos ? 0 : line + 1) + 8], '.') << out;
    EXPECT_NE(p.Err().find("A>: 7 bytes in 1 burst; <B: 5 bytes in 1 burst"), std::string::npos)
        << p.Err();
    struct stat st {};
    ASSERT_EQ(stat(pcap.c_str(), &st), 0);
    // Section and interface headers (96 bytes) and two packets of 12 + payload each.
    EXPECT_GT(st.st_size, 96 + 2 * 44);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST(TapCliTest, HexAndDurationEndTheRunWithStatusZero) {
    TPty device, host;
    TCliProcess p({"tap", device.SlavePath(), host.SlavePath(), "--hex", "--duration", "3"});
    ASSERT_TRUE(WaitOpened(device));
    ASSERT_TRUE(WaitOpened(host));
    device.Send(std::string("\x00\xff\x41", 3));
    EXPECT_EQ(host.Receive(3), std::string("\x00\xff\x41", 3));
    const auto status = p.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_NE(p.Out().find("A> 00 FF 41\n"), std::string::npos) << p.Out();
}

TEST(TapCliTest, APortErrorEndsTheRunWithStatusTwoNamingTheSide) {
    {
        TPty host;
        const TCliResult r = RunCli({"tap", "/dev/kavlin-no-such-device", host.SlavePath()});
        EXPECT_EQ(r.Status, 2);
        EXPECT_NE(r.Err.find("Side A (/dev/kavlin-no-such-device)"), std::string::npos) << r.Err;
    }
    {
        TPty device;
        auto host = std::make_unique<TPty>();
        TCliProcess p({"tap", device.SlavePath(), host->SlavePath()});
        ASSERT_TRUE(WaitOpened(device));
        ASSERT_TRUE(WaitOpened(*host));
        device.Send("abc");
        EXPECT_EQ(host->Receive(3), "abc");
        host->CloseMaster();  // the host's side vanishes mid-stream
        const auto status = p.Wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 2);
        EXPECT_NE(p.Err().find("Side B ("), std::string::npos) << p.Err();
        EXPECT_NE(p.Out().find("-- B is gone"), std::string::npos) << p.Out();
    }
}

// The way it is meant to be used: the host program opens the tap's pty://
// link instead of the device, sets its own rate, and talks to the device.
TEST(TapCliTest, AHostProgramUsesTheDeviceThroughThePtySide) {
    TPty device;
    char pattern[] = "/tmp/kavlin-tapcli-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string link = dir + "/ttyV0";
    TCliProcess p({"tap", device.SlavePath(), "pty://" + link, "--baud", "115200"});
    ASSERT_TRUE(WaitOpened(device));
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!fs::is_symlink(link) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    cfsetspeed(&t, B19200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_TRUE(OutHas(p, "the host set 19200"));
    ASSERT_EQ(write(fd, "AT\r", 3), 3);
    EXPECT_EQ(device.Receive(3), "AT\r");
    termios dev{};
    ASSERT_EQ(tcgetattr(device.MasterFd(), &dev), 0);  // the device's line follows the host
    EXPECT_EQ(cfgetospeed(&dev), static_cast<speed_t>(B19200));
    device.Send("OK\r\n");
    std::string got;
    while (got.size() < 4 && std::chrono::steady_clock::now() < until) {
        char buf[16];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "OK\r\n");
    ASSERT_TRUE(OutHas(p, "OK\\x0D\\x0A"));
    close(fd);
    p.Interrupt();
    const auto status = p.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 130);
    EXPECT_NE(p.Out().find("<B AT\\x0D\n"), std::string::npos) << p.Out();
    EXPECT_NE(p.Out().find("A> +"), std::string::npos) << p.Out();
    EXPECT_NE(p.Err().find("the host opens " + link), std::string::npos) << p.Err();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The timeline goes to a pipe nobody reads (a pager left alone, a hung
// pipeline): both directions still pass every byte, in order, far beyond
// what the pipe and the timeline's buffer hold, and the lines that could
// not be printed are counted at the end.
TEST(TapCliTest, AStdoutNobodyReadsHoldsBackNoByte) {
    TPty device, host;
    TCliProcess p({"tap", device.SlavePath(), host.SlavePath()}, false);
    ASSERT_TRUE(WaitOpened(device));
    ASSERT_TRUE(WaitOpened(host));
    // 4 MiB each way: about 16 MB of timeline text each way as escapes.
    std::string down(4 << 20, '\0'), up(4 << 20, '\0');
    for (std::size_t i = 0; i < down.size(); ++i) {
        down[i] = static_cast<char>(i * 7);
        up[i] = static_cast<char>(i * 13 + 5);
    }
    std::string atHost, atDevice;
    std::thread toHost([&] { device.Send(down); });
    std::thread toDevice([&] { host.Send(up); });
    std::thread fromDevice([&] { atDevice = device.Receive(up.size(), 60s); });
    atHost = host.Receive(down.size(), 60s);
    fromDevice.join();
    toHost.join();
    toDevice.join();
    EXPECT_TRUE(atHost == down) << atHost.size() << " of " << down.size() << " bytes";
    EXPECT_TRUE(atDevice == up) << atDevice.size() << " of " << up.size() << " bytes";
    p.Interrupt();
    const auto status = p.Wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 130);
    EXPECT_NE(p.Err().find("A>: 4194304 bytes in"), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find("<B: 4194304 bytes in"), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find(" timeline lines not printed: the output took them too slowly"),
              std::string::npos)
        << p.Err();
}

}  // namespace
