// The credentials file's lines, logins against plain and crypt(3)
// passwords, and sessions: opened, found by token, closed, expired.
#include <crypt.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "accounts.h"

namespace {

using namespace qx::redfish;

// A crypt(3) hash of password, as mkpasswd writes one (SHA-512 here).
std::string hashOf(const char *password)
{
    // The null pointer with length 0 makes crypt_gensalt_rn draw its random bytes from the system,
    // and count 0 takes the default cost. Two calls with the same password therefore give
    // different hashes.
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    EXPECT_NE(crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt), nullptr);
    struct crypt_data data {};
    const char *h = crypt_rn(password, salt, &data, sizeof data);
    EXPECT_NE(h, nullptr);
    // h points into the local data, so the hash must be copied into the returned string before
    // data goes out of scope. A null h becomes "", because a std::string must not be built from a
    // null pointer; the EXPECT above has failed the test by then.
    return h != nullptr ? h : "";
}

TEST(Credentials, LinesAndTheirRefusals)
{
    // Hashed once and reused: the salt is random, so the row's input and its expected secret must
    // be the same string.
    const std::string hash = hashOf("pw");
    // count, firstRole and firstSecret are read for accepted rows only; error, a fragment of the
    // message, for refused rows only.
    const struct {
        const char *why;
        std::string text;
        bool ok;
        size_t count;
        Role firstRole;
        std::string firstSecret;
        const char *error;
    } rows[] = {
        {"one account: Administrator, as files without roles meant", "alice:s3cret\n", true, 1,
         Role::Administrator, "s3cret", ""},
        {"a role after the password", "rob:pw:ReadOnly\n", true, 1, Role::ReadOnly, "pw", ""},
        {"a ':' inside the password stays", "op:a:b:Operator\n", true, 1, Role::Operator, "a:b", ""},
        {"not a role: part of the password", "x:a:Reader\n", true, 1, Role::Administrator,
         "a:Reader", ""},
        {"comments, blank lines and CRLF", "# who\n\r\nalice:pw\r\nbob:pw2\n", true, 2,
         Role::Administrator, "pw", ""},
        {"a crypt(3) hash", "h:" + hash + ":ReadOnly\n", true, 1, Role::ReadOnly, hash, ""},
        {"no ':'", "alice\n", false, 0, Role::Administrator, "", "line 1"},
        {"an empty user name", ":pw\n", false, 0, Role::Administrator, "", "user name is empty"},
        {"an empty password", "alice:\n", false, 0, Role::Administrator, "", "password is empty"},
        {"only a role", "alice:ReadOnly\n", true, 1, Role::Administrator, "ReadOnly", ""},
        {"a space in the name", "al ice:pw\n", false, 0, Role::Administrator, "", "printable"},
        {"the same user twice", "a:1\na:2\n", false, 0, Role::Administrator, "", "line 2"},
        {"a '$' that is no hash", "a:$zz$x\n", false, 0, Role::Administrator, "", "crypt(3)"},
        {"no account at all", "# none\n", false, 0, Role::Administrator, "", "no account"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        std::vector<Account> got;
        std::string error;
        ASSERT_EQ(parseCredentials(row.text, got, error), row.ok) << error;
        if (row.ok) {
            // Asserted before got[0] is read; an accepted row expects at least one account.
            ASSERT_EQ(got.size(), row.count);
            EXPECT_EQ(got[0].role, row.firstRole);
            EXPECT_EQ(got[0].secret, row.firstSecret);
        } else {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            // This bites in the refused rows whose password is "pw", the empty user name and the
            // space in the name: the message may say what is wrong but not quote the password.
            EXPECT_EQ(error.find("pw"), std::string::npos) << "no secret in the message";
        }
    }
}

TEST(Credentials, LoginsMatchNameAndPasswordExactly)
{
    std::vector<Account> accounts;
    std::string error;
    ASSERT_TRUE(parseCredentials("alice:s3cret\nh:" + hashOf("hashed pw") + ":ReadOnly\n",
                                 accounts, error))
        << error;
    const struct {
        const char *user, *password;
        int account;  // -1: refused
    } rows[] = {
        {"alice", "s3cret", 0}, {"alice", "s3cre", -1},   {"alice", "s3cret ", -1},
        {"Alice", "s3cret", -1}, {"h", "hashed pw", 1},   {"h", "hashed", -1},
        {"nobody", "s3cret", -1}, {"", "", -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.user) + ":" + row.password);
        const Account *a = checkLogin(accounts, row.user, row.password);
        // checkLogin answers with a pointer into accounts, so the subtraction gives the account's
        // position in the text: 0 for alice, 1 for h.
        EXPECT_EQ(a == nullptr ? -1 : static_cast<int>(a - accounts.data()), row.account);
    }
}

TEST(Sessions, OpenFindCloseAndExpire)
{
    Sessions s(3600);
    Sessions::Session a, b, found;
    ASSERT_TRUE(s.open(0, a));
    ASSERT_TRUE(s.open(1, b));
    EXPECT_NE(a.token, b.token);
    EXPECT_NE(a.id, b.id);
    ASSERT_TRUE(s.byToken(b.token, found));
    EXPECT_EQ(found.account, 1u);
    // One character short of a valid token. A token must match as a whole, and a part of one finds
    // nothing.
    EXPECT_FALSE(s.byToken(b.token.substr(1), found));
    EXPECT_FALSE(s.byToken("", found));
    // close goes by id, not by token. It ends a alone, so the second close has nothing left to end
    // and b is the one session still listed.
    EXPECT_TRUE(s.close(a.id));
    EXPECT_FALSE(s.byToken(a.token, found));
    EXPECT_FALSE(s.close(a.id));
    EXPECT_EQ(s.list().size(), 1u);

    Sessions brief(1);  // SessionTimeout of one second
    Sessions::Session c;
    ASSERT_TRUE(brief.open(0, c));
    // The loop normally ends soon after the one second is over; the 30 seconds only bound it on a
    // slow machine. It asks every 100 ms, so it would run to that bound if a lookup by id renewed
    // the session.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (brief.byId(c.id, found) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(brief.byToken(c.token, found)) << "expired";
}

}  // namespace
