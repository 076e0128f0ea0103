/*
 * Keeps the user's consent answers in memory, mirrors them to a small JSON file and asks the user
 * when a kind has no answer yet. Answers change through setStatus, an answered prompt or an
 * outside edit of the file, and what callers see is the stored answer overlaid by a restriction
 * that is never saved. Writes run on a one-thread pool and report back through the store's event
 * loop, which also delivers change signals and completions. The count of writes in flight keeps
 * the folder watcher from reading an older file over newer memory.
 */
#include "platform/consent/ConsentStore.h"

#include "platform/consent/ConsentPrompter.h"
#include "platform/fileio/AtomicFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QtGlobal>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace brevold {

namespace {

// Checked before the buffer is sized: 65536 bytes are still read, 65537 are ignored.
constexpr off_t kMaximumFileSize = 64 * 1024;

// The enum value is the index into the four-element arrays, so kinds must be numbered 0 to 3; a
// fifth kind needs larger arrays as well as a new case in consentKindRawValue.
std::size_t indexOf(ConsentKind kind) { return static_cast<std::size_t>(kind); }

// The file's answers; every kind `notDetermined` when the file is missing, foreign or damaged.
std::array<ConsentStatus, 4> readAnswers(const QString& path) {
    std::array<ConsentStatus, 4> answers{};
    if (path.isEmpty())
        return answers;
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link in the file's place fail to open, and O_NONBLOCK keeps a
    // FIFO there from blocking the caller. The type, owner and size are then checked on the
    // descriptor, so they describe the very file that is read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            qWarning("consent: cannot open %s: %s", native.constData(), strerror(errno));
        return answers;
    }
    struct stat info {};
    std::string bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        info.st_size <= kMaximumFileSize) {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    } else {
        qWarning("consent: ignoring %s (not a small regular file of this user)", native.constData());
    }
    ::close(fd);

    // With exceptions turned off, damaged or empty text gives a discarded value, which is no
    // object and ends in the branch below.
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (!document.is_object()) {
        if (!bytes.empty())
            qWarning("consent: ignoring %s (not a JSON object)", native.constData());
        return answers;
    }
    for (ConsentKind kind : kAllConsentKinds) {
        const auto entry = document.find(consentKindRawValue(kind).toStdString());
        if (entry == document.end() || !entry->is_number_integer())
            continue;
        const auto value = entry->get<std::int64_t>();
        // Only these three numbers are taken over. A file saying 1 or 7 for a kind leaves it
        // notDetermined, and the other kinds are still read.
        if (value == 0 || value == 2 || value == 3)
            answers[indexOf(kind)] = static_cast<ConsentStatus>(value);
    }
    return answers;
}

// Unanswered kinds are left out, which readAnswers reads back as notDetermined; with no answers at
// all the file holds just an empty object.
std::string encodeAnswers(const std::array<ConsentStatus, 4>& answers) {
    nlohmann::json document = nlohmann::json::object();
    for (ConsentKind kind : kAllConsentKinds) {
        if (answers[indexOf(kind)] != ConsentStatus::notDetermined)
            document[consentKindRawValue(kind).toStdString()] = static_cast<int>(answers[indexOf(kind)]);
    }
    return document.dump(2) + "\n";
}

// Runs on the writer thread for a store and on the caller's thread for resetInFile, so it works
// from its arguments alone. Only a folder created here is narrowed to 0700; an existing one keeps
// its mode.
bool writeAnswers(const QString& path, const std::string& bytes) {
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        if (!std::filesystem::create_directories(folder, error))
            return false;
        ::chmod(folder.c_str(), 0700);
    }
    return writeFileAtomically(file, bytes, 0600);
}

} // namespace

QString consentKindRawValue(ConsentKind kind) {
    switch (kind) {
    case ConsentKind::calendar:
        return QStringLiteral("calendar");
    case ConsentKind::reminders:
        return QStringLiteral("reminders");
    case ConsentKind::location:
        return QStringLiteral("location");
    case ConsentKind::camera:
        return QStringLiteral("camera");
    }
    return {};
}

std::optional<ConsentKind> consentKindFromRawValue(const QString& rawValue) {
    for (ConsentKind kind : kAllConsentKinds) {
        if (consentKindRawValue(kind) == rawValue)
            return kind;
    }
    return std::nullopt;
}

// The single writer thread makes writes land in the order they were scheduled, so the last answer
// wins. The folder is watched rather than the file, so a file that appears later is noticed too;
// if the folder is missing as well, the first finished write adds the watch.
ConsentStore::ConsentStore(QString filePath, QObject* parent) : QObject(parent), m_path(std::move(filePath)) {
    m_writer.setMaxThreadCount(1);
    // A run killed in the middle of a write leaves its temporary file behind.
    if (!m_path.isEmpty())
        removeStaleTemporaries(std::filesystem::path(QFile::encodeName(m_path).toStdString()));
    m_stored = readAnswers(m_path);
    if (!m_path.isEmpty()) {
        const QString folder = QFileInfo(m_path).absolutePath();
        if (QFileInfo(folder).isDir())
            m_watcher.addPath(folder);
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &ConsentStore::fileChanged);
    }
}

// Queued writes use this object when they finish, so they must all be done before its members go.
ConsentStore::~ConsentStore() { m_writer.waitForDone(); }

QString ConsentStore::standardPath(const QString& bundleIdentifier) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           bundleIdentifier + QStringLiteral("/consent.json");
}

ConsentStatus ConsentStore::status(ConsentKind kind) const {
    if (m_restricted[indexOf(kind)])
        return ConsentStatus::restricted;
    return m_stored[indexOf(kind)];
}

// The stored answer stays untouched underneath and shows again once the restriction is lifted.
void ConsentStore::setRestricted(ConsentKind kind, bool restricted) {
    const ConsentStatus before = status(kind);
    m_restricted[indexOf(kind)] = restricted;
    if (status(kind) != before)
        emitChanged(kind);
}

// True means the answer was accepted, not that it is on disk; flush tells that. Under a
// restriction the new answer is stored and written, but no signal goes out because the visible
// status stays restricted.
bool ConsentStore::setStatus(ConsentKind kind, ConsentStatus newStatus) {
    if (newStatus == ConsentStatus::restricted)
        return false;
    if (m_stored[indexOf(kind)] == newStatus)
        return true;
    const ConsentStatus before = status(kind);
    m_stored[indexOf(kind)] = newStatus;
    if (status(kind) != before)
        emitChanged(kind);
    scheduleWrite();
    return true;
}

void ConsentStore::scheduleWrite() {
    if (m_path.isEmpty())
        return;
    ++m_writesInFlight;
    const QString path = m_path;
    // Encoded on the calling thread, so the worker never reads m_stored while it changes.
    const std::string bytes = encodeAnswers(m_stored);
    m_writer.start([this, path, bytes] {
        const bool ok = writeAnswers(path, bytes);
        if (!ok)
            qWarning("consent: cannot write %s", qPrintable(path));
        // Back to the store's own thread: the counter, the write result and the watcher are
        // touched only there.
        QMetaObject::invokeMethod(
            this,
            [this, ok] {
                --m_writesInFlight;
                m_lastWriteOk = ok;
                const QString folder = QFileInfo(m_path).absolutePath();
                if (!m_watcher.directories().contains(folder) && QFileInfo(folder).isDir())
                    m_watcher.addPath(folder);
            },
            Qt::QueuedConnection);
    });
}

// Works on the file without a store and keeps the other kinds' answers. When the file does not
// exist there is nothing to reset, and none is created.
bool ConsentStore::resetInFile(const QString& path, ConsentKind kind) {
    auto answers = readAnswers(path);
    if (answers[indexOf(kind)] == ConsentStatus::notDetermined && !QFileInfo::exists(path))
        return true;
    answers[indexOf(kind)] = ConsentStatus::notDetermined;
    return writeAnswers(path, encodeAnswers(answers));
}

// Waiting alone is not enough, since m_lastWriteOk is set by a queued call; delivering the posted
// calls here brings it up to date. Pending change signals go out at the same time.
bool ConsentStore::flush() {
    m_writer.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return m_lastWriteOk;
}

void ConsentStore::fileChanged() {
    // Our own writes land here too; while one is on its way the memory is newer than the file.
    if (m_writesInFlight > 0)
        return;
    // A deleted or damaged file reads as all notDetermined, so removing it withdraws the answers
    // in memory too. Nothing is written back from here.
    const auto answers = readAnswers(m_path);
    for (ConsentKind kind : kAllConsentKinds) {
        if (answers[indexOf(kind)] == m_stored[indexOf(kind)])
            continue;
        const ConsentStatus before = status(kind);
        m_stored[indexOf(kind)] = answers[indexOf(kind)];
        if (status(kind) != before)
            emitChanged(kind);
    }
}

// The completion always runs later from the event loop, never inside this call. Requests for a
// kind whose question is already open join it, so three callers cause one prompt and get the same
// result.
void ConsentStore::requestAccess(ConsentKind kind, std::function<void(bool)> completion) {
    const ConsentStatus current = status(kind);
    if (current != ConsentStatus::notDetermined || !m_prompter) {
        QTimer::singleShot(0, this, [completion = std::move(completion), current] {
            completion(current == ConsentStatus::authorized);
        });
        return;
    }
    auto& pending = m_prompts[indexOf(kind)];
    if (pending) {
        pending->completions.push_back(std::move(completion));
        return;
    }
    // The entry must exist before ask is called: a prompter that answers at once would otherwise
    // find no open prompt in finishPrompt, and its answer would be dropped.
    pending.emplace();
    pending->completions.push_back(std::move(completion));
    QPointer<ConsentStore> self(this);
    m_prompter->ask(kind, [self, kind](std::optional<bool> answer) {
        if (self)
            self->finishPrompt(kind, answer);
    });
}

bool ConsentStore::isPrompting(ConsentKind kind) const { return m_prompts[indexOf(kind)].has_value(); }

// A second answer finds no open prompt and is ignored. A question closed without an answer stores
// nothing, so the kind can be asked about again. The result is taken from status after storing, so
// an Allow given under a restriction still reports false.
void ConsentStore::finishPrompt(ConsentKind kind, std::optional<bool> answer) {
    auto& pending = m_prompts[indexOf(kind)];
    if (!pending)
        return;
    // Taken out and the prompt closed before anything else runs, so a completion that requests
    // access again starts afresh.
    std::vector<std::function<void(bool)>> completions = std::move(pending->completions);
    pending.reset();
    if (answer)
        setStatus(kind, *answer ? ConsentStatus::authorized : ConsentStatus::denied);
    const bool granted = status(kind) == ConsentStatus::authorized;
    QTimer::singleShot(0, this, [completions = std::move(completions), granted] {
        for (const auto& completion : completions)
            completion(granted);
    });
}

// Queued so that listeners run after the caller has finished its update; they should read status
// then, as two quick changes give two signals that both see the latest value.
void ConsentStore::emitChanged(ConsentKind kind) {
    QMetaObject::invokeMethod(this, [this, kind] { emit changed(kind); }, Qt::QueuedConnection);
}

} // namespace brevold
