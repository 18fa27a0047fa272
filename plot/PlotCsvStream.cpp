/*
 * Cuts received text into single lines, lets the parser read each, and builds a row for each piece
 * that gave values. FValues carries one line's values from Feed to Row, and FOut gathers the rows
 * until the end of Feed, where the writer gets them in one call.
 */
#include "plot/PlotCsvStream.h"

#include <utility>

#include "plot/PlotCsv.h"

TPlotCsvStream::TPlotCsvStream(std::function<void(std::string_view)> write, TPlotTime origin,
                               TPlotParserLimits limits)
    : FWrite(std::move(write)), FOrigin(origin), FParser(limits) {}

void TPlotCsvStream::Feed(std::string_view chunk, TPlotTime now) {
    // Line by line, so that each line is a row whatever the chunks held.
    while (!chunk.empty()) {
        // The cut falls after the first CR or LF, so a CR LF pair makes two pieces; a tail without
        // either goes to the parser unfinished.
        const std::size_t end = chunk.find_first_of("\r\n");
        const std::size_t n = end == std::string_view::npos ? chunk.size() : end + 1;
        FValues.clear();
        FParser.Feed(chunk.substr(0, n), now, FValues);
        if (!FValues.empty()) Row(FValues.front().Time);
        chunk.remove_prefix(n);
    }
    if (!FOut.empty()) {
        FWrite(FOut);
        FOut.clear();
    }
}

void TPlotCsvStream::Row(TPlotTime time) {
    const std::vector<std::string>& names = FParser.Names();
    if (!FHeaderWritten || names != FHeader) {
        FOut += "time_s";
        for (const std::string& name : names) {
            FOut += ',';
            AppendCsvName(FOut, name);
        }
        FOut += '\n';
        FHeader = names;
        FHeaderWritten = true;
    }
    // Cells in series order; a series the line has twice keeps its last value.
    std::vector<const double*> cells(names.size(), nullptr);
    // The cells point into FValues, which stays unchanged until the row is written.
    for (const TPlotValue& v : FValues) {
        if (v.Series < cells.size()) cells[v.Series] = &v.Value;
    }
    AppendCsvTime(FOut, time, FOrigin);
    for (const double* cell : cells) {
        FOut += ',';
        if (cell) AppendCsvValue(FOut, *cell);
    }
    FOut += '\n';
    ++FRows;
}
