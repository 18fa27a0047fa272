// Writing a report file so a reader never sees half of it.
//
// The text goes to a new temporary file in the target's own folder (so the
// rename cannot cross file systems), is flushed to the disk, and is renamed
// over the target; the folder is then synced. A reader (a CI server, the
// Prometheus node exporter's textfile collector) sees the old file or the
// new one, never a part. The temporary name starts with "." and ends with
// ".tmp" plus a random suffix, so collectors that take "*.prom" or "*.xml"
// skip it.
//
// Failure: throws EReportWrite naming the file and the system's reason
// (folder missing, no space, no permission); the temporary file is removed
// and the target is left as it was. Never reports success for a short write.
// The new file gets mode 0644 (readable by an exporter running as another
// user).
#pragma once

#include <stdexcept>
#include <string>

class EReportWrite : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

void WriteFileAtomically(const std::string& path, const std::string& text);
