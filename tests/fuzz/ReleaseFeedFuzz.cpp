// The signed release feed. The input is both a whole feed (the envelope) and, signed here with a
// key of our own, the payload of one, so the release record behind a valid signature is reached.
#include "tests/fuzz/FuzzTarget.h"

#include "app/distribution/model/AppDistributionAPI.h"

#include <sodium.h>

#include <array>

BREVOLD_FUZZ_TARGET(ReleaseFeed) {
    struct KeyPair {
        QByteArray publicKey;
        std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};
    };
    static const KeyPair keys = [] {
        KeyPair made;
        if (sodium_init() < 0)
            return made;
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(7);
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
        crypto_sign_seed_keypair(publicKey.data(), made.secretKey.data(), seed.data());
        made.publicKey = QByteArray(reinterpret_cast<const char*>(publicKey.data()), qsizetype(publicKey.size()));
        return made;
    }();
    if (keys.publicKey.isEmpty())
        return 0;

    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)brevold::AppDistributionAPI::verify(input, keys.publicKey);

    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, data, size, keys.secretKey.data());
    const QByteArray envelope = QByteArray("{\"payload\":\"") + input.toBase64() + "\",\"signature\":\"" +
                                QByteArray(reinterpret_cast<const char*>(signature.data()), qsizetype(signature.size())).toBase64() +
                                "\"}";
    (void)brevold::AppDistributionAPI::verify(envelope, keys.publicKey);
    return 0;
}
