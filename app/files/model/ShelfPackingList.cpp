/*
 * Builds a list of files with their current sizes and renders it as a Markdown checklist. The
 * constructor does the blocking part: one or more threads fill in a size per source, then a single
 * pass joins those sizes with cleaned names and extensions into m_entries, in source order. The
 * counts, summary and Markdown are all derived from m_entries without asking the vault again, so
 * they agree with each other. A file whose size could not be had stays in the list under another
 * kind, and the total leaves it out.
 */
#include "app/files/model/ShelfPackingList.h"

#include "core/text/Localization.h"
#include "core/text/ShownName.h"
#include "platform/defaults/Defaults.h"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace brevold {

bool ShelfPackingListPreference::isEnabled(const Defaults& defaults) {
    return defaults.boolValue(key).value_or(false);
}

namespace {

// Turns each outcome of the vault query into a Size, so one bad file costs only its own number. No
// exception may escape: this also runs on helper threads, where an uncaught one would end the
// process.
ShelfPackingList::Entry::Size sizeOf(const ShelfPackingList::Source& source) {
    using Size = ShelfPackingList::Entry::Size;
    if (!source.vault)
        return Size{Size::Kind::unavailable, 0};
    try {
        const std::int64_t bytes = source.vault->currentSize(source.file);
        return bytes >= 0 ? Size{Size::Kind::known, bytes} : Size{Size::Kind::unavailable, 0};
    } catch (const FileVaultException& error) {
        if (error.code() == FileVaultError::replacedFile)
            return Size{Size::Kind::originalReplaced, 0};
        if (error.code() == FileVaultError::cloudFileNotDownloaded)
            return Size{Size::Kind::downloadRequired, 0};
    } catch (...) {
    }
    return Size{Size::Kind::unavailable, 0};
}

} // namespace

ShelfPackingList::ShelfPackingList(const std::vector<Source>& sources, std::stop_token token) {
    // Each size is a dozen system calls on the file's path (bookmark, volume, identity checks):
    // a long tray spreads them over a few threads, each taking the next file not yet taken.
    const std::size_t count = sources.size();
    std::vector<Entry::Size> sizes(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    auto work = [&] {
        // The atomic increment hands each index to one thread only, so the writes to sizes touch
        // different elements and need no lock.
        for (std::size_t i = next++; i < count; i = next++) {
            if (token.stop_requested()) {
                stopped = true;
                return;
            }
            sizes[i] = sizeOf(sources[i]);
        }
    };
    constexpr std::size_t kFilesPerThread = 64;
    constexpr unsigned kMostThreads = 4;
    // One thread per full 64 files, capped by the core count and by four. With 200 files and 8
    // cores, min(8, 4) = 4 and 200 / 64 = 3, so three threads run; below 128 files the calling
    // thread works alone.
    const unsigned threads = std::clamp<unsigned>(
        std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), kMostThreads), 1u,
        unsigned(std::max<std::size_t>(1, count / kFilesPerThread)));
    {
        // Leaving this block joins the helpers; only then are sizes and stopped final.
        std::vector<std::jthread> helpers;
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(work);
        work();
    }
    // A thread that stopped early left its index unfilled, so partial sizes are never turned into
    // entries.
    if (stopped)
        throw CancellationError();
    m_entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (token.stop_requested())
            throw CancellationError();
        Entry entry;
        entry.id = sources[i].file.id;
        entry.name = sanitized(sources[i].file.name);
        entry.fileExtension = sanitized(pathExtension(sources[i].file.name));
        entry.size = sizes[i];
        m_entries.push_back(std::move(entry));
    }
}

QString ShelfPackingList::pathExtension(const QString& name) {
    const QString last = name.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // Covers no dot (-1) and a leading dot (0). "a.tar.gz" gives "GZ"; "name." gives an empty
    // string, which counts as no extension.
    if (dot <= 0)
        return {};
    return last.mid(dot + 1).toUpper();
}

QString ShelfPackingList::sanitized(const QString& text) { return shownFileName(text); }

QString ShelfPackingList::formattedByteCount(std::int64_t bytes) {
    // File style: decimal units, whole bytes and kilobytes, then one or two fraction digits.
    const icu::Locale locale(BVLanguage::current().formattingLocale().toStdString().c_str());
    UErrorCode status = U_ZERO_ERROR;
    double value = double(bytes);
    int digits = 0;
    icu::MeasureUnit* unit = icu::MeasureUnit::createByte(status);
    static constexpr double step = 1000.0;
    // Each step divides by 1000 and swaps the unit: 1536000 becomes 1536 kilobytes, then 1.536
    // megabytes, rounded to one digit as 1.5. Terabytes keep the two digits set for gigabytes. The
    // unit is owned here until the Measure below adopts it, so each swap and the early return must
    // delete it.
    if (std::abs(value) >= step) {
        value /= step;
        delete unit;
        unit = icu::MeasureUnit::createKilobyte(status);
    }
    if (std::abs(value) >= step) {
        value /= step;
        digits = 1;
        delete unit;
        unit = icu::MeasureUnit::createMegabyte(status);
    }
    if (std::abs(value) >= step) {
        value /= step;
        digits = 2;
        delete unit;
        unit = icu::MeasureUnit::createGigabyte(status);
    }
    if (std::abs(value) >= step) {
        value /= step;
        delete unit;
        unit = icu::MeasureUnit::createTerabyte(status);
    }
    std::unique_ptr<icu::NumberFormat> number(icu::NumberFormat::createInstance(locale, status));
    if (U_FAILURE(status) || !number) {
        delete unit;
        return QString::number(bytes);
    }
    number->setMaximumFractionDigits(digits);
    number->setMinimumFractionDigits(0);
    // Whole bytes are written out ("9바이트", "9 bytes"): the short byte unit is the bare English
    // "byte" in every language and never takes a plural.
    const bool wholeBytes = std::abs(double(bytes)) < step;
    icu::MeasureFormat format(locale, wholeBytes ? UMEASFMT_WIDTH_WIDE : UMEASFMT_WIDTH_SHORT, number.release(), status);
    icu::Measure measure(icu::Formattable(value), unit, status);
    icu::UnicodeString out;
    icu::FieldPosition position;
    format.formatMeasures(&measure, 1, out, position, status);
    if (U_FAILURE(status))
        return QString::number(bytes);
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// A code span closes at a backtick run as long as its opening one, so the fence is one longer than
// the longest run inside: "a``b" gets three. The padding spaces keep a backtick at either end of
// the text from joining the fence.
QString ShelfPackingList::markdownCode(const QString& text) {
    int longest = 0;
    int run = 0;
    for (const QChar c : text) {
        run = c == QLatin1Char('`') ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const QString fence(longest + 1, QLatin1Char('`'));
    return fence + QLatin1Char(' ') + text + QLatin1Char(' ') + fence;
}

QString ShelfPackingList::Entry::Size::label() const {
    switch (kind) {
    case Kind::known: return ShelfPackingList::formattedByteCount(bytes);
    case Kind::unavailable: return localized(QStringLiteral("크기 미확인"));
    case Kind::originalReplaced: return localized(QStringLiteral("원본이 바뀜"));
    case Kind::downloadRequired: return localized(QStringLiteral("다운로드 필요"));
    }
    return {};
}

QString ShelfPackingList::Entry::extensionLabel() const {
    return fileExtension.isEmpty() ? localized(QStringLiteral("확장자 없음")) : fileExtension;
}

int ShelfPackingList::unconfirmedSizeCount() const {
    int count = 0;
    for (const Entry& entry : m_entries)
        count += entry.size.kind == Entry::Size::Kind::known ? 0 : 1;
    return count;
}

// Empty when no size is known and also when the sum would overflow 64 bits; a list of zero-byte
// files gives 0 instead.
std::optional<std::int64_t> ShelfPackingList::knownTotalSize() const {
    std::optional<std::int64_t> total;
    for (const Entry& entry : m_entries) {
        if (entry.size.kind != Entry::Size::Kind::known)
            continue;
        std::int64_t sum = 0;
        if (__builtin_add_overflow(total.value_or(0), entry.size.bytes, &sum))
            return std::nullopt;
        total = sum;
    }
    return total;
}

QString ShelfPackingList::summary() const {
    QStringList parts;
    parts << localizedCountFormat(QStringLiteral("파일 %d개"), std::int64_t(m_entries.size()));
    const int unconfirmed = unconfirmedSizeCount();
    // Without a total this part is left out. A full total is claimed only when no size is missing;
    // with one of three unconfirmed, the sum is worded as the confirmed size and the count of 1
    // follows.
    if (const std::optional<std::int64_t> total = knownTotalSize()) {
        parts << localizedFormat(unconfirmed == 0 ? QStringLiteral("총 크기 %@") : QStringLiteral("확인된 크기 %@"),
                                 {formattedByteCount(*total)});
    }
    if (unconfirmed > 0)
        parts << localizedFormat(QStringLiteral("크기 미확인 %d개"), {unconfirmed});
    return parts.join(QStringLiteral(" · "));
}

QString ShelfPackingList::markdown() const {
    QStringList lines;
    lines << QStringLiteral("# ") + localized(QStringLiteral("보관함 체크리스트")) << QString() << summary() << QString();
    for (const Entry& entry : m_entries) {
        // The extension is cut from the file's name, so it needs a code span as much as the name
        // does: Markdown characters in either stay literal.
        lines << QStringLiteral("- [ ] ") + markdownCode(entry.name) + QStringLiteral(" (") +
                     markdownCode(entry.extensionLabel()) + QStringLiteral(", ") + entry.size.label() + QLatin1Char(')');
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace brevold
