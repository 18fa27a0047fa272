// Files that grow or shrink while a sender has them open: every sender sends
// the size it announced, says when the file grew, and stops with a message
// (the receiver keeping its part) when the file shrank.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TransferTestSupport.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"

namespace {

// One file of `before` when listed; once opened it holds `after`.
class TChangingSource : public TTransferSource {
  public:
    TChangingSource(std::string before, std::string after)
        : FBefore(std::move(before)), FAfter(std::move(after)) {}
    std::size_t Count() const override { return 1; }
    // The size comes from FBefore on every call, so the sender announces 5000 bytes no matter what
    // Read hands out later.
    TFileInfo Info(std::size_t) const override {
        return {"f", static_cast<std::int64_t>(FBefore.size()), 0};
    }
    std::string Open(std::size_t) override { return ""; }
    // Serves the changed content. At or past its end the result is an empty text with no error, so
    // a shrunken file looks like an early end of data and not like a failed read. The check also
    // keeps substr from throwing when offset lies beyond the end.
    std::string Read(std::uint64_t offset, std::size_t n, std::string& out) override {
        out = offset >= FAfter.size() ? std::string() : FAfter.substr(offset, n);
        return "";
    }

  private:
    std::string FBefore, FAfter;
};

// OneK and Ymodem run through the XMODEM classes, Zmodem through its own pair.
enum class EKind { OneK, Ymodem, Zmodem };

struct TChangeCase {
    const char* Name;
    EKind Kind;
    bool Grows;
};

class ChangingFile : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(ChangingFile, SendsTheAnnouncedSizeOrStopsWithAMessage) {
    const auto& c = GetParam();
    const std::string before = RandomBytes(5000, 31);
    // Growing appends, 5000 to 8000 bytes, so the announced part stays unchanged; shrinking cuts
    // the same content to its first 3000 bytes.
    const std::string after = c.Grows ? before + RandomBytes(3000, 32) : before.substr(0, 3000);
    TChangingSource source(before, after);
    TMemorySink sink;
    std::unique_ptr<TTransfer> sender, receiver;
    if (c.Kind == EKind::Zmodem) {
        sender = std::make_unique<TZmodemSender>(source);
        receiver = std::make_unique<TZmodemReceiver>(sink);
    } else {
        const auto kind = c.Kind == EKind::OneK ? EXmodemKind::OneK : EXmodemKind::Ymodem;
        sender = std::make_unique<TXmodemSender>(kind, source);
        receiver = std::make_unique<TXmodemReceiver>(kind, sink, "f");
    }
    RunPair(*sender, *receiver);
    std::string notes;
    // The notes are joined without a separator, so the exact comparison below also fails when a
    // note is given twice.
    for (const auto& e : sender->TakeEvents()) {
        if (e.Kind == ETransferEvent::Note) notes += e.Text;
    }
    if (c.Grows) {
        ASSERT_TRUE(sender->Finished()) << sender->FailureText();
        ASSERT_TRUE(receiver->Finished()) << receiver->FailureText();
        EXPECT_EQ(notes, "File \"f\" grew while sent; its first 5000 bytes were sent.");
        // 5000 bytes in 1024-byte blocks take five blocks, 5120 bytes, so 120 bytes of padding may
        // follow the content; the limit below allows up to 1023.
        const std::string& got = sink.Files().at("f").Data;
        // XMODEM keeps the last block's padding.
        EXPECT_TRUE(got.compare(0, std::string::npos, before) == 0 ||
                    (c.Kind == EKind::OneK && got.compare(0, before.size(), before) == 0 &&
                     got.size() < before.size() + 1024))
            << got.size();
    } else {
        EXPECT_EQ(sender->FailureText(),
                  "File \"f\" shrank while sent: it ends at 3000 of 5000 bytes.");
        EXPECT_EQ(receiver->FailureText(), "Cancelled by the far end.");
        // The short file must not show up under its final name, where it could pass for a complete
        // one; what came stays under the .part name.
        EXPECT_EQ(sink.Files().count("f"), 0u);
        EXPECT_EQ(sink.Files().count("f.part"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangingFile,
                         ::testing::Values(TChangeCase{"xmodem1k_grows", EKind::OneK, true},
                                           TChangeCase{"xmodem1k_shrinks", EKind::OneK, false},
                                           TChangeCase{"ymodem_grows", EKind::Ymodem, true},
                                           TChangeCase{"ymodem_shrinks", EKind::Ymodem, false},
                                           TChangeCase{"zmodem_grows", EKind::Zmodem, true},
                                           TChangeCase{"zmodem_shrinks", EKind::Zmodem, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
