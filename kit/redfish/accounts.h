// accounts.h - who may use the Redfish service: the accounts of the
// credentials file, their roles and privileges, and the sessions they log
// in with.
//
// The credentials file: one account a line, "user:password[:Role]"; blank
// lines and lines starting with '#' are passed over.  Role is
// Administrator, Operator or ReadOnly (none given: Administrator).  A
// password starting with '$' is a crypt(3) hash as mkpasswd writes it
// ($y$..., $6$..., $2b$...), checked through libxcrypt; any other is the
// password itself.  The password is what lies between the first ':' and
// the last ':' when the text after that last ':' names a role, else all
// after the first ':'.  A user name is 1 to kMaxUserNameBytes printable
// ASCII bytes without ':'; no name twice.  The file must be a regular
// file (not reached through a symbolic link) of the server's user that
// nobody else may read or write.
//
// Checking a login costs the same whatever is wrong (no such user, a wrong
// password): names and passwords are compared in constant time, and an
// unknown user is checked against a hash as well.  Tokens are 128 random
// bits, compared in constant time.
// The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_REDFISH_ACCOUNTS_H
#define QXIPCL_KIT_REDFISH_ACCOUNTS_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qx::redfish {

// Redfish's privileges (Privileges.PrivilegeType), as bits.
enum Privilege : unsigned {
    kLogin = 1u << 0,
    kConfigureManager = 1u << 1,
    kConfigureUsers = 1u << 2,
    kConfigureSelf = 1u << 3,
    kConfigureComponents = 1u << 4,
};

enum class Role { Administrator, Operator, ReadOnly };

struct RoleInfo {
    Role role;
    const char *id;     // "Administrator", ...
    unsigned privileges;
};
// The predefined roles, in that order.
extern const RoleInfo kRoles[3];
const RoleInfo &roleInfo(Role r);
// The names of the privileges in bits, in Redfish's order.
std::vector<std::string> privilegeNames(unsigned bits);

struct Account {
    std::string user;
    std::string secret;  // the password, or its crypt(3) hash
    bool hashed = false;
    Role role = Role::Administrator;
};

// The accounts of a credentials file's text; false with error set (the
// line's number, never its text) for a malformed one.
bool parseCredentials(std::string_view text, std::vector<Account> &out, std::string &error);

// The bytes of a file that holds a secret: a regular file (not through a
// symbolic link) of this user that nobody else may read or write, at most
// limit bytes.  Empty with error set otherwise.
std::string readOwnerOnly(const std::string &path, const char *what, std::size_t limit,
                          std::string &error);

// The account whose name and password these are, or NULL; constant time.
const Account *checkLogin(const std::vector<Account> &accounts, std::string_view user,
                          std::string_view password);

class Sessions {
public:
    struct Session {
        std::string id;     // the Session resource's Id
        std::string token;  // X-Auth-Token
        std::size_t account = 0;  // index into the accounts
        std::chrono::steady_clock::time_point last;
        std::string created;  // ISO 8601
    };
    explicit Sessions(uint64_t timeoutS) : timeoutS_(timeoutS) {}
    // A new session of accounts[account]; false when kMaxSessions are open
    // or no random bytes can be had.
    bool open(std::size_t account, Session &out);
    // The session whose token this is (its idle time restarted), or false.
    bool byToken(std::string_view token, Session &out);
    bool byId(const std::string &id, Session &out);
    bool close(const std::string &id);
    std::vector<Session> list();
    uint64_t timeoutS() const { return timeoutS_; }

private:
    void expireLocked();
    std::mutex lock_;
    std::vector<Session> open_;
    uint64_t timeoutS_;
};

}  // namespace qx::redfish

#endif  // QXIPCL_KIT_REDFISH_ACCOUNTS_H
