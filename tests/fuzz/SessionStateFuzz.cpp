// The tray's session state file, as the session store reads it at start.
#include "tests/fuzz/FuzzTarget.h"

#include "core/sessions/SessionStore.h"

#include <exception>
#include <string>
#include <vector>

BREVOLD_FUZZ_TARGET(SessionState) {
    const std::string bytes(brevold::fuzz::text(data, size));
    try {
        const brevold::SessionState state = brevold::SessionStore::decodeStateFile(bytes);
        (void)brevold::encodeState(state);
    } catch (const std::exception&) {
        // A refused file is the expected outcome of most inputs.
    }
    // As the store opens it: tray entries that cannot be read are set aside, the rest is kept.
    try {
        std::vector<std::string> setAside;
        const brevold::SessionState state = brevold::SessionStore::decodeStateFile(bytes, &setAside);
        (void)brevold::encodeState(state);
    } catch (const std::exception&) {
    }
    return 0;
}
