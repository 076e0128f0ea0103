// The tray's session state file, as the session store reads it at start.
#include "tests/fuzz/FuzzTarget.h"

#include "core/sessions/SessionStore.h"

#include <exception>

BREVOLD_FUZZ_TARGET(SessionState) {
    try {
        const brevold::SessionState state = brevold::SessionStore::decodeStateFile(std::string(brevold::fuzz::text(data, size)));
        (void)brevold::encodeState(state);
    } catch (const std::exception&) {
        // A refused file is the expected outcome of most inputs.
    }
    return 0;
}
