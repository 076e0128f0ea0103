#pragma once

// HTTPS in front of a LoopbackHttpServer: a QSslServer on 127.0.0.1 (its own thread) that ends
// TLS and relays each connection's bytes both ways to the plain server, so every reply script of
// that server works over TLS too. TestCertificates makes, per run and with the openssl program,
// a certificate authority and a certificate for a made-up host name signed by it.

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace brevold::test {

struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate certificate;
    QSslKey key;
    // A CA and a certificate for `host` signed by it, made in a temporary folder; none when
    // openssl fails (the reason then goes to stderr).
    static std::optional<TestCertificates> make(const QString& host);
};

class LoopbackHttpsFront {
public:
    LoopbackHttpsFront(std::uint16_t backendPort, QSslCertificate certificate, QSslKey key);
    ~LoopbackHttpsFront();
    LoopbackHttpsFront(const LoopbackHttpsFront&) = delete;
    LoopbackHttpsFront& operator=(const LoopbackHttpsFront&) = delete;

    std::uint16_t port() const;
    // TLS handshakes that completed.
    int handshakeCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

} // namespace brevold::test
