#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace brevold {

// A typed preferences store: one JSON file, an in-memory registration domain, atomic writes and
// reads that are safe from any thread.
//
// A set is visible at once and never waits for the disk: one writer thread per store writes the
// newest state (temporary file, fsync, rename), at most a few times a second however often values
// change. `flush()` waits until the file holds what was set; the store flushes when destroyed.
//
// Values are bool, int64 (qlonglong), double, string, date (QDateTime), data (QByteArray), array
// (QVariantList) and dictionary (QVariantMap). The typed getters are strict: a value of another
// type reads as absent. The conversion getters (`integer`, `boolean`, `real`) convert the way a
// preference reader expects (the string "3" reads as 3, true as 1, absent as 0/false).
class Defaults : public QObject {
    Q_OBJECT
public:
    // A store kept in `filePath`; the file is read now and written in the background after each
    // change. An empty path keeps the store in memory only. A file that is a symbolic link stays
    // one: saves replace the file it names.
    explicit Defaults(QString filePath, QObject* parent = nullptr);
    ~Defaults() override;

    // The app's standard store: $XDG_CONFIG_HOME/<bundle identifier>/defaults.json.
    static Defaults& standard();
    // Replaces the standard store (tests give each case its own); returns the previous one.
    static std::shared_ptr<Defaults> setStandard(std::shared_ptr<Defaults> store);
    // Where the standard store of the given bundle identifier lives.
    static QString standardPath(const QString& bundleIdentifier);

    QString filePath() const { return m_path; }

    // Registered values answer when the file holds none; they are never written to disk.
    void registerDefaults(const QVariantMap& values);

    // The stored value, else the registered one; an invalid QVariant when neither exists.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).isValid(); }

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const; // int64 values count too
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QDateTime> dateValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QVariantList> arrayValue(const QString& key) const;
    std::optional<QVariantMap> dictionaryValue(const QString& key) const;
    std::optional<QStringList> stringArrayValue(const QString& key) const; // every element a string

    qint64 integer(const QString& key) const;
    double real(const QString& key) const;
    bool boolean(const QString& key) const;

    // What became of a set.
    enum class SetResult {
        stored,
        unsupported, // not one of the supported types
        tooLong,     // a text or data longer than 1 MiB somewhere in the value
        storeFull,   // the file would grow past what the store reads back (8 MiB)
    };
    // Stores a value; a refused one changes nothing. A change that does not make the file larger
    // is never refused as `storeFull`.
    SetResult trySetValue(const QString& key, const QVariant& value);
    bool setValue(const QString& key, const QVariant& value) { return trySetValue(key, value) == SetResult::stored; }
    void remove(const QString& key);

    // Blocks until the file holds every value set or removed before the call; true when that
    // write reached the disk (always for a store in memory). The app calls it before it quits and
    // before it deletes files that only the old values named.
    bool flush();
    // Without waiting: calls `done` once the file holds every value set or removed before the
    // call, with whether that write reached the disk. It runs on the store's writer thread, or at
    // once on the calling thread when nothing is left to write; a store being destroyed still
    // writes and calls it. `done` needs nothing of the store, so a job it starts may outlive it.
    void whenFlushed(std::function<void(bool)> done);
    // Whether the last write that finished reached the disk (writes run in the background: call
    // `flush()` to know about the values just set).
    bool lastWriteSucceeded() const;
    // The file existed when the store opened but could not be read in full as a store (not a
    // regular file, too large, not a JSON object, a value that is not JSON or nests too deeply,
    // bytes that are not UTF-8, values too long, a damaged member, a damaged end); stays true for the life of the
    // store. Each value that could be read is kept; the file as it was is
    // kept aside at the first write as "<file>.corrupt", or ".corrupt.1" to ".corrupt.4" when
    // earlier copies are there (the newest takes the last one when all are taken).
    bool loadFailed() const { return m_loadFailed; }
    // What a failed load cost, for telling the user (set once by the constructor).
    struct LoadDamage {
        bool allReset = false; // nothing of the file could be read
        bool endLost = false;  // the file broke off: values after the break, if any, are gone
        bool partLost = false; // a damaged part whose name could not be read was skipped
        bool textRepaired = false; // a byte that is not UTF-8 was replaced in some value
        QStringList resetKeys;     // values that were dropped (unreadable or too long), in file order
        QString keptAside;         // where the file as it was is kept (from the first write on)
        bool operator==(const LoadDamage&) const = default;
    };
    // Nullopt when the file was read in full (or there was none).
    std::optional<LoadDamage> loadDamage() const { return m_loadDamage; }

    // The bytes of a store file, read as the store reads it: opened without waiting, a regular
    // file of at most 8 MiB. Nullopt otherwise; `missing` tells whether there is no file at all.
    static std::optional<std::string> readStoreFile(const QString& path, bool* missing = nullptr);

    // A value of a supported type, recursively.
    static bool isSupported(const QVariant& value);

signals:
    // Follows every change of a stored value (set or remove) on the thread that made it, once the
    // new value is visible; the file is written later.
    void changed(const QString& key);
    // A write to the disk failed after the one before had succeeded, or succeeded after a
    // failure. Sent from the writer thread: a receiver on another thread gets it queued.
    void writeOutcomeChanged(bool succeeded);

private:
    struct Writer;

    void load();
    void noteDamage(LoadDamage damage);
    void announceChange(quint64 generation);
    void writerLoop();
    bool persist(const QVariantMap& values);

    QString m_path;
    mutable std::shared_mutex m_mutex; // guards the values and the generation
    QVariantMap m_values;
    QVariantMap m_registered;
    quint64 m_generation = 0;          // counts changes of m_values
    QHash<QString, qint64> m_memberSizes; // the most each stored value takes in the file
    qint64 m_fileSize = 4;             // the most the file of m_values takes (its frame when empty)
    bool m_keepCorruptCopy = false;    // touched by the constructor, then by the writer thread only
    bool m_loadFailed = false;
    std::optional<LoadDamage> m_loadDamage;
    std::string m_corruptCopyPath; // chosen at load: where the first write puts the damaged file
    std::unique_ptr<Writer> m_writer;
};

} // namespace brevold
