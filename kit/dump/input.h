// input.h - qxipcl-dump's input, read as it is needed: a file or standard
// input (optionally followed as it grows), hex text turned into bytes as
// it arrives, and a window over either that holds only the bytes of the
// form being decoded.  The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DUMP_INPUT_H
#define QXIPCL_KIT_DUMP_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "failure.h"

namespace qx::kit::dump {

using Bytes = std::vector<uint8_t>;

// A stream of bytes.  read() returns how many it put at buf (1 to n), or
// 0 at the end; it throws qx::kit::Failure for an input that cannot be
// read (naming it and the reason).
class Source {
public:
    virtual ~Source() = default;
    virtual size_t read(uint8_t *buf, size_t n) = 0;
    // With false, read() returns 0 where a followed input would wait,
    // without ending the input: what is there now can be looked at.
    virtual void setWaiting(bool) {}
};

// Set from a signal handler: a followed input ends at its next wait.
void stopFollowing();
// Whether stopFollowing() was called: what was cut short then is no fault.
bool followingStopped();

// A file, or standard input for "-".  With follow, the end of a regular
// file is not the end: it waits for more, as tail -f does, until
// stopFollowing() is called.  A directory, or a file that cannot be
// opened, is refused by name and reason (exit status 1).
class FileSource : public Source {
public:
    FileSource(const std::string &path, bool follow);
    ~FileSource() override;
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    size_t read(uint8_t *buf, size_t n) override;
    void setWaiting(bool waiting) override { waiting_ = waiting; }
    // "standard input" for "-", else the path.
    const std::string &name() const { return name_; }

private:
    int fd_ = -1;
    bool follow_ = false;
    bool live_ = false;  // a pipe or terminal: its bytes come as they are written
    bool waiting_ = true;
    std::string name_;
};

// Hex text read from a source, handed on as bytes.  Takes the forms
// people have at hand, recognised from the first line:
//   plain tokens  "0x1f 0x00", "1f00" (xxd -p), " 1f 00" (od -An -tx1)
//   xxd           "00000000: 1f00 ab12 ...  ..text.."
//   hexdump -C    "00000000  1f 00 ab 12 ...  |..text..|", closing offset line
// A "*" line of xxd -a or hexdump -C (lines left out because they repeat
// the one before) is filled in from the next line's offset; in a form
// without offsets it cannot be, and is refused.  Lines are at most
// kLongestLine bytes.
class HexSource : public Source {
public:
    static constexpr size_t kLongestLine = 1u << 20;
    HexSource(Source &text, const std::string &name) : text_(text), name_(name) {}
    size_t read(uint8_t *buf, size_t n) override;
    void setWaiting(bool waiting) override
    {
        waiting_ = waiting;
        text_.setWaiting(waiting);
    }

private:
    enum class Form { Unknown, Plain, Xxd, HexdumpC };
    // The next whole line (the last may lack its newline) into line.
    bool nextLine(std::string &line);
    void parseLine(std::string &line);
    [[noreturn]] void fault(const std::string &what) const;
    void fillRepeat(uint64_t offset);

    Source &text_;
    std::string name_;
    Form form_ = Form::Unknown;
    uint8_t raw_[4096];
    size_t rawAt_ = 0;
    size_t rawEnd_ = 0;
    bool textEnded_ = false;
    bool ended_ = false;
    bool waiting_ = true;
    std::string pending_;       // a line read in part
    unsigned line_ = 0;
    Bytes out_;
    size_t outAt_ = 0;
    uint64_t total_ = 0;        // bytes handed on or queued
    Bytes last_;                // the last data line's bytes
    Bytes repeatBytes_;         // the line a "*" repeats
    bool repeat_ = false;       // a "*" line waits for the next offset
    uint64_t repeatLeft_ = 0;   // bytes of repeated lines still to hand on
    size_t repeatAt_ = 0;
};

// The bytes from a position of a source on, as many as the form being
// decoded needs and at most limit.
class Window {
public:
    Window(Source &source, size_t limit);
    // True when n bytes lie at data(); false when the source ended with
    // fewer (avail() holds them all).  n above the limit is cut to it.
    bool need(size_t n);
    // need(n), but without waiting for a followed input to grow: for
    // looking at what is there.
    bool peek(size_t n);
    const uint8_t *data() const { return buf_.data() + at_; }
    size_t avail() const { return end_ - at_; }
    // Drops the first n bytes (n <= avail()).
    void consume(size_t n);
    // Offset of data() in the source.
    uint64_t offset() const { return offset_; }
    size_t limit() const { return limit_; }

private:
    Source &source_;
    size_t limit_;
    Bytes buf_;
    size_t at_ = 0;
    size_t end_ = 0;
    uint64_t offset_ = 0;
    bool ended_ = false;
    bool peeking_ = false;
};

}  // namespace qx::kit::dump

#endif  // QXIPCL_KIT_DUMP_INPUT_H
