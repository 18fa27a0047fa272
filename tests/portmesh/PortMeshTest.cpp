#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "portmesh/portmesh.h"

namespace {

constexpr std::uint8_t kNone = 255;

struct TDelivery {
    std::uint32_t context;
    std::uint32_t from;
    std::uint32_t byte;
    bool operator==(const TDelivery&) const = default;
};

std::vector<TDelivery> gDelivered;

void Record(std::uint32_t context, std::uint32_t from, std::uint32_t byte) {
    gDelivered.push_back({context, from, byte});
}

// The mesh is one per process: every test starts and ends with no port.
class PortMeshTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ReleaseAll();
        gDelivered.clear();
    }
    void TearDown() override { ReleaseAll(); }
    static void ReleaseAll() {
        for (int id = 0; id < 255; ++id) DeleteCom(static_cast<std::uint8_t>(id));
    }
};

TEST_F(PortMeshTest, IdentifiesItself) {
    ASSERT_NE(IdentifyComDll(), nullptr);
    EXPECT_STREQ(IdentifyComDll(), "PortMesh virtual ports 1.0");
}

TEST_F(PortMeshTest, IdsAreLowestFreeAndNamesAnswerForLivePortsOnly) {
    EXPECT_EQ(AddCom("ttyS0"), 0);
    EXPECT_EQ(AddCom("ttyS1"), 1);
    EXPECT_EQ(AddCom(nullptr), 2);
    EXPECT_STREQ(GetComName(0), "ttyS0");
    EXPECT_STREQ(GetComName(1), "ttyS1");
    EXPECT_STREQ(GetComName(2), "");
    EXPECT_STREQ(GetComName(0x100 + 1), "ttyS1");  // only the low 8 bits count
    EXPECT_EQ(GetComName(3), nullptr);
    EXPECT_EQ(GetComName(255), nullptr);
    EXPECT_EQ(GetComName(0xFFFFFFFFu), nullptr);

    DeleteCom(0);
    EXPECT_EQ(GetComName(0), nullptr);
    EXPECT_EQ(GetComHandle("ttyS0"), kNone);
    EXPECT_EQ(AddCom("ttyUSB0"), 0);  // the freed id is handed out again
    EXPECT_STREQ(GetComName(0), "ttyUSB0");
}

TEST_F(PortMeshTest, NamesKeepEveryByteAndLookupIsExact) {
    const std::string odd = "Port\x01\xFF \t\x80";
    const std::uint8_t a = AddCom(odd.c_str());
    const std::uint8_t b = AddCom("COM1");
    EXPECT_EQ(GetComName(a), odd);
    EXPECT_EQ(GetComHandle(odd.c_str()), a);
    EXPECT_EQ(GetComHandle("COM1"), b);
    struct {
        const char* name;
    } const misses[] = {{"com1"}, {"COM"}, {"COM1 "}, {" COM1"}, {"COM10"}, {"none"}, {""}};
    for (const auto& m : misses) EXPECT_EQ(GetComHandle(m.name), kNone) << m.name;
    EXPECT_EQ(GetComHandle(nullptr), kNone);
}

TEST_F(PortMeshTest, PortsNamedAlikeGetOwnIdsAndLookupFindsTheLowest) {
    const std::uint8_t first = AddCom("twin");
    const std::uint8_t second = AddCom("twin");
    EXPECT_NE(first, second);
    EXPECT_EQ(GetComHandle("twin"), first);
    DeleteCom(first);
    EXPECT_EQ(GetComHandle("twin"), second);
    EXPECT_STREQ(GetComName(second), "twin");
}

TEST_F(PortMeshTest, FullMeshReturns255AndReusesAFreedId) {
    for (int i = 0; i < 255; ++i) ASSERT_EQ(AddCom(("p" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(AddCom("one too many"), kNone);
    EXPECT_EQ(GetComHandle("one too many"), kNone);
    DeleteCom(100);
    EXPECT_EQ(AddCom("again"), 100);
    EXPECT_EQ(AddCom("full again"), kNone);
}

TEST_F(PortMeshTest, DeliversOnlyToPortsLinkedToTheSender) {
    const std::uint8_t a = AddCom("a"), b = AddCom("b"), c = AddCom("c");
    Connect(b, a, Record, 0xB0B);  // b hears a
    Connect(c, a, Record, 0xC0C);  // c hears a
    SendByte(a, 0x41);
    SendByte(b, 0x42);  // nobody listens to b
    SendByte(c, 0x43);  // nobody listens to c
    const std::vector<TDelivery> want = {{0xB0B, a, 0x41}, {0xC0C, a, 0x41}};
    EXPECT_EQ(gDelivered, want);
}

TEST_F(PortMeshTest, EveryByteValueArrivesUnchanged) {
    const std::uint8_t a = AddCom("a"), b = AddCom("b");
    Connect(b, a, Record, 7);
    for (int v = 0; v < 256; ++v) SendByte(a, static_cast<std::uint8_t>(v));
    ASSERT_EQ(gDelivered.size(), 256u);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(gDelivered[v], (TDelivery{7, a, std::uint32_t(v)}));
}

TEST_F(PortMeshTest, ConnectingAgainReplacesTheCallbackContext) {
    const std::uint8_t a = AddCom("a"), b = AddCom("b");
    Connect(b, a, Record, 1);
    Connect(b, a, Record, 2);
    SendByte(a, 'x');
    EXPECT_EQ(gDelivered, (std::vector<TDelivery>{{2, a, 'x'}}));
}

TEST_F(PortMeshTest, DisconnectEndsOnlyTheLinksThatPortMade) {
    const std::uint8_t a = AddCom("a"), b = AddCom("b"), c = AddCom("c");
    Connect(b, a, Record, 1);
    Connect(c, a, Record, 2);
    Connect(a, b, Record, 3);
    Disconnect(b);
    SendByte(a, 'x');
    SendByte(b, 'y');
    EXPECT_EQ(gDelivered, (std::vector<TDelivery>{{2, a, 'x'}, {3, b, 'y'}}));
}

TEST_F(PortMeshTest, DeleteComEndsDeliveriesInBothDirections) {
    const std::uint8_t a = AddCom("a"), b = AddCom("b");
    Connect(b, a, Record, 1);
    Connect(a, b, Record, 2);
    DeleteCom(b);
    SendByte(a, 'x');  // b no longer hears a
    SendByte(b, 'y');  // b is gone: sends nothing
    // A new port on b's id does not inherit b's links.
    EXPECT_EQ(AddCom("b2"), b);
    SendByte(a, 'z');
    SendByte(b, 'w');
    EXPECT_TRUE(gDelivered.empty());
}

TEST_F(PortMeshTest, PortComingBackUnderItsNameKeepsThePeersLinks) {
    const std::uint8_t a = AddCom("a"), b = AddCom("b");
    Connect(b, a, Record, 1);   // b hears a
    Connect(a, b, Record, 2);   // a hears b
    DeleteCom(a);               // a's serial port closes...
    SendByte(b, 'x');           // ...and hears nothing meanwhile
    ASSERT_EQ(AddCom("a"), a);  // ...and opens again
    SendByte(a, 'y');           // b's link to a still holds
    SendByte(b, 'z');           // a's own link ended with its release
    Connect(a, b, Record, 3);   // until a links again
    SendByte(b, 'w');
    EXPECT_EQ(gDelivered, (std::vector<TDelivery>{{1, a, 'y'}, {3, b, 'w'}}));
}

TEST_F(PortMeshTest, PortComingBackGetsTheIdItsPeersLinkedTo) {
    const std::uint8_t x = AddCom("x"), a = AddCom("a"), b = AddCom("b");
    Connect(b, a, Record, 1);
    DeleteCom(x);
    DeleteCom(a);
    EXPECT_EQ(AddCom("a"), a);  // not the lower free id x
    EXPECT_EQ(AddCom("new"), x);
    SendByte(a, 'v');
    EXPECT_EQ(gDelivered, (std::vector<TDelivery>{{1, a, 'v'}}));
}

TEST_F(PortMeshTest, NoneAndUnknownIdsAreIgnored) {
    const std::uint8_t a = AddCom("a");
    const std::uint8_t unknown = 200;
    Connect(kNone, a, Record, 1);
    Connect(unknown, a, Record, 2);
    Connect(a, kNone, Record, 3);
    Connect(a, unknown, Record, 4);
    Connect(a, a, nullptr, 5);
    SendByte(a, 'x');
    SendByte(kNone, 'y');
    SendByte(unknown, 'z');
    Disconnect(kNone);
    Disconnect(unknown);
    DeleteCom(kNone);
    DeleteCom(unknown);
    EXPECT_TRUE(gDelivered.empty());
    EXPECT_STREQ(GetComName(a), "a");
    // The unknown id, once registered, has no link left over from the ignored calls.
    while (AddCom("filler") < unknown) {
    }
    SendByte(unknown, 'u');
    SendByte(a, 'v');
    EXPECT_TRUE(gDelivered.empty());
}

// Re-entrant callbacks: each acts on the mesh from inside a delivery.
std::uint8_t gA, gB, gC;

void ForwardToC(std::uint32_t, std::uint32_t, std::uint32_t byte) {
    // b received from a: b sends it on (c hears b), and looks names up.
    ASSERT_STREQ(GetComName(gA), "a");
    SendByte(gB, static_cast<std::uint8_t>(byte + 1));
}

TEST_F(PortMeshTest, CallbackMayCallBackIntoTheLibrary) {
    gA = AddCom("a");
    gB = AddCom("b");
    gC = AddCom("c");
    Connect(gB, gA, ForwardToC, 0);
    Connect(gC, gB, Record, 9);
    SendByte(gA, 10);
    EXPECT_EQ(gDelivered, (std::vector<TDelivery>{{9, gB, 11}}));
}

void DropOthers(std::uint32_t context, std::uint32_t from, std::uint32_t byte) {
    Record(context, from, byte);
    Disconnect(gC);  // the next subscriber's link ends before its turn
    DeleteCom(gB);   // and the receiving port itself goes away
    AddCom("late");  // a port added now gets nothing of this send
}

TEST_F(PortMeshTest, LinkEndedByAnEarlierCallbackGetsNothingOfThatByte) {
    gA = AddCom("a");
    gB = AddCom("b");
    gC = AddCom("c");
    Connect(gB, gA, DropOthers, 1);
    Connect(gC, gA, Record, 2);
    SendByte(gA, 'x');
    SendByte(gA, 'y');
    EXPECT_EQ(gDelivered, (std::vector<TDelivery>{{1, gA, 'x'}}));
}

std::atomic<int> gCounts[3];

void Count(std::uint32_t context, std::uint32_t, std::uint32_t) {
    ++gCounts[context];
}

TEST_F(PortMeshTest, SendersOnSeveralThreadsLoseNoByte) {
    const std::uint8_t s0 = AddCom("s0"), s1 = AddCom("s1"), r = AddCom("r");
    Connect(r, s0, Count, 0);
    Connect(r, s1, Count, 1);
    for (auto& c : gCounts) c = 0;
    constexpr int kBytes = 5000;
    std::atomic<bool> stop{false};
    // A third thread keeps changing the mesh under the senders.
    std::thread churn([&] {
        while (!stop) {
            const std::uint8_t t = AddCom("tmp");
            Connect(t, s0, Count, 2);
            Disconnect(t);
            DeleteCom(t);
        }
    });
    std::thread t0([&] {
        for (int i = 0; i < kBytes; ++i) SendByte(s0, 1);
    });
    std::thread t1([&] {
        for (int i = 0; i < kBytes; ++i) SendByte(s1, 2);
    });
    t0.join();
    t1.join();
    stop = true;
    churn.join();
    EXPECT_EQ(gCounts[0].load(), kBytes);
    EXPECT_EQ(gCounts[1].load(), kBytes);
}

}  // namespace
