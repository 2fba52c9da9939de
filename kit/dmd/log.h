// log.h - qxipcl-dmd's log: one line "qxipcl-dmd: what" on standard error
// per thing that happened, lines of different threads never mixed.  Every
// text from outside in a line (peers' names, paths, SQLite's messages that
// quote them) goes through safe() first (kit/common/terminal.h), so no
// peer writes its own bytes to an operator's terminal or journal.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_DMD_LOG_H
#define QXIPCL_KIT_DMD_LOG_H

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "terminal.h"

namespace qx::kit::dmd {

inline void logLine(const std::string &what)
{
    static std::mutex mu;
    std::lock_guard<std::mutex> hold(mu);
    std::fprintf(stderr, "qxipcl-dmd: %s\n", what.c_str());
}

inline std::string safe(std::string_view outside)
{
    return qx::kit::terminalSafe(outside);
}

}  // namespace qx::kit::dmd

#endif  // QXIPCL_KIT_DMD_LOG_H
