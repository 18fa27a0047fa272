/*
 * Checks the NMEA sentence parser on recorded receiver output and on single lines. The recording
 * runs through the delimiter framer in small chunks, and the resulting frames are compared one by
 * one with a table in the same order as the file. The remaining tests fix the summary wording and
 * the rejection of text that is no sentence.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frames/Framer.h"
#include "frames/Nmea.h"

namespace {

// Talker and type are the two parts of the address after the start character; a proprietary
// sentence has just "P" as talker and the rest as type. Fields counts what follows the address,
// empty fields included, without the checksum.
struct TSentenceCase {
    const char* Talker;
    const char* Type;
    std::size_t Fields;
    TNmeaChecksum Checksum;
};

// tests/frames/data/gps-receiver.nmea, line by line: a receiver's output with
// two sentences damaged on the line, one cut before its checksum and one with
// a broken checksum text.
// clang-format off
const std::vector<TSentenceCase>& Recorded() {
    static const std::vector<TSentenceCase> cases = {
    {"GP", "GGA", 14, TNmeaChecksum::Good},
    {"GP", "GSA", 17, TNmeaChecksum::Good},
    {"GP", "GSV", 19, TNmeaChecksum::Good},
    {"GP", "RMC", 11, TNmeaChecksum::Good},
    {"GP", "VTG", 8, TNmeaChecksum::Good},
    {"GP", "GGA", 14, TNmeaChecksum::Bad},      // altitude 545.4 became 545.5
    {"GN", "RMC", 12, TNmeaChecksum::Bad},      // carries 57, computed 49
    {"GP", "GLL", 7, TNmeaChecksum::Good},
    {"P", "GRME", 6, TNmeaChecksum::Good},      // proprietary (Garmin)
    {"AI", "VDM", 6, TNmeaChecksum::Good},      // AIS, starts with !
    {"GP", "GLL", 7, TNmeaChecksum::Missing},
    {"GP", "VTG", 8, TNmeaChecksum::Bad},       // "*4G"
    };
    return cases;
}
// clang-format on

TEST(Nmea, RecordedReceiverOutputThroughTheFramer) {
    // Binary mode keeps the CR LF pairs intact, which the delimiter below relies on. The directory
    // comes from a macro that the build has to define.
    std::ifstream in(std::string(KAVLIN_FRAMES_DATA) + "/gps-receiver.nmea", std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that could not be opened also reads as empty, so the test stops here.
    ASSERT_FALSE(data.empty());
    TFramer framer(ParseFramerSettings("delim:0D 0A"));
    std::vector<TFrame> frames;
    // Chunks of 7 bytes, as a slow port might give them.
    for (std::size_t i = 0; i < data.size(); i += 7) {
        // Feed appends to the same vector on each call. A chunk can end in the middle of a
        // sentence or between CR and LF, so the framer has to carry its state over; substr
        // shortens the last chunk by itself.
        framer.Feed(std::string_view(data).substr(i, 7), std::chrono::nanoseconds{0}, frames);
    }
    // Must be fatal, since the loop indexes the table with the frame number.
    ASSERT_EQ(frames.size(), std::size(Recorded()));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const TSentenceCase& c = Recorded()[i];
        const TNmeaSentence s = ParseNmea(frames[i].Raw);
        EXPECT_TRUE(s.Sentence) << "line " << i + 1;
        EXPECT_EQ(s.Talker, c.Talker) << "line " << i + 1;
        EXPECT_EQ(s.Type, c.Type) << "line " << i + 1;
        EXPECT_EQ(s.Fields.size(), c.Fields) << "line " << i + 1;
        EXPECT_EQ(s.Checksum, c.Checksum) << "line " << i + 1;
        // A missing checksum still counts as good; only one that is present and wrong or
        // unreadable does not.
        EXPECT_EQ(DecodeNmea(frames[i].Raw).Good, c.Checksum != TNmeaChecksum::Bad);
    }
}

TEST(Nmea, SummaryAndFields) {
    const TDecoded good =
        DecodeNmea("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    EXPECT_EQ(good.Summary, "GP GGA, 14 fields, checksum good");
    EXPECT_EQ(good.Field("Field 1"), "123519");
    // The two commas before "*" make fields 13 and 14, both empty, so the count is 14 and not 12.
    EXPECT_EQ(good.Field("Field 14"), "");
    const TDecoded bad =
        DecodeNmea("$GNRMC,083559.00,A,4717.11437,N,00833.91522,E,0.004,77.52,091202,,,A*57");
    EXPECT_EQ(bad.Summary, "GN RMC, 12 fields, checksum bad: 57, computed 49");
    EXPECT_FALSE(bad.Good);
}

TEST(Nmea, NotASentence) {
    // In turn: nothing at all, no start character, a start character alone, an empty address, and
    // an address too short to hold talker and type.
    for (const char* line : {"", "GPGGA,1*00", "$", "$*00", "$G,1"}) {
        const TDecoded d = DecodeNmea(line);
        EXPECT_FALSE(d.Good) << line;
        EXPECT_TRUE(d.Summary.starts_with("Not an NMEA sentence")) << line;
    }
}

}  // namespace
