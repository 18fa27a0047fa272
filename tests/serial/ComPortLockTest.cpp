// Opening a port among other programs: flock and UUCP lock files, a holder
// killed mid-use, names the system cannot take, and the hints of the errors
// (permission, busy, missing).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FakeSysCalls.h"
#include "UiQueue.h"
#include "serial/ComPort.h"
#include "serial/PortLock.h"
#include "support/Pty.h"

using namespace std::chrono_literals;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process that runs fn and then waits until killed; the parent
// learns that fn has run before it goes on.
class TChild {
  public:
    template <class Fn>
    explicit TChild(Fn fn) {
        int p[2];
        if (pipe(p) != 0) std::abort();
        FPid = fork();
        if (FPid == 0) {
            close(p[0]);
            fn();
            const char ok = 1;
            (void)write(p[1], &ok, 1);
            for (;;) pause();
        }
        close(p[1]);
        char ok = 0;
        (void)read(p[0], &ok, 1);
        close(p[0]);
    }
    ~TChild() { Kill(); }
    pid_t Pid() const { return FPid; }
    void Kill() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
            FPid = -1;
        }
    }

  private:
    pid_t FPid = -1;
};

// Runs fn as user "nobody" in a child process and returns what it wrote to
// the pipe it was given.
template <class Fn>
std::string AsNobody(Fn fn) {
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) return "no user nobody";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    int p[2];
    if (pipe(p) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            (void)write(p[1], "setuid failed", 13);
            _exit(1);
        }
        const std::string out = fn();
        (void)write(p[1], out.data(), out.size());
        _exit(0);
    }
    close(p[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

// The error text of opening a port named path, or "opened".
std::string OpenError(const std::string& path) {
    TUiQueue ui;
    TComPort port(ui.Poster());
    port.SetPort(path);
    try {
        port.Open();
        return "opened";
    } catch (const EComPort& e) {
        return e.what();
    }
}

namespace fs = std::filesystem;

class ComPortLockTest : public ::testing::Test {
  protected:
    ComPortLockTest() {
        char tmpl[] = "/tmp/kavlin-lock-XXXXXX";
        FDir = mkdtemp(tmpl);
        chmod(FDir.c_str(), 0755);
        FOldDir = UucpLockDirectory();
        SetUucpLockDirectory(FDir);
        port.OnError = [this](const EComPort& e) { errors.push_back(e.what()); };
        port.OnLinesChanged = [this](const TModemLines&) { errors.push_back("lines"); };
    }
    ~ComPortLockTest() override {
        port.OnError = nullptr;
        SetUucpLockDirectory(FOldDir);
        std::system(("rm -rf " + FDir).c_str());
    }

    std::string LockFileOf(const TPty& pty) const {
        return FDir + "/LCK.." + pty.SlavePath().substr(5).replace(3, 1, "_");
    }

    std::string FDir, FOldDir;
    TUiQueue ui;
    TComPort port{ui.Poster()};
    std::vector<std::string> errors;
};

TEST_F(ComPortLockTest, LockFileNamesFollowTheUucpConvention) {
    EXPECT_EQ(UucpLockPath("/dev/ttyUSB0"), FDir + "/LCK..ttyUSB0");
    EXPECT_EQ(UucpLockPath("/dev/pts/3"), FDir + "/LCK..pts_3");
    EXPECT_EQ(UucpLockPath("/tmp/x/vtty"), FDir + "/LCK..vtty");
}

// A link (a by-id name, a link of one's own) locks the device it leads to:
// other programs that open the device by its own name see the lock, and
// links of the same name to different devices do not block each other.
TEST_F(ComPortLockTest, ALinkLocksTheDeviceItLeadsTo) {
    TPty pty, other;
    char tmpl[] = "/tmp/kavlin-links-XXXXXX";
    const std::string links = mkdtemp(tmpl);
    fs::create_directory(links + "/a");
    fs::create_directory(links + "/b");
    fs::create_symlink(pty.SlavePath(), links + "/a/ttyTEST");
    fs::create_symlink(other.SlavePath(), links + "/b/ttyTEST");
    EXPECT_EQ(UucpLockPath(links + "/a/ttyTEST"), LockFileOf(pty));

    port.SetPort(links + "/a/ttyTEST");
    port.Open();
    EXPECT_EQ(std::atoi(ReadFile(LockFileOf(pty)).c_str()), getpid());
    TComPort second{ui.Poster()};
    second.SetPort(links + "/b/ttyTEST");
    EXPECT_NO_THROW(second.Open());
    second.Close();
    port.Close();

    TChild holder([] {});
    { std::ofstream(LockFileOf(pty)) << "     " << holder.Pid() << "\n"; }
    try {
        port.Open();
        FAIL() << "opened through a link a device locked by another program";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::Busy);
    }
    fs::remove_all(links);
}

TEST_F(ComPortLockTest, OpenWritesOurLockFileAndCloseRemovesIt) {
    TPty pty;
    const std::string lock = LockFileOf(pty);
    port.SetPort(pty.SlavePath());
    port.Open();
    char want[16];
    std::snprintf(want, sizeof want, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(ReadFile(lock), want);
    port.Close();
    EXPECT_NE(access(lock.c_str(), F_OK), 0) << "lock file left behind";
}

TEST_F(ComPortLockTest, LiveLockFileOfAnotherProgramKeepsThePortClosed) {
    TPty pty;
    TChild holder([] {});
    { std::ofstream(LockFileOf(pty)) << "     " << holder.Pid() << "\n"; }
    port.SetPort(pty.SlavePath());
    try {
        port.Open();
        FAIL() << "opened a port locked by another program";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::Busy);
        EXPECT_EQ(e.Code(), EBUSY);
        EXPECT_NE(e.Hint().find("locked by process " + std::to_string(holder.Pid())),
                  std::string::npos)
            << e.Hint();
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(access(LockFileOf(pty).c_str(), F_OK) == 0) << "removed another program's lock";

    // Once that program has ended, its lock is stale: ignored and replaced.
    holder.Kill();
    EXPECT_NO_THROW(port.Open());
    EXPECT_EQ(std::atoi(ReadFile(LockFileOf(pty)).c_str()), getpid());
}

TEST_F(ComPortLockTest, ANulInThePortNameIsRefusedNotCutShort) {
    TPty pty;
    // As read from a settings file: the name up to the NUL is a real device.
    const std::string name = pty.SlavePath() + std::string("\0S1", 3);
    port.SetPort(name);
    try {
        port.Open();
        FAIL() << "opened " << pty.SlavePath() << " for a name that differs";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Kind(), TComErrorKind::Open);
        EXPECT_EQ(e.Code(), EINVAL);
        EXPECT_EQ(std::string(e.what()),
                  "Unable to open com port " + pty.SlavePath() +
                      "\\0S1: Invalid argument (error code: 22)\nThe port name contains a NUL "
                      "byte.");
    }
    EXPECT_FALSE(port.Connected());
}

// A failed modem-status read at open: the port opens, the lamps stay as they
// were, and the failure is reported.
TEST_F(ComPortLockTest, ModemStatusFailureAtOpenKeepsThePortOpen) {
    TPty pty;
    auto sys = std::make_shared<TFakeSysCalls>();
    sys->LineGetError = EPROTO;
    port.SetSysCalls(sys);
    port.SetPort(pty.SlavePath());
    ASSERT_NO_THROW(port.Open());
    EXPECT_TRUE(port.Connected());
    ASSERT_TRUE(ui.PumpUntil([&] { return !errors.empty(); }));
    ASSERT_EQ(errors.size(), 1u);  // no lamp update, one report
    EXPECT_EQ(errors[0], "GetCommModemStatus function failed " + pty.SlavePath() +
                             ": Protocol error (error code: 71)");
    EXPECT_TRUE(port.Connected());
    ui.PumpFor(100ms);
    EXPECT_EQ(errors.size(), 1u);
    port.Write("still open");
    EXPECT_EQ(pty.Receive(10), "still open");
}

// A program killed while another process also holds the terminal must not
// leave it unusable for others (TIOCEXCL would).
TEST_F(ComPortLockTest, AKilledHolderLeavesTheDeviceFreeForEveryone) {
    TPty pty;
    pty.HoldSlave();  // the other process keeping the terminal alive
    chmod(pty.SlavePath().c_str(), 0666);
    const std::string path = pty.SlavePath();
    {
        TChild user([&] {
            static TUiQueue childUi;
            static TComPort childPort(childUi.Poster());
            childPort.SetPort(path);
            childPort.Open();
        });
        EXPECT_NE(OpenError(path), "opened") << "the child does not hold the port";
    }  // killed with SIGKILL

    EXPECT_EQ(AsNobody([&] {
                  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                  return fd >= 0 ? std::string("ok") : std::string(strerror(errno));
              }),
              "ok");
    EXPECT_EQ(OpenError(path), "opened");  // its stale lock file is ignored
}

TEST_F(ComPortLockTest, BusyErrorNamesTheProcessThatHoldsThePort) {
    TPty pty;
    const std::string& path = pty.SlavePath();
    TChild holder([&] {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        flock(fd, LOCK_EX);
    });
    const std::string text = OpenError(path);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Unable to open com port " + path + ": Device or resource busy (error code: 16)");
    EXPECT_NE(text.find("\nIt is in use by process " + std::to_string(holder.Pid()) + " ("),
              std::string::npos)
        << text;
}

TEST_F(ComPortLockTest, PermissionErrorNamesTheGroupAndHowToJoinIt) {
    const group* dialout = getgrnam("dialout");
    const gid_t gid = dialout ? dialout->gr_gid : 20;
    const std::string groupName = dialout ? "dialout" : std::to_string(gid);
    const std::string groupDevice = FDir + "/ttyGROUP";
    const std::string ownerDevice = FDir + "/ttyOWNER";
    for (const std::string& f : {groupDevice, ownerDevice}) {
        std::ofstream(f) << "";
    }
    ASSERT_EQ(chown(groupDevice.c_str(), 0, gid), 0);
    chmod(groupDevice.c_str(), 0660);
    chmod(ownerDevice.c_str(), 0600);

    std::string text = AsNobody([&] { return OpenError(groupDevice); });
    if (text == "setuid failed") GTEST_SKIP() << "cannot change user here";
    EXPECT_EQ(text, "Unable to open com port " + groupDevice +
                        ": Permission denied (error code: 13)\nThe device belongs to group \"" +
                        groupName +
                        "\", which you are not in. Add yourself with `sudo usermod -aG " +
                        groupName + " $USER`, then log out and in again.");
    text = AsNobody([&] { return OpenError(ownerDevice); });
    EXPECT_EQ(text, "Unable to open com port " + ownerDevice +
                        ": Permission denied (error code: 13)\nOnly its owner \"root\" may open "
                        "the device.");
}

TEST_F(ComPortLockTest, MissingErrorSaysSoAndListsThePortsPresent) {
    const std::string text = OpenError(FDir + "/ttyNOWHERE");
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "Unable to open com port " + FDir +
                  "/ttyNOWHERE: No such file or directory (error code: 2)");
    const std::string hint = text.substr(text.find('\n') + 1);
    EXPECT_TRUE(hint == "The device is not present, and no serial ports are present now." ||
                hint.rfind("The device is not present. Ports present now: ", 0) == 0)
        << hint;
}

}  // namespace
