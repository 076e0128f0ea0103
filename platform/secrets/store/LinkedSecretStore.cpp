// The user's secret store linked into the program (tests, tools, and the plugin itself).

#include "platform/secrets/SecretStore.h"

namespace brevold {

SecretStore& systemSecretStore() {
    return LibsecretStore::shared();
}

void cancelSystemSecretCalls() {
    LibsecretStore::cancelAllCalls();
}

} // namespace brevold
