/*
 * Builds the record of a photo widget and converts it to and from its saved text. A fresh name and
 * saved parts both end in make, which runs photoWidgetName, so no record is built with an empty
 * name. fromSavedParts reads what savedString writes and refuses the whole item at the first part
 * that does not fit. placing puts a record into a widget list.
 */
#include "app/core/widgets/ShelfPhotoWidget.h"

#include "core/text/Graphemes.h"
#include "core/text/UUIDText.h"
#include "app/core/widgets/NotchShelfWidget.h"

#include <QStringDecoder>

#include <unicode/uchar.h>

#include <memory>

namespace brevold {

namespace {

constexpr qsizetype kNameCharacterLimit = 255;

// CR LF counts as two breaks, but the empty line between them is dropped in photoWidgetName, so
// one space results.
bool isNewline(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isControlOrFormat(char32_t c) {
    const int8_t category = u_charType(static_cast<UChar32>(c));
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

bool isTrimmed(char32_t c) { return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// Strict standard base64: the RFC 4648 alphabet, padded to a multiple of four, "=" only at the end.
std::optional<QByteArray> decodeBase64Strictly(const QString& text) {
    // An empty text passes and decodes to nothing; make then refuses the empty name.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'=') {
            ++padding;
            continue;
        }
        if (padding > 0)
            return std::nullopt;
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                              c == u'+' || c == u'/';
        if (!alphabet)
            return std::nullopt;
    }
    // TQ== passes with two; A=== is refused here, and T=Q= already in the loop.
    if (padding > 2)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

// The order matters. Line breaks are replaced first because step 2 would delete them as controls
// and run the words together: "a", LF, "b" must give "a b". Trimming follows the removal, which
// can bare a space at either end.
QString photoWidgetName(const QString& name) {
    // 1. Line breaks become single spaces between the non-empty lines.
    QStringList lines;
    QString line;
    for (char32_t c : name.toUcs4()) {
        if (isNewline(c)) {
            if (!line.isEmpty())
                lines.push_back(line);
            line.clear();
        } else {
            line += QStringView(QChar::fromUcs4(c)).toString();
        }
    }
    if (!line.isEmpty())
        lines.push_back(line);
    const QString joined = lines.join(QLatin1Char(' '));

    // 2. Characters that hold a control or format scalar go as a whole.
    QString kept;
    const auto bounds = graphemeBoundaries(joined);
    // The boundaries are offsets with both ends included, n + 1 for n clusters. An emoji sequence
    // joined by U+200D is one cluster with a format scalar and so disappears entirely.
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const QString cluster = joined.mid(bounds[i], bounds[i + 1] - bounds[i]);
        const auto scalars = cluster.toUcs4();
        if (std::none_of(scalars.begin(), scalars.end(), isControlOrFormat))
            kept += cluster;
    }

    // 3. Trim space separators and tabs (scalars) from both ends.
    QList<uint> scalars = kept.toUcs4();
    qsizetype first = 0;
    qsizetype last = scalars.size();
    while (first < last && isTrimmed(scalars.at(first)))
        ++first;
    while (last > first && isTrimmed(scalars.at(last - 1)))
        --last;
    const QString trimmed = QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()) + first, last - first);

    // 4. The first 255 characters.
    const auto trimmedBounds = graphemeBoundaries(trimmed);
    const qsizetype clusters = static_cast<qsizetype>(trimmedBounds.size()) - 1;
    if (clusters <= kNameCharacterLimit)
        return trimmed;
    return trimmed.left(trimmedBounds[kNameCharacterLimit]);
}

std::optional<ShelfPhotoWidget> ShelfPhotoWidget::make(const QUuid& id, const QUuid& assetID, const QString& name) {
    const QString cleaned = photoWidgetName(name);
    if (cleaned.isEmpty())
        return std::nullopt;
    return ShelfPhotoWidget(id, assetID, cleaned);
}

// The tag in the first part is not looked at; the caller must have matched it.
std::optional<ShelfPhotoWidget> ShelfPhotoWidget::fromSavedParts(const QStringList& parts) {
    if (parts.size() != 4)
        return std::nullopt;
    const auto id = parseUUID(parts.at(1));
    const auto assetID = parseUUID(parts.at(2));
    if (!id || !assetID)
        return std::nullopt;
    const auto bytes = decodeBase64Strictly(parts.at(3));
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error instead of input kept for a next
    // call. Decoding happens on the conversion to QString, so hasError is asked only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    return make(*id, *assetID, name);
}

// Neither UUID text nor base64 contains a "|", so splitting gives four parts again.
QString ShelfPhotoWidget::savedString() const {
    return QStringLiteral("photo|") + uuidString(m_id) + QLatin1Char('|') + uuidString(m_assetID) + QLatin1Char('|') +
           QString::fromLatin1(m_name.toUtf8().toBase64());
}

std::optional<QList<NotchShelfWidget>> ShelfPhotoWidget::placing(const ShelfPhotoWidget& newWidget,
                                                                 const std::optional<ShelfPhotoWidget>& replacing,
                                                                 const QList<NotchShelfWidget>& list) {
    QList<NotchShelfWidget> result = list;
    if (!replacing) {
        result.push_back(NotchShelfWidget(newWidget));
        return result;
    }
    // The whole old record must match. If it was removed or changed in the list meanwhile, nothing
    // is added and the caller gets none.
    const NotchShelfWidget old(*replacing);
    for (NotchShelfWidget& widget : result) {
        if (widget == old) {
            widget = NotchShelfWidget(newWidget);
            return result;
        }
    }
    return std::nullopt;
}

} // namespace brevold
