// collector.h - a real collector for the tests: Debian's rsyslogd, started
// on 127.0.0.1 with a configuration of the test's own in the test's
// folder (no system configuration, no privileged path), its RELP, TCP or
// TLS input writing what it takes into a file the test reads.
#ifndef QXTEST_FORWARD_COLLECTOR_H
#define QXTEST_FORWARD_COLLECTOR_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "eventually.h"

namespace qxtest {

using namespace std::chrono_literals;

inline constexpr const char *kRsyslogd = "/usr/sbin/rsyslogd";

// Why a test that needs rsyslogd cannot run here ("" when it can): the
// test skips, saying so.
inline std::string rsyslogMissing()
{
    return access(kRsyslogd, X_OK) == 0
               ? ""
               : std::string(kRsyslogd) + " is not installed (tools/install-deps.sh installs it)";
}

// A port free on 127.0.0.1 now, drawn at random below the kernel's
// ephemeral range (32768 and up), so that no connection's own port and no
// other test's bind(0) takes it while rsyslog stops and starts again.
inline int freePort()
{
    std::random_device rd;
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int tries = 0; tries < 200; ++tries) {
        const int port = pick(rd);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (free) {
            return port;
        }
    }
    return -1;
}

// Whether process pid listens on 127.0.0.1:port: the listening socket of
// /proc/net/tcp is one of its descriptors (a port another process took is
// told apart).
inline bool listeningBy(pid_t pid, int port)
{
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the heading
    char want[16];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::string inode;
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, node;
        in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node;
        if (local == want && state == "0A") {
            inode = node;
        }
    }
    if (inode.empty()) {
        return false;
    }
    const std::string target = "socket:[" + inode + "]";
    for (int fd = 0; fd < 1024; ++fd) {
        char buf[64];
        const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == target) {
            return true;
        }
    }
    return false;
}

// An rsyslogd of the test's own, writing each message it takes as one
// line "APP-NAME PROCID MSGID STRUCTURED-DATA" into out.log.
class Collector {
public:
    // input: "imrelp" or "imtcp"; tlsDir: where ca.pem, server.pem and
    // server.key are, for TLS on the TCP input.
    Collector(std::string dir, const char *input, const std::string &tlsDir = "") : dir_(std::move(dir))
    {
        port_ = freePort();
        std::ofstream conf(dir_ + "/rsyslog.conf");
        conf << "global(workDirectory=\"" << dir_ << "\"";
        if (!tlsDir.empty()) {
            conf << " defaultNetstreamDriver=\"ossl\""
                 << " defaultNetstreamDriverCAFile=\"" << tlsDir << "/ca.pem\""
                 << " defaultNetstreamDriverCertFile=\"" << tlsDir << "/server.pem\""
                 << " defaultNetstreamDriverKeyFile=\"" << tlsDir << "/server.key\"";
        }
        conf << ")\n"
             << "main_queue(queue.type=\"Direct\")\n"
             << "module(load=\"" << input << "\""
             << (tlsDir.empty() ? "" : " streamDriver.name=\"ossl\" streamDriver.mode=\"1\""
                                       " streamDriver.authMode=\"anon\"")
             << ")\n"
             << "input(type=\"" << input << "\" address=\"127.0.0.1\" port=\"" << port_ << "\")\n"
             << "template(name=\"line\" type=\"string\" string=\"%app-name% %procid% %msgid% %structured-data%\\n\")\n"
             << "action(type=\"omfile\" file=\"" << dir_ << "/out.log\" template=\"line\")\n";
    }
    ~Collector() { stop(); }

    bool start()
    {
        pid_ = fork();
        if (pid_ == 0) {
            // A process group of its own, so that a SIGSTOP holds: in the
            // test's group (orphaned under a detached runner, where the
            // kernel continues the stopped processes of a group as
            // processes of it exit), a stopped collector was seen running
            // again once a logging child had ended.
            setpgid(0, 0);
            const std::string log = dir_ + "/rsyslogd.log";
            FILE *f = freopen(log.c_str(), "a", stdout);
            (void)f;
            dup2(STDOUT_FILENO, STDERR_FILENO);
            const std::string conf = dir_ + "/rsyslog.conf", pid = dir_ + "/rsyslogd.pid";
            execl(kRsyslogd, kRsyslogd, "-n", "-f", conf.c_str(), "-i", pid.c_str(), (char *)nullptr);
            _exit(127);
        }
        // Until it listens itself, or ends (its port was taken after all).
        return pid_ > 0 && eventually([&] {
                   int status = 0;
                   if (waitpid(pid_, &status, WNOHANG) == pid_) {
                       pid_ = -1;
                       return true;
                   }
                   return listeningBy(pid_, port_);
               }, 30s) && pid_ > 0;
    }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    // SIGSTOP, SIGCONT; SIGKILL (then reaped).
    void signal(int sig)
    {
        if (pid_ > 0) {
            kill(pid_, sig);
            if (sig == SIGKILL) {
                int status = 0;
                waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
    }

    int port() const { return port_; }

    // What rsyslogd itself said (its standard output and error).
    std::string log() const
    {
        std::ifstream in(dir_ + "/rsyslogd.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // How many times each seq arrived.
    std::map<uint64_t, int> received() const
    {
        std::ifstream in(dir_ + "/out.log");
        std::map<uint64_t, int> seen;
        const std::regex seq(R"re(seq="([0-9]+)")re");
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, seq)) {
                ++seen[std::stoull(m[1])];
            }
        }
        return seen;
    }

    std::string firstLine() const
    {
        std::ifstream in(dir_ + "/out.log");
        std::string line;
        std::getline(in, line);
        return line;
    }

private:
    std::string dir_;
    int port_ = -1;
    pid_t pid_ = -1;
};

}  // namespace qxtest

#endif  // QXTEST_FORWARD_COLLECTOR_H
