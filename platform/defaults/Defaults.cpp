#include "platform/defaults/Defaults.h"

#include "platform/bundle/Bundle.h"
#include "platform/clock/Clock.h"
#include "platform/fileio/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QDateTime>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace brevold {

namespace {

using json = nlohmann::json;

constexpr const char* kDateTag = "$date";
constexpr const char* kDataTag = "$data";
constexpr const char* kDictTag = "$dict";
constexpr int kMaximumDepth = 64;
// The file is read whole at start: larger files count as unreadable. Far above what the app
// stores (a few KiB), and the same bound as the share session's state file.
constexpr qint64 kMaximumFileSize = qint64(8) << 20;
// Longest text (UTF-16 code units) or data (bytes) a value may hold, at any depth. No preference
// comes near it; a hand-edited or damaged file that does costs every reader its size.
constexpr qsizetype kMaximumValueLength = qsizetype(1) << 20;
// Damaged files kept aside ("<file>.corrupt", "<file>.corrupt.1", ...); the first ones hold the
// preferences that were lost, the last slot the newest damage.
constexpr int kMaximumCorruptCopies = 5;

bool isTag(const std::string& key) { return key == kDateTag || key == kDataTag || key == kDictTag; }

json encode(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return static_cast<std::int64_t>(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QDateTime:
        return json{{kDateTag, referenceSecondsFromMSecsSinceEpoch(value.toDateTime().toMSecsSinceEpoch())}};
    case QMetaType::QByteArray:
        return json{{kDataTag, value.toByteArray().toBase64().toStdString()}};
    case QMetaType::QStringList: {
        json array = json::array();
        for (const QString& s : value.toStringList())
            array.push_back(s.toStdString());
        return array;
    }
    case QMetaType::QVariantList: {
        json array = json::array();
        for (const QVariant& v : value.toList())
            array.push_back(encode(v));
        return array;
    }
    case QMetaType::QVariantMap: {
        json object = json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = encode(it.value());
        if (object.size() == 1 && isTag(object.begin().key()))
            return json{{kDictTag, object}};
        return object;
    }
    default:
        return nullptr;
    }
}

// Every string and data value within `value` (at any depth) is no longer than the cap.
bool withinValueLimits(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString().size() <= kMaximumValueLength;
    case QMetaType::QByteArray:
        return value.toByteArray().size() <= kMaximumValueLength;
    case QMetaType::QStringList: {
        const QStringList list = value.toStringList();
        return std::all_of(list.begin(), list.end(), [](const QString& s) { return s.size() <= kMaximumValueLength; });
    }
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), [](const QVariant& v) { return withinValueLimits(v); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(), [](const QVariant& v) { return withinValueLimits(v); });
    }
    default:
        return true;
    }
}

// Replaces every byte sequence that is not UTF-8 by U+FFFD, so that one bad byte costs one value
// a character instead of every preference its file. True when anything was replaced.
bool repairUtf8(std::string& bytes) {
    std::string out;
    bool repaired = false;
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    const auto continuation = [&](std::size_t at) {
        return at < n && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    while (i < n) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        if (b < 0x80) {
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = continuation(i + 1) ? 2 : 0;
        } else if (b >= 0xE0 && b <= 0xEF) {
            const auto b1 = i + 1 < n ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            const bool ok = continuation(i + 1) && continuation(i + 2) && !(b == 0xE0 && b1 < 0xA0) &&
                            !(b == 0xED && b1 >= 0xA0); // no overlong form, no surrogate
            length = ok ? 3 : 0;
        } else if (b >= 0xF0 && b <= 0xF4) {
            const auto b1 = i + 1 < n ? static_cast<unsigned char>(bytes[i + 1]) : 0;
            const bool ok = continuation(i + 1) && continuation(i + 2) && continuation(i + 3) &&
                            !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
            length = ok ? 4 : 0;
        }
        if (length == 0) {
            if (!repaired) {
                out.reserve(n + 16);
                out.assign(bytes, 0, i);
                repaired = true;
            }
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (repaired)
            out.append(bytes, i, length);
        i += length;
    }
    if (repaired)
        bytes.swap(out);
    return repaired;
}

QVariant decode(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return value.get<bool>();
    case json::value_t::number_integer:
        return QVariant::fromValue<qlonglong>(value.get<std::int64_t>());
    case json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return static_cast<double>(u);
        return QVariant::fromValue<qlonglong>(static_cast<qint64>(u));
    }
    case json::value_t::number_float:
        return value.get<double>();
    case json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case json::value_t::array: {
        QVariantList list;
        for (const json& element : value) {
            QVariant v = decode(element);
            if (v.isValid())
                list.push_back(v);
        }
        return list;
    }
    case json::value_t::object: {
        if (value.size() == 1) {
            const auto first = value.begin();
            const std::string key = first.key();
            const json& inner = first.value();
            if (key == kDateTag && inner.is_number())
                return QDateTime::fromMSecsSinceEpoch(msecsSinceEpochFromReferenceSeconds(inner.get<double>()),
                                                      Qt::UTC);
            if (key == kDataTag && inner.is_string())
                return QByteArray::fromBase64(QByteArray::fromStdString(inner.get<std::string>()));
            if (key == kDictTag && inner.is_object()) {
                QVariantMap map;
                for (const auto& [k, v] : inner.items())
                    map.insert(QString::fromStdString(k), decode(v));
                return map;
            }
        }
        QVariantMap map;
        for (const auto& [k, v] : value.items()) {
            QVariant decoded = decode(v);
            if (decoded.isValid())
                map.insert(QString::fromStdString(k), decoded);
        }
        return map;
    }
    default:
        return {};
    }
}

// Writes `bytes` to `path` so that a crash leaves either the old or the new file: a temporary
// file in the same folder, fsync, rename, fsync of the folder.
bool writeAtomically(const QString& path, const std::string& bytes) {
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);
    return writeFileAtomically(QFile::encodeName(path).toStdString(), bytes, 0600);
}

// After a write the next one waits this long, so a burst of changes (a drag, typing, a slider)
// makes at most a few writes a second; `flush()` and the destructor skip the wait.
constexpr std::chrono::milliseconds kWriteGap{300};

std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Defaults>& standardSlot() {
    static std::shared_ptr<Defaults> store;
    return store;
}

} // namespace

// The writer thread's side of the store. `announced` is the newest generation of values that
// must reach the disk, `attempted` the generation of the last write that finished. A flush takes a
// ticket; a write that starts after the ticket was taken serves it.
struct Defaults::Writer {
    std::mutex mutex;
    std::condition_variable wake;    // the writer thread waits here
    std::condition_variable written; // flush() waits here
    std::thread thread;
    quint64 announced = 0;
    quint64 attempted = 0;
    bool lastOk = true;
    quint64 flushTickets = 0;
    quint64 servedTickets = 0;
    bool stopping = false;
    std::chrono::steady_clock::time_point lastWriteEnd{};
};

Defaults::Defaults(QString filePath, QObject* parent) : QObject(parent), m_path(std::move(filePath)) {
    load();
    if (!m_path.isEmpty())
        m_writer = std::make_unique<Writer>();
}

Defaults::~Defaults() {
    if (!m_writer)
        return;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->stopping = true;
    }
    m_writer->wake.notify_one();
    if (m_writer->thread.joinable())
        m_writer->thread.join(); // the thread writes what is still pending before it ends
}

void Defaults::announceChange(quint64 generation) {
    if (!m_writer)
        return;
    {
        std::lock_guard lock(m_writer->mutex);
        m_writer->announced = std::max(m_writer->announced, generation);
        if (!m_writer->thread.joinable())
            m_writer->thread = std::thread([this] { writerLoop(); });
    }
    m_writer->wake.notify_one();
}

void Defaults::writerLoop() {
    Writer& w = *m_writer;
    std::unique_lock lock(w.mutex);
    const auto flushWaiting = [&] { return w.flushTickets > w.servedTickets; };
    for (;;) {
        w.wake.wait(lock, [&] { return w.stopping || w.announced > w.attempted || flushWaiting(); });
        if (w.announced <= w.attempted && !flushWaiting())
            return; // stopping with nothing left to write
        w.wake.wait_until(lock, w.lastWriteEnd + kWriteGap, [&] { return w.stopping || flushWaiting(); });
        const quint64 serving = w.flushTickets;
        lock.unlock();

        QVariantMap snapshot; // shares the map's data: copying it costs the setters nothing
        quint64 generation = 0;
        {
            std::shared_lock values(m_mutex);
            snapshot = m_values;
            generation = m_generation;
        }
        const bool ok = persist(snapshot);
        snapshot = {};

        lock.lock();
        w.attempted = std::max(w.attempted, generation);
        w.lastOk = ok;
        w.servedTickets = std::max(w.servedTickets, serving);
        w.lastWriteEnd = std::chrono::steady_clock::now();
        w.written.notify_all();
    }
}

bool Defaults::flush() {
    if (!m_writer)
        return true;
    quint64 target = 0;
    {
        std::shared_lock values(m_mutex);
        target = m_generation;
    }
    Writer& w = *m_writer;
    std::unique_lock lock(w.mutex);
    if (w.attempted >= target && w.lastOk)
        return true;
    if (!w.thread.joinable())
        w.thread = std::thread([this] { writerLoop(); });
    const quint64 ticket = ++w.flushTickets; // also retries a write that failed
    w.wake.notify_one();
    w.written.wait(lock, [&] { return w.servedTickets >= ticket; });
    return w.lastOk;
}

QString Defaults::standardPath(const QString& bundleIdentifier) {
    QByteArray base = qgetenv("XDG_CONFIG_HOME");
    QString root = base.isEmpty() || !QDir::isAbsolutePath(QString::fromLocal8Bit(base))
                       ? QDir::homePath() + QStringLiteral("/.config")
                       : QString::fromLocal8Bit(base);
    return root + QLatin1Char('/') + bundleIdentifier + QStringLiteral("/defaults.json");
}

Defaults& Defaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& slot = standardSlot();
    if (!slot) {
        QString identifier = QStringLiteral("app.brevold.Brevold");
        if (auto bundle = Bundle::main(); bundle && !bundle->bundleIdentifier().empty())
            identifier = QString::fromStdString(bundle->bundleIdentifier());
        slot = std::make_shared<Defaults>(standardPath(identifier));
    }
    return *slot;
}

std::shared_ptr<Defaults> Defaults::setStandard(std::shared_ptr<Defaults> store) {
    std::lock_guard lock(standardMutex());
    auto previous = std::move(standardSlot());
    standardSlot() = std::move(store);
    return previous;
}

std::optional<std::string> Defaults::readStoreFile(const QString& path, bool* missing) {
    if (missing)
        *missing = false;
    const QByteArray native = QFile::encodeName(path);
    // Never waits on a FIFO or a device, and reads only a regular file of bounded size (a link
    // to /dev/zero or a pipe would otherwise stall the start or fill the memory).
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (missing)
            *missing = errno == ENOENT;
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaximumFileSize) {
        std::string buffer(static_cast<std::size_t>(info.st_size) + 1, '\0');
        std::size_t done = 0;
        bool failed = false;
        while (done < buffer.size()) { // one byte more than announced tells of a file that grew
            const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        if (!failed && done <= static_cast<std::size_t>(info.st_size)) {
            buffer.resize(done);
            bytes = std::move(buffer);
        }
    }
    ::close(fd);
    return bytes;
}

void Defaults::load() {
    if (m_path.isEmpty())
        return;
    // A run killed in the middle of a write leaves its temporary file behind.
    removeStaleTemporaries(std::filesystem::path(QFile::encodeName(m_path).toStdString()));
    bool missing = false;
    std::optional<std::string> bytes = readStoreFile(m_path, &missing);
    if (!bytes) {
        // No file yet is an empty store; a file we may not or will not read is a failed load.
        m_loadFailed = !missing;
        m_keepCorruptCopy = m_loadFailed; // kept aside at the first write, never overwritten
        if (m_loadFailed)
            qWarning("Defaults: %s is not a readable regular file of at most %lld bytes; starting empty",
                     qPrintable(m_path), static_cast<long long>(kMaximumFileSize));
        return;
    }
    const bool repaired = repairUtf8(*bytes);
    // No value the store writes nests deeply, and values are decoded recursively: a file of
    // brackets must count as unreadable instead of exhausting the stack.
    bool tooDeep = false;
    const json::parser_callback_t depthLimit = [&tooDeep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaximumDepth)
            tooDeep = true;
        return !tooDeep;
    };
    const json document = json::parse(*bytes, depthLimit, /*allow_exceptions=*/false);
    bytes.reset();
    if (tooDeep || !document.is_object()) {
        // Keep the unreadable file aside before the first write replaces it.
        m_keepCorruptCopy = true;
        m_loadFailed = true;
        qWarning("Defaults: %s is not a JSON object; starting empty", qPrintable(m_path));
        return;
    }
    int dropped = 0;
    for (const auto& [key, value] : document.items()) {
        QVariant decoded = decode(value);
        if (!decoded.isValid())
            continue;
        if (!withinValueLimits(decoded)) {
            ++dropped;
            continue;
        }
        m_values.insert(QString::fromStdString(key), decoded);
    }
    if (repaired || dropped > 0) {
        // The other values are kept; the file as it was is kept aside at the first write.
        m_keepCorruptCopy = true;
        m_loadFailed = true;
        qWarning("Defaults: %s held %s; the other values were kept", qPrintable(m_path),
                 repaired ? "bytes that are not UTF-8" : "values longer than a preference can be");
    }
}

bool Defaults::persist(const QVariantMap& values) {
    if (m_keepCorruptCopy) {
        // Each damaged file is kept in a slot of its own, up to the bound; a full set of slots
        // gives the last one to the newest.
        QString aside;
        for (int slot = 0; slot < kMaximumCorruptCopies; ++slot) {
            aside = m_path + QStringLiteral(".corrupt") + (slot == 0 ? QString() : QStringLiteral(".%1").arg(slot));
            struct stat info {};
            if (::lstat(QFile::encodeName(aside).constData(), &info) != 0 && errno == ENOENT)
                break;
        }
        ::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData());
        m_keepCorruptCopy = false;
    }
    json document = json::object();
    for (auto it = values.begin(); it != values.end(); ++it)
        document[it.key().toStdString()] = encode(it.value());
    return writeAtomically(m_path, document.dump(2) + "\n");
}

void Defaults::registerDefaults(const QVariantMap& values) {
    std::unique_lock lock(m_mutex);
    for (auto it = values.begin(); it != values.end(); ++it)
        if (isSupported(it.value()))
            m_registered.insert(it.key(), it.value());
}

QVariant Defaults::object(const QString& key) const {
    std::shared_lock lock(m_mutex);
    if (auto it = m_values.constFind(key); it != m_values.cend())
        return *it;
    if (auto it = m_registered.constFind(key); it != m_registered.cend())
        return *it;
    return {};
}

std::optional<bool> Defaults::boolValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

std::optional<qint64> Defaults::integerValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int || v.typeId() == QMetaType::UInt)
        return v.toLongLong();
    return std::nullopt;
}

std::optional<double> Defaults::doubleValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float || v.typeId() == QMetaType::LongLong ||
        v.typeId() == QMetaType::Int || v.typeId() == QMetaType::UInt)
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> Defaults::stringValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QDateTime> Defaults::dateValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return std::nullopt;
}

std::optional<QByteArray> Defaults::dataValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantList> Defaults::arrayValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    if (v.typeId() == QMetaType::QStringList)
        return v.toList();
    return std::nullopt;
}

std::optional<QVariantMap> Defaults::dictionaryValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

std::optional<QStringList> Defaults::stringArrayValue(const QString& key) const {
    const auto list = arrayValue(key);
    if (!list)
        return std::nullopt;
    QStringList strings;
    for (const QVariant& v : *list) {
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.push_back(v.toString());
    }
    return strings;
}

qint64 Defaults::integer(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return 0;
        if (d >= 9.2e18 || d <= -9.2e18)
            return d > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return static_cast<qint64>(d);
    }
    case QMetaType::QString: {
        bool ok = false;
        const QString s = v.toString().trimmed();
        const qint64 n = s.toLongLong(&ok);
        if (ok)
            return n;
        const double d = s.toDouble(&ok);
        return ok && std::isfinite(d) && d < 9.2e18 && d > -9.2e18 ? static_cast<qint64>(d) : 0;
    }
    default:
        return 0;
    }
}

double Defaults::real(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    default:
        return 0.0;
    }
}

bool Defaults::boolean(const QString& key) const {
    const QVariant v = object(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return v.toLongLong() != 0;
    case QMetaType::Double:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("yes") || s == QLatin1String("true"))
            return true;
        bool ok = false;
        const qint64 n = s.toLongLong(&ok);
        return ok && n != 0;
    }
    default:
        return false;
    }
}

bool Defaults::isSupported(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QDateTime:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(), [](const QVariant& v) { return isSupported(v); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(), [](const QVariant& v) { return isSupported(v); });
    }
    default:
        return false;
    }
}

static QVariant normalised(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        return QVariant::fromValue<qlonglong>(value.toLongLong());
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QStringList:
        return QVariant(value.toList());
    case QMetaType::QDateTime:
        return value.toDateTime().toUTC();
    case QMetaType::QVariantList: {
        QVariantList out;
        for (const QVariant& v : value.toList())
            out.push_back(normalised(v));
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(it.key(), normalised(it.value()));
        return out;
    }
    default:
        return value;
    }
}

bool Defaults::setValue(const QString& key, const QVariant& value) {
    if (!isSupported(value) || !withinValueLimits(value))
        return false;
    QVariant stored = normalised(value);
    quint64 generation = 0;
    {
        std::unique_lock lock(m_mutex);
        m_values.insert(key, std::move(stored));
        generation = ++m_generation;
    }
    announceChange(generation);
    emit changed(key);
    return true;
}

void Defaults::remove(const QString& key) {
    quint64 generation = 0;
    {
        std::unique_lock lock(m_mutex);
        if (m_values.remove(key) == 0)
            return;
        generation = ++m_generation;
    }
    announceChange(generation);
    emit changed(key);
}

bool Defaults::lastWriteSucceeded() const {
    if (!m_writer)
        return true;
    std::lock_guard lock(m_writer->mutex);
    return m_writer->lastOk;
}

} // namespace brevold
