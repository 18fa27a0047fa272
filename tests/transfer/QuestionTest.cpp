// A received name that is taken in the folder, with a sink that asks: the
// receiver asks its owner once (however often the sender repeats the
// header), waits, and goes on as answered: replace, keep both, skip (ZMODEM
// refuses the file, YMODEM receives it into nothing), or on no answer the
// safe default (ZMODEM skips, YMODEM keeps both).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "TransferTestSupport.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"

namespace {

struct TAskCase {
    const char* Name;
    bool Zmodem;
    std::optional<EExistingFile> Answer;  // nothing: the owner never answers
    ETaken Taken;                         // what the folder holds under "f" before
    // The folder afterwards: "f" and "f.1" ("" absent, "old", "new"), and the
    // text of the note the answer gives ("" none).
    const char* F;
    const char* F1;
    const char* Note;
};

class ReceiverAsks : public ::testing::TestWithParam<TAskCase> {};

TEST_P(ReceiverAsks, WaitsForTheAnswerAndGoesOnAsAnswered) {
    const TAskCase& c = GetParam();
    const std::string fresh = RandomBytes(5000, 41), other = RandomBytes(3000, 42);
    TMemorySource source;
    source.Add({"f", -1, 0}, fresh);
    source.Add({"g", -1, 0}, other);
    TMemorySink sink(UINT64_MAX, EExistingFile::Ask);
    std::string stored;
    sink.Open({"f", -1, 0}, stored);
    sink.Write("old");
    sink.Close(c.Taken == ETaken::File);
    std::unique_ptr<TTransfer> sender, receiver;
    if (c.Zmodem) {
        sender = std::make_unique<TZmodemSender>(source);
        receiver = std::make_unique<TZmodemReceiver>(sink);
    } else {
        sender = std::make_unique<TXmodemSender>(EXmodemKind::Ymodem, source);
        receiver = std::make_unique<TXmodemReceiver>(EXmodemKind::Ymodem, sink);
    }
    std::uint32_t now = 1000;
    sender->Start(now);
    receiver->Start(now);
    int questions = 0;
    std::uint32_t askedAt = 0;
    std::string questionText, notes;
    while (!(sender->Done() && receiver->Done()) && now < 600000) {
        const std::string a = sender->TakeOutput();
        const std::string b = receiver->TakeOutput();
        if (!a.empty()) receiver->Receive(a, now);
        if (!b.empty()) sender->Receive(b, now);
        sender->Tick(now);
        receiver->Tick(now);
        for (const auto& e : receiver->TakeEvents()) {
            if (e.Kind == ETransferEvent::Question) {
                ++questions;
                askedAt = now;
                questionText = e.Text;
                EXPECT_EQ(e.File.Name, "f");
                EXPECT_EQ(e.File.Size, 5000);
            } else if (e.Kind == ETransferEvent::Note) {
                notes += e.Text;
            }
        }
        // The owner answers after 25 s: the sender has repeated its header.
        if (receiver->Asking() && c.Answer && now - askedAt >= 25000) {
            receiver->Answer(*c.Answer, now);
        }
        const bool held = sender->PendingOutput() != 0 || receiver->PendingOutput() != 0;
        now += (a.empty() && b.empty() && !held) ? 50 : 1;
    }
    ASSERT_TRUE(receiver->Finished()) << receiver->FailureText();
    ASSERT_TRUE(sender->Finished()) << sender->FailureText();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(questionText, c.Taken == ETaken::File
                                ? "File \"f\" exists in the folder."
                                : "A partial file \"f.part\" from an earlier transfer is in the "
                                  "folder.");
    const auto& files = sink.Files();
    const auto content = [&](const std::string& name) -> std::string {
        const auto it = files.find(name);
        if (it == files.end()) return "";
        return it->second.Data == fresh ? "new" : it->second.Data;
    };
    EXPECT_EQ(content("f"), c.F);
    EXPECT_EQ(content("f.1"), c.F1);
    EXPECT_TRUE(files.at("g").Data == other);  // the batch went on
    EXPECT_NE(notes.find(c.Note), std::string::npos) << notes;
}

constexpr auto kFile = ETaken::File;
constexpr auto kPart = ETaken::Part;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverAsks,
    ::testing::Values(
        TAskCase{"ymodem_replace", false, EExistingFile::Replace, kFile, "new", "", ""},
        TAskCase{"ymodem_keep_both", false, EExistingFile::Rename, kFile, "old", "new", ""},
        TAskCase{"ymodem_skip", false, EExistingFile::Refuse, kFile, "old", "",
                 "Skipped \"f\": YMODEM cannot refuse a file, so it is received and not kept."},
        TAskCase{"ymodem_no_answer", false, std::nullopt, kFile, "old", "new",
                 "No answer about \"f\" within 50 s: both are kept."},
        TAskCase{"ymodem_partial_replaced", false, EExistingFile::Replace, kPart, "new", "", ""},
        TAskCase{"zmodem_replace", true, EExistingFile::Replace, kFile, "new", "", ""},
        TAskCase{"zmodem_keep_both", true, EExistingFile::Rename, kFile, "old", "new", ""},
        TAskCase{"zmodem_skip", true, EExistingFile::Refuse, kFile, "old", "",
                 "Skipped \"f\": the file in the folder is kept."},
        TAskCase{"zmodem_no_answer", true, std::nullopt, kFile, "old", "",
                 "No answer about \"f\" within 50 s."},
        TAskCase{"zmodem_partial_kept_both", true, EExistingFile::Rename, kPart, "", "new", ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// A free name is not asked about; a partial file that the sender asks to
// resume is continued without a question.
TEST(ReceiverAsks, FreeNamesAndResumedPartsGoOnWithoutAQuestion) {
    const std::string data = RandomBytes(4000, 43);
    TMemorySource source;
    source.Add({"f", -1, 0}, data);
    TMemorySink sink(UINT64_MAX, EExistingFile::Ask);
    std::string stored;
    sink.Open({"f", -1, 0}, stored);
    sink.Write(data.substr(0, 1500));
    sink.Close(false);
    TZmodemSender sender(source);
    sender.SetResume(true);
    TZmodemReceiver receiver(sink);
    RunPair(sender, receiver);
    ASSERT_TRUE(receiver.Finished()) << receiver.FailureText();
    EXPECT_TRUE(sink.Files().at("f").Data == data);
    for (const auto& e : receiver.TakeEvents()) EXPECT_NE(e.Kind, ETransferEvent::Question);
    TMemorySource fresh;
    fresh.Add({"new", -1, 0}, "abc");
    TMemorySink empty(UINT64_MAX, EExistingFile::Ask);
    TXmodemSender ysender(EXmodemKind::Ymodem, fresh);
    TXmodemReceiver yreceiver(EXmodemKind::Ymodem, empty);
    RunPair(ysender, yreceiver);
    ASSERT_TRUE(yreceiver.Finished()) << yreceiver.FailureText();
    EXPECT_EQ(empty.Files().at("new").Data, "abc");
}

}  // namespace
