#pragma once
// A record a command appends to (watch --output, commission --report): rows only ever go at
// its end, each written whole at once, and a write that fails is said once on stderr, so
// that the command can stop and exit 1 rather than report a record that is not there.
//
// A row cut short (a full disk, a killed run) would have the next run's first row glued onto
// it, and the two would read as one plausible row. So a regular file that does not end in a
// line break is cut back to its last whole line when it is opened, and stderr says so: the
// cut row was a lost sample either way, and a row whose last value lost digits would pass for
// a whole one.
//
//   RecordFile file("site.csv");              // throws UsageError when it cannot be opened
//   if (file.empty()) file.write(header);     // else: refuse a first line of other columns
//   if (!file.write(row)) ...                 // the disk is full: stop, exit 1
//   if (!file.close()) ...                    // the last of it did not reach the disk

#include <optional>
#include <string>

#include "cli/row_writer.h"

namespace cli {

class RecordFile {
  public:
    // Opens `path` to append, creating it. Throws UsageError naming the file and the reason,
    // and for a file that begins with a blank line: no record of ours does, and taken for an
    // empty one it would get a header in its middle at every run.
    explicit RecordFile(const std::string& path);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Whether the file held nothing (after any cut) when it was opened.
    [[nodiscard]] bool empty() const { return !first_line_; }
    // Its first line then, without the line break.
    [[nodiscard]] const std::optional<std::string>& first_line() const { return first_line_; }

    // Appends `text` whole; false, now and for every later call, once a write failed or the
    // limit came while the file (a FIFO) had no room. Either is said on stderr.
    bool write(const std::string& text, const WriteLimit& limit = {});
    // Closes the file, which may report a write that failed late (a network file system).
    // False when it or any write failed.
    bool close();
    [[nodiscard]] bool failed() const { return failed_; }

  private:
    void fail(int error);

    std::string path_;
    int fd_ = -1;
    std::optional<std::string> first_line_;
    bool failed_ = false;
};

}  // namespace cli
