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
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <string_view>
#include <thread>
#include <vector>
#include <unistd.h>

namespace brevold {

namespace {

using json = nlohmann::json;

constexpr const char* kDateTag = "$date";
constexpr const char* kDataTag = "$data";
constexpr const char* kDictTag = "$dict";
constexpr int kMaximumDepth = 64;
// The file is read whole at start: larger files count as unreadable. Far above what the app
// stores (a few KiB), and the same bound as the share session's state file. The store never
// writes a file larger than this: a set that would grow the file past it is refused.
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

// Bytes a text takes as a JSON string literal in the file, quotes included: never less than
// the writer's escaping gives (a control character costs up to 6 bytes, a CJK character 3).
qint64 encodedTextSize(const QString& text) {
    qint64 size = 2;
    const qsizetype length = text.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < length && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            size += 4;
            ++i;
        } else if (u < 0x20)
            size += (u == '\b' || u == '\t' || u == '\n' || u == '\f' || u == '\r') ? 2 : 6;
        else if (u == '"' || u == '\\')
            size += 2;
        else if (u < 0x80)
            size += 1;
        else if (u < 0x800)
            size += 2;
        else
            size += 3; // a lone surrogate takes no more than its replacement's 3
    }
    return size;
}

// Bytes a value takes in the file as the writer lays it out (two spaces of indent per level,
// `depth` levels in), never less than the writer's output.
qint64 encodedSize(const QVariant& value, int depth) {
    const qint64 indent = 2 * (depth + 1);
    // "{\n" + members, each indented and ended by ",\n" + the closing indent and bracket.
    const auto container = [&](qint64 members, qint64 content) {
        return members == 0 ? qint64(2) : 2 + content + members * (indent + 2) + (indent - 2) + 1;
    };
    switch (value.typeId()) {
    case QMetaType::Bool:
        return 5;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return 20;
    case QMetaType::Double:
    case QMetaType::Float:
        return 32;
    case QMetaType::QString:
        return encodedTextSize(value.toString());
    case QMetaType::QDateTime:
        return container(1, encodedTextSize(QString::fromLatin1(kDateTag)) + 2 + 32);
    case QMetaType::QByteArray:
        return container(1, encodedTextSize(QString::fromLatin1(kDataTag)) + 2 + 2 +
                                (value.toByteArray().size() + 2) / 3 * 4);
    case QMetaType::QStringList: {
        qint64 content = 0;
        const QStringList list = value.toStringList();
        for (const QString& s : list)
            content += encodedTextSize(s);
        return container(list.size(), content);
    }
    case QMetaType::QVariantList: {
        qint64 content = 0;
        const QVariantList list = value.toList();
        for (const QVariant& v : list)
            content += encodedSize(v, depth + 1);
        return container(list.size(), content);
    }
    case QMetaType::QVariantMap: {
        // A map whose one key is a tag is wrapped in one more object level.
        const QVariantMap map = value.toMap();
        const bool wrapped = map.size() == 1 && isTag(map.firstKey().toStdString());
        const int inner = wrapped ? depth + 1 : depth;
        const qint64 innerIndent = 2 * (inner + 1);
        qint64 content = 0;
        for (auto it = map.begin(); it != map.end(); ++it)
            content += encodedTextSize(it.key()) + 2 + encodedSize(it.value(), inner + 1);
        const qint64 body = map.isEmpty() ? 2 : 2 + content + map.size() * (innerIndent + 2) + (innerIndent - 2) + 1;
        return wrapped ? container(1, encodedTextSize(QString::fromLatin1(kDictTag)) + 2 + body) : body;
    }
    default:
        return 4;
    }
}

// What one top-level member adds to the file: its key, the value and the line around them.
qint64 encodedMemberSize(const QString& key, const QVariant& value) {
    return 2 + encodedTextSize(key) + 2 + encodedSize(value, 1) + 2;
}

// The braces and final newline around the members.
constexpr qint64 kDocumentFrame = 4;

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

// One member of the file's top-level object: its key and the text of its value, not yet parsed.
struct Member {
    std::string key;
    std::string_view value;
    std::size_t depth = 0; // how deep the value's brackets nest
};

// The file's top-level object taken apart member by member, so that a value that cannot be read
// (nested too deep, a number out of range, a typo) costs that value only. A member whose own
// syntax is broken (a bracket typo, a missing comma, a stray quote) costs that member only too:
// the scan picks up again at the next member of the top-level object.
struct ScannedObject {
    bool isObject = false;       // the text starts as an object
    bool complete = false;       // and ends where the object ends, with nothing skipped
    bool endLost = false;        // the text broke off before the object closed
    bool partLost = false;       // a skipped part whose key could not be read
    std::vector<Member> members; // every member that could be taken apart
    std::vector<std::string> lostKeys; // members skipped for their broken syntax, in file order
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view text, std::size_t at) {
    while (at < text.size() && isJsonSpace(text[at]))
        ++at;
    return at;
}

bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// One past the closing quote of the string literal that opens at `at`; npos when it does not close
// on its own line. A string holds no line break, so a closing quote left out ends the string at the
// line break, not at the next quote of the file (which opens the next member's key).
std::size_t stringEnd(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (isLineBreak(text[at]))
            return std::string_view::npos;
        if (text[at] == '\\') {
            if (at + 1 < text.size() && isLineBreak(text[at + 1]))
                return std::string_view::npos;
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// One past the value that starts at `at`, found without building it: a string is skipped whole,
// brackets are matched however deep they nest (without recursion), anything else runs to the
// next delimiter. npos when the text ends first or a bracket does not match. `depth` is set to
// how deep the value's brackets nest.
std::size_t valueEnd(std::string_view text, std::size_t at, std::size_t& depth) {
    constexpr auto npos = std::string_view::npos;
    depth = 0;
    if (at >= text.size())
        return npos;
    if (text[at] == '"')
        return stringEnd(text, at);
    if (text[at] == '{' || text[at] == '[') {
        std::string open;
        while (at < text.size()) {
            const char c = text[at];
            if (c == '"') {
                at = stringEnd(text, at);
                if (at == npos)
                    return npos;
                continue;
            }
            if (c == '{' || c == '[') {
                open.push_back(c);
                depth = std::max(depth, open.size());
            } else if (c == '}' || c == ']') {
                if (open.empty() || open.back() != (c == '}' ? '{' : '['))
                    return npos;
                open.pop_back();
                if (open.empty())
                    return at + 1;
            }
            ++at;
        }
        return npos;
    }
    const std::size_t start = at;
    while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' && !isJsonSpace(text[at]))
        ++at;
    return at == start ? npos : at;
}

// The key whose string literal opens at `at`, with `at` moved past it and the colon after it.
std::optional<std::string> memberKey(std::string_view text, std::size_t& at) {
    if (at >= text.size() || text[at] != '"')
        return std::nullopt;
    const std::size_t keyEnd = stringEnd(text, at);
    if (keyEnd == std::string_view::npos)
        return std::nullopt;
    const json key = json::parse(text.substr(at, keyEnd - at), nullptr, /*allow_exceptions=*/false);
    if (!key.is_string())
        return std::nullopt;
    std::size_t next = skipSpace(text, keyEnd);
    if (next >= text.size() || text[next] != ':')
        return std::nullopt;
    at = skipSpace(text, next + 1);
    return key.get<std::string>();
}

// Whether a top-level member's key may start at `at`: a key and a colon, on a line of its own
// indented as the object's first member was (`indent`), or, in a file without line breaks
// (`indent` null), right after a comma.
bool memberStartsAt(std::string_view text, std::size_t at, const std::optional<std::string_view>& indent) {
    if (text[at] != '"')
        return false;
    if (indent) {
        if (at < indent->size() + 1 || text.substr(at - indent->size(), indent->size()) != *indent ||
            text[at - indent->size() - 1] != '\n')
            return false;
    } else {
        std::size_t before = at;
        while (before > 0 && isJsonSpace(text[before - 1]))
            --before;
        if (before == 0 || text[before - 1] != ',')
            return false;
    }
    std::size_t probe = at;
    return memberKey(text, probe).has_value();
}

// A broken file picks up again at most this often; what follows the last break is lost (a bound
// on the work a hostile file can cause).
constexpr int kMaximumResumptions = 16;

ScannedObject scanObject(std::string_view text) {
    constexpr auto npos = std::string_view::npos;
    ScannedObject scanned;
    std::size_t at = skipSpace(text, 0);
    if (at >= text.size() || text[at] != '{')
        return scanned;
    scanned.isObject = true;
    at = skipSpace(text, at + 1);
    if (at < text.size() && text[at] == '}') {
        scanned.complete = skipSpace(text, at + 1) == text.size();
        return scanned;
    }
    // The members' indentation, from the line of the first one, when it has a line of its own.
    std::optional<std::string_view> indent;
    {
        std::size_t lineStart = at;
        while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t'))
            --lineStart;
        if (lineStart > 0 && text[lineStart - 1] == '\n')
            indent = text.substr(lineStart, at - lineStart);
    }
    int resumptions = 0;
    auto nextMember = [&](std::size_t from) -> std::optional<std::size_t> {
        if (++resumptions > kMaximumResumptions)
            return std::nullopt;
        for (std::size_t next = from; next < text.size(); ++next)
            if (memberStartsAt(text, next, indent))
                return next;
        return std::nullopt;
    };
    // Whether the text ends before the object closes.
    auto brokeOff = [&] {
        std::size_t last = text.size();
        while (last > 0 && isJsonSpace(text[last - 1]))
            --last;
        return last == 0 || text[last - 1] != '}';
    };
    bool skipped = false;
    for (;;) {
        if (at >= text.size()) {
            scanned.endLost = true;
            return scanned;
        }
        if (text[at] == '}' && skipSpace(text, at + 1) == text.size())
            return scanned; // a comma before the end
        const std::size_t memberStart = at;
        std::size_t valueAt = at;
        const std::optional<std::string> key = memberKey(text, valueAt);
        std::size_t depth = 0;
        const std::size_t end = key ? valueEnd(text, valueAt, depth) : npos;
        if (end == npos) {
            // A member whose syntax is broken: skipped to the next member, if any follows. A string
            // value left open ends at its line break, and the next member is looked for after it.
            std::size_t resumeFrom = memberStart + 1;
            if (key && valueAt < text.size() && text[valueAt] == '"')
                resumeFrom = std::max(resumeFrom, std::min(text.find_first_of("\r\n", valueAt), text.size()));
            const std::optional<std::size_t> next = nextMember(resumeFrom);
            if (!next && brokeOff()) {
                scanned.endLost = true;
                return scanned;
            }
            if (key)
                scanned.lostKeys.push_back(*key);
            else
                scanned.partLost = true;
            if (!next)
                return scanned;
            skipped = true;
            at = *next;
            continue;
        }
        at = skipSpace(text, end);
        if (text[valueAt] == '"' && at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']' &&
            text[at] != '"') {
            // Text right after a string value: its closing quote was left out, and the quote taken
            // for it opens the next member's key (a file on one line). The value is not kept; the
            // next member is looked for from inside the string.
            scanned.lostKeys.push_back(*key);
            const std::optional<std::size_t> next = nextMember(valueAt + 1);
            if (!next) {
                scanned.endLost = brokeOff();
                return scanned;
            }
            skipped = true;
            at = *next;
            continue;
        }
        scanned.members.push_back({*key, text.substr(valueAt, end - valueAt), depth});
        if (at < text.size() && text[at] == ',') {
            at = skipSpace(text, at + 1);
            continue;
        }
        if (at < text.size() && text[at] == '"') {
            // A comma left out: the next member follows all the same.
            skipped = true;
            continue;
        }
        if (at < text.size() && text[at] == '}' && skipSpace(text, at + 1) == text.size()) {
            scanned.complete = !skipped;
            return scanned;
        }
        if (at >= text.size()) {
            scanned.endLost = true;
            return scanned;
        }
        // Something else after a member read whole: a stray bracket, or text after the object.
        const bool closed = text[at] == '}';
        const std::optional<std::size_t> next = nextMember(at);
        if (!next) {
            scanned.endLost = !closed && brokeOff();
            return scanned;
        }
        skipped = true;
        at = *next;
    }
}

// One member's value; discarded when it is not JSON or nests deeper than any value we store
// (values are decoded recursively, so depth must stay bounded).
json parseValue(const Member& member) {
    if (member.depth > static_cast<std::size_t>(kMaximumDepth))
        return json(json::value_t::discarded);
    return json::parse(member.value.begin(), member.value.end(), nullptr, /*allow_exceptions=*/false);
}

// Where a save of the store at `path` goes. A link (a dotfile setup) is followed to the regular
// file it names, or to where that file is yet to be made, so that the save keeps the link.
// Anything else at the end of a link (a device, a FIFO, a loop) is no store file: the link itself
// is replaced, as a damaged file is.
std::string writeTarget(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0)
            return errno == ENOENT && hop > 0 ? current : path;
        if (!S_ISLNK(info.st_mode))
            return S_ISREG(info.st_mode) ? current : path;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size())
            return path;
        link.resize(static_cast<std::size_t>(n));
        if (link.front() != '/') {
            const std::size_t slash = current.rfind('/');
            link = (slash == std::string::npos ? std::string(".") : current.substr(0, slash)) + '/' + link;
        }
        current = std::move(link);
    }
    return path;
}

// Writes `bytes` to `target` so that a crash leaves either the old or the new file: a temporary
// file in the same folder, fsync, rename, fsync of the folder. The store's own folder (where
// `path` lies) is made and kept private.
bool writeAtomically(const QString& path, const std::string& target, const std::string& bytes) {
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);
    return writeFileAtomically(target, bytes, 0600);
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
    std::vector<std::pair<quint64, std::function<void(bool)>>> flushCallbacks; // by ticket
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
        const bool outcomeChanged = w.lastOk != ok;
        w.lastOk = ok;
        w.servedTickets = std::max(w.servedTickets, serving);
        w.lastWriteEnd = std::chrono::steady_clock::now();
        w.written.notify_all();
        std::vector<std::function<void(bool)>> served;
        for (auto it = w.flushCallbacks.begin(); it != w.flushCallbacks.end();) {
            if (it->first <= w.servedTickets) {
                served.push_back(std::move(it->second));
                it = w.flushCallbacks.erase(it);
            } else {
                ++it;
            }
        }
        if (outcomeChanged || !served.empty()) {
            lock.unlock();
            if (outcomeChanged)
                emit writeOutcomeChanged(ok);
            for (auto& done : served)
                done(ok);
            lock.lock();
        }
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

void Defaults::whenFlushed(std::function<void(bool)> done) {
    if (!m_writer)
        return done(true);
    quint64 target = 0;
    {
        std::shared_lock values(m_mutex);
        target = m_generation;
    }
    Writer& w = *m_writer;
    std::unique_lock lock(w.mutex);
    if (w.attempted >= target && w.lastOk) {
        lock.unlock();
        return done(true);
    }
    if (!w.thread.joinable())
        w.thread = std::thread([this] { writerLoop(); });
    const quint64 ticket = ++w.flushTickets; // also retries a write that failed
    w.flushCallbacks.emplace_back(ticket, std::move(done));
    w.wake.notify_one();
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
    // A run killed in the middle of a write leaves its temporary file behind (next to the file
    // a link names, when the store is a link).
    const std::string native = QFile::encodeName(m_path).toStdString();
    removeStaleTemporaries(std::filesystem::path(native));
    if (const std::string target = writeTarget(native); target != native)
        removeStaleTemporaries(std::filesystem::path(target));
    bool missing = false;
    std::optional<std::string> bytes = readStoreFile(m_path, &missing);
    if (!bytes) {
        // No file yet is an empty store; a file we may not or will not read is a failed load.
        m_loadFailed = !missing;
        m_keepCorruptCopy = m_loadFailed; // kept aside at the first write, never overwritten
        if (m_loadFailed) {
            LoadDamage damage;
            damage.allReset = true;
            noteDamage(std::move(damage));
            qWarning("Defaults: %s is not a readable regular file of at most %lld bytes; starting empty",
                     qPrintable(m_path), static_cast<long long>(kMaximumFileSize));
        }
        return;
    }
    // A byte-order mark (an editor's) is no part of the object.
    if (bytes->starts_with("\xEF\xBB\xBF"))
        bytes->erase(0, 3);
    const bool repaired = repairUtf8(*bytes);
    const ScannedObject scanned = scanObject(*bytes);
    if (!scanned.isObject) {
        // Keep the unreadable file aside before the first write replaces it.
        m_keepCorruptCopy = true;
        m_loadFailed = true;
        LoadDamage damage;
        damage.allReset = true;
        noteDamage(std::move(damage));
        qWarning("Defaults: %s is not a JSON object; starting empty", qPrintable(m_path));
        return;
    }
    int unreadable = 0;
    int tooLong = 0;
    QStringList dropped;
    for (const Member& member : scanned.members) {
        const json value = parseValue(member);
        if (value.is_discarded()) {
            ++unreadable;
            dropped.push_back(QString::fromStdString(member.key));
            continue;
        }
        QVariant decoded = decode(value);
        if (!decoded.isValid())
            continue; // null holds no value
        if (!withinValueLimits(decoded)) {
            ++tooLong;
            dropped.push_back(QString::fromStdString(member.key));
            continue;
        }
        const QString key = QString::fromStdString(member.key);
        const qint64 size = encodedMemberSize(key, decoded);
        m_fileSize += size - m_memberSizes.value(key, 0);
        m_memberSizes.insert(key, size);
        m_values.insert(key, decoded);
    }
    for (const std::string& key : scanned.lostKeys)
        dropped.push_back(QString::fromStdString(key));
    if (repaired || unreadable > 0 || tooLong > 0 || !scanned.complete) {
        // The other values are kept; the file as it was is kept aside at the first write.
        m_keepCorruptCopy = true;
        m_loadFailed = true;
        LoadDamage damage;
        damage.endLost = scanned.endLost;
        damage.partLost = scanned.partLost;
        damage.textRepaired = repaired;
        // A key dropped and then read again later in the file holds a value after all.
        for (const QString& key : std::as_const(dropped))
            if (!m_values.contains(key) && !damage.resetKeys.contains(key))
                damage.resetKeys.push_back(key);
        noteDamage(std::move(damage));
        qWarning("Defaults: %s held %s; the other values were kept", qPrintable(m_path),
                 scanned.endLost     ? "a damaged end"
                 : !scanned.complete ? "damaged members"
                 : unreadable > 0    ? "values that cannot be read"
                 : repaired        ? "bytes that are not UTF-8"
                                   : "values longer than a preference can be");
    }
}

void Defaults::noteDamage(LoadDamage damage) {
    // The slot is chosen now, so the user can be told where the file goes; each damaged file is
    // kept in a slot of its own, up to the bound, and a full set of slots gives the last one to
    // the newest.
    const std::string target = writeTarget(QFile::encodeName(m_path).toStdString());
    for (int slot = 0; slot < kMaximumCorruptCopies; ++slot) {
        m_corruptCopyPath = target + ".corrupt" + (slot == 0 ? std::string() : "." + std::to_string(slot));
        struct stat info {};
        if (::lstat(m_corruptCopyPath.c_str(), &info) != 0 && errno == ENOENT)
            break;
    }
    damage.keptAside = QFile::decodeName(QByteArray::fromStdString(m_corruptCopyPath));
    m_loadDamage = std::move(damage);
}

bool Defaults::persist(const QVariantMap& values) {
    const std::string target = writeTarget(QFile::encodeName(m_path).toStdString());
    if (m_keepCorruptCopy) {
        ::rename(target.c_str(), m_corruptCopyPath.c_str());
        m_keepCorruptCopy = false;
    }
    json document = json::object();
    for (auto it = values.begin(); it != values.end(); ++it)
        document[it.key().toStdString()] = encode(it.value());
    // Sets that would grow the file past what a start reads are refused, so the laid-out form
    // fits; a file read in a denser form than ours is written densely, and never larger.
    std::string bytes = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (static_cast<qint64>(bytes.size()) > kMaximumFileSize)
        bytes = document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    document = json();
    if (static_cast<qint64>(bytes.size()) > kMaximumFileSize) {
        errno = EFBIG;
        return false;
    }
    return writeAtomically(m_path, target, bytes);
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

Defaults::SetResult Defaults::trySetValue(const QString& key, const QVariant& value) {
    if (!isSupported(value))
        return SetResult::unsupported;
    if (!withinValueLimits(value))
        return SetResult::tooLong;
    QVariant stored = normalised(value);
    const qint64 size = encodedMemberSize(key, stored);
    quint64 generation = 0;
    {
        std::unique_lock lock(m_mutex);
        const qint64 previous = m_memberSizes.value(key, 0);
        // A change that does not grow the file is always taken, so a full store can be emptied.
        if (size > previous && m_fileSize - previous + size > kMaximumFileSize)
            return SetResult::storeFull;
        m_fileSize += size - previous;
        m_memberSizes.insert(key, size);
        m_values.insert(key, std::move(stored));
        generation = ++m_generation;
    }
    announceChange(generation);
    emit changed(key);
    return SetResult::stored;
}

void Defaults::remove(const QString& key) {
    quint64 generation = 0;
    {
        std::unique_lock lock(m_mutex);
        if (m_values.remove(key) == 0)
            return;
        m_fileSize -= m_memberSizes.take(key);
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
