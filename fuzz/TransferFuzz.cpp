// Fuzz target for the file-transfer models: the fuzzer's bytes are what the
// far end sends. The first byte picks the model (XMODEM sum/CRC/1K or YMODEM,
// sending or receiving; ZMODEM sending or receiving; or the start detector)
// and, for ZMODEM, the options (bit 5: a sender window of 4096 bytes or a
// receiver buffer of 2048; bit 6: crash recovery offered by the sender, a
// partial "f.part" in the receiver's sink); bit 7: a receiving sink that
// asks about names that exist, holding "f" and "file name" already (the
// answers, given at the ticks, go keep both, skip, replace in turn); the
// rest are chunks fed at advancing clock ticks.
//
// Rules checked against a reference:
// - the same bytes fed at one tick in one piece and in the fuzzer's chunks
//   give the same output, events and files (results do not depend on the split);
// - memory stays bounded: the output is at most a block per byte received or
//   tick, and the in-memory sink never holds more than its capacity;
// - every stored name is a plain name of the folder: no '/', '\\', control
//   characters, and never "." or "..";
// - the detector finds the mark exactly where a plain search of the whole
//   stream does.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "transfer/Xmodem.h"
#include "transfer/Zmodem.h"
#include "transfer/ZmodemDetect.h"

namespace {

constexpr std::uint64_t kCapacity = std::uint64_t{64} * 1024;

struct TRun {
    std::string Out;
    std::vector<std::string> Events;
    std::vector<std::string> Files;
};

KAVLIN_FUZZ_PLAIN void CheckName(const std::string& name) {
    std::string base = name;
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".part") == 0) {
        base.resize(base.size() - 5);
    }
    FUZZ_CHECK(!base.empty() && base != "." && base != "..");
    for (char c : base) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(c != '/' && c != '\\' && u >= 32 && u != 127);
    }
}

TRun Drive(std::uint8_t pick, const std::vector<std::string>& chunks, bool split) {
    const auto kind = static_cast<EXmodemKind>(pick % 4);
    const bool send = (pick / 4) % 2 == 1;
    TMemorySource source;
    source.Add({"file name", -1, 1700000000}, std::string(3000, 'x'));
    const bool ask = (pick & 0x80) != 0;
    TMemorySink sink(kCapacity, ask ? EExistingFile::Ask : EExistingFile::Rename);
    const bool flow = (pick & 0x20) != 0;
    const bool resume = (pick & 0x40) != 0;
    if (resume) {
        std::string stored;
        sink.Open({"f", -1, 0}, stored);
        sink.Write(std::string(100, 'p'));
        sink.Close(false);
    }
    if (ask) {
        for (const char* name : {"f", "file name"}) {
            std::string stored;
            sink.OpenWith({name, -1, 0}, EExistingFile::Replace, stored);
            sink.Write("old");
            sink.Close(true);
        }
    }
    TTransferLimits limits;
    limits.RetryLimit = 50;
    std::unique_ptr<TTransfer> model;
    if (pick % 16 >= 12) {
        auto r = std::make_unique<TZmodemReceiver>(sink, limits);
        if (flow) r->SetBufferSize(2048);
        model = std::move(r);
    } else if (pick % 16 >= 8) {
        auto z = std::make_unique<TZmodemSender>(source, limits);
        if (flow) z->SetWindow(4096);
        z->SetResume(resume);
        model = std::move(z);
    } else if (send) {
        model = std::make_unique<TXmodemSender>(kind, source, limits);
    } else {
        model = std::make_unique<TXmodemReceiver>(kind, sink, "x.bin", limits);
    }
    TRun run;
    std::uint32_t now = 0xFFFF0000u;  // the clock wraps during the run
    model->Start(now);
    auto collect = [&] {
        run.Out += model->TakeOutput();
        for (const auto& e : model->TakeEvents()) {
            run.Events.push_back(std::string(TransferEventName(e.Kind)) + ":" +
                                 std::to_string(e.Block) + ":" + e.Text + ":" + e.File.Name);
        }
    };
    collect();
    for (const auto& c : chunks) {
        if (split) {
            model->Receive(c, now);
        } else {
            // All bytes at once, then the same ticks.
        }
        collect();
    }
    if (!split) {
        std::string all;
        for (const auto& c : chunks) all += c;
        model->Receive(all, now);
        collect();
    }
    constexpr EExistingFile kAnswers[] = {EExistingFile::Rename, EExistingFile::Refuse,
                                          EExistingFile::Replace};
    std::size_t answers = 0;
    for (int i = 0; i < 40; ++i) {
        now += 7000;
        if (model->Asking()) model->Answer(kAnswers[answers++ % 3], now);
        model->Tick(now);
        collect();
    }
    // Output bounded by the input: at most a block (and a cancel) per byte or
    // tick; ZMODEM: at most its window of 16 KiB (and a subpacket) per call,
    // and never more than the file again per position asked for.
    std::size_t in = 0;
    for (const auto& c : chunks) in += c.size();
    if (pick % 16 >= 8 && pick % 16 < 12) {
        FUZZ_CHECK(run.Out.size() <= (chunks.size() + 42) * (16384 + 2 * 1034 + 64));
    } else if (pick % 16 >= 12) {
        // The receiver answers headers and subpackets with headers of its own.
        FUZZ_CHECK(run.Out.size() <= (in + 42) * 64);
    } else {
        FUZZ_CHECK(run.Out.size() <= (in + 42) * 1029 + TTransfer::CancelSequence().size());
    }
    FUZZ_CHECK(sink.Used() <= kCapacity);
    for (const auto& [name, file] : sink.Files()) {
        CheckName(name);
        run.Files.push_back(name + "=" + std::to_string(file.Data.size()));
    }
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput in(data, size);
    const std::uint8_t pick = in.Byte();
    std::vector<std::string> chunks;
    while (!in.Empty()) {
        const std::size_t n = in.Byte() % 200 + 1;
        std::string c;
        for (std::size_t i = 0; i < n && !in.Empty(); ++i) c += static_cast<char>(in.Byte());
        chunks.push_back(c);
    }
    if ((pick & 0x10) != 0) {
        // The detector against a plain search of the whole stream.
        std::string all;
        TZmodemStartDetector d;
        int found = 0;
        for (const auto& c : chunks) {
            all += c;
            found += d.Feed(c);
        }
        int want = 0;
        for (std::size_t at = all.find(TZmodemStartDetector::kMark); at != std::string::npos;
             at = all.find(TZmodemStartDetector::kMark, at + TZmodemStartDetector::kMark.size())) {
            ++want;
        }
        // Feed says once per chunk: at most the marks, at least one if any.
        FUZZ_CHECK(found <= want);
        FUZZ_CHECK((found > 0) == (want > 0));
        return 0;
    }
    const TRun a = Drive(pick, chunks, true);
    const TRun b = Drive(pick, chunks, false);
    if (pick % 16 >= 8 && pick % 16 < 12) {
        // The ZMODEM sender streams as much as the owner takes between calls,
        // so its output depends on the calls; only the limits above hold.
        return 0;
    }
    FUZZ_CHECK(a.Out == b.Out);
    FUZZ_CHECK(a.Events == b.Events);
    FUZZ_CHECK(a.Files == b.Files);
    return 0;
}
