/*
 * Runs SessionStore against real folders, processes and failed writes, and compares what it holds
 * in memory with the bytes it leaves on disk. A typical test seeds session.json through the
 * fixture, opens a store so that its recovery and checks run, then looks at the store, the file
 * text and sometimes the inode, which changes when a file is replaced by a rename. A live store
 * holds its folder, so tests close one with a scope or reset() before opening the next. Helper
 * processes cover locking and sudden death, and the later tests repeat the saving checks with a
 * background worker, where flush() or closing the store must come before the disk is read.
 */
#include "core/sessions/SessionStore.h"

#include "SessionsTestSupport.h"
#include "platform/clock/Clock.h"
#include "platform/fileio/AtomicFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

// POSIX leaves this declaration to the program. posix_spawn is given it below so that the helper
// runs with the same environment as the test.
extern char** environ;

namespace brevold {
namespace {

using testing::exists;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;
using testing::url;
using testing::writeFile;

// The test framework builds a new fixture for each test, so no folder or clock is shared between
// tests. Stores made inside a test body are destroyed before these members, which matters because
// a store is given a pointer to the clock.
struct StoreFixture : ::testing::Test {
    TempDir dir;
    // Declared after dir because its initializer reads dir. The folder itself does not exist yet:
    // either the store or writeState makes it.
    std::string root = dir / "Brevold";
    FakeClock clock{800000000};

    // The store stays open as long as the returned pointer lives. A bare open() as a statement
    // therefore opens and closes at once, which is enough to test whether opening succeeds.
    std::unique_ptr<SessionStore> open() { return std::make_unique<SessionStore>(root, &clock); }
    std::string stateText() { return readFile(root + "/session.json"); }
    nlohmann::json stateJson() { return nlohmann::json::parse(stateText()); }
    // Puts a state in place without going through the store, so it can be one the store would
    // refuse. The mkdir result is ignored because the folder may be there already from an earlier
    // call.
    void writeState(const nlohmann::json& state) {
        ::mkdir(root.c_str(), 0700);
        writeFile(root + "/session.json", state.dump(), 0600);
    }
    // Makes a real file to import, in a folder beside the store's root, so that taking write
    // access or the root itself away later does not hinder it. Using a name again returns the same
    // path.
    std::string source(const std::string& name, const std::string& content = "x") {
        ::mkdir((dir / "src").c_str(), 0700);
        writeFile(dir / ("src/" + name), content);
        return dir / ("src/" + name);
    }
    // A stored state with the given session built by `edit`.
    nlohmann::json stateWith(const std::function<void(SessionState&)>& edit) {
        // Starts from a default state, encodes it as the store would and parses it again, so tests
        // can damage single JSON members. Nothing is validated on the way, and the tests of broken
        // invariants depend on that.
        SessionState state;
        edit(state);
        return nlohmann::json::parse(encodeState(state));
    }
};

// Builds a tray entry for a path that need not exist. Each call draws a new id, and callers pass
// different inode numbers so that entries do not clash by accident.
SessionFile fileAt(const std::string& path, std::uint64_t inode) {
    SessionFile file;
    file.id = Uuid::random();
    file.url = fileUrlFromPath(path);
    file.name = QString::fromStdString(lastPathComponent(path));
    file.identity = {1, inode, std::nullopt};
    return file;
}

// Turns a thrown store error into a value that can be compared. No exception gives an empty
// optional, so a comparison with a code fails then too; an exception of another type passes
// through and fails the test.
template <typename F> std::optional<SessionStoreError> storeError(F&& f) {
    try {
        f();
    } catch (const SessionStoreException& e) {
        return e.code();
    }
    return std::nullopt;
}

TEST_F(StoreFixture, FirstOpeningLaysOutTheStore) {
    auto store = open();
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root + "/session.lock"), 0600u);
    // The lock file carries no data: it stays empty even while the store is open.
    EXPECT_EQ(readFile(root + "/session.lock"), "");
    EXPECT_EQ(modeOf(root + "/Staging"), 0700u);
    auto json = stateJson();
    EXPECT_EQ(json["schemaVersion"], 1);
    EXPECT_EQ(json["session"]["revision"], 0);
    EXPECT_EQ(json["session"]["phase"], "collecting");
    // An empty list is written as an empty array, unlike the optional members below, which are
    // left out altogether.
    EXPECT_EQ(json["session"]["files"], nlohmann::json::array());
    EXPECT_EQ(json["session"]["activityHidden"], false);
    EXPECT_EQ(json["retainedStages"], nlohmann::json::array());
    // contains() would be true for a member holding null, so this requires the key itself to be
    // missing.
    for (const char* absent : {"pendingDrop", "lastDropOutcome", "retentionDates"})
        EXPECT_FALSE(json.contains(absent)) << absent;
    EXPECT_FALSE(json["session"].contains("attempt"));
    EXPECT_FALSE(json["session"].contains("lastOutcome"));
    EXPECT_EQ(modeOf(root + "/session.json"), 0600u);
}

TEST_F(StoreFixture, StateFileEscapesSlashesAndReadsBack) {
    {
        // The scope closes this store before the file is read and the folder is opened again; a
        // second opening beside it would be refused.
        auto store = open();
        store->importFiles({url(source("a b.txt"))});
    }
    std::string text = stateText();
    // The C++ literal stands for the characters file:\/\/\/ in the file, that is, each slash with
    // a backslash before it.
    EXPECT_NE(text.find("file:\\/\\/\\/"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto store = open();
    ASSERT_EQ(store->session().files.size(), 1u);
    EXPECT_EQ(pathOfUrl(store->session().files[0].url), dir / "src/a b.txt");
    // A new store starts at revision 0, and the single import raised it to 1. Opening again adds
    // nothing.
    EXPECT_EQ(store->session().revision, 1);
}

TEST_F(StoreFixture, SecondStoreInTheSameProcessIsRefused) {
    auto first = open();
    std::string before = stateText();
    // The refusal has to come before anything is written, which the unchanged text on the next
    // line confirms.
    EXPECT_EQ(storeError([&] { open(); }), SessionStoreError::alreadyOpen);
    EXPECT_EQ(stateText(), before);
    // Closing the first store must give up the lock at once, within the same process.
    first.reset();
    EXPECT_NO_THROW(open());
}

// A helper process with a pipe to its input and one from its output. There is no destructor, so
// whoever spawns one must call finish() to close the pipes and reap the process.
struct Child {
    pid_t pid = -1;
    int in = -1;  // child's standard input
    int out = -1; // child's standard output
    FILE* reader = nullptr;

    // Both pipes are close-on-exec, so the helper gets just the two ends copied to descriptors 0
    // and 1, where dup2 clears that flag. If it inherited the writing end of its own input, it
    // would not see end of file when the test closes that pipe.
    static Child spawn(std::vector<std::string> args) {
        int toChild[2];
        int fromChild[2];
        ::pipe2(toChild, O_CLOEXEC);
        ::pipe2(fromChild, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<char*> argv;
        // By convention the first argument is the program's own path. The vector is complete
        // before pointers into its strings are taken, since a later insertion could move them.
        args.insert(args.begin(), SESSIONS_STORE_HELPER);
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        Child child;
        // posix_spawn returns the error number itself, so anything but zero is a failure.
        if (::posix_spawn(&child.pid, SESSIONS_STORE_HELPER, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("spawn failed");
        // The parent then closes its copies of the helper's ends. While it held the writing end of
        // the output pipe, line() would block after the helper's death instead of reaching end of
        // file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        child.in = toChild[1];
        child.reader = ::fdopen(fromChild[0], "r");
        return child;
    }
    // Blocks until the helper has written a whole line or closed its output. End of file gives an
    // empty string, the same as a blank line, so callers treat an empty result as a dead helper. A
    // line of more than 255 characters would come back in pieces.
    std::string line() {
        char buffer[256];
        if (!std::fgets(buffer, sizeof buffer, reader))
            return {};
        std::string s(buffer);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    // Closes the helper's input first and then waits for it, so a helper that has not been killed
    // must exit at end of input or this call hangs. Returns the raw wait status, to be read with
    // the WIFEXITED family of macros.
    int finish() {
        if (in >= 0)
            ::close(in);
        in = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (reader)
            std::fclose(reader);
        reader = nullptr;
        return status;
    }
};

TEST_F(StoreFixture, TwoProcessesOpeningTheSameStore) {
    {
        auto store = open();
        store->importFiles({url(source("a"))});
    }
    std::string before = stateText();
    Child holder = Child::spawn({"open", root});
    // Waiting for this line makes sure that the helper holds the store before this process tries;
    // without it the two would race.
    ASSERT_EQ(holder.line(), "opened");
    EXPECT_EQ(storeError([&] { open(); }), SessionStoreError::alreadyOpen);
    EXPECT_EQ(stateText(), before);
    // Returns once the helper has been reaped, so its lock is gone before the next opening.
    holder.finish();

    // Now the roles are swapped: this process holds the store and the helper is refused. This
    // opening finds nothing to recover, so the file text must still equal the first copy at the
    // end.
    auto store = open();
    Child second = Child::spawn({"open", root});
    EXPECT_EQ(second.line(), "alreadyOpen");
    second.finish();
    EXPECT_EQ(stateText(), before);
}

TEST_F(StoreFixture, KilledInTheMiddleOfCommitsLosesNothing) {
    // The helper gets twenty source files of 0 to 1900 bytes to work with.
    std::vector<std::string> args = {"churn", root};
    for (int i = 0; i < 20; ++i)
        args.push_back(source("f" + std::to_string(i), std::string(i * 100, 'x')));
    // Starts below any valid revision, so the first round passes the comparison whatever it finds.
    std::int64_t lastSeen = -1;
    for (int round = 0; round < 12; ++round) {
        // Each round goes on with the store that the killed helper of the round before left
        // behind.
        Child child = Child::spawn(args);
        std::int64_t reported = -1;
        // Let it get a few saves done, then kill it at an arbitrary moment.
        for (int i = 0; i < 3 + round; ++i) {
            std::string line = child.line();
            ASSERT_FALSE(line.empty()) << "round " << round;
            // Each line is a revision that the helper reports as saved, so the last one read is
            // the least that must survive the kill.
            reported = std::stoll(line);
        }
        // The pause grows by 137 microseconds a round, from 0 to 1507, so that the kill lands at
        // different points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(137 * round));
        ::kill(child.pid, SIGKILL);
        // Reaps the killed helper, so that its lock is released before this process opens the
        // store.
        child.finish();
        auto store = open();
        // Greater is allowed because the helper may have completed further saves after the last
        // line read here.
        EXPECT_GE(store->session().revision, reported) << "a saved change was lost";
        EXPECT_GT(store->session().revision, lastSeen);
        lastSeen = store->session().revision;
        // The tray has to be empty or hold all twenty files. Any other count would mean that half
        // of a change reached the disk.
        EXPECT_TRUE(store->session().files.empty() || store->session().files.size() == 20u);
    }
    // Temporary files of interrupted saves are cleared at the next opening.
    std::size_t stray = 0;
    // readdir also lists names that begin with a dot, and rfind with position 0 is a prefix test,
    // so each leftover temporary file adds one to the count.
    DIR* d = ::opendir(root.c_str());
    while (dirent* e = ::readdir(d))
        stray += std::string(e->d_name).rfind(".session.json.", 0) == 0;
    ::closedir(d);
    EXPECT_EQ(stray, 0u);
}

TEST_F(StoreFixture, BadStateFilesGiveClearErrorsAndAreNeverRewritten) {
    auto valid = stateWith([](SessionState&) {});
    struct Case {
        std::string name;
        std::function<void()> prepare;
        // Takes an exception_ptr because the cases end in unrelated exception types, and each
        // predicate rethrows it to find out which.
        std::function<bool(const std::exception_ptr&)> expected;
    };
    auto isStore = [](SessionStoreError code) {
        return [code](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const SessionStoreException& e) {
                return e.code() == code;
            } catch (...) {
                return false;
            }
        };
    };
    auto isDecoding = [](const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const DecodingError&) {
            return true;
        } catch (...) {
            return false;
        }
    };
    // Schema 2 comes with a session of the wrong type on purpose: the answer must be the
    // unsupported schema and not a decoding error, so the version has to be checked before the
    // rest is decoded. The first two cases call writeState just to have the folder, then overwrite
    // the file.
    std::vector<Case> cases = {
        {"truncated", [&] { writeState(valid); writeFile(root + "/session.json", valid.dump().substr(0, 40), 0600); },
         isDecoding},
        {"empty", [&] { writeState(valid); writeFile(root + "/session.json", "", 0600); }, isDecoding},
        {"schema 2 with junk", [&] { writeState({{"schemaVersion", 2}, {"session", "junk"}}); },
         isStore(SessionStoreError::unsupportedSchema)},
        {"no schema", [&] { auto s = valid; s.erase("schemaVersion"); writeState(s); }, isDecoding},
        {"phase in other case", [&] { auto s = valid; s["session"]["phase"] = "Collecting"; writeState(s); },
         isDecoding},
        {"wrong schema kind", [&] { auto s = valid; s["schemaVersion"] = "1"; writeState(s); }, isDecoding},
        {"symlink", [&] {
             // The link leads to a perfectly valid state, so nothing but the link itself can be
             // the reason for the refusal.
             writeState(valid);
             writeFile(dir / "elsewhere.json", valid.dump(), 0600);
             ::unlink((root + "/session.json").c_str());
             ::symlink((dir / "elsewhere.json").c_str(), (root + "/session.json").c_str());
         }, isStore(SessionStoreError::invalidState)},
        {"folder", [&] { ::mkdir(root.c_str(), 0700); ::mkdir((root + "/session.json").c_str(), 0700); },
         isStore(SessionStoreError::invalidState)},
    };
    for (const auto& c : cases) {
        removeTree(root);
        c.prepare();
        std::string before;
        struct stat st {};
        // lstat looks at the link and not at its target. Text is compared for regular files alone;
        // a folder has none to read, and a link is judged by its inode below.
        bool regular = ::lstat((root + "/session.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (regular)
            before = stateText();
        std::exception_ptr error;
        try {
            open();
        } catch (...) {
            error = std::current_exception();
        }
        // This has to stop the test, because rethrowing an empty exception_ptr in the predicate is
        // undefined.
        ASSERT_TRUE(error) << c.name;
        EXPECT_TRUE(c.expected(error)) << c.name;
        if (regular) {
            EXPECT_EQ(stateText(), before) << c.name;
        }
        struct stat after {};
        ::lstat((root + "/session.json").c_str(), &after);
        // Equal text would not reveal a file rewritten with the same bytes. A replacement by
        // rename would show up as a new inode number, and this check also covers the link and the
        // folder.
        EXPECT_EQ(after.st_ino, st.st_ino) << c.name << ": the file was replaced";
    }
}

TEST_F(StoreFixture, OversizedOrDeeplyNestedStateFilesAreRefusedUnread) {
    const std::string valid = stateWith([](SessionState&) {}).dump();
    // 8 MiB, that is 8388608 bytes, the largest state file the store accepts.
    const std::size_t cap = 8u << 20;
    // A depth of 3 gives [[[]]], which is valid JSON at any depth.
    auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    };
    // An unknown member is ignored by the decoder, so only the limits can refuse these files.
    auto withExtra = [&](const std::string& extra) { return valid.substr(0, valid.size() - 1) + ",\"x\":" + extra + "}"; };
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<int> posixError; // none: a decoding error; 0: opens
    };
    // Spaces after the closing brace are legal JSON, so padding reaches the exact size without
    // changing the state. The megabyte of brackets is under the size cap and must end as an
    // ordinary decoding error, without exhausting the stack on 1048576 levels.
    const std::vector<Case> cases = {
        {"exactly the cap", valid + std::string(cap - valid.size(), ' '), 0},
        {"one byte over the cap", valid + std::string(cap - valid.size() + 1, ' '), EFBIG},
        {"60 MB of brackets", std::string(60u << 20, '['), EFBIG},
        {"64 levels", withExtra(nested(63)), 0},
        {"65 levels", withExtra(nested(64)), std::nullopt},
        {"a megabyte of brackets", std::string(1u << 20, '['), std::nullopt},
    };
    for (const auto& c : cases) {
        removeTree(root);
        ::mkdir(root.c_str(), 0700);
        writeFile(root + "/session.json", c.bytes, 0600);
        std::exception_ptr error;
        try {
            open();
        } catch (...) {
            error = std::current_exception();
        }
        // An empty optional does not equal 0, so the cases that expect a decoding error go on to
        // the checks below.
        if (c.posixError == 0) {
            EXPECT_FALSE(error) << c.name;
            continue;
        }
        ASSERT_TRUE(error) << c.name;
        try {
            std::rethrow_exception(error);
        } catch (const PosixError& e) {
            EXPECT_EQ(std::optional<int>(e.code()), c.posixError) << c.name;
        } catch (const DecodingError&) {
            // Tests whether a number is present, not its value: a decoding error is right just
            // where the case names no errno.
            EXPECT_FALSE(c.posixError) << c.name;
        } catch (...) {
            ADD_FAILURE() << c.name << ": unexpected error";
        }
        // Comparing sizes is enough to notice a rewrite here and keeps megabytes of text out of a
        // failure message.
        EXPECT_EQ(stateText().size(), c.bytes.size()) << c.name << ": the file was changed";
    }
}

TEST_F(StoreFixture, LockFileThatIsAFolderOrALink) {
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/session.lock").c_str(), 0700);
    // A folder in the lock's place is reported as an invalid state, while the link below surfaces
    // as a system error.
    EXPECT_EQ(storeError([&] { open(); }), SessionStoreError::invalidState);
    ::rmdir((root + "/session.lock").c_str());
    // The target exists and is an empty file with mode 0600, just as a real lock file would be, so
    // the link is what gets refused.
    writeFile(dir / "target", "", 0600);
    ::symlink((dir / "target").c_str(), (root + "/session.lock").c_str());
    EXPECT_THROW(open(), PosixError);
}

TEST_F(StoreFixture, BrokenInvariantsAreInvalidState) {
    // Each edit gives a state that decodes well but breaks a rule between its members. An attempt
    // and a phase in progress must go together, a tray attempt and a pending drop exclude each
    // other, and the id of a running attempt or drop may not be among the retained stages as well.
    std::vector<std::pair<std::string, std::function<void(SessionState&)>>> cases = {
        {"501 files", [](SessionState& s) {
             // Paths, ids and inode numbers all differ, so the number of files is the one thing
             // left to object to.
             for (int i = 0; i < 501; ++i)
                 s.session.files.push_back(fileAt("/f" + std::to_string(i), i + 1));
             s.session.phase = SharePhase::ready;
         }},
        {"hidden empty tray", [](SessionState& s) { s.session.activityHidden = true; }},
        {"ready with an attempt", [](SessionState& s) {
             s.session.files = {fileAt("/a", 1)};
             s.session.phase = SharePhase::ready;
             s.session.attempt = ShareAttempt{Uuid::random(), s.session.files, std::nullopt};
         }},
        {"preparing without one", [](SessionState& s) { s.session.phase = SharePhase::preparing; }},
        {"pending drop in ready", [](SessionState& s) { s.pendingDrop = PendingDrop{Uuid::random(), SharePhase::ready}; }},
        {"attempt id retained", [](SessionState& s) {
             s.session.files = {fileAt("/a", 1)};
             s.session.phase = SharePhase::preparing;
             s.session.attempt = ShareAttempt{Uuid::random(), s.session.files, std::nullopt};
             s.retainedStages.insert(s.session.attempt->id);
         }},
        {"pending drop beside a tray attempt", [](SessionState& s) {
             s.session.files = {fileAt("/a", 1)};
             s.session.phase = SharePhase::presentingShareUI;
             s.session.attempt = ShareAttempt{Uuid::random(), s.session.files, std::nullopt};
             s.pendingDrop = PendingDrop{Uuid::random(), SharePhase::preparing};
         }},
        {"pending drop retained", [](SessionState& s) {
             s.pendingDrop = PendingDrop{Uuid::random(), SharePhase::serviceWillShare};
             s.retainedStages.insert(s.pendingDrop->id);
         }},
        {"attempt without files", [](SessionState& s) {
             s.session.files = {fileAt("/a", 1)};
             s.session.phase = SharePhase::preparing;
             s.session.attempt = ShareAttempt{Uuid::random(), {}, std::nullopt};
         }},
        {"attempt naming a file twice", [](SessionState& s) {
             s.session.files = {fileAt("/a", 1)};
             s.session.phase = SharePhase::serviceWillShare;
             // Both entries are the same tray file, so the attempt repeats an id although each
             // entry is valid by itself.
             s.session.attempt = ShareAttempt{Uuid::random(), {s.session.files[0], s.session.files[0]}, std::nullopt};
         }},
        {"revision at the ceiling", [](SessionState& s) { s.session.revision = INT64_MAX; }},
        {"negative revision", [](SessionState& s) { s.session.revision = -1; }},
    };
    for (const auto& [name, edit] : cases) {
        removeTree(root);
        writeState(stateWith(edit));
        std::string before = stateText();
        EXPECT_EQ(storeError([&] { open(); }), SessionStoreError::invalidState) << name;
        EXPECT_EQ(stateText(), before) << name;
    }
}

// One damaged tray entry costs only itself: the others load, it is kept in a file of its own,
// and the state file stays as it was until the tray changes.
TEST_F(StoreFixture, ADamagedTrayEntryIsSetAsideAndTheOthersLoad) {
    const SessionFile first = fileAt("/first", 1);
    const SessionFile last = fileAt("/last", 3);
    // Begins with a complete, valid entry, including a bookmark and a birth time so that those
    // parts can be damaged too, and then applies one fault. The result is raw JSON because a
    // SessionFile could not hold most of these faults.
    auto entry = [](const std::function<void(nlohmann::json&)>& damage) {
        SessionFile file = fileAt("/middle", 2);
        file.bookmark = FileBookmark{"bookmark bytes", true};
        file.identity.birthTime = BirthTime{700000000, 5};
        nlohmann::json value = toJson(file);
        damage(value);
        return value;
    };
    struct Case {
        const char* name;
        nlohmann::json damaged;
    };
    // 4000000000 nanoseconds fits in 32 unsigned bits but is more than the 999999999 a second can
    // have. The last two entries are sound by themselves and clash with the first one; the earlier
    // entry wins, so the later one is set aside.
    const std::vector<Case> cases = {
        {"a missing field", entry([](nlohmann::json& v) { v.erase("url"); })},
        {"a wrong type", entry([](nlohmann::json& v) { v["name"] = 42; })},
        {"an id that is no UUID", entry([](nlohmann::json& v) { v["id"] = "not-a-uuid"; })},
        {"a relative url", entry([](nlohmann::json& v) { v["url"] = "middle.txt"; })},
        {"a bad bookmark", entry([](nlohmann::json& v) { v["bookmark"]["data"] = "%%% not base64 %%%"; })},
        {"a bad date", entry([](nlohmann::json& v) { v["identity"]["birthTime"]["nanoseconds"] = 4000000000u; })},
        {"an identity of the wrong kind", entry([](nlohmann::json& v) { v["identity"] = "1:2"; })},
        {"no object at all", nlohmann::json("file:///middle")},
        {"the id of another entry", entry([&](nlohmann::json& v) { v["id"] = first.id.toString(); })},
        {"the url of another entry", entry([&](nlohmann::json& v) { v["url"] = urlString(first.url); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        nlohmann::json state = stateWith([&](SessionState& s) {
            s.session.files = {first, last};
            s.session.phase = SharePhase::ready;
            s.session.revision = 7;
        });
        // Goes between the two good entries, so the test also shows that loading continues after a
        // damaged one and keeps the order.
        state["session"]["files"].insert(state["session"]["files"].begin() + 1, c.damaged);
        writeState(state);
        const std::string before = stateText();
        struct stat was {};
        ::lstat((root + "/session.json").c_str(), &was);
        {
            auto store = open();
            ASSERT_EQ(store->session().files.size(), 2u);
            EXPECT_EQ(store->session().files[0].id, first.id);
            EXPECT_EQ(store->session().files[1].id, last.id);
            ASSERT_EQ(store->setAsideEntries().size(), 1u);
            // The store keeps a set-aside entry as JSON text, so it is parsed before comparing and
            // key order does not matter.
            EXPECT_EQ(nlohmann::json::parse(store->setAsideEntries()[0]), c.damaged);
            // Opening changes nothing on disk.
            EXPECT_EQ(stateText(), before);
            struct stat now {};
            ::lstat((root + "/session.json").c_str(), &now);
            EXPECT_EQ(now.st_ino, was.st_ino);
            EXPECT_FALSE(exists(root + "/" + SessionStore::kSetAsideFileName));
            // The first change keeps the damaged entry aside, then rewrites the state.
            store->importFiles({url(source("added"))});
            EXPECT_EQ(nlohmann::json::parse(readFile(root + "/" + SessionStore::kSetAsideFileName)),
                      nlohmann::json::array({c.damaged}));
            EXPECT_EQ(modeOf(root + "/" + SessionStore::kSetAsideFileName), 0600u);
            EXPECT_EQ(stateText(), encodeState(store->state()));
        }
        // Two entries loaded and one was imported, which makes three. The rewritten state no
        // longer has the damaged entry, so nothing is set aside this time.
        auto reopened = open();
        EXPECT_EQ(reopened->session().files.size(), 3u);
        EXPECT_TRUE(reopened->setAsideEntries().empty());
    }
}

TEST_F(StoreFixture, EntriesSetAsideAtSeveralOpeningsAreAllKept) {
    // One object that lacks nearly all fields and one bare number, to show that entries of any
    // JSON kind are kept as they were.
    std::vector<nlohmann::json> damaged = {nlohmann::json{{"name", "one"}}, nlohmann::json(17)};
    // A hidden tray whose only file is damaged: it has nothing left to hide.
    for (const auto& entry : damaged) {
        nlohmann::json state = stateWith([](SessionState& s) { s.session.files = {fileAt("/a", 1)}; });
        // Replaces the list that was just built, so the damaged entry is the tray's whole content.
        state["session"]["files"] = nlohmann::json::array({entry});
        state["session"]["activityHidden"] = true;
        // Overwrites the state but leaves the folder alone, so the file of set-aside entries from
        // the first pass is still there and the second must add to it.
        writeState(state);
        auto store = open();
        EXPECT_TRUE(store->session().files.empty());
        // A hidden empty tray is refused when it is stored that way. Here the tray became empty
        // through setting its entry aside, so the flag is dropped and the store opens.
        EXPECT_FALSE(store->session().activityHidden);
        store->setActivityHidden(false);
        store->importFiles({url(source("x"))});
    }
    // Both entries are there, in the order of the openings.
    EXPECT_EQ(nlohmann::json::parse(readFile(root + "/" + SessionStore::kSetAsideFileName)), nlohmann::json(damaged));
}

TEST_F(StoreFixture, SavedInTheBackgroundNoStateWithoutTheSetAsideEntryIsWrittenBeforeThem) {
    nlohmann::json state = stateWith([](SessionState& s) {
        s.session.files = {fileAt("/a", 1)};
        s.session.phase = SharePhase::ready;
    });
    state["session"]["files"].push_back(nlohmann::json{{"name", "damaged"}});
    writeState(state);
    const std::string before = stateText();
    // The disk is full for the file of set-aside entries, then has room again.
    std::atomic<bool> full{true};
    StoreSaving saving = StoreSaving::inBackground({});
    // Stands in for the normal writer and keeps its contract: 0 for success, otherwise an errno
    // value.
    saving.writeFile = [&](const std::string& path, std::string_view bytes) {
        if (full)
            return ENOSPC;
        return writeFileAtomically(path, bytes, 0600) ? 0 : EIO;
    };
    auto store = std::make_unique<SessionStore>(root, &clock, nullptr, std::move(saving));
    store->importFiles({url(source("b"))});
    EXPECT_FALSE(store->flush());
    // The damaged entry exists nowhere but in the old state file at this point. Writing the new
    // state first would lose it if the process ended here.
    EXPECT_EQ(stateText(), before);
    full = false;
    // A further change starts another save, which must write both files now that there is room.
    store->setActivityHidden(true);
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(nlohmann::json::parse(readFile(root + "/" + SessionStore::kSetAsideFileName)),
              nlohmann::json::array({nlohmann::json{{"name", "damaged"}}}));
    EXPECT_EQ(stateText(), encodeState(store->state()));
}

TEST_F(StoreFixture, StoreFoldersOthersMayOnlyReadAreMadePrivateAndOthersAreRefused) {
    struct Case {
        const char* name;
        const char* folder; // "" for the store folder, else one inside it
        mode_t mode;
        bool opens;
    };
    // The write bits for group and others decide. 0755, 0750 and 0711 have none of them and are
    // tightened to 0700; 0777 and 0770 have at least one and are refused.
    const Case cases[] = {
        {"store folder 0755", "", 0755, true},
        {"store folder 0750", "", 0750, true},
        {"store folder 0711", "", 0711, true},
        {"staging 0755", "Staging", 0755, true},
        {"store folder 0777", "", 0777, false},
        {"store folder 0770", "", 0770, false},
        {"staging 0777", "Staging", 0777, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        removeTree(root);
        open().reset(); // a store as the app makes it
        const std::string folder = std::string(c.folder).empty() ? root : root + "/" + c.folder;
        // Set with chmod because the mode given to mkdir is reduced by the umask.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        if (c.opens) {
            EXPECT_NO_THROW(open());
            EXPECT_EQ(modeOf(folder), 0700u);
        } else {
            EXPECT_ANY_THROW(open());
            EXPECT_EQ(modeOf(folder), static_cast<unsigned>(c.mode)) << "a folder others could write to is never trusted";
        }
    }
    // A link in the store folder's place is refused whatever it points to.
    removeTree(root);
    // A plain folder with mode 0755 would be accepted and made private, so the refusal comes from
    // the link, and the folder behind it must keep its mode.
    const std::string elsewhere = dir / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), root.c_str()), 0);
    EXPECT_ANY_THROW(open());
    EXPECT_EQ(modeOf(elsewhere), 0755u);
}

TEST_F(StoreFixture, InterruptedTrayAttemptIsEndedAtOpening) {
    // Both phases end with an unknown outcome, but their stage folders fare differently: an
    // attempt still preparing loses its folder, while one already presenting the share UI has it
    // retained.
    for (SharePhase phase : {SharePhase::presentingShareUI, SharePhase::preparing}) {
        removeTree(root);
        Uuid attempt = Uuid::random();
        writeState(stateWith([&](SessionState& s) {
            s.session.files = {fileAt("/a", 1)};
            s.session.revision = 7;
            s.session.phase = phase;
            s.session.attempt = ShareAttempt{attempt, s.session.files, std::nullopt};
        }));
        ::mkdir((root + "/Staging").c_str(), 0700);
        ::mkdir((root + "/Staging/" + attempt.toString()).c_str(), 0700);
        auto store = open();
        // Folders may be deleted after the opening has returned, so the test waits before it looks
        // for them.
        store->waitForStageRemoval();
        EXPECT_FALSE(store->session().attempt);
        EXPECT_EQ(store->session().lastOutcome, ShareOutcome::unknown);
        // Ending the attempt changes the session, so the stored revision 7 becomes 8.
        EXPECT_EQ(store->session().revision, 8);
        bool retained = phase != SharePhase::preparing;
        EXPECT_EQ(store->state().retainedStages.contains(attempt), retained);
        EXPECT_EQ(exists(root + "/Staging/" + attempt.toString()), retained);
        if (retained) {
            // The retention period starts at this opening, since the state held no earlier date
            // for the stage.
            EXPECT_EQ(store->state().retentionDates->at(attempt), clock.now());
            EXPECT_TRUE(store->inheritedStages().contains(attempt));
        }
    }
}

TEST_F(StoreFixture, InterruptedDropIsEndedWithoutRaisingTheRevision) {
    Uuid drop = Uuid::random();
    writeState(stateWith([&](SessionState& s) {
        s.session.revision = 3;
        s.pendingDrop = PendingDrop{drop, SharePhase::serviceWillShare};
    }));
    auto store = open();
    EXPECT_FALSE(store->pendingDropID());
    EXPECT_EQ(store->lastDropOutcome(), ShareOutcome::unknown);
    EXPECT_TRUE(store->state().retainedStages.contains(drop));
    // Unlike an interrupted tray attempt, a drop is kept outside the session, so the tray's
    // revision stays at 3.
    EXPECT_EQ(store->session().revision, 3);
    EXPECT_TRUE(store->recoveredInterruptedDrop());
    // Read while the store is still open: the recovery is on disk by the time the opening returns.
    EXPECT_EQ(stateJson()["lastDropOutcome"], "unknown");
}

TEST_F(StoreFixture, RetainedStagesExpireAfterSevenDays) {
    Uuid old = Uuid::random(), young = Uuid::random(), undated = Uuid::random(), stray = Uuid::random();
    Uuid future = Uuid::random();
    // Seven days are 604800 seconds. A stage of exactly that age expires, and one of 604799
    // seconds stays.
    const double now = clock.now();
    writeState(stateWith([&](SessionState& s) {
        s.retainStage(old, now - 604800);
        s.retainStage(young, now - 604799);
        s.retainStage(future, now + 604800); // the clock was set back: kept
        // Retained but without a date. It cannot be judged by age, so the opening dates it now and
        // its seven days begin.
        s.retainedStages.insert(undated);
    }));
    ::mkdir((root + "/Staging").c_str(), 0700);
    // The id stray has a folder but no record in the state, and such a folder is deleted.
    for (const auto& id : {old, young, undated, stray, future})
        ::mkdir((root + "/Staging/" + id.toString()).c_str(), 0700);
    auto store = open();
    store->waitForStageRemoval();
    EXPECT_EQ(store->state().retainedStages, (UuidSet{young, undated, future}));
    EXPECT_EQ(store->state().retentionDates->at(undated), now);
    EXPECT_EQ(store->state().retentionDates->at(future), now + 604800);
    EXPECT_TRUE(exists(root + "/Staging/" + future.toString()));
    EXPECT_EQ(store->inheritedStages(), (UuidSet{young, undated, future}));
    EXPECT_FALSE(exists(root + "/Staging/" + old.toString()));
    EXPECT_FALSE(exists(root + "/Staging/" + stray.toString()));
    EXPECT_TRUE(exists(root + "/Staging/" + young.toString()));
    EXPECT_TRUE(exists(root + "/Staging/" + undated.toString()));
    // The writer's form of the dates reads back, and an opening with nothing to expire or date
    // writes nothing.
    store.reset();
    struct stat before {};
    ::lstat((root + "/session.json").c_str(), &before);
    // The temporary store closes at the end of the statement, so any write it makes has happened
    // before the second lstat.
    EXPECT_EQ(open()->state().retentionDates->at(undated), now);
    struct stat after {};
    ::lstat((root + "/session.json").c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(StoreFixture, FoldersGivenUpByAnEarlierRunAreDeletedAtOpening) {
    ::mkdir(root.c_str(), 0700);
    ::mkdir((root + "/Staging").c_str(), 0700);
    // The folder gets a nested folder with a file in it, because removing just an empty folder
    // would not be enough.
    std::string retired = root + "/Staging/.retired-" + Uuid::random().toString();
    ::mkdir(retired.c_str(), 0700);
    ::mkdir((retired + "/inner").c_str(), 0700);
    writeFile(retired + "/inner/copy", std::string(5000, 'c'));
    // Its name is neither a stage id nor a retired folder's, so the clean-up has to leave it
    // alone.
    writeFile(root + "/Staging/unrelated", "kept");
    auto store = open();
    store->waitForStageRemoval();
    EXPECT_FALSE(exists(retired));
    EXPECT_TRUE(exists(root + "/Staging/unrelated"));
}

TEST_F(StoreFixture, RetentionDatesKeyedByUuidObjectAreRead) {
    Uuid id = Uuid::random();
    auto state = stateWith([&](SessionState& s) { s.retainedStages.insert(id); });
    // Written by hand as a plain object from id to seconds, independent of the form encodeState
    // gives. Ten seconds in the past is far from expiry yet differs from now, so a stage dated
    // afresh would be noticed.
    state["retentionDates"] = {{id.toString(), clock.now() - 10}};
    writeState(state);
    auto store = open();
    EXPECT_EQ(store->state().retentionDates->at(id), clock.now() - 10);
}

TEST_F(StoreFixture, RevisionBounds) {
    writeState(stateWith([](SessionState& s) {
        s.session.files = {fileAt("/a", 1)};
        s.session.phase = SharePhase::ready;
        // The highest revision that still leaves room for one change.
        s.session.revision = INT64_MAX - 1;
    }));
    auto store = open();
    store->setActivityHidden(true);
    EXPECT_EQ(store->session().revision, INT64_MAX);
    std::string before = stateText();
    // The next revision would overflow a signed 64-bit integer, so the change is refused before it
    // touches memory or disk.
    EXPECT_EQ(storeError([&] { store->setActivityHidden(false); }), SessionStoreError::invalidState);
    EXPECT_EQ(stateText(), before);
    EXPECT_TRUE(store->session().activityHidden);
}

TEST_F(StoreFixture, FailedSaveLeavesMemoryAndDiskAsTheyWere) {
    auto store = open();
    store->importFiles({url(source("a"))});
    // A copy and not a reference, since it has to show the session as it was before the failed
    // change.
    ShareSession before = store->session();
    std::string text = stateText();
    // The folder no longer accepts new files: the temporary file cannot be made.
    ::chmod(root.c_str(), 0500);
    // Permission bits do not stop root from creating files, so the failure is brought about by a
    // missing folder in that case.
    if (::geteuid() == 0) {
        // Root writes anyway; take the folder away instead.
        ::chmod(root.c_str(), 0700);
        ::rename(root.c_str(), (dir / "moved").c_str());
    }
    EXPECT_THROW(store->importFiles({url(source("b"))}), PosixError);
    // Without background saving a change counts once it is saved, so a failed save must also undo
    // it in memory.
    EXPECT_EQ(store->session(), before);
    // Puts the folder back where stateText() looks for it, and the chmod that follows makes it
    // writable again so that its contents can be deleted.
    if (::geteuid() == 0)
        ::rename((dir / "moved").c_str(), root.c_str());
    ::chmod(root.c_str(), 0700);
    EXPECT_EQ(stateText(), text);
}

// Saving on the store's worker: what each case does with the store before closing it at once,
// and what the state file then holds.
TEST_F(StoreFixture, SavedInTheBackgroundTheLastChangeIsOnDiskOnceTheStoreCloses) {
    struct Case {
        const char* name;
        std::function<void(SessionStore&)> change;
    };
    const std::vector<Case> cases = {
        {"a first opening in a fresh home", [](SessionStore&) {}},
        {"one change", [&](SessionStore& store) { store.importFiles({url(source("a"))}); }},
        {"many changes in a row",
         [&](SessionStore& store) {
             // 42 changes follow each other without waiting: forty imports, hiding the tray and
             // removing its first file. Whether or not the worker saves each one, the file must
             // end with the last.
             for (int i = 0; i < 40; ++i)
                 store.importFiles({url(source("f" + std::to_string(i)))});
             store.setActivityHidden(true);
             store.removeFiles({store.session().files.front().id});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root);
        // Lives outside the inner scope because it is compared after the store has closed.
        SessionState expected;
        {
            // No case calls flush(), so closing the store has to finish the outstanding save by
            // itself. With no change at all, a first opening must still leave a state file.
            SessionStore store(root, &clock, {}, StoreSaving::inBackground({}));
            c.change(store);
            expected = store.state();
        }
        ASSERT_TRUE(exists(root + "/session.json"));
        EXPECT_EQ(modeOf(root + "/session.json"), 0600u);
        EXPECT_EQ(stateText(), encodeState(expected));
        EXPECT_EQ(open()->state(), expected);
    }
}

TEST_F(StoreFixture, SavingInTheBackgroundLeavesTheCallingThreadAndReportsAFailedSave) {
    // The failure callback runs on the store's worker, so the list is guarded. Both are declared
    // before the store and so outlive it.
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> failures;
    auto store = std::make_unique<SessionStore>(root, &clock, nullptr, StoreSaving::inBackground([&](int error) {
        std::lock_guard lock(mutex);
        failures.emplace_back(error, std::this_thread::get_id());
    }));
    store->importFiles({url(source("a"))});
    // flush() waits for the worker and returns true if the state reached the disk; without it the
    // file might still be the older one.
    ASSERT_TRUE(store->flush());
    const std::string saved = stateText();
    EXPECT_EQ(saved, encodeState(store->state()));

    // The folder no longer accepts new files.
    const bool asRoot = ::geteuid() == 0;
    // Breaks saving in a way that also works for root, whom permission bits do not stop.
    // giveBack() must follow before the file is read, because for root the folder is under another
    // name meanwhile.
    auto takeAway = [&] {
        if (asRoot)
            ::rename(root.c_str(), (dir / "moved").c_str());
        else
            ::chmod(root.c_str(), 0500);
    };
    auto giveBack = [&] {
        if (asRoot)
            ::rename((dir / "moved").c_str(), root.c_str());
        else
            ::chmod(root.c_str(), 0700);
    };
    takeAway();
    store->importFiles({url(source("b"))});
    // In contrast to direct saving, the call returns normally and the change stays in memory
    // although its save fails.
    EXPECT_EQ(store->session().files.size(), 2u);
    EXPECT_FALSE(store->flush());
    giveBack();
    EXPECT_EQ(stateText(), saved);
    {
        std::lock_guard lock(mutex);
        // One failed save is one report, even though flush() waited for it as well.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].first, 0);
        // The report comes from another thread than the caller's, so a callback must not assume
        // that it runs where the change was made.
        EXPECT_NE(failures[0].second, std::this_thread::get_id());
    }
    // Nothing is lost: closing the store tries the failed save again.
    const SessionState current = store->state();
    store.reset();
    EXPECT_EQ(stateText(), encodeState(current));

    // And the next change saves the whole state again.
    store = std::make_unique<SessionStore>(root, &clock, nullptr, StoreSaving::inBackground({}));
    takeAway();
    store->setActivityHidden(true);
    EXPECT_FALSE(store->flush());
    giveBack();
    // The flag is back at the value the disk already has, but the revision has moved on, so the
    // state still has to be written.
    store->setActivityHidden(false);
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(stateText(), encodeState(store->state()));
}

TEST_F(StoreFixture, SavedInTheBackgroundAStageFolderGoesOnlyAfterTheSaveThatGaveItUp) {
    const Uuid kept = Uuid::random();
    const Uuid old = Uuid::random();
    writeState(stateWith([&](SessionState& s) {
        s.retainStage(kept, clock.now() - 10);
        // 700000 seconds are more than the 604800 allowed, so this stage expires at the opening,
        // while the one of ten seconds stays.
        s.retainStage(old, clock.now() - 700000);
    }));
    ::mkdir((root + "/Staging").c_str(), 0700);
    for (const auto& id : {kept, old})
        ::mkdir((root + "/Staging/" + id.toString()).c_str(), 0700);
    auto store = std::make_unique<SessionStore>(root, &clock, nullptr, StoreSaving::inBackground({}));
    store->waitForStageRemoval();
    EXPECT_FALSE(exists(root + "/Staging/" + old.toString()));
    EXPECT_TRUE(exists(root + "/Staging/" + kept.toString()));
    // No flush() is needed: a folder goes only after the save that drops its id, so once the
    // removal is done the file is up to date. A crash between the two steps leaves a folder
    // without a record, which the next opening deletes, and not a record without its folder.
    EXPECT_EQ(stateJson()["retainedStages"], nlohmann::json::array({kept.toString()}));
    // Gives up the stages inherited from earlier runs whatever their age, in the same order: first
    // the save, then the folder.
    store->purgePreviousStages();
    store->waitForStageRemoval();
    EXPECT_FALSE(exists(root + "/Staging/" + kept.toString()));
    EXPECT_EQ(stateJson()["retainedStages"], nlohmann::json::array());
}

} // namespace
} // namespace brevold
