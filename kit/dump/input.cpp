// input.cpp - qxipcl-dump's input (input.h).
#include "input.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "terminal.h"

namespace qx::kit::dump {

namespace {

// Supplies input bytes from a file, a pipe or hex text through a buffered window. Window asks its
// source for more only when it holds too little; HexSource pulls text from a source of its own,
// cuts it into lines and decodes them one at a time; FileSource makes the system calls and waits
// for a followed file to grow. A read of 0 means the end or, with waiting off, possibly just
// nothing for now. This flag, which FileSource checks, is a volatile sig_atomic_t so that a signal
// handler may set it.
volatile sig_atomic_t stopRequested = 0;

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Right only for a character that isHex() accepted: 'F' gives 15, but any other character
    // would give a meaningless number.
    return c - 'A' + 10;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

size_t leadingHex(const std::string &s)
{
    size_t i = 0;
    while (i < s.size() && isHex(s[i])) {
        ++i;
    }
    return i;
}

}  // namespace

void stopFollowing()
{
    stopRequested = 1;
}

bool followingStopped()
{
    return stopRequested != 0;
}

// ---------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------

FileSource::FileSource(const std::string &path, bool follow)
    : follow_(follow), name_(path == "-" ? "standard input" : path)
{
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw Failure(kExitBadInput, fileFault(name_, errno));
        }
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
        // close() may change errno, so the cause is kept first.
        const int e = errno;
        if (fd_ != STDIN_FILENO) {
            close(fd_);
        }
        throw Failure(kExitBadInput, fileFault(name_, e));
    }
    // A directory can be opened read-only without an error, so it is turned away here and not at
    // the first read.
    if (S_ISDIR(st.st_mode)) {
        if (fd_ != STDIN_FILENO) {
            close(fd_);
        }
        throw Failure(kExitBadInput, fileFault(name_, EISDIR));
    }
    // Only a regular file grows in place; a pipe ends when its writer does.
    follow_ = follow_ && S_ISREG(st.st_mode);
    live_ = !S_ISREG(st.st_mode);
}

FileSource::~FileSource()
{
    if (fd_ >= 0 && fd_ != STDIN_FILENO) {
        close(fd_);
    }
}

size_t FileSource::read(uint8_t *buf, size_t n)
{
    // What was decoded so far is shown before a read that may wait: a
    // pipe's writer, or a followed file's, may take its time.
    if (live_ || follow_) {
        fflush(stdout);
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buf, n);
        if (got > 0) {
            return static_cast<size_t>(got);
        }
        // EINTR goes on to the stop check: a signal that asked for a stop ends the read, any other
        // leads to a retry.
        if (got < 0 && errno != EINTR) {
            throw Failure(kExitBadInput, fileFault(name_, errno));
        }
        // This comes after the data case, so bytes already read are still delivered before a stop
        // takes effect.
        if (stopRequested) {
            return 0;
        }
        if (got == 0) {
            if (!follow_ || !waiting_) {
                return 0;
            }
            // The writer may not have finished: look again shortly.
            const struct timespec wait = {0, 50 * 1000 * 1000};
            nanosleep(&wait, nullptr);
        }
    }
}

// ---------------------------------------------------------------------
// Hex text
// ---------------------------------------------------------------------

void HexSource::fault(const std::string &what) const
{
    throw Failure(kExitBadInput, terminalSafe(name_) + ": hex text, line " +
                                     std::to_string(line_) + ": " + what);
}

// Gathers a line in pending_ across as many reads as it takes and gives it out without its
// newline. False with textEnded_ unset means nothing more for now, and a later call goes on with
// the same pending_. At the end a last line without a newline is still given out once.
bool HexSource::nextLine(std::string &line)
{
    for (;;) {
        if (rawAt_ == rawEnd_) {
            if (textEnded_) {
                line.swap(pending_);
                pending_.clear();
                return !line.empty();
            }
            rawEnd_ = text_.read(raw_, sizeof raw_);
            rawAt_ = 0;
            if (rawEnd_ == 0) {
                if (!waiting_) {
                    return false;  // nothing more for now; the line waits in pending_
                }
                textEnded_ = true;
            }
            continue;
        }
        const void *nl = memchr(raw_ + rawAt_, '\n', rawEnd_ - rawAt_);
        const size_t end = nl != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nl) -
                                                               raw_)
                                         : rawEnd_;
        // Checked before the append, so pending_ cannot outgrow kLongestLine when no newline
        // comes. parseLine() has not counted this line yet, so line_ is raised for the message.
        if (pending_.size() + (end - rawAt_) > kLongestLine) {
            ++line_;
            fault("longer than " + std::to_string(kLongestLine) + " bytes");
        }
        pending_.append(reinterpret_cast<const char *>(raw_ + rawAt_), end - rawAt_);
        rawAt_ = end;
        if (nl != nullptr) {
            ++rawAt_;
            line.swap(pending_);
            pending_.clear();
            return true;
        }
    }
}

// Turns the gap left by a "*" line into copies of the last line's bytes. With 16 bytes in last_,
// total_ 16 and offset 64, 48 bytes are queued, three copies; offset 60 would leave 44, no
// multiple of 16, and is a fault.
void HexSource::fillRepeat(uint64_t offset)
{
    repeat_ = false;
    // The order matters: an empty last_ would divide by zero, and an offset below total_ would
    // wrap around in the subtraction.
    if (last_.empty() || offset < total_ || (offset - total_) % last_.size() != 0) {
        fault("the offset " + std::to_string(offset) + " after a \"*\" line does not continue "
              "the lines before it");
    }
    repeatBytes_ = last_;
    repeatLeft_ = offset - total_;
    repeatAt_ = 0;
    total_ = offset;
}

void HexSource::parseLine(std::string &line)
{
    ++line_;
    size_t b = 0;
    while (b < line.size() && isBlank(line[b])) {
        ++b;
    }
    size_t e = line.size();
    while (e > b && isBlank(line[e - 1])) {
        --e;
    }
    if (b == e) {
        return;
    }
    if (form_ == Form::Unknown) {
        // The first line that is not blank settles the form for all later ones. "00000010: 7f45"
        // is Xxd; "00000010  7f 45  |.E|" is HexdumpC for its eight digits, two spaces and bar;
        // "7f 45" is Plain.
        const size_t digits = leadingHex(line);
        if (digits > 0 && digits < line.size() && line[digits] == ':') {
            form_ = Form::Xxd;
        } else if (digits >= 7 && line.compare(digits, 2, "  ") == 0 &&
                   line.find('|') != std::string::npos) {
            form_ = Form::HexdumpC;
        } else {
            form_ = Form::Plain;
        }
    }
    const std::string body = line.substr(b, e - b);
    if (body == "*") {
        if (form_ == Form::Plain) {
            fault("a \"*\" line stands for left-out lines that repeat the one before, and this "
                  "form has no offsets to tell how many (write the dump with od -v)");
        }
        repeat_ = true;
        return;
    }
    size_t from = 0;
    size_t to = line.size();
    const bool withOffset = form_ != Form::Plain;
    if (withOffset) {
        const size_t digits = leadingHex(line);
        // Sixteen hex digits fill a uint64_t; a longer offset would overflow the sum below.
        if (digits == 0 || digits > 16) {
            fault("no offset at the start of the line, as the first line had");
        }
        uint64_t offset = 0;
        for (size_t i = 0; i < digits; ++i) {
            offset = offset * 16 + static_cast<uint64_t>(hexDigit(line[i]));
        }
        // Done before this line's own bytes replace last_ and total_, and before the return for a
        // closing offset, so a repeat at the very end of a dump is filled too.
        if (repeat_) {
            fillRepeat(offset);
        }
        if (form_ == Form::Xxd) {
            if (digits >= line.size() || line[digits] != ':') {
                fault("no \":\" after the offset, as in the first line");
            }
            from = digits + 1;
            // The text column follows the hex after two spaces.
            const size_t gap = line.find("  ", from + 1);
            to = gap != std::string::npos ? gap : line.size();
        } else {
            if (digits == e) {
                return;  // hexdump -C's closing line: the offset alone
            }
            from = digits;
            const size_t bar = line.find('|', from);
            to = bar != std::string::npos ? bar : line.size();
        }
    }
    const size_t before = out_.size();
    size_t i = from;
    while (i < to) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < to && !isBlank(line[end])) {
            ++end;
        }
        const std::string token = line.substr(i, end - i);
        // Only plain text may carry a 0x prefix: "0x7f" starts at digit 2. A bare "0x" is too
        // short to count as a prefix and fails on its x.
        size_t d = !withOffset && token.size() > 2 && token[0] == '0' &&
                           (token[1] == 'x' || token[1] == 'X')
                       ? 2
                       : 0;
        for (size_t k = d; k < token.size(); ++k) {
            if (!isHex(token[k])) {
                fault(terminalQuoted(token) + " is not hex");
            }
        }
        // An even count also keeps token[d + 1] inside the token in the loop below.
        if ((token.size() - d) % 2 != 0) {
            fault("odd number of digits in " + terminalQuoted(token));
        }
        for (; d < token.size(); d += 2) {
            out_.push_back(static_cast<uint8_t>(hexDigit(token[d]) * 16 + hexDigit(token[d + 1])));
        }
        i = end;
    }
    total_ += out_.size() - before;
    last_.assign(out_.begin() + static_cast<ptrdiff_t>(before), out_.end());
}

// Gives out queued repeats first, then the decoded line, and parses a new line only when both are
// used up. parseLine() can queue a repeat together with the bytes of the line that ended it, so
// this order keeps the output in offset order.
size_t HexSource::read(uint8_t *buf, size_t n)
{
    std::string line;
    for (;;) {
        if (repeatLeft_ > 0) {
            size_t k = 0;
            while (k < n && repeatLeft_ > 0) {
                buf[k++] = repeatBytes_[repeatAt_];
                repeatAt_ = (repeatAt_ + 1) % repeatBytes_.size();
                --repeatLeft_;
            }
            return k;
        }
        if (outAt_ < out_.size()) {
            const size_t k = out_.size() - outAt_ < n ? out_.size() - outAt_ : n;
            memcpy(buf, out_.data() + outAt_, k);
            outAt_ += k;
            return k;
        }
        out_.clear();
        outAt_ = 0;
        if (ended_) {
            return 0;
        }
        if (!nextLine(line)) {
            if (!textEnded_) {
                return 0;  // not waiting: nothing more for now
            }
            ended_ = true;
            if (repeat_) {
                fault("the \"*\" line at the end has no offset after it");
            }
            continue;
        }
        parseLine(line);
    }
}

// ---------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------

Window::Window(Source &source, size_t limit) : source_(source), limit_(limit) {}

// Makes n unread bytes available, reading more when needed. n is cut to limit_, so true can stand
// for fewer bytes than asked. On false, the bytes that did arrive stay in the window.
bool Window::need(size_t n)
{
    if (n > limit_) {
        n = limit_;
    }
    if (avail() >= n) {
        return true;
    }
    if (ended_) {
        return false;
    }
    // Moving the unread bytes to the front makes room without growing the buffer; pointers into
    // buf_ from before this call no longer fit their data.
    if (at_ > 0) {
        memmove(buf_.data(), buf_.data() + at_, avail());
        end_ -= at_;
        at_ = 0;
    }
    if (buf_.size() < n) {
        // Reads go in blocks of 64 KiB (or the limit), never past the limit.
        const size_t block = limit_ < 65536 ? limit_ : 65536;
        buf_.resize(n > block ? n : block);
    }
    while (avail() < n) {
        const size_t got = source_.read(buf_.data() + end_, buf_.size() - end_);
        if (got == 0) {
            // While peeking, 0 may only mean nothing yet; recording it as the end would make every
            // later need() for more bytes fail.
            ended_ = !peeking_;
            return false;
        }
        end_ += got;
    }
    return true;
}

bool Window::peek(size_t n)
{
    source_.setWaiting(false);
    peeking_ = true;
    const bool enough = need(n);
    peeking_ = false;
    source_.setWaiting(true);
    return enough;
}

// n must not exceed avail(), which is not checked here. offset_ only grows, while need() sets at_
// back to 0 when it moves the bytes.
void Window::consume(size_t n)
{
    at_ += n;
    offset_ += n;
}

}  // namespace qx::kit::dump
