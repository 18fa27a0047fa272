#include <gtest/gtest.h>

#include <string>

#include "plot/PlotCsvStream.h"

namespace {

// Feeds `input` in chunks of `step` bytes (0: whole), all at time 1500 ms
// from an origin of 1000 ms.
std::string Csv(const std::string& input, std::size_t step = 0) {
    std::string out;
    TPlotCsvStream csv([&](std::string_view text) { out += text; }, 1000);
    if (step == 0) step = input.size() + 1;
    for (std::size_t i = 0; i < input.size(); i += step) csv.Feed(input.substr(i, step), 1500);
    return out;
}

struct TCase {
    const char* Input;
    const char* Csv;
};

}  // namespace

TEST(PlotCsvStream, EachLineWithNumbersIsARow) {
    const TCase cases[] = {
        {"sin:0.5,cos:0.8\nsin:0.6,cos:0.7\n", "time_s,sin,cos\n0.500,0.5,0.8\n0.500,0.6,0.7\n"},
        {"1 2 3\r\n4 5 6\r\n", "time_s,1,2,3\n0.500,1,2,3\n0.500,4,5,6\n"},
        // A line without numbers writes nothing; a missing value is an empty cell.
        {"booting...\ntemp:21\nhum:40 temp:22\n",
         "time_s,temp\n0.500,21\ntime_s,temp,hum\n0.500,22,40\n"},
        // A header line names the columns of the lines after it.
        {"t,volts\n1,3.3\n", "time_s,t,volts\n0.500,1,3.3\n"},
        {"x:nan y:-inf\n", "time_s,x,y\n0.500,nan,-inf\n"},
        {"a\"b=1\n", "time_s,\"a\"\"b\"\n0.500,1\n"},  // a quote in a name is doubled
        {"12 3.5 -7", ""},                             // not ended yet
    };
    for (const TCase& c : cases) EXPECT_EQ(Csv(c.Input), c.Csv) << c.Input;
}

TEST(PlotCsvStream, RowsDoNotDependOnTheChunks) {
    const std::string input = "temp:21.5 hum:40\r\ntemp:21.6\nnoise\n1,2\nhum:41;temp:21.7\n";
    const std::string whole = Csv(input);
    ASSERT_NE(whole.find("21.7"), std::string::npos) << whole;
    for (std::size_t step : {1, 2, 3, 7}) EXPECT_EQ(Csv(input, step), whole) << step;
}

TEST(PlotCsvStream, ALineCutByAGapGivesNoRow) {
    std::string out;
    TPlotCsvStream csv([&](std::string_view text) { out += text; }, 1000);
    csv.Feed("v:1\nv:2", 1500);
    csv.Gap();  // "v:2" and what follows up to the line end: one line cut short
    csv.Feed("3\nv:4\n", 1600);
    EXPECT_EQ(out, "time_s,v\n0.500,1\n0.600,4\n");
    EXPECT_EQ(csv.Parser().Counts().CutLines, 1u);
}
