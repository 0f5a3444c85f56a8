// The result printer of tracker-cli: every line a subcommand shows goes
// through one Report, so that all of them look alike and the exit status
// follows from what was reported.
//
// Output: one line per value, "name" in a column of its own and the value
// after it, on standard output, flushed at once (watch prints as it goes). A
// value that could not be obtained is a failure row, "name  FAILED: why"; it
// marks the run as failed, and the closing line on standard error says so.
//
// A line that cannot be written (the reader of a pipe has gone: EPIPE, or
// any other write error) ends the output: nothing more is written, the
// function given to onWriteFailure is called once (tracker-cli stops what
// runs, as for Ctrl-C), and writeError() tells why.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

namespace cli {

class Report {
  public:
    // Text: the lines above. Json: one object per line,
    // {"subcommand":..,"name":..,"value":..,"ok":true|false}. Csv: a header
    // line "subcommand,name,value,ok", then one row per line (RFC 4180
    // quoting). The value is the same text in all three, unit included.
    enum class Format { Text, Json, Csv };

    Report(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void setFormat(Format f) { format_ = f; }

    // The subcommand the report belongs to (for the closing line).
    void setSubject(std::string subject) { subject_ = std::move(subject); }

    // One "name  value" line.
    void row(const char* name, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // One "name  FAILED: why" line; the run has failed.
    void fail(const char* name, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    // fail() when `good` is false; returns `good`.
    bool check(bool good, const char* name, const char* why);

    // Called once, from the thread that wrote, when a line could not be
    // written.
    void onWriteFailure(void (*fn)()) { onWriteFailure_ = fn; }
    // The errno of the first line that could not be written; 0 while every
    // line could.
    int writeError() const { return writeError_; }

    bool ok() const { return failures_ == 0; }
    // The closing line on the error stream when something failed; the exit
    // status of a run that got as far as the subcommand (0 or 1).
    int finish() const;

  private:
    void line(const char* name, const char* prefix, const char* fmt, va_list ap);
    // Flushes the line just written; notes a failure.
    void flushLine();

    std::FILE* out_;
    std::FILE* err_;
    std::string subject_;
    int failures_ = 0;
    Format format_ = Format::Text;
    bool csvHeader_ = false;
    int writeError_ = 0;
    void (*onWriteFailure_)() = nullptr;
};

// Progress of a long operation (a stream, the binding) on standard error,
// one line rewritten in place, only when standard error is a terminal (a
// script that reads the output never sees it). At most five updates a
// second; the line is cleared when the operation ends.
class Progress {
  public:
    explicit Progress(const char* what);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void update(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // The shortest time between two updates of the line.
    static constexpr int kPeriodMs = 200;

  private:
    const char* what_;
    bool shown_ = false;
    bool tty_ = false;
    long long lastMs_ = -1000;
};

}  // namespace cli
