// report.h - the decoder's error reporter: the offset and the sentence of
// a failure, written into the caller's qxdec_error when there is one.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DECODE_REPORT_H
#define QXIPCL_KIT_DECODE_REPORT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qxdecode.h"

namespace qx::kit::decode {

class Report {
public:
    explicit Report(qxdec_error *err) noexcept : err_(err)
    {
        if (err_ != nullptr) {
            err_->offset = 0;
            err_->message[0] = '\0';
        }
    }

    __attribute__((format(printf, 4, 5))) int32_t fail(int32_t result, size_t offset,
                                                        const char *fmt, ...) noexcept
    {
        if (err_ != nullptr) {
            err_->offset = offset;
            va_list ap;
            va_start(ap, fmt);
            vsnprintf(err_->message, sizeof err_->message, fmt, ap);
            va_end(ap);
        }
        return result;
    }

    // Adds text to the end of the sentence, as far as it fits.
    void append(const char *text) noexcept
    {
        if (err_ != nullptr) {
            const size_t used = strlen(err_->message);
            snprintf(err_->message + used, sizeof err_->message - used, "%s", text);
        }
    }

private:
    qxdec_error *err_;
};

}  // namespace qx::kit::decode

#endif  // QXIPCL_KIT_DECODE_REPORT_H
