// accounts.cpp - the credentials file, logins, roles and sessions
// (accounts.h).
#include "accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "service_limits.h"
#include "logentry.h"
#include "request_check.h"

namespace qx::redfish {

// The rows must stay in the order of the Role enumerators, because roleInfo indexes this table by
// the enum's value. parseCredentials also walks it to recognise a role's name at the end of a
// line.
const RoleInfo kRoles[3] = {
    {Role::Administrator, "Administrator",
     kLogin | kConfigureManager | kConfigureUsers | kConfigureSelf | kConfigureComponents},
    {Role::Operator, "Operator", kLogin | kConfigureSelf | kConfigureComponents},
    {Role::ReadOnly, "ReadOnly", kLogin | kConfigureSelf},
};

const RoleInfo &roleInfo(Role r) { return kRoles[static_cast<int>(r)]; }

std::vector<std::string> privilegeNames(unsigned bits)
{
    // Entry i names bit i of Privilege, so a new privilege needs its name at the same position and
    // a higher loop bound. Operator's bits are 1 + 8 + 16 = 25, which gives Login, ConfigureSelf
    // and ConfigureComponents.
    static const char *const names[] = {"Login", "ConfigureManager", "ConfigureUsers",
                                        "ConfigureSelf", "ConfigureComponents"};
    std::vector<std::string> out;
    for (unsigned i = 0; i < 5; ++i) {
        if ((bits & (1u << i)) != 0) {
            out.emplace_back(names[i]);
        }
    }
    return out;
}

// Stops at the first malformed line. out then still holds the accounts read before it, so it is of
// use only when the result is true. Success means at least one account, which checkLogin relies
// on.
bool parseCredentials(std::string_view text, std::vector<Account> &out, std::string &error)
{
    out.clear();
    std::size_t at = 0;
    int lineNo = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        // For a last line without a newline, end is the text's size, so this steps past it and
        // ends the loop.
        at = end + 1;
        // Blank lines and comments count too, so the number in an error is the one an editor
        // shows.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(lineNo);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error = where + " is not user:password[:Role]";
            return false;
        }
        Account a;
        a.user = std::string(line.substr(0, colon));
        std::string_view rest = line.substr(colon + 1);
        // Only colons after the user's name are looked at here. "ann:a:b:Operator" gives the
        // password "a:b" and the role Operator. "ann:a:b" keeps "a:b" whole, as "b" is no role,
        // and "ann:Operator" has the password "Operator" and the default role.
        const std::size_t last = rest.rfind(':');
        if (last != std::string_view::npos) {
            const std::string_view tail = rest.substr(last + 1);
            for (const RoleInfo &r : kRoles) {
                if (tail == r.id) {
                    a.role = r.role;
                    rest = rest.substr(0, last);
                    break;
                }
            }
        }
        a.secret = std::string(rest);
        if (a.user.empty()) {
            error = where + " is not user:password[:Role]: the user name is empty";
            return false;
        }
        if (a.user.size() > kMaxUserNameBytes) {
            error = where + ": the user name is longer than " + std::to_string(kMaxUserNameBytes) +
                    " bytes";
            return false;
        }
        for (char c : a.user) {
            // Where char is signed, bytes from 0x80 up are negative and fail the first test; where
            // it is unsigned, they fail the second.
            if (c <= 0x20 || c >= 0x7F) {
                error = where + ": the user name holds a byte that is not printable ASCII";
                return false;
            }
        }
        if (a.secret.empty() || a.secret.size() > kMaxPasswordBytes) {
            error = where + " is not user:password[:Role]: the password is empty or longer than " +
                    std::to_string(kMaxPasswordBytes) + " bytes";
            return false;
        }
        if (a.secret[0] == '$') {
            a.hashed = true;
            struct crypt_data data {};
            // A trial hash with the stored secret as the setting shows at load time whether crypt
            // can use it; otherwise the account would load but no password could ever match.
            // Failure is either a null pointer or a string starting with '*'.
            const char *h = crypt_rn("probe", a.secret.c_str(), &data, sizeof data);
            if (h == nullptr || h[0] == '*') {
                error = where + ": the password starts with '$' but is not a crypt(3) hash this "
                                "system knows";
                return false;
            }
        }
        for (const Account &other : out) {
            if (other.user == a.user) {
                error = where + ": a second account of the same user";
                return false;
            }
        }
        if (out.size() >= kMaxAccounts) {
            error = "more than " + std::to_string(kMaxAccounts) + " accounts";
            return false;
        }
        out.push_back(std::move(a));
    }
    if (out.empty()) {
        error = "no account in it";
        return false;
    }
    return true;
}

// error is not cleared here, so it must be empty on entry: text left in it would discard what was
// read. An empty file also returns an empty string, so the caller tells failure by error and not
// by the result.
std::string readOwnerOnly(const std::string &path, const char *what, std::size_t limit,
                          std::string &error)
{
    const std::string name = std::string(what) + " " + path;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the regular file check
    // below then turns it away. O_NOFOLLOW makes a link as the last part of the path fail with
    // ELOOP.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = name + ": " + (errno == ELOOP ? "a symbolic link (give the file itself)"
                                              : strerror(errno));
        return {};
    }
    struct stat st {};
    std::string text;
    // The checks ask the open descriptor and not the path, so they hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        error = name + ": " + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = name + ": not a regular file";
    } else if (st.st_uid != geteuid()) {
        error = name + ": owned by another user";
    } else if ((st.st_mode & 077) != 0) {
        error = name + ": readable or writable by others (make it owner-only: chmod 600)";
    } else if (st.st_size > static_cast<off_t>(limit)) {
        error = name + ": longer than " + std::to_string(limit) + " bytes";
    } else {
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // A read may return fewer bytes than asked for, so it is repeated until the size seen by
        // fstat is reached. End of file before that means the file shrank, and is an error.
        while (got < text.size()) {
            const ssize_t n = ::read(fd, &text[got], text.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error = name + ": " + (n < 0 ? strerror(errno) : "shorter than its size");
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!error.empty()) {
        text.clear();
    }
    return text;
}

namespace {

// password checked against one account's secret; the work done does not
// depend on where they differ.
bool passwordMatches(const Account &a, std::string_view password)
{
    if (!a.hashed) {
        return sameSecret(a.secret, password);
    }
    struct crypt_data data {};
    // crypt_rn needs a terminated string, which a string_view does not promise.
    const std::string phrase(password);
    const char *h = crypt_rn(phrase.c_str(), a.secret.c_str(), &data, sizeof data);
    // Hashing with the full stored hash as the setting reuses its method, cost and salt, so the
    // right password gives the stored string again.
    return h != nullptr && h[0] != '*' && sameSecret(h, a.secret);
}

// Writes two lowercase digits a byte, high half first: 0xA7 becomes "a7", and 16 bytes become 32
// digits. At most 32 bytes can be asked for, and out is left as it was on failure.
bool randomHex(std::size_t bytes, std::string &out)
{
    unsigned char buf[32];
    if (bytes > sizeof buf) {
        return false;
    }
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(buf + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    out.clear();
    for (std::size_t i = 0; i < bytes; ++i) {
        out += digits[buf[i] >> 4];
        out += digits[buf[i] & 15];
    }
    return true;
}

}  // namespace

// accounts must not be empty, as an unknown user is checked against one of them. The result points
// into accounts and is valid only while that vector is unchanged.
const Account *checkLogin(const std::vector<Account> &accounts, std::string_view user,
                          std::string_view password)
{
    // Every name is compared, and one password check always runs, so the
    // time says nothing about which part was wrong.
    const Account *found = nullptr;
    for (const Account &a : accounts) {
        // sameSecret stands first so that && cannot skip it once a name has matched.
        if (sameSecret(a.user, user) && found == nullptr) {
            found = &a;
        }
    }
    if (found == nullptr) {
        const Account *hashed = nullptr;
        for (const Account &a : accounts) {
            if (a.hashed) {
                hashed = &a;
                break;
            }
        }
        (void)passwordMatches(hashed != nullptr ? *hashed : accounts.front(), password);
        return nullptr;
    }
    return passwordMatches(*found, password) ? found : nullptr;
}

// lock_ must be held. There is no timer: each public method that touches the sessions calls this
// first, so an expired one is never found, counted or listed. The steady clock keeps changes of
// the wall clock from ending sessions, and one idle for exactly timeoutS_ seconds still stands.
void Sessions::expireLocked()
{
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(open_, [&](const Session &s) {
        return now - s.last > std::chrono::seconds(timeoutS_);
    });
}

bool Sessions::open(std::size_t account, Session &out)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Expired sessions go before the count, so they do not take up places under kMaxSessions.
    expireLocked();
    if (open_.size() >= kMaxSessions) {
        return false;
    }
    Session s;
    // Both values are drawn before the session is stored, so a failure leaves open_ and out
    // unchanged.
    if (!randomHex(16, s.token) || !randomHex(8, s.id)) {
        return false;
    }
    s.account = account;
    s.last = std::chrono::steady_clock::now();
    s.created = logentry::isoTime(static_cast<int64_t>(::time(nullptr)));
    open_.push_back(s);
    out = std::move(s);
    return true;
}

bool Sessions::byToken(std::string_view token, Session &out)
{
    std::lock_guard<std::mutex> hold(lock_);
    expireLocked();
    Session *found = nullptr;
    for (Session &s : open_) {
        if (sameSecret(s.token, token) && found == nullptr) {
            found = &s;
        }
    }
    if (found == nullptr) {
        return false;
    }
    // Restarted before the copy, so out carries the new time. The pointer into open_ stays valid
    // because lock_ is held throughout.
    found->last = std::chrono::steady_clock::now();
    out = *found;
    return true;
}

// Unlike byToken, a lookup by id leaves the idle time alone, so looking at a session does not
// prolong it.
bool Sessions::byId(const std::string &id, Session &out)
{
    std::lock_guard<std::mutex> hold(lock_);
    expireLocked();
    for (Session &s : open_) {
        if (s.id == id) {
            out = s;
            return true;
        }
    }
    return false;
}

// False when no such session is open, which includes one that expireLocked has just removed.
bool Sessions::close(const std::string &id)
{
    std::lock_guard<std::mutex> hold(lock_);
    expireLocked();
    return std::erase_if(open_, [&](const Session &s) { return s.id == id; }) != 0;
}

// A copy in the order of opening, so the caller can go through it without the lock; each element
// carries its token too.
std::vector<Sessions::Session> Sessions::list()
{
    std::lock_guard<std::mutex> hold(lock_);
    expireLocked();
    return open_;
}

}  // namespace qx::redfish
