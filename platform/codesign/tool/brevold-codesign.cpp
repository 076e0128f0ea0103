// Build tool: signs an executable for the team, or prints the verified identity of a file.
//   brevold-codesign sign --key FILE --team T --identifier I [--app-sandbox] EXECUTABLE
//   brevold-codesign verify EXECUTABLE
#include "platform/codesign/CodeSignature.h"

#include <cstdio>
#include <string>

using namespace brevold::codesign;

// Exit codes tell a build script what happened: 0 for success, 1 when verification, key reading or
// signing fails, 2 for a bad command line. "verify" counts only with exactly one path after it;
// with none or several it falls through to the usage text below.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify" && argc == 3) {
        const auto identity = verifiedIdentity(std::filesystem::path(argv[2]));
        if (!identity) {
            std::fprintf(stderr, "%s: not validly signed\n", argv[2]);
            return 1;
        }
        std::printf("team=%s identifier=%s flags=%u\n", identity->team.c_str(), identity->identifier.c_str(),
                    identity->flags);
        return 0;
    }
    if (mode != "sign") {
        std::fprintf(stderr, "usage: brevold-codesign sign --key FILE --team T --identifier I [--app-sandbox] FILE\n"
                             "       brevold-codesign verify FILE\n");
        return 2;
    }
    std::string keyPath, target;
    SigningIdentity identity;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value matches only when another argument follows. A trailing
        // "--key" therefore drops through to the last branch and is reported as unexpected, so
        // argv[++i] stays within the arguments.
        if ((arg == "--key" || arg == "--team" || arg == "--identifier") && i + 1 < argc) {
            std::string& field = arg == "--key" ? keyPath : arg == "--team" ? identity.team : identity.identifier;
            field = argv[++i];
        } else if (arg == "--app-sandbox") {
            identity.flags |= kFlagAppSandbox;
        } else if (target.empty() && !arg.starts_with("--")) {
            target = arg;
        } else {
            std::fprintf(stderr, "brevold-codesign: unexpected argument %s\n", arg.c_str());
            return 2;
        }
    }
    std::string error;
    const auto key = readSecretKey(keyPath, &error);
    // Signing runs only once a key was read, so the single error string describes whichever step
    // failed.
    if (!key || !signFile(target, *key, identity, &error)) {
        std::fprintf(stderr, "brevold-codesign: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
