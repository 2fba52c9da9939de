// tls_client.h - the client side of TLS, one rule for every part of the
// kit that connects out (the forwarder's tls:// collector, pushed Events
// to https:// destinations): TLS 1.2 or later, the peer's certificate
// checked against a CA file (the system's CAs when none is given), and its
// name or IP address against the one connected to.  On OpenSSL: a user
// links OpenSSL::SSL.  The kit's conventions: kit/README.md.
#ifndef QXIPCL_KIT_COMMON_TLS_CLIENT_H
#define QXIPCL_KIT_COMMON_TLS_CLIENT_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qx::kit::tls {

// OpenSSL's reason for its last failure after what ("what: reason"), or
// what alone; the error queue is left empty.
inline std::string reason(const char *what)
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) {
        return what;
    }
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return std::string(what) + ": " + buf;
}

// A client context that checks its peers: TLS 1.2 or later, the peer's
// certificate verified against the PEM certificates of caFile (the
// system's CAs when caFile is empty).  NULL with err set when OpenSSL
// cannot set one up or caFile holds no certificate it can read.  The
// caller frees it (SSL_CTX_free) or hands it to its owner.
inline SSL_CTX *clientContext(const std::string &caFile, std::string &err)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
        err = reason("cannot set up TLS");
        SSL_CTX_free(ctx);
        return nullptr;
    }
    const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                      : SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    if (loaded != 1) {
        err = reason(("cannot read the CA certificates " + caFile).c_str());
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

// True when caFile would set up a client context (for a program's checks
// before it starts); false with err set ("FILE: cannot read: strerror"
// for a file that does not open).
inline bool readableCaFile(const std::string &caFile, std::string &err)
{
    const int fd = ::open(caFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = caFile + ": cannot read: " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    SSL_CTX *ctx = clientContext(caFile, err);
    SSL_CTX_free(ctx);
    return ctx != nullptr;
}

// Makes ssl's handshake check the peer's certificate against host: an
// IPv4 or IPv6 address against the certificate's IP addresses, a name
// against its DNS names (and sent as SNI, which never carries an
// address).  False with err set.
inline bool expectPeer(SSL *ssl, const std::string &host, std::string &err)
{
    in6_addr a6;
    in_addr a4;
    const bool isAddress = inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
                           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    if (isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1
                  : (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 ||
                     SSL_set1_host(ssl, host.c_str()) != 1)) {
        err = reason("cannot set the peer's name to check");
        return false;
    }
    return true;
}

// Why ssl's handshake with peer (a word such as "the collector") failed:
// its certificate's refusal when verification failed, else what with
// OpenSSL's reason, else what and fallback (the caller's own reason, e.g.
// a socket error), else what.
inline std::string handshakeFailure(SSL *ssl, const std::string &peer, const char *what,
                                    const std::string &fallback = "")
{
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
        ERR_clear_error();
        return peer + "'s certificate is refused: " + X509_verify_cert_error_string(verify);
    }
    if (ERR_peek_error() != 0 || fallback.empty()) {
        return reason(what);
    }
    return std::string(what) + ": " + fallback;
}

}  // namespace qx::kit::tls

#endif  // QXIPCL_KIT_COMMON_TLS_CLIENT_H
