#pragma once

// The distributor's service on loopback: a LoopbackHttpServer behind HTTPS, with a CA and a
// certificate for the made-up service host made once per test program, and the transport that
// reaches it.

#include "app/distribution/model/DistributionHTTP.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/LoopbackHttpsFront.h"

#include <gtest/gtest.h>

#include <memory>

namespace brevold::test {

inline const QString kServiceHost = QStringLiteral("updates.brevold.test");

inline const TestCertificates& serviceCertificates() {
    static const std::optional<TestCertificates> made = TestCertificates::make(kServiceHost);
    if (!made)
        throw std::runtime_error("cannot make test certificates");
    return *made;
}

struct LoopbackService {
    LoopbackHttpServer server;
    LoopbackHttpsFront front;

    LoopbackService()
        : front(server.port(), serviceCertificates().certificate, serviceCertificates().key) {}

    DistributionTransport transport() const {
        DistributionTransport t;
        t.base = QUrl(QStringLiteral("https://") + kServiceHost);
        t.connectOverride = HttpConnectOverride{QStringLiteral("127.0.0.1"), front.port(), {serviceCertificates().authority.toPem()}};
        return t;
    }
    QUrl url(const QString& path) const { return QUrl(QStringLiteral("https://") + kServiceHost + path); }
};

} // namespace brevold::test
