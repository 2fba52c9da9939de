// test_certificates.h - certificates for the tests of TLS clients, made
// with the openssl tool into a folder of the test's own:
//   ca.pem, ca.key           a test CA
//   server.pem, server.key   a certificate the CA signed for IP 127.0.0.1
//   stranger.pem, .key       one the CA signed for 127.0.0.2 and the name
//                            elsewhere.invalid only: a peer on 127.0.0.1
//                            showing it is not the one connected to
//   other.pem, other.key     a CA that signed none of them
#ifndef QXTEST_TEST_CERTIFICATES_H
#define QXTEST_TEST_CERTIFICATES_H

#include <cstdlib>
#include <string>

namespace qxtest {

inline bool makeCertificates(const std::string &dir)
{
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const auto signedFor = [&](const std::string &name, const std::string &san) {
        return " printf 'subjectAltName=" + san + "\\n' > " + name + ".ext &&" +
               " openssl req" + ec + " -keyout " + name + ".key -out " + name +
               ".csr -subj /CN=" + name + " &&" + " openssl x509 -req -in " + name +
               ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + name +
               ".pem -days 2 -extfile " + name + ".ext &&";
    };
    const std::string cmd =
        "cd '" + dir + "' &&" +
        " openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=qx-test-ca &&" +
        signedFor("server", "IP:127.0.0.1") +
        signedFor("stranger", "IP:127.0.0.2,DNS:elsewhere.invalid") +
        " openssl req -x509" + ec + " -keyout other.key -out other.pem -days 2 -subj /CN=qx-other-ca";
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace qxtest

#endif  // QXTEST_TEST_CERTIFICATES_H
