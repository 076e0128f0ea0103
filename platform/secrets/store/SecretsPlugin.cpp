// The app's "secrets" plugin: libsecret behind its one entry point.

#include "platform/secrets/SecretStore.h"

extern "C" __attribute__((visibility("default"))) const brevold::SecretStorePlugin* brevold_secret_store_v1() {
    static const brevold::SecretStorePlugin plugin{&brevold::systemSecretStore(), &brevold::cancelSystemSecretCalls};
    return &plugin;
}
