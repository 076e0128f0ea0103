// A second process for the store tests:
//   store-helper open <root>     opens the store, prints "opened" or the error, then waits for
//                                its standard input to close before it exits
//   store-helper churn <root> <file>...
//                                opens the store and changes it without end, printing each
//                                revision once it has been saved
#include "core/sessions/FileUrl.h"
#include "core/sessions/SessionStore.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace brevold;

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    std::string command = argv[1];
    try {
        SessionStore store(argv[2]);
        if (command == "open") {
            std::cout << "opened" << std::endl;
            char c;
            while (::read(0, &c, 1) > 0) {
            }
            return 0;
        }
        if (command == "churn") {
            std::vector<QUrl> files;
            for (int i = 3; i < argc; ++i)
                files.push_back(fileUrlFromPath(argv[i]));
            for (;;) {
                store.importFiles(files);
                std::cout << store.session().revision << std::endl;
                UuidSet all;
                for (const auto& f : store.session().files)
                    all.insert(f.id);
                store.removeFiles(all);
                std::cout << store.session().revision << std::endl;
            }
        }
    } catch (const SessionStoreException& e) {
        std::cout << (e.code() == SessionStoreError::alreadyOpen ? "alreadyOpen" : "storeError") << std::endl;
        return 1;
    } catch (const std::exception& e) {
        std::cout << "error " << e.what() << std::endl;
        return 1;
    }
    return 2;
}
