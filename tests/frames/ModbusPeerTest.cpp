// libmodbus as the real peer on pseudo-terminal pairs: as a master it reads
// and writes the register table model (the test pumps the bytes between the
// pseudo-terminal and the model), and as a slave it answers requests the
// test sends. Every frame goes through the framer with its real arrival time
// and through the decoder, which must give exactly what libmodbus sent.
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frames/Checks.h"
#include "frames/Framer.h"
#include "frames/Modbus.h"
#include "support/Pty.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Takes ints so that bytes such as 0x00 and 0xAB can be listed without casts; zeros are kept, as
// each byte is appended singly.
std::string Bytes(std::initializer_list<int> v) {
    std::string s;
    for (const int b : v) s += static_cast<char>(b);
    return s;
}

// Reads the device side of the pair into the framer ("gap:auto" at 9600 8N1,
// as libmodbus is set up) with each chunk's arrival time, ticking while the
// line is quiet, until a frame is complete or the time-out passes.
class TFrameReader {
  public:
    // Keeps a reference, so the pair must outlive the reader.
    explicit TFrameReader(TPty& pty) : FPty(pty), FFramer(Settings()) {}

    std::optional<TFrame> Next(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        // Frames left over from an earlier call are returned first, without touching the line.
        while (FFrames.empty() && Clock::now() < deadline) {
            pollfd p{FPty.MasterFd(), POLLIN, 0};
            char buf[512];
            ssize_t n = 0;
            // The 1 ms poll also sets the pace of the ticks, well below the gap of about 3.6 ms at
            // 9600 baud. When it times out n stays 0 and the loop ticks instead of feeding.
            if (poll(&p, 1, 1) > 0) n = read(FPty.MasterFd(), buf, sizeof buf);
            // Taken right after the read, since the framer treats it as the arrival time of the
            // chunk's last byte.
            const auto now = Clock::now().time_since_epoch();
            if (n > 0) {
                FFramer.Feed(std::string_view(buf, static_cast<std::size_t>(n)), now, FFrames);
            } else {
                // With no slave side open, poll can return at once and read fails; without the
                // sleep the loop would spin.
                if (n < 0 && errno != EAGAIN) std::this_thread::sleep_for(1ms);  // no peer yet
                FFramer.Tick(now, FFrames);
            }
        }
        if (FFrames.empty()) return std::nullopt;
        TFrame f = std::move(FFrames.front());
        FFrames.erase(FFrames.begin());
        return f;
    }

  private:
    static TFramerSettings Settings() {
        TFramerSettings s = ParseFramerSettings("gap:auto");
        s.Line = {9600, 8, false, 2};
        return s;
    }
    TPty& FPty;
    TFramer FFramer;
    std::vector<TFrame> FFrames;
};

// Returns a connected context, or null with nothing left to release. The caller has to close and
// free it.
modbus_t* Open(const std::string& path, int unit) {
    modbus_t* ctx = modbus_new_rtu(path.c_str(), 9600, 'N', 8, 1);
    if (ctx == nullptr) return nullptr;
    modbus_set_slave(ctx, unit);
    // Five seconds and no microseconds. This also bounds how long a master call hangs once the
    // test stops answering.
    modbus_set_response_timeout(ctx, 5, 0);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return nullptr;
    }
    return ctx;
}

// What the master does, and what its requests must read as.
struct TMasterStep {
    std::uint8_t Function;
    std::uint16_t Address;
    std::uint16_t Count;
    std::vector<std::uint16_t> Values;  // written values
};

TEST(ModbusPeer, LibmodbusMasterReadsAndWritesTheRegisterTable) {
    TPty pty;
    TFrameReader reader(pty);
    // The table covers addresses 100 to 103, which makes 104 the first one missing.
    TModbusSlave slave(ParseRegisterTable("unit 17 start 100 values 10 11 12 13"));
    TModbusPairing pairing;

    // Written by the master thread alone and read only after the join, so it needs no lock; done
    // is atomic because the loop below polls it meanwhile.
    struct TResults {
        int Connected = 0;
        int FirstRead = -1, WriteOne = -1, WriteTwo = -1, SecondRead = -1, BadAddress = -1,
            BadCrc = -1;
        int BadAddressErrno = 0, BadCrcErrno = 0;
        std::uint16_t First[4] = {}, Second[4] = {};
    } r;
    std::atomic<bool> done{false};
    std::thread master([&] {
        modbus_t* ctx = Open(pty.SlavePath(), 17);
        if (ctx == nullptr) {
            done = true;
            return;
        }
        r.Connected = 1;
        r.FirstRead = modbus_read_registers(ctx, 100, 4, r.First);
        // The order of these calls is fixed: they must match the expected requests below, and the
        // second read has to see both writes.
        r.WriteOne = modbus_write_register(ctx, 101, 777);
        const std::uint16_t two[] = {5, 6};
        r.WriteTwo = modbus_write_registers(ctx, 102, 2, two);
        r.SecondRead = modbus_read_registers(ctx, 100, 4, r.Second);
        std::uint16_t one = 0;
        r.BadAddress = modbus_read_registers(ctx, 104, 1, &one);
        // Saved at once, because the next libmodbus call may overwrite errno.
        r.BadAddressErrno = errno;
        r.BadCrc = modbus_read_registers(ctx, 100, 1, &one);  // the test corrupts the answer
        r.BadCrcErrno = errno;
        modbus_close(ctx);
        modbus_free(ctx);
        done = true;
    });

    const std::vector<TMasterStep> expected = {
        {0x03, 100, 4, {}}, {0x06, 101, 1, {777}}, {0x10, 102, 2, {5, 6}},
        {0x03, 100, 4, {}}, {0x03, 104, 1, {}},    {0x03, 100, 1, {}},
    };
    for (std::size_t i = 0; i < expected.size() && !done; ++i) {
        const std::optional<TFrame> frame = reader.Next();
        if (!frame) {
            // Not FAIL, which would return while the thread is still joinable and so terminate the
            // program.
            ADD_FAILURE() << "request " << i << " did not come";
            break;  // the master's time-out ends its thread
        }
        const TModbusExchange e = pairing.Feed(frame->Raw, frame->First, frame->Last);
        const TMasterStep& want = expected[i];
        EXPECT_EQ(frame->Flags, 0u);
        EXPECT_TRUE(e.Pdu.Read && e.Pdu.Request && e.Pdu.CrcGood) << DescribeModbus(e.Pdu).Summary;
        EXPECT_EQ(e.Pdu.Unit, 17);
        EXPECT_EQ(e.Pdu.Function, want.Function) << "request " << i;
        EXPECT_EQ(e.Pdu.Address, want.Address) << "request " << i;
        EXPECT_EQ(e.Pdu.Count, want.Count) << "request " << i;
        if (!want.Values.empty()) {
            EXPECT_EQ(e.Pdu.Values, want.Values) << "request " << i;
        }
        if (i == 0) {
            // The same request with one byte changed on the line.
            std::string bad = frame->Raw;
            // Byte 3 is the low byte of the address: 100 turns into 101 while the CRC stays as it
            // was. The slave must keep silent instead of answering for the wrong register.
            bad[3] = static_cast<char>(bad[3] ^ 0x01);
            EXPECT_FALSE(ParseModbusRtu(bad, TModbusRole::Request).CrcGood);
            EXPECT_NE(DecodeModbusRtu(bad, TModbusRole::Request).Summary.find("CRC bad"),
                      std::string::npos);
            EXPECT_FALSE(slave.Answer(bad));
        }
        std::optional<std::string> answer = slave.Answer(frame->Raw);
        if (!answer) {
            ADD_FAILURE() << "no answer to request " << i;
            break;
        }
        // The reply never crosses the line towards the reader, so it gets made-up times shortly
        // after the request.
        const TModbusExchange back = pairing.Feed(*answer, frame->Last + 1ms, frame->Last + 2ms);
        EXPECT_TRUE(back.Response) << "request " << i;
        // Done after the pairing has seen the good reply, so all six pairs still count. Byte 4 is
        // the low byte of the register value: 10 goes out as 74 under the old CRC, and libmodbus
        // must reject it.
        if (i == 5) (*answer)[4] = static_cast<char>((*answer)[4] ^ 0x40);  // corrupt the reply
        pty.Send(*answer);
    }
    // Reached on every path out of the loop, since an unanswered master call times out. Results
    // are read only afterwards.
    master.join();
    ASSERT_EQ(r.Connected, 1) << "libmodbus could not open " << pty.SlavePath();
    EXPECT_EQ(r.FirstRead, 4);
    EXPECT_EQ(std::vector<std::uint16_t>(r.First, r.First + 4),
              (std::vector<std::uint16_t>{10, 11, 12, 13}));
    EXPECT_EQ(r.WriteOne, 1);
    EXPECT_EQ(r.WriteTwo, 2);
    EXPECT_EQ(r.SecondRead, 4);
    EXPECT_EQ(std::vector<std::uint16_t>(r.Second, r.Second + 4),
              (std::vector<std::uint16_t>{10, 777, 5, 6}));
    EXPECT_EQ(r.BadAddress, -1);
    // The table model answers a missing address with an exception, which libmodbus reports through
    // errno.
    EXPECT_EQ(r.BadAddressErrno, EMBXILADD);
    EXPECT_EQ(r.BadCrc, -1);
    EXPECT_EQ(r.BadCrcErrno, EMBBADCRC);
    EXPECT_EQ(pairing.Pairs(), expected.size());
}

// Requests the test sends to libmodbus as a slave (unit 5, holding registers
// 0..19 = 100 + address, no coils), and what its answer must read as.
struct TSlaveStep {
    const char* Name;
    std::string Request;  // without CRC
    bool Exception;
    std::uint8_t Code;
    // Not compared for exceptions. Values, likewise, are compared only when given.
    std::uint16_t Address;
    std::vector<std::uint16_t> Values;
};

TEST(ModbusPeer, LibmodbusSlaveAnswersAreReadExactly) {
    TPty pty;
    // The arguments are coils, discrete inputs, holding registers and input registers, so only
    // holding registers exist and a request for coils must fail.
    modbus_mapping_t* map = modbus_mapping_new(0, 0, 20, 0);
    ASSERT_NE(map, nullptr);
    for (int i = 0; i < 20; ++i) map->tab_registers[i] = static_cast<std::uint16_t>(100 + i);

    std::atomic<bool> stop{false};
    // 0 while opening, 1 once open, -1 on failure. The test waits for it to change, so no request
    // is sent before libmodbus holds the port.
    std::atomic<int> connected{0};
    std::thread slaveThread([&] {
        modbus_t* ctx = Open(pty.SlavePath(), 5);
        if (ctx == nullptr) {
            connected = -1;
            return;
        }
        connected = 1;
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop) {
            const int n = modbus_receive(ctx, query);
            if (n > 0) {
                // Also builds the exception replies, for instance when a read of two registers
                // from 19 runs into the missing 20.
                modbus_reply(ctx, query, n, map);
            } else if (n < 0 && errno != EMBBADCRC) {
                break;  // the device side closed
            }
        }
        modbus_close(ctx);
        modbus_free(ctx);
    });
    while (connected == 0) std::this_thread::sleep_for(1ms);
    if (connected != 1) {
        // Thread and mapping are cleaned up first, because FAIL returns from the test.
        slaveThread.join();
        modbus_mapping_free(map);
        FAIL() << "libmodbus could not open " << pty.SlavePath();
    }

    // clang-format off
    const std::vector<TSlaveStep> steps = {
        {"read three", Bytes({0x05, 0x03, 0x00, 0x02, 0x00, 0x03}), false, 0, 2, {102, 103, 104}},
        {"write one", Bytes({0x05, 0x06, 0x00, 0x04, 0x04, 0xD2}), false, 0, 4, {1234}},
        {"write two", Bytes({0x05, 0x10, 0x00, 0x08, 0x00, 0x02, 0x04, 0xAB, 0xCD, 0x00, 0x07}), false, 0, 8, {}},
        {"read back", Bytes({0x05, 0x03, 0x00, 0x04, 0x00, 0x06}), false, 0, 4, {1234, 105, 106, 107, 0xABCD, 7}},
        {"read past the table", Bytes({0x05, 0x03, 0x00, 0x13, 0x00, 0x02}), true, 0x02, 0, {}},
        {"read coils there are none of", Bytes({0x05, 0x01, 0x00, 0x00, 0x00, 0x08}), true, 0x02, 0, {}},
    };
    // clang-format on
    TFrameReader reader(pty);
    TModbusPairing pairing;
    // The steps build on each other: "read back" expects 1234 in register 4 and 0xABCD and 7 in
    // registers 8 and 9, left there by the two writes.
    for (const TSlaveStep& s : steps) {
        const std::string request = AppendCheck(TCheckKind::Crc16Modbus, s.Request);
        const auto sentAt = Clock::now().time_since_epoch();
        // The request has to be fed before its answer. A read reply carries just a byte count and
        // data, so the address checked below can only come from the paired request.
        pairing.Feed(request, sentAt, sentAt);
        pty.Send(request);
        const std::optional<TFrame> frame = reader.Next();
        if (!frame) {
            ADD_FAILURE() << s.Name << ": no answer";
            break;  // the slave thread still has to be ended below
        }
        const TModbusExchange e = pairing.Feed(frame->Raw, frame->First, frame->Last);
        EXPECT_TRUE(e.Response) << s.Name << ": " << DescribeModbus(e.Pdu).Summary;
        EXPECT_TRUE(e.Pdu.CrcGood) << s.Name;
        EXPECT_EQ(e.Pdu.Unit, 5) << s.Name;
        // Holds for exceptions too: on the wire the code has its top bit set, 0x83 for 0x03, yet
        // the decoder reports the plain function. The cast avoids a sign-extended char.
        EXPECT_EQ(e.Pdu.Function, static_cast<std::uint8_t>(s.Request[1])) << s.Name;
        EXPECT_EQ(e.Pdu.Exception, s.Exception) << s.Name;
        if (s.Exception) {
            EXPECT_EQ(e.Pdu.ExceptionCode, s.Code) << s.Name;
        } else {
            EXPECT_EQ(e.Pdu.Address, s.Address) << s.Name;
            // The reply to "write two" carries the address and count but no values, so there is
            // nothing to compare.
            if (!s.Values.empty()) {
                EXPECT_EQ(e.Pdu.Values, s.Values) << s.Name;
            }
        }
    }
    // Looks into libmodbus's own table, showing that the write took effect and was not merely
    // acknowledged.
    EXPECT_EQ(map->tab_registers[8], 0xABCD);

    // The flag alone does not wake modbus_receive, which waits for a request; closing the device
    // side makes it fail and ends the loop. The mapping is freed after the join because the thread
    // uses it until then.
    stop = true;
    pty.CloseMaster();
    slaveThread.join();
    modbus_mapping_free(map);
}

}  // namespace
