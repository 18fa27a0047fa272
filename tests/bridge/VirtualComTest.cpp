/*
 * Tests TVirtualCom from binding a library to passing bytes between two linked ports. The
 * BridgeBindTest cases mostly point the library folder at a real, partial or absent library and
 * check what gets bound. The BridgeStepsTest cases put in entry points that record their arguments
 * in gFake, so ids and calls can be compared exactly. The last test links two bridges through the
 * real library, whose callbacks fill gReceived. The folder, gFake and gReceived outlive a single
 * test and have to be reset or set before use.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bridge/VirtualCom.h"

namespace {

// The id that stands for no port, both for the own port and for the peer.
constexpr std::uint8_t kNone = 255;
const char* const kIdentification = "PortMesh virtual ports 1.0";

// Stricter than a false AllBound(): with some entries bound and others null, both are false.
bool NothingBound(const TVirtualComEntries& e) {
    return !e.IdentifyComDll && !e.SendByte && !e.AddCom && !e.DeleteCom && !e.Connect &&
           !e.Disconnect && !e.GetComName && !e.GetComHandle;
}

// Every test leaves the library folder as the program's own.
class BridgeBindTest : public ::testing::Test {
  protected:
    // The folder is set outside any TVirtualCom object, so without this the next test would start
    // with the folder of the last one.
    void TearDown() override { SetVirtualComFolder(""); }
};

TEST_F(BridgeBindTest, LibraryInTheFolderIdentifiesItselfAndBindsAllEight) {
    // The folder has to work with and without a closing slash.
    for (const std::string& folder : {std::string(PORTMESH_DIR), std::string(PORTMESH_DIR) + "/"}) {
        SetVirtualComFolder(folder);
        TVirtualCom com;
        EXPECT_EQ(com.InitVirtualCom(), kIdentification) << folder;
        EXPECT_TRUE(com.Entries().AllBound());
    }
}

TEST_F(BridgeBindTest, DefaultFolderIsTheProgramsOwn) {
    // The test program is built into the same folder as the library.
    SetVirtualComFolder("");
    EXPECT_EQ(VirtualComFolder(), std::string(PORTMESH_DIR) + "/");
    TVirtualCom com;
    EXPECT_EQ(com.InitVirtualCom(), kIdentification);
}

TEST_F(BridgeBindTest, AbsentLibraryBindsNothingAndPortStepsMakeNoCall) {
    SetVirtualComFolder(PORTMESH_DIR);
    TVirtualCom present;
    // With the library already loaded, a lookup by bare name could still find it. The failure
    // below shows that the folder decides.
    ASSERT_EQ(present.InitVirtualCom(), kIdentification);  // loaded and cached first

    SetVirtualComFolder("/nonexistent-kavlin-folder");
    TVirtualCom com;
    EXPECT_EQ(com.InitVirtualCom(), "");
    EXPECT_TRUE(NothingBound(com.Entries()));
    com.StartUp();
    com.PortOpened(false, "ttyS0");  // the group stays hidden
    EXPECT_EQ(com.OwnComId(), kNone);
    com.PortOpened(true, "ttyS0");  // even if asked, there is nothing to call
    EXPECT_EQ(com.OwnComId(), kNone);
    EXPECT_TRUE(com.PeerNames().empty());
    com.PortClosed();
    EXPECT_EQ(com.OwnComId(), kNone);
    // Nothing is bound, so this must not call through a null pointer. Getting past it is the
    // check.
    com.Typed('x');
}

TEST_F(BridgeBindTest, RelativeFolderIsNeverSearched) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // From here "." and "./" would lead to the library if they were taken relative to the working
    // directory, so an empty result means they were refused.
    ASSERT_EQ(chdir(PORTMESH_DIR), 0);
    for (const char* folder : {".", "./", "../bin"}) {
        SetVirtualComFolder(folder);
        TVirtualCom com;
        EXPECT_EQ(com.InitVirtualCom(), "") << folder;
        EXPECT_TRUE(NothingBound(com.Entries())) << folder;
    }
    // The working directory belongs to the whole process and has to be put back for later tests.
    // The loop uses EXPECT, so a failed check there still reaches this line.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(BridgeBindTest, MissingExportKeepsTheOthersButNeverAsksIdentification) {
    SetVirtualComFolder(FAKEMESH_PARTIAL_DIR);
    TVirtualCom com;
    EXPECT_EQ(com.InitVirtualCom(), "");  // "partial" would mean it was asked
    const TVirtualComEntries& e = com.Entries();
    // One missing export makes this false, and that holds back the identification call although
    // IdentifyComDll itself is bound.
    EXPECT_FALSE(e.AllBound());
    EXPECT_EQ(e.GetComHandle, nullptr);
    EXPECT_TRUE(e.IdentifyComDll && e.SendByte && e.AddCom && e.DeleteCom && e.Connect &&
                e.Disconnect && e.GetComName);
}

TEST_F(BridgeBindTest, NullIdentificationReadsAsEmpty) {
    SetVirtualComFolder(FAKEMESH_NULLID_DIR);
    TVirtualCom com;
    // The same text as for an absent library. AllBound() is what tells the two apart.
    EXPECT_EQ(com.InitVirtualCom(), "");
    EXPECT_TRUE(com.Entries().AllBound());
}

// A recording stand-in for the library's entry points.
struct TFake {
    std::vector<std::string> added;
    std::vector<int> deleted;
    std::vector<std::uint32_t> asked;  // GetComName arguments
    std::vector<std::string> handlesAsked;
    struct TConnect {
        int own, peer;
        PortMeshCallback callback;
        std::uint32_t context;
    };
    std::vector<TConnect> connected;
    std::vector<int> disconnected;
    std::vector<std::pair<int, int>> sent;
    std::map<std::uint32_t, std::string> names;  // a value without entry has no port
    // The id the next FakeAddCom hands out. The 7 matches the "ttyUSB0" entry in the fixture's
    // names, so the own port is among the names the fake knows.
    std::uint8_t nextId = 7;
};
// Global because the entry points are plain function pointers and carry no object to record into.
TFake gFake;

const char* FakeIdentify() {
    return "fake";
}
void FakeSendByte(std::uint8_t own, std::uint8_t b) {
    gFake.sent.push_back({own, b});
}
std::uint8_t FakeAddCom(const char* name) {
    gFake.added.push_back(name);
    return gFake.nextId;
}
void FakeDeleteCom(std::uint8_t id) {
    gFake.deleted.push_back(id);
}
void FakeConnect(std::uint8_t own, std::uint8_t peer, PortMeshCallback cb, std::uint32_t ctx) {
    gFake.connected.push_back({own, peer, cb, ctx});
}
void FakeDisconnect(std::uint8_t own) {
    gFake.disconnected.push_back(own);
}
const char* FakeGetComName(std::uint32_t id) {
    gFake.asked.push_back(id);
    auto it = gFake.names.find(id);
    // Points into the map's own string, so it holds until that entry is erased or changed.
    return it == gFake.names.end() ? nullptr : it->second.c_str();
}
std::uint8_t FakeGetComHandle(const char* name) {
    gFake.handlesAsked.push_back(name);
    // The map runs in ascending id order, so a name held twice gives the lower id: "ttyS3" is 3,
    // not 12.
    for (const auto& [id, n] : gFake.names)
        if (n == name) return static_cast<std::uint8_t>(id);
    return kNone;
}
// The tests compare its address to see that the callback is passed on unchanged; the fake does not
// call it.
void NoDelivery(std::uint32_t, std::uint32_t, std::uint32_t) {}

// Returned by value, so a test can set one entry to null before SetEntries without touching the
// others.
TVirtualComEntries FakeEntries() {
    TVirtualComEntries e;
    e.IdentifyComDll = FakeIdentify;
    e.SendByte = FakeSendByte;
    e.AddCom = FakeAddCom;
    e.DeleteCom = FakeDeleteCom;
    e.Connect = FakeConnect;
    e.Disconnect = FakeDisconnect;
    e.GetComName = FakeGetComName;
    e.GetComHandle = FakeGetComHandle;
    return e;
}

class BridgeStepsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gFake = TFake();
        // Picked for the peer list: a name held twice (3 and 12), an empty name (9), and the id
        // that AddCom hands out (7).
        gFake.names = {{3, "ttyS3"}, {7, "ttyUSB0"}, {9, ""}, {12, "ttyS3"}, {200, "vcom"}};
        com.SetEntries(FakeEntries());
        com.StartUp();
    }
    TVirtualCom com;
};

TEST_F(BridgeStepsTest, StartUpSetsBothIdsToNone) {
    TVirtualCom fresh;
    fresh.StartUp();
    EXPECT_EQ(fresh.OwnComId(), kNone);
    EXPECT_EQ(fresh.PeerHandle(), kNone);
}

TEST_F(BridgeStepsTest, OpenRegistersThePortNameAndTheOwnIdIsLeftOutOfThePeerList) {
    com.PortOpened(true, "ttyUSB0");
    EXPECT_EQ(gFake.added, std::vector<std::string>{"ttyUSB0"});
    EXPECT_EQ(com.OwnComId(), 7);

    const std::vector<std::string> peers = com.PeerNames();
    // Ascending, empty names skipped, duplicates kept, own name absent.
    EXPECT_EQ(peers, (std::vector<std::string>{"ttyS3", "ttyS3", "vcom"}));
    // Ids 0 to 255 are 256 values; without the own id 7, 255 calls remain.
    ASSERT_EQ(gFake.asked.size(), 255u);
    std::uint32_t want = 0;
    for (std::uint32_t id : gFake.asked) {
        // Steps over the own id, so the id expected after 6 is 8.
        if (want == 7) ++want;
        EXPECT_EQ(id, want++);
    }
    EXPECT_EQ(gFake.asked.back(), 255u);

    com.PortClosed();
    EXPECT_EQ(gFake.deleted, std::vector<int>{7});
    EXPECT_EQ(com.OwnComId(), kNone);
}

TEST_F(BridgeStepsTest, WithoutOwnPortThePeerListAsksOnly0To254) {
    // With no port open the own id is 255, and the rule that skips the own id now leaves out this
    // entry.
    gFake.names[255] = "never listed";
    const std::vector<std::string> peers = com.PeerNames();
    ASSERT_EQ(gFake.asked.size(), 255u);
    for (std::uint32_t i = 0; i < 255; ++i) EXPECT_EQ(gFake.asked[i], i);
    // Id 7 is listed this time, because it is not the own port.
    EXPECT_EQ(peers, (std::vector<std::string>{"ttyS3", "ttyUSB0", "ttyS3", "vcom"}));
}

TEST_F(BridgeStepsTest, PeerListIsEmptyWhenGetComNameIsUnbound) {
    TVirtualComEntries e = FakeEntries();
    e.GetComName = nullptr;
    com.SetEntries(e);
    EXPECT_TRUE(com.PeerNames().empty());
}

TEST_F(BridgeStepsTest, UnavailableBridgeRegistersNothingAndCloseDeletesNothing) {
    com.PortOpened(false, "ttyUSB0");
    EXPECT_TRUE(gFake.added.empty());
    EXPECT_EQ(com.OwnComId(), kNone);
    com.PortClosed();
    EXPECT_TRUE(gFake.deleted.empty());
}

TEST_F(BridgeStepsTest, EachOpenRegistersAgainAndEachCloseReleases) {
    com.PortOpened(true, "");  // no selector entry: the empty name goes to the library
    // Changed while the first port is still open. The close must release the 7 stored at opening,
    // not the newest id.
    gFake.nextId = 8;
    com.PortClosed();
    com.PortOpened(true, "ttyS1");
    com.PortClosed();
    com.PortClosed();  // already released: no second call
    EXPECT_EQ(gFake.added, (std::vector<std::string>{"", "ttyS1"}));
    EXPECT_EQ(gFake.deleted, (std::vector<int>{7, 8}));
}

TEST_F(BridgeStepsTest, ReopenedPortIsLinkedToItsStoredPeerAgainUntilUnlinked) {
    com.PortOpened(true, "ttyUSB0");
    com.Link("ttyS3", NoDelivery, 0x55);
    com.PortClosed();
    // A new id for the reopened port shows that the second link uses the current own id and not
    // the one from before the close.
    gFake.nextId = 8;
    com.PortOpened(true, "ttyUSB0");
    // One call came from Link, the other from PortOpened, which links again because closing had
    // kept the peer.
    ASSERT_EQ(gFake.connected.size(), 2u);
    EXPECT_EQ(gFake.connected[1].own, 8);
    EXPECT_EQ(gFake.connected[1].peer, 3);
    EXPECT_EQ(gFake.connected[1].callback, &NoDelivery);
    EXPECT_EQ(gFake.connected[1].context, 0x55u);
    com.Unlink();
    com.PortClosed();
    com.PortOpened(true, "ttyUSB0");
    EXPECT_EQ(gFake.connected.size(), 2u);  // not linked any more: no new link
}

TEST_F(BridgeStepsTest, LinkToUnknownNameShowsAsLinkThatTheWatchdogEnds) {
    com.PortOpened(true, "ttyUSB0");
    com.Link("none", NoDelivery, 0x1234);
    EXPECT_EQ(gFake.handlesAsked, std::vector<std::string>{"none"});
    ASSERT_EQ(gFake.connected.size(), 1u);
    EXPECT_EQ(gFake.connected[0].own, 7);
    // The unknown name gives 255, and Connect is called with it all the same.
    EXPECT_EQ(gFake.connected[0].peer, kNone);
    EXPECT_EQ(gFake.connected[0].callback, &NoDelivery);
    EXPECT_EQ(gFake.connected[0].context, 0x1234u);
    EXPECT_EQ(com.PeerHandle(), kNone);
    // Id 255 has no name in the fake, so the null answer differs from "none" and counts as gone.
    EXPECT_TRUE(com.PeerGone("none"));
    EXPECT_EQ(gFake.asked.back(), 255u);
}

TEST_F(BridgeStepsTest, WatchdogComparesThePeersNameCaseCounting) {
    com.Link("vcom", NoDelivery, 0);  // also linking with the port closed: own id 255
    ASSERT_EQ(gFake.connected.size(), 1u);
    EXPECT_EQ(gFake.connected[0].own, kNone);
    EXPECT_EQ(gFake.connected[0].peer, 200);
    // The comparison is exact: another case, a trailing space or an empty text each count as a
    // different name.
    struct {
        const char* peerText;
        bool gone;
    } const cases[] = {{"vcom", false}, {"VCOM", true}, {"vcom ", true}, {"", true}};
    for (const auto& c : cases) EXPECT_EQ(com.PeerGone(c.peerText), c.gone) << c.peerText;
    gFake.names.erase(200);  // the peer's port was released
    EXPECT_TRUE(com.PeerGone("vcom"));
}

TEST_F(BridgeStepsTest, TypedBytesGoOutOnlyWhileLinked) {
    com.PortOpened(true, "ttyUSB0");
    com.Typed('a');
    EXPECT_TRUE(gFake.sent.empty());

    com.Link("ttyS3", NoDelivery, 0);
    EXPECT_EQ(com.PeerHandle(), 3);
    // NUL, CR, LF and bytes above 0x7F have to arrive unchanged, with no translation and no sign
    // extension.
    for (int b : {0x00, 0x0D, 0x0A, 0x80, 0xFF}) com.Typed(static_cast<unsigned char>(b));
    com.PortClosed();  // closing does not end the link: the own id becomes 255
    com.Typed('z');
    EXPECT_EQ(gFake.sent, (std::vector<std::pair<int, int>>{
                              {7, 0x00}, {7, 0x0D}, {7, 0x0A}, {7, 0x80}, {7, 0xFF}, {255, 'z'}}));

    com.Unlink();
    // The port was closed before, so Disconnect gets 255 instead of 7.
    EXPECT_EQ(gFake.disconnected, std::vector<int>{255});
    EXPECT_EQ(com.PeerHandle(), kNone);
    gFake.sent.clear();
    com.Typed('b');
    EXPECT_TRUE(gFake.sent.empty());
}

TEST_F(BridgeStepsTest, TypedSendsNothingWhenSendByteIsUnbound) {
    TVirtualComEntries e = FakeEntries();
    e.SendByte = nullptr;
    com.SetEntries(e);
    // The peer is now 3, so the missing link cannot be what stops the byte; the unbound entry has
    // to.
    com.Link("ttyS3", NoDelivery, 0);
    com.Typed('a');
    EXPECT_TRUE(gFake.sent.empty());
}

// With the real library: two windows' bridges linked to each other.
struct TReceived {
    std::uint32_t context, from, byte;
    bool operator==(const TReceived&) const = default;
};
// Global because the callback is a plain function. The context value in each record tells which
// bridge the byte was meant for.
std::vector<TReceived> gReceived;
void Receive(std::uint32_t context, std::uint32_t from, std::uint32_t byte) {
    gReceived.push_back({context, from, byte});
}

TEST_F(BridgeBindTest, TwoBridgesLinkedThroughTheRealLibraryExchangeBytes) {
    SetVirtualComFolder(PORTMESH_DIR);
    TVirtualCom a, b;
    ASSERT_EQ(a.InitVirtualCom(), kIdentification);
    ASSERT_EQ(b.InitVirtualCom(), kIdentification);
    a.StartUp();
    b.StartUp();
    a.PortOpened(true, "ttyA");
    b.PortOpened(true, "ttyB");
    ASSERT_NE(a.OwnComId(), kNone);
    ASSERT_NE(b.OwnComId(), kNone);
    const std::vector<std::string> peersOfA = a.PeerNames();
    EXPECT_NE(std::find(peersOfA.begin(), peersOfA.end(), "ttyB"), peersOfA.end());
    EXPECT_EQ(std::find(peersOfA.begin(), peersOfA.end(), "ttyA"), peersOfA.end());

    gReceived.clear();
    // Each side links on its own, with its own context, so that bytes can be followed in both
    // directions.
    a.Link("ttyB", Receive, 0xAAAA);
    b.Link("ttyA", Receive, 0xBBBB);
    EXPECT_EQ(a.PeerHandle(), b.OwnComId());
    EXPECT_FALSE(a.PeerGone("ttyB"));
    b.Typed(0x00);
    b.Typed(0xFF);
    a.Typed('A');
    // Bytes typed at b carry a's context and b's id, since a receives them and b sent them. The
    // 'A' typed at a goes the other way.
    EXPECT_EQ(gReceived, (std::vector<TReceived>{{0xAAAA, b.OwnComId(), 0x00},
                                                 {0xAAAA, b.OwnComId(), 0xFF},
                                                 {0xBBBB, a.OwnComId(), 'A'}}));

    // b's port closes: its virtual port goes, and a's watchdog sees the peer gone.
    gReceived.clear();
    b.PortClosed();
    EXPECT_TRUE(a.PeerGone("ttyB"));
    // a is still linked and holds the old peer id, but no port is left there to deliver to.
    a.Typed('B');
    EXPECT_TRUE(gReceived.empty());
    a.Unlink();
    b.Unlink();
    a.PortClosed();
}

}  // namespace
