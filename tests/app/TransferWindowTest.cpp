// File transfers with a protocol in the window, against lrzsz (sx/rx, sb/rb,
// sz/rz) on the far end: the window opens one pseudo-terminal, the lrzsz
// program has another as its terminal, and a relay thread joins the two
// masters (pacing them when a test needs a slow line). Sending with each
// protocol, receiving with YMODEM and ZMODEM, cancel from either side of the
// window's role, the receive view's lines, names that exist, and ZMODEM
// auto-start.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "WindowFixture.h"
#include "app/TransferPanel.h"
#include "support/Pty.h"
#include "transfer/TransferFile.h"
#include "transfer/Xmodem.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// An lrzsz program on a pseudo-terminal of its own, joined to the window's
// pseudo-terminal by a relay thread. bytesPerSecond != 0 paces both ways.
class TPeerLink {
  public:
    TPeerLink(const std::vector<std::string>& argv, const std::string& cwd,
              double bytesPerSecond = 0)
        : FRate(bytesPerSecond) {
        FPeerPty.HoldSlave();  // the peer's last bytes stay readable after it exits
        FWindowPty.HoldSlave();
        const std::string slave = FPeerPty.SlavePath();
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        FPid = fork();
        if (FPid == 0) {
            setsid();  // no controlling terminal: its exit must not hang the line up
            const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
            dup2(fd, 0);
            dup2(fd, 1);
            const int err = open("/dev/null", O_WRONLY);
            if (err >= 0) dup2(err, 2);
            closefrom(3);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execvp(args[0], args.data());
            _exit(127);
        }
        FThread = std::thread([this] { Relay(); });
    }
    ~TPeerLink() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        FStop = true;
        FThread.join();
    }
    const std::string& Port() const { return FWindowPty.SlavePath(); }
    // The peer's exit status once it ended, else nullopt (never waits).
    std::optional<int> Ended() {
        if (FPid <= 0) return FStatus;
        int status = 0;
        if (waitpid(FPid, &status, WNOHANG) == FPid) {
            FPid = -1;
            FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return FStatus;
    }
    std::uint64_t Relayed() const { return FRelayed; }

  private:
    void Relay() {
        std::string toPeer, toWindow;
        const int a = FWindowPty.MasterFd(), b = FPeerPty.MasterFd();
        double credit = 0;
        auto last = Clock::now();
        char buf[65536];
        while (!FStop) {
            std::size_t allowed = sizeof buf;
            if (FRate != 0) {
                const auto now = Clock::now();
                credit =
                    std::min(credit + std::chrono::duration<double>(now - last).count() * FRate,
                             FRate * 0.02 + 64);
                last = now;
                allowed = credit > 1 ? static_cast<std::size_t>(credit) : 0;
            }
            pollfd p[2] = {{a, static_cast<short>(POLLIN | (toWindow.empty() ? 0 : POLLOUT)), 0},
                           {b, static_cast<short>(POLLIN | (toPeer.empty() ? 0 : POLLOUT)), 0}};
            poll(p, 2, FRate != 0 ? 2 : 20);
            if (allowed == 0) continue;
            const auto move = [&](int from, std::string& into, short revents) {
                if ((revents & POLLIN) == 0) return;
                const ssize_t n = read(from, buf, std::min(allowed, sizeof buf));
                if (n > 0) {
                    into.append(buf, static_cast<std::size_t>(n));
                    FRelayed += static_cast<std::uint64_t>(n);
                    if (FRate != 0) credit -= static_cast<double>(n);
                }
            };
            move(a, toPeer, p[0].revents);
            move(b, toWindow, p[1].revents);
            const auto flush = [](int to, std::string& from) {
                if (from.empty()) return;
                const ssize_t n = write(to, from.data(), from.size());
                if (n > 0) from.erase(0, static_cast<std::size_t>(n));
            };
            flush(b, toPeer);
            flush(a, toWindow);
            if (((p[0].revents | p[1].revents) & (POLLHUP | POLLERR)) != 0) {
                std::this_thread::sleep_for(5ms);
            }
        }
    }

    TPty FWindowPty, FPeerPty;
    const double FRate;
    pid_t FPid = -1;
    std::optional<int> FStatus;
    std::atomic<bool> FStop{false};
    std::atomic<std::uint64_t> FRelayed{0};
    std::thread FThread;
};

class TransferWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        W = MakeWindow();
        Ours = Folder() + "/ours";
        Theirs = Folder() + "/theirs";
        fs::create_directories(Ours);
        fs::create_directories(Theirs);
    }
    TTransferPanel& Panel() { return W->Transfers(); }
    // The window on the link's port, connected.
    void Attach(TPeerLink& link) {
        W->Port().SetPort(link.Port());
        Connect(W);
        ASSERT_TRUE(W->Port().Connected());
    }
    void SendWith(EFileProtocol p, const std::string& path) {
        SendBar(W).SetProtocol(p);
        W->ChooseFile = [path] { return std::optional<std::string>(path); };
        SendFile(W);
    }
    void ReceiveWith(EFileProtocol p, bool replace = false, const std::string& name = {}) {
        SendBar(W).SetProtocol(p);
        Panel().ChooseFolder = [this, replace] {
            return std::optional<TTransferPanel::TReceiveChoice>({Ours, replace});
        };
        Panel().ChooseName = [name] { return std::optional<std::string>(name); };
        SendBar(W).ReceiveFileAction->trigger();
    }
    // Until the window's transfer ended and the peer exited.
    bool BothEnd(TPeerLink& link, std::chrono::milliseconds timeout = 120s) {
        return PumpUntil([&] { return !Panel().Running() && link.Ended().has_value(); }, timeout);
    }
    // The receive view's lines as one text.
    std::string ViewText() {
        W->RxView().Flush();
        std::string text;
        for (std::size_t i = 0; i < W->RxView().LineCount(); ++i) {
            text += W->RxView().Line(i);
            text += '\n';
        }
        return text;
    }
    bool ViewHas(const std::string& s) { return ViewText().find(s) != std::string::npos; }

    TKavlin* W = nullptr;
    std::string Ours, Theirs;
};

// ---- Sending with each protocol --------------------------------------------

struct TSendCase {
    EFileProtocol Protocol;
    std::vector<std::string> Peer;  // the receiving lrzsz program ("NAME": the file's name)
    std::size_t Size;
    bool Padded;  // plain XMODEM: the last block's padding stays
};

std::string CaseName(EFileProtocol p) {
    static const char* const names[] = {"Raw", "Xmodem", "Xmodem1k", "Ymodem", "Zmodem"};
    return names[static_cast<int>(p)];
}

class TransferSendTest : public TransferWindowTest,
                         public ::testing::WithParamInterface<TSendCase> {};

TEST_P(TransferSendTest, FileArrivesIdenticalAndTheViewShowsTheEventsNotTheBytes) {
    const TSendCase& c = GetParam();
    const std::string name = "file one.bin";
    const std::string data = RandomBytes(c.Size, static_cast<std::uint32_t>(c.Size));
    WriteFile(Ours + "/" + name, data);
    std::vector<std::string> peer = c.Peer;
    for (auto& a : peer) {
        if (a == "NAME") a = name;
    }
    TPeerLink link(peer, Theirs);
    Attach(link);
    SendWith(c.Protocol, Ours + "/" + name);
    ASSERT_TRUE(Panel().Running());
    EXPECT_TRUE(SendBar(W).ProgressRow->isVisibleTo(W));
    EXPECT_FALSE(SendBar(W).SendFileButton->isEnabled());
    ASSERT_TRUE(BothEnd(link)) << ViewText();
    EXPECT_EQ(link.Ended(), 0);
    EXPECT_TRUE(Panel().LastFinished()) << Panel().LastFailure();
    const std::string got = ReadAll(Theirs + "/" + name);
    if (c.Padded) {
        ASSERT_GE(got.size(), data.size());
        EXPECT_TRUE(got.compare(0, data.size(), data) == 0);
        EXPECT_LT(got.size() - data.size(), 1024u);
    } else {
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
    }
    // One line per event, and none of the protocol's bytes (ZMODEM's
    // headers, the receiver's 'C's and acknowledgements).
    const std::string view = ViewText();
    EXPECT_NE(view.find("Transfer started: "), std::string::npos) << view;
    EXPECT_NE(view.find("Transfer done: 1 file, " + std::to_string(data.size()) + " bytes in "),
              std::string::npos)
        << view;
    EXPECT_EQ(view.find("B01"), std::string::npos) << view;  // a hex header of the receiver
    EXPECT_EQ(view.find('\x06'), std::string::npos);
    EXPECT_FALSE(SendBar(W).ProgressRow->isVisibleTo(W));
    EXPECT_TRUE(SendBar(W).SendFileButton->isEnabled());
    EXPECT_EQ(SendBar(W).Protocol(), c.Protocol);  // the choice stays for the next file
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, TransferSendTest,
    ::testing::Values(
        TSendCase{EFileProtocol::Xmodem, {"rx", "-q", "-b", "-c", "NAME"}, 20000, true},
        TSendCase{EFileProtocol::Xmodem1k, {"rx", "-q", "-b", "-c", "NAME"}, 100000, true},
        TSendCase{EFileProtocol::Ymodem, {"rb", "-q", "-b"}, 300000, false},
        TSendCase{EFileProtocol::Zmodem, {"rz", "-q", "-b"}, 1 << 20, false}),
    [](const auto& info) { return CaseName(info.param.Protocol); });

// A receiver that hangs the line up right after its answer to the closing
// block, before that answer arrives (rb behind socat does): the test plays a
// YMODEM receiver on the master, drops that last answer and closes. Every
// block was acknowledged: the send is done, and the view says what was
// missing.
TEST_F(TransferWindowTest, AReceiverThatHangsUpAfterTheLastBlockLeavesTheSendDone) {
    const std::string data = RandomBytes(5000, 23);
    WriteFile(Ours + "/f.bin", data);
    TPty pty;
    W->Port().SetPort(pty.SlavePath());
    Connect(W);
    TMemorySink sink;
    TXmodemReceiver receiver(EXmodemKind::Ymodem, sink);
    const auto start = Clock::now();
    const auto now = [&] {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    receiver.Start(now());
    SendWith(EFileProtocol::Ymodem, Ours + "/f.bin");
    const bool ended = PumpUntil(
        [&] {
            if (!receiver.Done()) {
                pollfd p{pty.MasterFd(), POLLIN, 0};
                char buf[4096];
                if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0) {
                    const ssize_t n = read(pty.MasterFd(), buf, sizeof buf);
                    if (n > 0)
                        receiver.Receive(std::string_view(buf, static_cast<std::size_t>(n)), now());
                }
                receiver.Tick(now());
                const std::string out = receiver.TakeOutput();
                if (!receiver.Done()) {
                    pty.Send(out);
                } else {
                    pty.CloseMaster();  // its last answer never leaves
                }
            }
            return !Panel().Running();
        },
        60s);
    ASSERT_TRUE(ended) << ViewText();
    EXPECT_TRUE(receiver.Finished()) << receiver.FailureText();
    EXPECT_TRUE(Panel().LastFinished()) << Panel().LastFailure();
    EXPECT_TRUE(ViewHas("Every block was acknowledged")) << ViewText();
    EXPECT_TRUE(ViewHas("Transfer done: 1 file, 5000 bytes in ")) << ViewText();
    EXPECT_TRUE(sink.Files().at("f.bin").Data == data);
}

// Faults from the settings file: every 5th data subpacket loses a byte, every
// 7th is spoiled; the receiver's retries mend them and the figures count them.
TEST_F(TransferWindowTest, FaultsFromTheSettingsFileAreMendedByTheReceiver) {
    WriteIni("[Transfer]\nInject=drop:5,corrupt:7\n");
    W = MakeWindow(false);
    const std::string data = RandomBytes(60000, 5);
    WriteFile(Ours + "/f.bin", data);
    TPeerLink link({"rz", "-q", "-b"}, Theirs);
    Attach(link);
    SendWith(EFileProtocol::Zmodem, Ours + "/f.bin");
    ASSERT_TRUE(BothEnd(link)) << ViewText();
    EXPECT_TRUE(Panel().LastFinished()) << Panel().LastFailure();
    EXPECT_TRUE(ReadAll(Theirs + "/f.bin") == data);
    const std::string view = ViewText();
    EXPECT_NE(view.find("Faults injected: drop:5,corrupt:7."), std::string::npos) << view;
    EXPECT_NE(view.find(" blocks retried."), std::string::npos) << view;
    EXPECT_EQ(view.find(" 0 blocks retried."), std::string::npos) << view;
    EXPECT_TRUE(Errors.empty());
}

TEST_F(TransferWindowTest, AFaultPlanThatDoesNotReadIsSaidAndNotUsed) {
    WriteIni("[Transfer]\nInject=drop:0\n");
    W = MakeWindow(false);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("[Transfer] Inject=drop:0: drop needs a whole number"),
              std::string::npos)
        << Errors[0];
    EXPECT_FALSE(Panel().Faults.Any());
}

// ---- Receiving ----------------------------------------------------------------

TEST_F(TransferWindowTest, ReceivesWithYmodemAndZmodemIntoTheChosenFolder) {
    for (const auto& [protocol, program] :
         {std::pair{EFileProtocol::Ymodem, "sb"}, std::pair{EFileProtocol::Zmodem, "sz"}}) {
        SCOPED_TRACE(program);
        const std::string name = std::string(program) + " file.bin";
        const std::string data = RandomBytes(200000, 7);
        WriteFile(Theirs + "/" + name, data);
        TPeerLink link({program, "-q", "-b", name}, Theirs);
        Attach(link);
        ReceiveWith(protocol);
        ASSERT_TRUE(Panel().Running());
        ASSERT_TRUE(BothEnd(link)) << ViewText();
        EXPECT_EQ(link.Ended(), 0);
        EXPECT_TRUE(Panel().LastFinished()) << Panel().LastFailure();
        EXPECT_TRUE(ReadAll(Ours + "/" + name) == data);
        EXPECT_FALSE(fs::exists(Ours + "/" + name + ".part"));
        EXPECT_TRUE(ViewHas("File \"" + name + "\", 200000 bytes.")) << ViewText();
        Connect(W);  // Disconnect, for the next peer
    }
}

TEST_F(TransferWindowTest, ANameThatExistsIsNotOverwrittenUnlessChosen) {
    const std::string data = RandomBytes(5000, 9);
    WriteFile(Theirs + "/same.bin", data);
    WriteFile(Ours + "/same.bin", "old");
    {
        TPeerLink link({"sz", "-q", "-b", "same.bin"}, Theirs);
        Attach(link);
        ReceiveWith(EFileProtocol::Zmodem);
        ASSERT_TRUE(PumpUntil([&] { return Panel().QuestionRow->isVisibleTo(W); }, 30s))
            << ViewText();
        Panel().SkipButton->click();
        ASSERT_TRUE(BothEnd(link)) << ViewText();
        EXPECT_EQ(ReadAll(Ours + "/same.bin"), "old");  // ZMODEM skipped it
        EXPECT_TRUE(ViewHas("Skipped \"same.bin\": the file in the folder is kept.")) << ViewText();
        Connect(W);
    }
    {
        TPeerLink link({"sz", "-q", "-b", "same.bin"}, Theirs);
        Attach(link);
        ReceiveWith(EFileProtocol::Zmodem, /*replace=*/true);
        ASSERT_TRUE(BothEnd(link)) << ViewText();
        EXPECT_TRUE(Panel().LastFinished()) << Panel().LastFailure();
        EXPECT_TRUE(ReadAll(Ours + "/same.bin") == data);
        Connect(W);
    }
    // Plain XMODEM: the name is asked for; one that exists is replaced only
    // when the user says so, and a name with path parts is refused.
    WriteFile(Ours + "/x.bin", "old");
    TPty pty;
    W->Port().SetPort(pty.SlavePath());
    std::string asked;
    Panel().AskReplace = [&](const std::string& path) {
        asked = path;
        return false;
    };
    ReceiveWith(EFileProtocol::Xmodem, false, "x.bin");
    EXPECT_EQ(asked, Ours + "/x.bin");
    EXPECT_FALSE(Panel().Running());
    EXPECT_EQ(ReadAll(Ours + "/x.bin"), "old");
    ReceiveWith(EFileProtocol::Xmodem, false, "../x.bin");
    EXPECT_FALSE(Panel().Running());
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find("not a plain file name"), std::string::npos) << Errors[0];
}

// ---- Cancel ------------------------------------------------------------------------

TEST_F(TransferWindowTest, CancelMidTransferEndsBothSides) {
    // Sending: rz stops on the cancel sequence.
    const std::string data = RandomBytes(2 << 20, 11);
    WriteFile(Folder() + "/big.bin", data);
    {
        TPeerLink link({"rz", "-q", "-b"}, Theirs, 200000);  // about 2 Mbit/s
        Attach(link);
        SendWith(EFileProtocol::Zmodem, Folder() + "/big.bin");
        ASSERT_TRUE(PumpUntil([&] { return link.Relayed() > 100000; }, 60s))
            << link.Relayed() << "\n"
            << ViewText();
        ASSERT_TRUE(Panel().Running());
        SendBar(W).CancelButton->click();
        ASSERT_TRUE(BothEnd(link, 30s)) << ViewText();
        EXPECT_NE(link.Ended(), 0);
        EXPECT_FALSE(Panel().LastFinished());
        EXPECT_EQ(Panel().LastFailure(), "Cancelled by us.");
        EXPECT_TRUE(ViewHas("Transfer failed: Cancelled by us.")) << ViewText();
        EXPECT_TRUE(SendBar(W).SendFileButton->isEnabled());
        Connect(W);
    }
    // Receiving: sz stops; what came is kept as a partial file.
    WriteFile(Theirs + "/big.bin", data);
    {
        TPeerLink link({"sz", "-q", "-b", "big.bin"}, Theirs, 200000);
        Attach(link);
        ReceiveWith(EFileProtocol::Zmodem);
        ASSERT_TRUE(PumpUntil([&] { return link.Relayed() > 100000; }, 60s))
            << link.Relayed() << "\n"
            << ViewText();
        ASSERT_TRUE(Panel().Running());
        SendBar(W).CancelButton->click();
        ASSERT_TRUE(BothEnd(link, 30s)) << ViewText();
        EXPECT_NE(link.Ended(), 0);
        EXPECT_EQ(Panel().LastFailure(), "Cancelled by us.");
        EXPECT_FALSE(fs::exists(Ours + "/big.bin"));
        EXPECT_TRUE(fs::exists(Ours + "/big.bin.part"));
    }
    EXPECT_TRUE(Errors.empty());
}

// Typed keys wait out a transfer: they would spoil it.
TEST_F(TransferWindowTest, TypedKeysStayOffTheLineWhileATransferRuns) {
    TPty pty;
    W->Port().SetPort(pty.SlavePath());
    Connect(W);
    WriteFile(Ours + "/f.bin", "data");
    SendWith(EFileProtocol::Ymodem, Ours + "/f.bin");
    ASSERT_TRUE(Panel().Running());
    TypeKeys(W, "abc");
    PumpFor(100ms);
    EXPECT_EQ(pty.ReceiveAvailable(300ms), "");  // the sender waits for the receiver
    SendBar(W).CancelButton->click();
    EXPECT_TRUE(PumpUntil([&] { return !Panel().Running(); }));
    EXPECT_EQ(pty.ReceiveAvailable(), std::string(8, '\x18') + std::string(8, '\b'));
    TypeKeys(W, "d");
    EXPECT_EQ(Await(pty, 1), "d");
}

// Closing the window during a transfer tells the far end first.
TEST_F(TransferWindowTest, ClosingTheWindowCancelsTheTransfer) {
    TPty pty;
    pty.HoldSlave();
    W->Port().SetPort(pty.SlavePath());
    Connect(W);
    WriteFile(Ours + "/f.bin", "data");
    SendWith(EFileProtocol::Zmodem, Ours + "/f.bin");
    ASSERT_TRUE(Panel().Running());
    EXPECT_NE(Await(pty, 4), "");  // "rz\r" and the ZRQINIT header went out
    pty.ReceiveAvailable();
    W->close();
    EXPECT_FALSE(Panel().Running());
    EXPECT_EQ(Panel().LastFailure(), "Cancelled by us.");
    EXPECT_EQ(pty.ReceiveAvailable(), std::string(8, '\x18') + std::string(8, '\b'));
}

// Names that exist, met in the middle of a batch: the question row asks
// about each (never a box), the transfer waits, and goes on as answered.
TEST_F(TransferWindowTest, EachNameThatExistsIsAskedAboutInARow) {
    const std::string a = RandomBytes(5000, 31), b = RandomBytes(3000, 32),
                      c = RandomBytes(2000, 33);
    WriteFile(Theirs + "/a.bin", a);
    WriteFile(Theirs + "/b.bin", b);
    WriteFile(Theirs + "/c.bin", c);
    WriteFile(Ours + "/a.bin", "old a");
    WriteFile(Ours + "/b.bin", "old b");
    const auto asked = [&](const std::string& name) {
        return PumpUntil(
            [&] {
                return Panel().QuestionRow->isVisibleTo(W) &&
                       W->findChild<QLabel*>(QStringLiteral("TransferQuestionText"))
                           ->text()
                           .contains(QString::fromStdString(name));
            },
            30s);
    };
    {
        // YMODEM: keep both, then skip (received, not kept), then a new name.
        TPeerLink link({"sb", "-q", "-b", "a.bin", "b.bin", "c.bin"}, Theirs);
        Attach(link);
        ReceiveWith(EFileProtocol::Ymodem);
        ASSERT_TRUE(asked("\"a.bin\" exists in the folder.")) << ViewText();
        EXPECT_TRUE(Panel().Running());
        EXPECT_NE(SendBar(W).Figures->text().toStdString().find("waiting for an answer"),
                  std::string::npos);
        Panel().KeepBothButton->click();
        EXPECT_FALSE(Panel().QuestionRow->isVisibleTo(W));
        ASSERT_TRUE(asked("\"b.bin\"")) << ViewText();
        Panel().SkipButton->click();
        ASSERT_TRUE(BothEnd(link)) << ViewText();
        EXPECT_TRUE(Panel().LastFinished()) << Panel().LastFailure();
        EXPECT_EQ(ReadAll(Ours + "/a.bin"), "old a");
        EXPECT_TRUE(ReadAll(Ours + "/a.bin.1") == a);
        EXPECT_EQ(ReadAll(Ours + "/b.bin"), "old b");
        EXPECT_FALSE(fs::exists(Ours + "/b.bin.1"));
        EXPECT_TRUE(ReadAll(Ours + "/c.bin") == c);
        EXPECT_TRUE(ViewHas("File \"a.bin\" exists in the folder. Waiting for")) << ViewText();
        EXPECT_TRUE(ViewHas("YMODEM cannot refuse a file, so it is received and not kept."))
            << ViewText();
        Connect(W);
    }
    {
        // ZMODEM: replace.
        TPeerLink link({"sz", "-q", "-b", "a.bin"}, Theirs);
        Attach(link);
        ReceiveWith(EFileProtocol::Zmodem);
        ASSERT_TRUE(asked("\"a.bin\"")) << ViewText();
        Panel().ReplaceButton->click();
        ASSERT_TRUE(BothEnd(link)) << ViewText();
        EXPECT_TRUE(Panel().LastFinished()) << Panel().LastFailure();
        EXPECT_TRUE(ReadAll(Ours + "/a.bin") == a);
        EXPECT_TRUE(ViewHas("Replacing \"a.bin\".")) << ViewText();
    }
    EXPECT_TRUE(Errors.empty());
}

// ---- ZMODEM auto-start ------------------------------------------------------------

TEST_F(TransferWindowTest, AZmodemSendFromTheFarEndIsOfferedAndAccepted) {
    const std::string data = RandomBytes(50000, 13);
    WriteFile(Theirs + "/auto.bin", data);
    TPeerLink link({"sz", "-q", "-b", "auto.bin"}, Theirs);
    Attach(link);
    ASSERT_TRUE(PumpUntil([&] { return Panel().OfferRow->isVisibleTo(W); }, 30s));
    EXPECT_FALSE(Panel().Running());
    Panel().ChooseFolder = [this] {
        return std::optional<TTransferPanel::TReceiveChoice>({Ours, false});
    };
    Panel().AcceptButton->click();
    EXPECT_FALSE(Panel().OfferRow->isVisibleTo(W));
    ASSERT_TRUE(Panel().Running());
    ASSERT_TRUE(BothEnd(link)) << ViewText();
    EXPECT_EQ(link.Ended(), 0);
    EXPECT_TRUE(ReadAll(Ours + "/auto.bin") == data);
}

TEST_F(TransferWindowTest, AnIgnoredOfferLeavesTheBytesToTheView) {
    TPty pty;
    W->Port().SetPort(pty.SlavePath());
    Connect(W);
    std::uint32_t now = 1000;
    Panel().Now = [&] { return now; };
    const std::string header = std::string("**\x18") + "B00000000000000\r\n";
    pty.Send("rz\r" + header);
    ASSERT_TRUE(PumpUntil([&] { return Panel().OfferRow->isVisibleTo(W); }));
    Panel().IgnoreButton->click();
    EXPECT_FALSE(Panel().OfferRow->isVisibleTo(W));
    // The sender repeats its header while it waits: that does not bring the
    // row back; a header after a quiet line does.
    now += TTransferPanel::kOfferQuietMs - 1;
    pty.Send(header);
    PumpFor(300ms);
    EXPECT_FALSE(Panel().OfferRow->isVisibleTo(W));
    now += TTransferPanel::kOfferQuietMs;
    pty.Send(header);
    ASSERT_TRUE(PumpUntil([&] { return Panel().OfferRow->isVisibleTo(W); }));
    Panel().IgnoreButton->click();
    EXPECT_FALSE(Panel().Running());
    EXPECT_TRUE(ViewHas("B00000000000000")) << ViewText();
    EXPECT_EQ(pty.ReceiveAvailable(), "");  // nothing answered the far end
}

}  // namespace
