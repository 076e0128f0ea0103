/*
 * Runs a JSON-backed settings store through real files in a temporary folder and checks what a
 * second store finds there. A typical test sets values or plants raw bytes, flushes or destroys
 * the store, then opens another on the same path. That step matters because sets are visible in
 * memory at once while the file is written later, several sets to a write. Tests on damaged files
 * also compare the load report with the bytes kept under a ".corrupt" name. The same executable
 * doubles as the child process of the kill test, chosen by an environment variable before the
 * tests start.
 */
#include "platform/defaults/Defaults.h"
#include "tests/support/DefaultsKillChild.h"
#include "tests/support/EventWait.h"
#include "tests/support/FileWriteCounter.h"

#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPoint>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace brevold;

namespace {

// Which of the keys "a", "b" and "c" a store holds, in that order.
QStringList keysOfABC(const Defaults& store) {
    QStringList kept;
    // The fixed probe order lets callers compare the result with an expected list by plain
    // equality. Keys other than these three go unnoticed.
    for (const char* key : {"a", "b", "c"})
        if (store.contains(key))
            kept.push_back(key);
    return kept;
}

// A namespace-scope initializer runs before main, so a process started as the kill-test child
// enters its own routine before GoogleTest looks at its arguments. In an ordinary run the variable
// is unset, getenv gives null and the tests follow. Nothing reads the bool; it exists for the side
// effect of its initializer.
[[maybe_unused]] const bool killChildStarted = [] {
    if (const char* path = std::getenv(test::kDefaultsKillChildVariable))
        test::runDefaultsKillChild(path);
    return false;
}();

// GoogleTest builds a new fixture object for each test, so each starts with an empty temporary
// folder that is deleted with the object. No test sees another's files.
class DefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The "prefs" folder does not exist at first. Tests that set values without creating it
    // therefore also check that the store makes its own folder; tests that plant a file must make
    // the folder themselves.
    QString path() const { return dir.filePath(QStringLiteral("prefs/defaults.json")); }
};

// Leaving the inner block destroys the first store, which writes the pending values, so the second
// store can only answer from the file. Dates and byte arrays have no JSON type of their own, so
// the file has to carry their type as well as their value.
TEST_F(DefaultsTest, ValuesKeepTheirTypeAcrossAReload) {
    // The 123 milliseconds at the end make a loss of sub-second precision show up in the
    // comparison.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1765000000123, Qt::UTC);
    {
        Defaults store(path());
        store.setValue("bool", true);
        // 1 << 40 is 1099511627776, too big for 32 bits, so a narrowing anywhere on the way would
        // change it.
        store.setValue("int", qlonglong(1) << 40);
        // A whole-numbered double is the hard case: written as plain 3 it would come back as an
        // integer.
        store.setValue("double", 3.0);
        store.setValue("string", QStringLiteral("한국어"));
        store.setValue("date", when);
        // The explicit length 3 is needed because the data starts with a zero byte, where a C
        // string would end. The byte 0xff is not valid UTF-8, so the bytes cannot simply be stored
        // as text.
        store.setValue("data", QByteArray("\x00\x01\xff", 3));
        store.setValue("array", QVariantList{1, QStringLiteral("two"), false});
        // These two dictionaries use "$date" and "$data" as ordinary keys. They must come back as
        // dictionaries and not be taken for the store's own marks for dates and data.
        store.setValue("dict", QVariantMap{{"$date", 5}, {"x", 1.5}});
        store.setValue("tagLike", QVariantMap{{"$data", QStringLiteral("not data")}});
    }
    Defaults store(path());
    EXPECT_EQ(store.boolValue("bool"), true);
    EXPECT_EQ(store.integerValue("int"), qlonglong(1) << 40);
    EXPECT_EQ(store.doubleValue("double"), 3.0);
    EXPECT_FALSE(store.integerValue("double")) << "3.0 stays a double";
    EXPECT_EQ(store.stringValue("string"), QStringLiteral("한국어"));
    EXPECT_EQ(store.dateValue("date"), when);
    EXPECT_EQ(store.dataValue("data"), QByteArray("\x00\x01\xff", 3));
    // The typed getters return an optional. The ASSERT ends the test on an empty one before the
    // lines below dereference it.
    ASSERT_TRUE(store.arrayValue("array"));
    EXPECT_EQ(store.arrayValue("array")->size(), 3);
    EXPECT_EQ(store.arrayValue("array")->at(1).toString(), QStringLiteral("two"));
    ASSERT_TRUE(store.dictionaryValue("dict"));
    EXPECT_EQ(store.dictionaryValue("dict")->value("x").toDouble(), 1.5);
    ASSERT_TRUE(store.dictionaryValue("tagLike"));
    EXPECT_EQ(store.dictionaryValue("tagLike")->value("$data").toString(), QStringLiteral("not data"));
}

// The typed getters do not convert: the text "true" is no bool and the bool true is no integer. A
// mismatch gives the same empty result as a key that was never set.
TEST_F(DefaultsTest, WrongTypeReadsAsAbsent) {
    Defaults store(path());
    store.setValue("flag", QStringLiteral("true"));
    store.setValue("count", true);
    EXPECT_FALSE(store.boolValue("flag"));
    EXPECT_FALSE(store.integerValue("count"));
    EXPECT_FALSE(store.stringValue("count"));
    EXPECT_FALSE(store.dateValue("missing"));
    // One number among the strings makes the whole list unreadable as a string list; the fitting
    // elements are not returned on their own.
    store.setValue("mixed", QVariantList{QStringLiteral("a"), 1});
    EXPECT_FALSE(store.stringArrayValue("mixed"));
}

// Unlike the typed getters, integer() and boolean() convert and always give an answer, with 0 and
// false as the fallback. The two follow separate rules: the text "2.9" gives 2 but false, and
// "YES" gives 0 but true. Fractions are cut toward zero, so -7.9 gives -7 and not -8.
TEST_F(DefaultsTest, ConversionReadsFollowPreferenceRules) {
    struct Case {
        // An invalid QVariant stands for a key that is never set.
        QVariant stored;
        qint64 integer;
        bool boolean;
    } cases[] = {
        {QVariant(), 0, false},
        {QStringLiteral("3"), 3, true},
        {QStringLiteral(" 12 "), 12, true},
        {QStringLiteral("2.9"), 2, false},
        {QStringLiteral("YES"), 0, true},
        {QStringLiteral("junk"), 0, false},
        {true, 1, true},
        {false, 0, false},
        {7.9, 7, true},
        {-7.9, -7, true},
        {qlonglong(0), 0, false},
    };
    for (const Case& c : cases) {
        // An empty path gives a store held in memory, new for each case so that no value carries
        // over. The braces matter: with QString() in their place the line would declare a
        // function.
        Defaults store(QString{});
        if (c.stored.isValid())
            store.setValue("k", c.stored);
        EXPECT_EQ(store.integer("k"), c.integer) << c.stored.toString().toStdString();
        EXPECT_EQ(store.boolean("k"), c.boolean) << c.stored.toString().toStdString();
    }
}

// Registered values form a layer below the stored ones. A stored false hides the registered true,
// and removing it uncovers the true again.
TEST_F(DefaultsTest, RegisteredValuesAnswerUntilAValueIsStoredAndAreNeverWritten) {
    Defaults store(path());
    store.registerDefaults({{"notchBayEnabled", true}});
    EXPECT_EQ(store.boolValue("notchBayEnabled"), true);
    store.setValue("notchBayEnabled", false);
    EXPECT_EQ(store.boolValue("notchBayEnabled"), false);
    store.remove("notchBayEnabled");
    EXPECT_EQ(store.boolValue("notchBayEnabled"), true);
    // Storing an unrelated key gives the flush something to write. Finding "other" in the second
    // store proves the file was written, so the absence of the registered key there means it was
    // left out.
    store.setValue("other", 1);
    ASSERT_TRUE(store.flush());
    Defaults reread(path());
    EXPECT_FALSE(reread.contains("notchBayEnabled"));
    EXPECT_TRUE(reread.contains("other"));
}

// The count of 2 comes from the set and the first remove. Removing an absent key and setting an
// unsupported type change nothing and so send nothing. No event loop runs here, so the signals
// must arrive before each call returns.
TEST_F(DefaultsTest, EveryWriteIsFollowedByAChangeSignal) {
    Defaults store(path());
    QSignalSpy spy(&store, &Defaults::changed);
    store.setValue("a", 1);
    store.remove("a");
    store.remove("a"); // nothing to remove: no notice
    EXPECT_FALSE(store.setValue("b", QVariant::fromValue(QPoint(1, 2))));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
}

TEST_F(DefaultsTest, UnreadableFileIsKeptAsideNotLost) {
    QDir().mkpath(dir.filePath("prefs"));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ truncated");
    file.close();
    // The load happens in the constructor, so the failure can be asked for at once, and the store
    // still works as an empty one.
    Defaults store(path());
    EXPECT_FALSE(store.contains("anything"));
    EXPECT_TRUE(store.loadFailed());
    store.setValue("fresh", 1);
    ASSERT_TRUE(store.flush());
    EXPECT_TRUE(store.loadFailed()) << "a failed load is remembered after the first write";
    QFile aside(path() + ".corrupt");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{ truncated"));
    // Each temporary store loads the file anew. The rewritten file counts as good, and so does a
    // path with no file at all, which is simply a first start.
    EXPECT_EQ(Defaults(path()).integerValue("fresh"), 1);
    EXPECT_FALSE(Defaults(path()).loadFailed());
    EXPECT_FALSE(Defaults(dir.filePath("absent.json")).loadFailed());
}

// A parser that recursed once per bracket could run out of stack at this depth. The reader has to
// give up on the value and report the load as failed.
TEST_F(DefaultsTest, DeeplyNestedFileIsUnreadableNotACrash) {
    QDir().mkpath(dir.filePath("prefs"));
    const auto write = [&](const QByteArray& bytes) {
        QFile file(path());
        // An ASSERT inside a lambda returns from the lambda alone, so after a failure here the
        // test would carry on with whatever file is there.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    constexpr int depth = 200000;
    write("{\"a\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}");
    Defaults deep(path());
    EXPECT_TRUE(deep.loadFailed());
    EXPECT_FALSE(deep.contains("a"));

    // The counterpart: a few levels of nesting, with a "$dict" wrapper around a "$date" key, must
    // still read without damage, so the depth limit does not catch ordinary values.
    write(R"({"a":[[[{"b":{"$dict":{"$date":1}}}]]],"c":1})");
    Defaults shallow(path());
    EXPECT_FALSE(shallow.loadFailed());
    EXPECT_EQ(shallow.integerValue("c"), 1);
    EXPECT_TRUE(shallow.arrayValue("a"));
}

// Starts a store on whatever is at path() and waits for it with one generous ceiling; a store
// that waits on a FIFO is released by opening its other end, so the test ends either way.
std::unique_ptr<Defaults> openWithin(const QString& path) {
    // A future from std::async waits for its thread when it is destroyed, so giving up by
    // returning early would hang as well. The blocked constructor has to be released first.
    auto opening = std::async(std::launch::async, [path] { return std::make_unique<Defaults>(path); });
    if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the store did not open";
        // O_NONBLOCK keeps this open from hanging in turn: on a FIFO that nobody reads it fails at
        // once. When the store is waiting as the reader, the open succeeds, and closing the
        // descriptor gives the store an end of file.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    return opening.get();
}

// Each case puts something at the store's path that cannot be read as a normal file: a source that
// never ends, a pipe that blocks, a folder, or too many bytes. The store must open as damaged and
// empty, and then replace all but the folder with a regular file.
TEST_F(DefaultsTest, FilesThatAreNoStoreNeverStallOrBloatTheStart) {
    const QByteArray native = QFile::encodeName(path());
    // The text is well-formed JSON with 8388609 characters in one string, so the file is over 8
    // MiB. As it also exceeds the cap on a single value, "a" must be absent in either case.
    const QByteArray tooLarge = "{\"a\":\"" + QByteArray((8 << 20) + 1, 'x') + "\"}";
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0); }},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(native.constData(), 0600), 0); }},
        {"folder", [&] { ASSERT_TRUE(QDir().mkpath(path())); }},
        {"more than 8 MiB", [&] {
             QFile file(path());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(tooLarge);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This clears the previous case's file and its ".corrupt" copy, so each case starts from
        // the first slot.
        QDir(dir.filePath("prefs")).removeRecursively();
        QDir().mkpath(dir.filePath("prefs"));
        c.make();
        auto store = openWithin(path());
        EXPECT_TRUE(store->loadFailed());
        EXPECT_FALSE(store->contains("a"));
        // The name is a char pointer, and comparing it directly with the literal would compare
        // addresses; std::string compares the text.
        if (std::string(c.name) == "folder")
            continue; // a folder in the file's place cannot be written over
        store->setValue("fresh", 1);
        ASSERT_TRUE(store->flush());
        struct stat info {};
        // lstat looks at the entry itself and does not follow links. A link still pointing at
        // /dev/zero would show here as a link and not as a regular file.
        ASSERT_EQ(::lstat(native.constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(Defaults(path()).integerValue("fresh"), 1);
        // Only the presence of the entry is checked. Reading it could block on the FIFO or run on
        // without end through the link.
        EXPECT_EQ(::lstat(QFile::encodeName(path() + ".corrupt").constData(), &info), 0) << "kept aside";
    }
}

TEST_F(DefaultsTest, DamageCostsTheDamagedValuesOnly) {
    QDir().mkpath(dir.filePath("prefs"));
    // The literal is split after \xff because a hex escape takes every hex digit that follows, and
    // "cd" would be swallowed. Both long strings have 1048577 characters, one more than a value
    // may have.
    const QByteArray damaged = "{\"a\":1,\"note\":\"ab\xff" "cd\",\"long\":\"" + QByteArray((1 << 20) + 1, 'x') +
                               "\",\"list\":[\"ok\",\"" + QByteArray((1 << 20) + 1, 'y') + "\"],\"b\":\"x\"}";
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    Defaults store(path());
    EXPECT_TRUE(store.loadFailed());
    EXPECT_EQ(store.integerValue("a"), 1);
    EXPECT_EQ(store.stringValue("b"), QStringLiteral("x"));
    // The invalid byte is replaced by U+FFFD and the rest of the text survives, so this member is
    // repaired and not dropped.
    EXPECT_EQ(store.stringValue("note"), QStringLiteral("ab\uFFFDcd"));
    EXPECT_FALSE(store.contains("long"));
    // The list goes as a whole although its first element is fine; a shortened list would look
    // like a value somebody had set.
    EXPECT_FALSE(store.contains("list"));
    store.setValue("c", 2);
    ASSERT_TRUE(store.flush());
    QFile aside(path() + ".corrupt");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The copy must hold the original bytes, including the bad byte and the overlong values that
    // the rewritten file no longer has.
    EXPECT_EQ(aside.readAll(), damaged);
    Defaults reread(path());
    EXPECT_FALSE(reread.loadFailed());
    EXPECT_EQ(reread.integerValue("a"), 1);
    EXPECT_EQ(reread.integerValue("c"), 2);
}

// There are five slots: ".corrupt" and ".corrupt.1" to ".corrupt.4". Rounds 0 to 3 fill the first
// four for good, while rounds 4 to 7 each land in the last one, which ends up with round 7.
TEST_F(DefaultsTest, EveryCorruptCopyIsKeptUpToABound) {
    QDir().mkpath(dir.filePath("prefs"));
    for (int round = 0; round < 8; ++round) {
        {
            QFile file(path());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The round number in the text tells the copies apart, so the checks below can see
            // which damage went to which slot.
            file.write("{ damaged " + QByteArray::number(round));
        }
        Defaults store(path());
        ASSERT_TRUE(store.loadFailed());
        store.setValue("round", round);
        ASSERT_TRUE(store.flush());
    }
    const auto read = [&](const QString& name) {
        QFile file(dir.filePath("prefs/" + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    // The first copies hold what was lost first; the last slot holds the newest damage.
    EXPECT_EQ(read("defaults.json.corrupt"), "{ damaged 0");
    EXPECT_EQ(read("defaults.json.corrupt.1"), "{ damaged 1");
    EXPECT_EQ(read("defaults.json.corrupt.2"), "{ damaged 2");
    EXPECT_EQ(read("defaults.json.corrupt.3"), "{ damaged 3");
    EXPECT_EQ(read("defaults.json.corrupt.4"), "{ damaged 7");
    // Six files are the five copies and defaults.json itself, so nothing was kept beyond the
    // bound.
    EXPECT_EQ(QDir(dir.filePath("prefs")).entryList(QDir::Files).size(), 6);
}

TEST_F(DefaultsTest, ValuesLongerThanAPreferenceCanBeAreRefused) {
    Defaults store(path());
    // The limit is 1048576 characters: exactly that many are accepted and one more is refused.
    const QString limit(1 << 20, u'n');
    EXPECT_TRUE(store.setValue("note", limit));
    EXPECT_FALSE(store.setValue("note", limit + u'n'));
    EXPECT_FALSE(store.setValue("data", QByteArray((1 << 20) + 1, 'd')));
    // The overlong text sits in a dictionary inside a list. The check has to descend into
    // containers, or a value could get past the cap by being wrapped.
    EXPECT_FALSE(store.setValue("list", QVariantList{1, QVariantMap{{"t", limit + u'n'}}}));
    EXPECT_EQ(store.stringValue("note"), limit) << "a refused set changes nothing";
    EXPECT_FALSE(store.contains("data"));
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(Defaults(path()).stringValue("note"), limit);
}

// Writes `bytes` as the store's file (its folder made first).
void writeFile(const QString& path, const QByteArray& bytes) {
    // The store's folder may have been removed by the calling test, and opening a file does not
    // create its parent. The ASSERT below returns from this helper only, not from the test.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // The marker keeps an unopened file apart from an empty one, so a comparison with expected
    // bytes fails visibly.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

TEST_F(DefaultsTest, TheStoreNeverWritesAFileItRefusesToRead) {
    // Values that each stay within the value cap but cost the file the most per character, or
    // nest in the writer's layout. The store is filled with values of falling size until even a
    // small one is refused: the file then sits at its bound.
    struct Case {
        const char* name;
        // The size is a rough target, counted in UTF-16 units for text. Makers that divide it use
        // std::max(1, ...) so that the smallest sizes still give a non-empty value.
        std::function<QVariant(int)> make; // a value of about n characters
        bool roundTrips = true;            // read back as it was set
    };
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1765000000123, Qt::UTC);
    const Case cases[] = {
        {"control characters", [](int n) { return QVariant(QString(n, QChar(0x01))); }},
        {"CJK", [](int n) { return QVariant(QString(n, QChar(0xD55C))); }},
        {"quotes and line feeds",
         [](int n) { return QVariant(QString(n, u'"').replace(1, n / 2, QString(n / 2, u'\n'))); }},
        {"surrogate pairs", [](int n) { return QVariant(QString::fromUtf8("\xF0\x9F\x98\x80").repeated(std::max(1, n / 2))); }},
        {"lone surrogates", [](int n) { return QVariant(QString(n, QChar(0xD800))); }, false},
        {"data", [](int n) { return QVariant(QByteArray(n, '\xff')); }},
        {"nested lists of small values", [when](int n) {
             // The list rotates through five kinds of element: a dictionary that looks like a data
             // tag, a date, data, a nested list and the smallest 64-bit integer. Short values with
             // wrappers, indentation or many digits make the file large compared with the value
             // itself.
             QVariantList list;
             for (int i = 0; i < std::max(1, n / 8); ++i)
                 list.push_back(i % 5 == 0   ? QVariant(QVariantMap{{"$data", QStringLiteral("x")}})
                                : i % 5 == 1 ? QVariant(when)
                                : i % 5 == 2 ? QVariant(QByteArray("ab"))
                                : i % 5 == 3 ? QVariant(QVariantList{-1.2345678901234567e-300, true})
                                             : QVariant(std::numeric_limits<qlonglong>::min()));
             return QVariant(list);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("prefs")).removeRecursively();
        QVariantMap stored;
        {
            Defaults store(path());
            // A refused value halves the size and is tried again under the same key, since the key
            // number grows only on success. Control characters take six bytes each: 1 MiB of them
            // fills 6 MiB, the next two sizes up to 3 MiB would pass 8 MiB, and a quarter of the
            // first size adds 1.5 MiB to reach about 7.5. Halving goes on until size 1 fails or
            // 200 keys are stored.
            int size = 1 << 20;
            while (size >= 1 && stored.size() < 200) {
                const QString key = QStringLiteral("k%1").arg(stored.size());
                const QVariant value = c.make(size);
                // The expected value is the one the store itself returns after the set, so the
                // later comparison is between memory and file.
                if (store.setValue(key, value))
                    stored.insert(key, store.object(key));
                else
                    size /= 2;
            }
            ASSERT_TRUE(store.flush());
        }
        const qint64 written = QFileInfo(path()).size();
        // A store that wrote more than the 8 MiB it accepts when loading would reject its own file
        // at the next start.
        EXPECT_LE(written, qint64(8) << 20);
        Defaults reread(path());
        EXPECT_FALSE(reread.loadFailed());
        if (!c.roundTrips)
            continue; // UTF-8 has no form for them: each is written as a replacement
        EXPECT_GT(written, qint64(7) << 20) << "the store takes what fits";
        for (auto it = stored.begin(); it != stored.end(); ++it)
            ASSERT_EQ(reread.object(it.key()), it.value()) << qPrintable(it.key());
    }
}

// The bound applies to the size of the file and not to the number of characters, and a replaced
// value counts only with its new size. That is why the outcome of a set depends on what the store
// already holds.
TEST_F(DefaultsTest, AFullStoreRefusesGrowthButTakesEveryChangeThatShrinksIt) {
    Defaults store(path());
    const QString control(1 << 20, QChar(0x01)); // 6 MiB in the file
    ASSERT_EQ(store.trySetValue("a", control), Defaults::SetResult::stored);
    // A second value of 6 MiB would bring the file to about 12 MiB, past the 8 MiB bound.
    EXPECT_EQ(store.trySetValue("b", control), Defaults::SetResult::storeFull);
    EXPECT_FALSE(store.contains("b"));
    // Half a million plain characters cost one byte each, so the file grows to about 6.5 MiB and
    // fits.
    EXPECT_EQ(store.trySetValue("b", QString(1 << 19, u'x')), Defaults::SetResult::stored);
    // As many control characters cost 3 MiB. Together with the 6 MiB of "a" that makes 9, so the
    // replacement is refused and the old "b" stays.
    EXPECT_EQ(store.trySetValue("b", control.left(1 << 19)), Defaults::SetResult::storeFull);
    EXPECT_EQ(store.stringValue("b"), QString(1 << 19, u'x')) << "a refused set changes nothing";
    // Ten control characters take about 60 bytes, which frees nearly all of the 6 MiB that "a"
    // held.
    EXPECT_EQ(store.trySetValue("a", control.left(10)), Defaults::SetResult::stored);
    EXPECT_EQ(store.trySetValue("b", control), Defaults::SetResult::stored) << "room made by the shrink";
    store.remove("b");
    EXPECT_EQ(store.trySetValue("c", control), Defaults::SetResult::stored) << "room made by the removal";
    // About 2 MiB are free here, so this value of just over 1 MiB would fit the file. It is
    // refused by the cap on a single value, which has its own result.
    EXPECT_EQ(store.trySetValue("d", QString((1 << 20) + 1, u'x')), Defaults::SetResult::tooLong);
    EXPECT_EQ(store.trySetValue("e", QVariant::fromValue(QPoint(1, 2))), Defaults::SetResult::unsupported);
}

// The bad value stands between two good members, so the test shows both that what came before is
// kept and that the reader finds the start of the next member again.
TEST_F(DefaultsTest, OneBadValueCostsThatValueOnly) {
    struct Case {
        const char* name;
        QByteArray value;     // the text of the member "bad"
        bool damaged = true; // the file counts as damaged and is kept aside
    };
    // A hundred nested arrays already count as too deep. 1e999 is beyond the range of a double,
    // which ends near 1.8e308. The two integers lie just outside the 64-bit ranges, one below the
    // signed minimum and one above the unsigned maximum; they are not counted as damage.
    const Case cases[] = {
        {"100 nested arrays", QByteArray(100, '[') + QByteArray(100, ']')},
        {"200000 nested objects", QByteArray("{\"x\":").repeated(200000) + "1" + QByteArray(200000, '}')},
        {"number too large", "1e999"},
        {"number too small", "-1e999"},
        {"integer below the range", "-9223372036854775809", false},
        {"integer above the range", "18446744073709551616", false},
        {"no JSON value", "tru"},
        {"string with a bad escape", "\"a\\qb\""},
        {"array with a bad element", "[1, 1e999, 2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("prefs")).removeRecursively();
        const QByteArray file = "{\n  \"before\": 1,\n  \"bad\": " + c.value + ",\n  \"after\": \"x\"\n}\n";
        writeFile(path(), file);
        Defaults store(path());
        EXPECT_EQ(store.integerValue("before"), 1);
        EXPECT_EQ(store.stringValue("after"), QStringLiteral("x"));
        EXPECT_EQ(store.loadFailed(), c.damaged);
        store.setValue("fresh", 2);
        ASSERT_TRUE(store.flush());
        if (c.damaged) {
            EXPECT_EQ(readFile(path() + ".corrupt"), file) << "the file as it was is kept aside";
        }
        Defaults reread(path());
        // The first flush wrote only what the store could represent, so the second load finds
        // nothing wrong.
        EXPECT_FALSE(reread.loadFailed());
        EXPECT_EQ(reread.integerValue("before"), 1);
        EXPECT_EQ(reread.integerValue("fresh"), 2);
    }
}

TEST_F(DefaultsTest, ADamagedEndCostsWhatFollowsIt) {
    struct Case {
        const char* name;
        QByteArray file;
        QStringList kept;
    };
    // An unfinished value or key is dropped, while members completed before it stay. Text after
    // the closing brace costs none of the members but still marks the load as failed.
    const Case cases[] = {
        {"cut off in a value", R"({"a": 1, "b": "two", "c": [1, 2)", {"a", "b"}},
        {"cut off after a comma", R"({"a": 1, "b": "two",)", {"a", "b"}},
        {"a key without a value", R"({"a": 1, "b"})", {"a"}},
        {"text after the object", R"({"a": 1, "b": "two"} trailing)", {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("prefs")).removeRecursively();
        writeFile(path(), c.file);
        Defaults store(path());
        EXPECT_TRUE(store.loadFailed());
        EXPECT_EQ(keysOfABC(store), c.kept);
    }
    // Valid JSON that is no object counts as a failed load, and so does an empty file. Only a file
    // that does not exist passes as a fresh start.
    for (const QByteArray& notAnObject : {QByteArray("[1, 2]"), QByteArray("\"a\""), QByteArray("")}) {
        writeFile(path(), notAnObject);
        EXPECT_TRUE(Defaults(path()).loadFailed()) << notAnObject.constData();
    }
}

TEST_F(DefaultsTest, AStoreFileThatIsALinkStaysALink) {
    // Dotfile setups keep the file elsewhere and link it in; a save writes the file the link
    // names, however the link is written.
    const QString dotfiles = dir.filePath("dotfiles");
    struct Case {
        const char* name;
        QString target;         // what the link holds
        QString file;           // the file a save must write
        QByteArray initial;     // that file's bytes before the store opens; empty: no file yet
        // The name is relative to the folder that holds this second link, so "brevold.json"
        // resolves inside the dotfiles folder.
        QString hop;            // a second link between the two, when not empty
    };
    // The relative target is resolved from the folder of the link, prefs, which is why it starts
    // with "../". Replacing the link by renaming a new file over it would break the user's setup,
    // so the store must find the final file and write there.
    const Case cases[] = {
        {"relative link", "../dotfiles/brevold.json", dotfiles + "/brevold.json", R"({"a": 1})", {}},
        {"absolute link", dotfiles + "/brevold.json", dotfiles + "/brevold.json", R"({"a": 1})", {}},
        {"link to a link", dotfiles + "/current.json", dotfiles + "/brevold.json", R"({"a": 1})", "brevold.json"},
        {"link to a file not made yet", dotfiles + "/brevold.json", dotfiles + "/brevold.json", {}, {}},
        {"link to a damaged file", dotfiles + "/brevold.json", dotfiles + "/brevold.json", R"({"a": 1, oops)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("prefs")).removeRecursively();
        QDir(dotfiles).removeRecursively();
        QDir().mkpath(dir.filePath("prefs"));
        QDir().mkpath(dotfiles);
        // With no initial bytes the link points at nothing, and the first save has to create the
        // file it names.
        if (!c.initial.isEmpty())
            writeFile(c.file, c.initial);
        ASSERT_EQ(::symlink(QFile::encodeName(c.target).constData(), QFile::encodeName(path()).constData()), 0);
        if (!c.hop.isEmpty()) {
            ASSERT_EQ(::symlink(QFile::encodeName(c.hop).constData(), QFile::encodeName(c.target).constData()), 0);
        }
        {
            Defaults store(path());
            if (!c.initial.isEmpty()) {
                EXPECT_EQ(store.integerValue("a"), 1);
            }
            store.setValue("b", 2);
            ASSERT_TRUE(store.flush());
        }
        struct stat info {};
        // lstat is needed here because stat would follow the link and report the file behind it.
        ASSERT_EQ(::lstat(QFile::encodeName(path()).constData(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is kept";
        ASSERT_EQ(::lstat(QFile::encodeName(c.file).constData(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        Defaults reread(path());
        EXPECT_EQ(reread.integerValue("b"), 2);
        if (!c.initial.isEmpty()) {
            EXPECT_EQ(reread.integerValue("a"), 1);
        }
        if (std::string(c.name) == "link to a damaged file") {
            EXPECT_EQ(readFile(c.file + ".corrupt"), c.initial) << "kept aside next to the file it was";
        }
        // Hidden and System also list dot files and dangling links. Finding the link alone shows
        // that temporary files and ".corrupt" copies did not end up next to it.
        EXPECT_EQ(QDir(dir.filePath("prefs")).entryList(QDir::Files | QDir::System | QDir::Hidden),
                  QStringList{"defaults.json"});
    }
}

TEST_F(DefaultsTest, AFailedWriteAndTheNextGoodOneAreAnnounced) {
    // QCoreApplication keeps references to argc and argv, so these are declared before it and
    // outlive it. An existing application is reused, since a process may have only one.
    int argc = 1;
    char name[] = "defaults_test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    Defaults store(path());
    QList<bool> outcomes;
    QObject receiver;
    // With a receiver object Qt runs the lambda in the receiver's thread. A signal sent from
    // another thread is queued to this one, so the list is changed by a single thread and arrives
    // only once events are processed.
    QObject::connect(&store, &Defaults::writeOutcomeChanged, &receiver, [&](bool ok) { outcomes.push_back(ok); });
    store.setValue("a", 1);
    ASSERT_TRUE(store.flush());
    // The store's folder becomes a file: no write can reach the disk.
    ASSERT_TRUE(QDir(dir.filePath("prefs")).removeRecursively());
    writeFile(dir.filePath("blocker"), "x");
    ASSERT_TRUE(QFile::rename(dir.filePath("blocker"), dir.filePath("prefs")));
    store.setValue("a", 2);
    EXPECT_FALSE(store.flush());
    ASSERT_TRUE(test::waitUntil([&] { return !outcomes.isEmpty(); }));
    // The successful first write is not in the list: success is the assumed state, and the first
    // announcement is the failure.
    EXPECT_EQ(outcomes, QList<bool>{false});
    // A second failure in a row sends nothing, which the final list of exactly one false and one
    // true confirms.
    store.setValue("a", 3);
    EXPECT_FALSE(store.flush());
    // With the blocking file gone the store can create its folder again during the next write.
    ASSERT_TRUE(QFile::remove(dir.filePath("prefs")));
    store.setValue("a", 4);
    EXPECT_TRUE(store.flush());
    ASSERT_TRUE(test::waitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (QList<bool>{false, true})) << "announced only when the outcome changes";
}

TEST_F(DefaultsTest, TemporaryFilesOfAKilledWriterGoAtStart) {
    const QString folder = dir.filePath("prefs");
    QDir().mkpath(folder);
    // These stand for files left behind by a process that died before renaming them. Names that
    // belong to the store have a leading dot, its file name, a number and ".tmp".
    const auto plant = [&](const QString& name) {
        QFile file(folder + '/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("partial");
    };
    plant(".defaults.json.12345.tmp");
    plant(".defaults.json.9876543210.tmp");
    plant(".consent.json.1.tmp");   // another store's
    plant("defaults.json.1.tmp");   // not a name the writer makes
    QDir().mkpath(folder + "/.defaults.json.7.tmp"); // not a file
    {
        // While a writer is between creating and renaming its temporary file, nothing goes.
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The shared lock on the folder plays the part of a writer at work. A store that starts
        // meanwhile must leave the temporary files alone, since one may be about to be renamed.
        // Closing the descriptor gives up the lock.
        ASSERT_EQ(::flock(fd, LOCK_SH), 0);
        Defaults store(path());
        EXPECT_TRUE(QFile::exists(folder + "/.defaults.json.12345.tmp"));
        ::close(fd);
    }
    // With the lock gone, this second start does the cleaning.
    Defaults store(path());
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // Sorting makes the comparison independent of the order in which QDir lists the names.
    left.sort();
    EXPECT_EQ(left, (QStringList{".consent.json.1.tmp", ".defaults.json.7.tmp", "defaults.json.1.tmp"}));
}

TEST_F(DefaultsTest, WritesLeaveNoTemporaryFilesAndOwnerOnlyFile) {
    Defaults store(path());
    for (int i = 0; i < 5; ++i)
        store.setValue("n", i);
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(QDir(dir.filePath("prefs")).entryList(QDir::Files), QStringList{"defaults.json"});
    // Masking with the two read bits and expecting nothing left means that neither the group nor
    // others can read the settings.
    EXPECT_EQ(QFile::permissions(path()) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});
    EXPECT_TRUE(store.lastWriteSucceeded());
}

TEST_F(DefaultsTest, ABurstOfSetsIsVisibleAtOnceAndCoalescedIntoAFewWrites) {
    Defaults store(path());
    // This first write creates the folder and the file before the counter is set up, so the
    // counter sees the burst alone.
    store.setValue("warm", true);
    ASSERT_TRUE(store.flush());
    test::FileWriteCounter writes(dir.filePath("prefs"), QStringLiteral("defaults.json"));
    const QString big(1024, u'x');
    for (int i = 0; i < 100; ++i) {
        store.setValue("n", i);
        store.setValue("text", big + QString::number(i));
        ASSERT_EQ(store.integerValue("n"), i) << "a set is visible at once";
    }
    ASSERT_TRUE(store.flush());
    // Each write waits a while after the previous one: 200 sets in a loop make one or two writes
    // (the bound leaves room for a machine that pauses this thread for seconds).
    EXPECT_LE(writes.count(), 10);
    // At least one write must be seen, or a counter that noticed nothing would satisfy the upper
    // bound too.
    EXPECT_GE(writes.count(), 1);
    Defaults reread(path());
    EXPECT_EQ(reread.integerValue("n"), 99);
    EXPECT_EQ(reread.stringValue("text"), big + QStringLiteral("99"));
}

TEST_F(DefaultsTest, FlushReportsAFailedWriteAndRetriesItWithoutANewSet) {
    Defaults store(path());
    store.setValue("a", 1);
    ASSERT_TRUE(store.flush());
    // The store's folder becomes a file: no write can reach the disk.
    ASSERT_TRUE(QDir(dir.filePath("prefs")).removeRecursively());
    QFile blocker(dir.filePath("prefs"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    store.setValue("a", 2);
    // A set takes effect in memory whether or not the disk can be written, so the new value is
    // readable while its write keeps failing.
    EXPECT_EQ(store.integerValue("a"), 2);
    EXPECT_FALSE(store.flush());
    EXPECT_FALSE(store.lastWriteSucceeded());
    EXPECT_FALSE(store.flush()) << "asked again, the write is tried again";

    // No value is set between the failure and this flush, so the store must remember by itself
    // that its file is out of date.
    ASSERT_TRUE(QFile::remove(dir.filePath("prefs")));
    EXPECT_TRUE(store.flush()) << "the value set before the failure reaches the disk now";
    EXPECT_TRUE(store.lastWriteSucceeded());
    EXPECT_EQ(Defaults(path()).integerValue("a"), 2);
}

// Told without waiting when the values set so far are on disk: once, with the outcome, only after
// the file holds them, and also from a store destroyed meanwhile.
TEST_F(DefaultsTest, WhenFlushedTellsOnceTheFileHoldsTheValues) {
    struct Row {
        const char* name;
        bool inMemory;
        bool blocked;       // the folder cannot be written
        bool destroyAtOnce; // the store goes right after the call
        bool expected;
    };
    const Row rows[] = {
        {"written", false, false, false, true},
        {"store destroyed meanwhile", false, false, true, true},
        {"cannot be written", false, true, false, false},
        {"in memory", true, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has a folder of its own, so a value written by an earlier row cannot make a
        // later one pass.
        const QString file = dir.filePath(QStringLiteral("%1/defaults.json").arg(QString::fromLatin1(row.name)));
        QDir().mkpath(QFileInfo(file).path());
        if (row.blocked) {
            ASSERT_TRUE(QDir(QFileInfo(file).path()).removeRecursively());
            QFile blocker(QFileInfo(file).path());
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        // The callback may run on another thread and after the store is gone. The fields are
        // therefore atomic, and the shared pointer captured by value keeps them alive.
        struct Told {
            std::atomic<int> times{0};
            std::atomic<bool> outcome{false};
            std::atomic<bool> heldTheValue{false};
        };
        auto told = std::make_shared<Told>();
        auto store = std::make_unique<Defaults>(row.inMemory ? QString() : file);
        store->setValue("a", 7);
        store->whenFlushed([told, file, inMemory = row.inMemory](bool ok) {
            // The check runs inside the callback: a second store reads the file at the moment of
            // the call, so a notice sent too early is caught even if the file is written just
            // afterwards.
            told->heldTheValue = inMemory || Defaults(file).integerValue("a") == 7;
            told->outcome = ok;
            // The counter goes up last because the waiting loop watches it; once it is above zero
            // the other two fields are already set.
            ++told->times;
        });
        if (row.destroyAtOnce)
            store.reset();
        ASSERT_TRUE(test::waitUntil([&] { return told->times > 0; }));
        // The store is destroyed before the count is read, so a second call made during its
        // destruction would be counted as well.
        store.reset();
        EXPECT_EQ(told->times, 1);
        EXPECT_EQ(told->outcome, row.expected);
        if (row.expected) {
            EXPECT_TRUE(told->heldTheValue) << "told before the file held the value";
        }
    }
}

// There is no flush here: the destructor alone must bring both values to disk. The numbers differ
// in each round, so a file left from the round before cannot pass for the new one.
TEST_F(DefaultsTest, DestroyingTheStoreWritesWhatIsPending) {
    for (int round = 0; round < 20; ++round) {
        {
            Defaults store(path());
            store.setValue("round", round);
            store.setValue("more", round + 1); // lands inside the writer's pause after the first
        }
        Defaults reread(path());
        ASSERT_EQ(reread.integerValue("round"), round);
        ASSERT_EQ(reread.integerValue("more"), round + 1);
    }
}

TEST_F(DefaultsTest, KillAfterFlushLosesNothing) {
    for (int round = 0; round < 5; ++round) {
        // Removing the file first means that a value found afterwards comes from this round.
        QFile::remove(path());
        // On Linux /proc/self/exe names the running program, so the child is this same test
        // binary. The filter "-*" excludes every test, which keeps the child from running the
        // suite itself.
        EXPECT_EQ(test::defaultsKillRound(path(), QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=-*")}), 0)
            << "round " << round;
    }
}

// The two values differ in length and letters, so a read that mixed old and new would match
// neither. An absent value also counts as bad, which is why the key is set before the reader
// starts.
TEST_F(DefaultsTest, ConcurrentReadsDuringWritesSeeWholeValues) {
    Defaults store(QString{});
    store.setValue("s", QStringLiteral("a"));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop)
            if (auto v = store.stringValue("s"); !v || (v != QStringLiteral("a") && v != QStringLiteral("bb")))
                ++bad;
    });
    for (int i = 0; i < 2000; ++i)
        store.setValue("s", i % 2 ? QStringLiteral("a") : QStringLiteral("bb"));
    // The flag must be set before the join, or the reader would loop on and the join would not
    // return.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(DefaultsStandard, StandardPathFollowsXdgConfigHome) {
    // The variable applies to the whole process and is removed again below, so the value set here
    // does not reach later tests.
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-test");
    EXPECT_EQ(Defaults::standardPath("app.brevold.Brevold"), QStringLiteral("/tmp/xdg-test/app.brevold.Brevold/defaults.json"));
    qunsetenv("XDG_CONFIG_HOME");
}

} // namespace

// A member whose own syntax is broken costs that member only: the reader picks up again at the
// next member of the top-level object, in the layout the app writes and in a dense one alike.
TEST_F(DefaultsTest, ADamagedMemberCostsThatMemberOnly) {
    struct Case {
        const char* name;
        QByteArray file;
        QStringList kept;
        QStringList resetKeys;
        // This marks a loss that cannot be named, as when a stray quote swallows the end of the
        // key itself.
        bool partLost = false;
    };
    // In the first case the array of "a" is closed by a brace, so "a" is lost and reading resumes
    // at "b". A comma left out or a bracket too many between members costs no value, so no key is
    // reported, yet the load still counts as failed.
    const Case cases[] = {
        {"a bracket typo in the first member", "{\n  \"a\": [1, 2},\n  \"b\": \"two\",\n  \"c\": 3\n}", {"b", "c"}, {"a"}},
        {"a bracket left open", "{\n  \"a\": {\"x\": [1, 2,\n  \"b\": \"two\",\n  \"c\": 3\n}", {"b", "c"}, {"a"}},
        {"a typo inside a dictionary", "{\n  \"a\": {\n    \"x\": [1},\n    \"y\": 2\n  },\n  \"b\": \"two\",\n  \"c\": 3\n}",
         {"b", "c"}, {"a"}},
        {"a missing comma", "{\n  \"a\": 1\n  \"b\": \"two\",\n  \"c\": 3\n}", {"a", "b", "c"}, {}},
        {"a stray quote in a key", "{\n  \"a: 1,\n  \"b\": \"two\",\n  \"c\": 3\n}", {"b", "c"}, {}, true},
        {"a stray bracket between members", "{\n  \"a\": 1},\n  \"b\": \"two\",\n  \"c\": 3\n}", {"a", "b", "c"}, {}},
        {"dense: brackets that do not match", R"({"a": 1, "b": [1, {"x": 2]}, "c": 3})", {"a", "c"}, {"b"}},
        {"dense: a missing comma", R"({"a": 1 "b": "two", "c": 3})", {"a", "b", "c"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("prefs")).removeRecursively();
        writeFile(path(), c.file);
        Defaults store(path());
        EXPECT_TRUE(store.loadFailed());
        EXPECT_EQ(keysOfABC(store), c.kept);
        if (store.contains("c")) {
            EXPECT_EQ(store.integerValue("c"), 3);
        }
        // The report says what was lost, where loadFailed() only says that something was wrong.
        const std::optional<Defaults::LoadDamage> damage = store.loadDamage();
        ASSERT_TRUE(damage);
        EXPECT_FALSE(damage->allReset);
        EXPECT_FALSE(damage->endLost) << "nothing was cut off";
        EXPECT_EQ(damage->resetKeys, c.resetKeys);
        EXPECT_EQ(damage->partLost, c.partLost);
    }
}

// A string has no line break in it: one whose closing quote was left out ends at its line break,
// and what follows is read from the next line that starts a member. On one line (a file written
// by `jq -c`) the quote taken for the closing one opens the next member's key: the text right
// after it shows the string was left open. Either way the open member alone is lost, and named.
TEST_F(DefaultsTest, AStringLeftOpenCostsItsOwnMemberAndIsNamed) {
    struct Case {
        const char* name;
        QByteArray file;
        QStringList kept;
        QStringList resetKeys;
    };
    // On one line, the string of "a" in {"a":"one,"b":"two"} seems to end at the quote before b. A
    // letter follows where a comma or a brace should be, so the string is taken as left open, "a"
    // is dropped and that quote starts the key "b".
    const Case cases[] = {
        {"pretty: open in the first member", "{\n  \"a\": \"one,\n  \"b\": \"two\",\n  \"c\": 3\n}\n", {"b", "c"}, {"a"}},
        {"pretty: open in a middle member", "{\n  \"a\": \"one\",\n  \"b\": \"two,\n  \"c\": 3\n}\n", {"a", "c"}, {"b"}},
        {"pretty: open in the last member", "{\n  \"a\": \"one\",\n  \"b\": \"two\",\n  \"c\": \"3\n}\n", {"a", "b"}, {"c"}},
        {"pretty: an escaped quote left open", "{\n  \"a\": \"one\",\n  \"b\": \"say \\\"two\\\",\n  \"c\": 3\n}\n",
         {"a", "c"}, {"b"}},
        {"pretty, Windows line ends: open in a middle member",
         "{\r\n  \"a\": \"one\",\r\n  \"b\": \"two,\r\n  \"c\": 3\r\n}\r\n", {"a", "c"}, {"b"}},
        {"one line: open in the first member", "{\"a\":\"one,\"b\":\"two\",\"c\":3}\n", {"b", "c"}, {"a"}},
        {"one line: open in a middle member", "{\"a\":\"one\",\"b\":\"two,\"c\":3}\n", {"a", "c"}, {"b"}},
        {"one line: open in the last member", "{\"a\":\"one\",\"b\":\"two\",\"c\":\"3}\n", {"a", "b"}, {"c"}},
        {"one line: an escaped quote left open", "{\"a\":\"one\",\"b\":\"say \\\"two\\\",\"c\":3}\n", {"a", "c"}, {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("prefs")).removeRecursively();
        writeFile(path(), c.file);
        Defaults store(path());
        EXPECT_TRUE(store.loadFailed());
        EXPECT_EQ(keysOfABC(store), c.kept);
        // A kept member must also have its exact value; the list of keys alone would not show text
        // that ran over from a neighbour.
        if (store.contains("a")) {
            EXPECT_EQ(store.stringValue("a"), QStringLiteral("one"));
        }
        if (store.contains("b")) {
            EXPECT_EQ(store.stringValue("b"), QStringLiteral("two"));
        }
        if (store.contains("c")) {
            EXPECT_EQ(store.integerValue("c"), 3);
        }
        const std::optional<Defaults::LoadDamage> damage = store.loadDamage();
        ASSERT_TRUE(damage);
        EXPECT_FALSE(damage->allReset);
        // This holds even where the open string is the last member and the closing brace stands
        // right after its text on the same line.
        EXPECT_FALSE(damage->endLost) << "nothing was cut off";
        EXPECT_FALSE(damage->partLost);
        EXPECT_EQ(damage->resetKeys, c.resetKeys);
    }
}

// An editor's byte-order mark before the object is no damage.
TEST_F(DefaultsTest, AByteOrderMarkIsSkipped) {
    QDir().mkpath(dir.filePath("prefs"));
    // The three bytes EF BB BF are the UTF-8 byte-order mark. The brace after them is no hex
    // digit, so the last escape ends where it should.
    writeFile(path(), "\xEF\xBB\xBF{\n  \"a\": 1,\n  \"b\": \"two\"\n}\n");
    Defaults store(path());
    EXPECT_FALSE(store.loadFailed());
    EXPECT_FALSE(store.loadDamage());
    EXPECT_EQ(store.integerValue("a"), 1);
    EXPECT_EQ(store.stringValue("b"), QStringLiteral("two"));
}

TEST_F(DefaultsTest, ADamagedFileTellsWhatItCostAndWhereItIsKept) {
    struct Case {
        const char* name;
        QByteArray file;
        // The four fields separate the kinds of loss: nothing could be read, the tail is gone,
        // text was patched with replacement characters, or certain named members were dropped.
        bool allReset = false;
        bool endLost = false;
        bool textRepaired = false;
        QStringList resetKeys;
    };
    // A bad "k" followed by a good one is not listed, because the key has a value in the end. In
    // the cut-off case the name of the last key is itself incomplete, so only the lost end is
    // reported and no key. Reported keys follow their order in the file.
    const Case cases[] = {
        {"not an object", "[1, 2]", true, false, false, {}},
        {"not JSON at all", "garbage", true, false, false, {}},
        {"bad values in the middle", R"({"a": 1, "deep": [[1e999]], "b": tru, "c": 2})", false, false, false,
         {QStringLiteral("deep"), QStringLiteral("b")}},
        {"a value longer than a preference", "{\"long\": \"" + QByteArray((1 << 20) + 1, 'x') + "\", \"c\": 2}", false,
         false, false, {QStringLiteral("long")}},
        {"a bad value read again later", R"({"k": tru, "k": 3, "c": 2})", false, false, false, {}},
        {"an end cut off", R"({"a": 1, "c": 2, "b)", false, true, false, {}},
        {"a byte that is not UTF-8", "{\"a\": 1, \"c\": 2, \"t\": \"x\xff\"}", false, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir.filePath("prefs")).removeRecursively();
        writeFile(path(), c.file);
        Defaults store(path());
        const std::optional<Defaults::LoadDamage> damage = store.loadDamage();
        ASSERT_TRUE(damage);
        EXPECT_EQ(damage->allReset, c.allReset);
        EXPECT_EQ(damage->endLost, c.endLost);
        EXPECT_EQ(damage->textRepaired, c.textRepaired);
        EXPECT_EQ(damage->resetKeys, c.resetKeys);
        if (!c.allReset) {
            EXPECT_EQ(store.integerValue("c"), 2);
        }
        EXPECT_EQ(damage->keptAside, path() + ".corrupt");
        store.setValue("fresh", 1);
        ASSERT_TRUE(store.flush());
        // The report gave this path right after loading. The bytes are compared after a flush,
        // when the new file has taken the old one's place and the copy is the only record of the
        // damage.
        EXPECT_EQ(readFile(damage->keptAside), c.file) << "the file is where the store said";
        EXPECT_EQ(store.loadDamage(), damage) << "the report stays for the life of the store";
        // A store opened now reads the rewritten file and has nothing to report; the damage
        // belongs to the store that met it.
        EXPECT_FALSE(Defaults(path()).loadDamage());
    }
}

// The first slot is taken by an older copy, so the report must name ".corrupt.1" before anything
// is written. The older copy has to stay as it was, since it may hold the only trace of an earlier
// loss.
TEST_F(DefaultsTest, TheDamageReportNamesTheSlotTheFileGoesTo) {
    QDir().mkpath(dir.filePath("prefs"));
    writeFile(path() + ".corrupt", "{ older");
    writeFile(path(), "{ newer");
    Defaults store(path());
    ASSERT_TRUE(store.loadDamage());
    EXPECT_EQ(store.loadDamage()->keptAside, path() + ".corrupt.1");
    store.setValue("fresh", 1);
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(readFile(path() + ".corrupt"), "{ older");
    EXPECT_EQ(readFile(path() + ".corrupt.1"), "{ newer");
    EXPECT_FALSE(Defaults(dir.filePath("absent.json")).loadDamage()) << "no file is no damage";
}
