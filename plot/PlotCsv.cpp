/*
 * Writes a plot history as CSV, with one time column and one column per series. WriteRows merges
 * the series by time and hands the text over in blocks through a callback, so the stream and the
 * file version share the same table code and differ only in how they write and detect errors. Both
 * throw std::runtime_error when writing fails, and what was already written stays in place.
 */
#include "plot/PlotCsv.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::size_t kFlushAt = std::size_t{64} * 1024;

std::string Reason(int code) {
    return std::string(std::strerror(code)) + " (error code: " + std::to_string(code) + ")";
}

}  // namespace

// Quotes a name only if it holds a comma, a quote or a line break, and doubles inner quotes: a"b
// becomes "a""b".
void AppendCsvName(std::string& buf, std::string_view name) {
    if (name.find_first_of(",\"\r\n") == std::string_view::npos) {
        buf += name;
        return;
    }
    buf += '"';
    for (const char c : name) {
        if (c == '"') buf += '"';
        buf += c;
    }
    buf += '"';
}

void AppendCsvTime(std::string& buf, TPlotTime t, TPlotTime origin) {
    // In integers: exact whatever the size of the numbers.
    const bool negative = t < origin;
    // Unsigned subtraction cannot overflow even for times far apart. With t = 1500 and origin =
    // 2750 it gives 1250, written as -1.250.
    const std::uint64_t ms =
        negative ? static_cast<std::uint64_t>(origin) - static_cast<std::uint64_t>(t)
                 : static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(origin);
    if (negative) buf += '-';
    buf += std::to_string(ms / 1000);
    const unsigned frac = static_cast<unsigned>(ms % 1000);
    buf += '.';
    buf += static_cast<char>('0' + frac / 100);
    buf += static_cast<char>('0' + frac / 10 % 10);
    buf += static_cast<char>('0' + frac % 10);
}

void AppendCsvValue(std::string& buf, double v) {
    char digits[32];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // with a point whatever the locale; 32 characters are enough for it.
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    buf.append(digits, r.ptr);
}

namespace {

// Writes the table through `write`, which returns false on failure (and
// leaves errno set).
std::size_t WriteRows(const TPlotHistory& h, const std::vector<std::string>& names,
                      TPlotTime origin, const std::function<bool(std::string_view)>& write) {
    const std::size_t series = h.SeriesCount();
    std::string buf = "time_s";
    for (std::size_t i = 0; i < series; ++i) {
        buf += ',';
        AppendCsvName(buf, i < names.size() ? std::string_view(names[i]) : std::to_string(i + 1));
    }
    buf += '\n';
    // One cursor per series, starting at its oldest kept sample; Begin need not be 0.
    std::vector<std::uint64_t> next(series);
    for (std::size_t i = 0; i < series; ++i) next[i] = h.Begin(i);
    std::size_t rows = 0;
    for (;;) {
        bool any = false;
        TPlotTime t = 0;
        // Finds the earliest time among the samples still to be written; a series at its end takes
        // no part.
        for (std::size_t i = 0; i < series; ++i) {
            if (next[i] == h.End(i)) continue;
            const TPlotTime ti = h.Time(i, next[i]);
            if (!any || ti < t) t = ti;
            any = true;
        }
        if (!any) break;
        AppendCsvTime(buf, t, origin);
        for (std::size_t i = 0; i < series; ++i) {
            buf += ',';
            // Only series with a sample at exactly this time fill their cell; the others leave it
            // empty. Each gives one sample per row, so two samples of a series at the same time
            // make two rows with that time.
            if (next[i] != h.End(i) && h.Time(i, next[i]) == t) {
                AppendCsvValue(buf, h.Value(i, next[i]));
                ++next[i];
            }
        }
        buf += '\n';
        ++rows;
        if (buf.size() >= kFlushAt) {
            if (!write(buf)) return rows;
            buf.clear();
        }
    }
    // The result can be ignored here, since both callers check their own error state afterwards.
    if (!buf.empty()) write(buf);
    return rows;
}

}  // namespace

std::size_t WritePlotCsv(std::ostream& out, const TPlotHistory& history,
                         const std::vector<std::string>& names, TPlotTime origin) {
    const std::size_t rows = WriteRows(history, names, origin, [&out](std::string_view s) {
        out.write(s.data(), static_cast<std::streamsize>(s.size()));
        return static_cast<bool>(out);
    });
    out.flush();
    if (!out) throw std::runtime_error("Unable to write CSV data: the stream failed");
    return rows;
}

std::size_t WritePlotCsv(const std::string& path, const TPlotHistory& history,
                         const std::vector<std::string>& names, TPlotTime origin) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error("Unable to open CSV file " + path + ": " + Reason(errno));
    }
    int error = 0;
    const std::size_t rows = WriteRows(history, names, origin, [&](std::string_view s) {
        if (error != 0) return false;
        errno = 0;
        if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
            // A short write may leave errno at 0, so EIO stands in to keep the failure from
            // passing as success.
            error = errno != 0 ? errno : EIO;
            return false;
        }
        return true;
    });
    // Buffered bytes may fail only when flushed or closed, so both results count. The file is
    // closed even after an error, and the first error is the one reported.
    if (error == 0 && std::fflush(f) != 0) error = errno != 0 ? errno : EIO;
    if (std::fclose(f) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        throw std::runtime_error("Unable to write CSV file " + path + ": " + Reason(error));
    }
    return rows;
}
