/*
 * Builds Home widgets, describes them and converts them to and from their saved text. A plain
 * widget is just a kind whose texts come from a constant table, while a world clock or photo
 * carries a payload that supplies them. The constructors set kind and payload together, and the
 * accessors rely on that pairing when they switch on the kind. The saved text also decides
 * equality and hashing, so a change to its form affects those too.
 */
#include "app/core/widgets/NotchShelfWidget.h"

#include "core/text/Localization.h"
#include "core/text/UUIDText.h"

#include <stdexcept>

namespace brevold {

namespace {

struct PlainCase {
    NotchShelfWidget::Kind kind;
    const char* rawValue;
    const char* title; // Korean, looked up when shown
    const char* symbol;
};

// The nine plain widgets in catalogue order.
constexpr PlainCase kPlainCases[] = {
    {NotchShelfWidget::agenda, "agenda", "캘린더", "calendar"},
    {NotchShelfWidget::tray, "tray", "보관함", "tray"},
    {NotchShelfWidget::quickNote, "quickNote", "빠른 메모", "square.and.pencil"},
    {NotchShelfWidget::reminders, "reminders", "미리 알림", "list.bullet.circle"},
    {NotchShelfWidget::aiUsage, "aiUsage", "AI 사용량", "gauge.with.dots.needle.67percent"},
    {NotchShelfWidget::packingList, "packingList", "보관함 체크리스트", "list.bullet.clipboard"},
    {NotchShelfWidget::weather, "weather", "날씨", "cloud.sun"},
    {NotchShelfWidget::date, "date", "날짜", "calendar.circle"},
    {NotchShelfWidget::clock, "clock", "시계", "clock"},
};

// Gives null for worldClock and photo, which have no row. The constructor uses that to reject
// them, and the default branches further down rely on it when they dereference the result
// unchecked.
const PlainCase* plainCase(NotchShelfWidget::Kind kind) {
    for (const PlainCase& c : kPlainCases)
        if (c.kind == kind)
            return &c;
    return nullptr;
}

} // namespace

// The payload stays std::monostate for a plain widget.
NotchShelfWidget::NotchShelfWidget(Kind plainKind) : m_kind(plainKind) {
    if (!plainCase(plainKind))
        throw std::invalid_argument("NotchShelfWidget: a world clock or photo widget needs its payload");
}

NotchShelfWidget::NotchShelfWidget(const ShelfWorldClock& clock) : m_kind(worldClock), m_payload(clock) {}

// Kind:: is needed because the parameter `photo` hides the enumerator of the same name.
NotchShelfWidget::NotchShelfWidget(const ShelfPhotoWidget& photo) : m_kind(Kind::photo), m_payload(photo) {}

// World clocks and photos are left out, since each needs a payload of its own. The kinds come from
// the table, so the throwing constructor accepts them all.
const QList<NotchShelfWidget>& NotchShelfWidget::allCases() {
    static const QList<NotchShelfWidget> cases = [] {
        QList<NotchShelfWidget> list;
        for (const PlainCase& c : kPlainCases)
            list.push_back(NotchShelfWidget(c.kind));
        return list;
    }();
    return cases;
}

const QList<NotchShelfWidget>& NotchShelfWidget::defaultWidgets() {
    static const QList<NotchShelfWidget> widgets{agenda, tray, quickNote, reminders};
    return widgets;
}

// Tries the plain names first, then picks a reader by the text before the first '|'.
std::optional<NotchShelfWidget> NotchShelfWidget::fromRawValue(const QString& rawValue) {
    for (const PlainCase& c : kPlainCases)
        if (rawValue == QLatin1String(c.rawValue))
            return NotchShelfWidget(c.kind);
    // Empty parts are kept so that each field holds its position and the count stays true:
    // "worldClock||X" gives three parts with an empty ID, not two. Even a text without '|' gives
    // one part, so first() has something to return.
    const QStringList parts = rawValue.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    // Handled before any count check, because fromSavedParts() receives all the parts and judges
    // them itself.
    if (parts.first() == QLatin1String("photo")) {
        if (auto photo = ShelfPhotoWidget::fromSavedParts(parts))
            return NotchShelfWidget(*photo);
        return std::nullopt;
    }
    if ((parts.size() == 3 || parts.size() == 4) && parts.first() == QLatin1String("worldClock")) {
        const auto id = parseUUID(parts.at(1));
        if (!id)
            return std::nullopt;
        // "worldClock|<ID>|Asia/Seoul" has three parts and so no city; a fourth part is the city.
        // An empty fourth part is passed on as an empty city, not as none.
        const std::optional<QString> city = parts.size() == 4 ? std::optional<QString>(parts.at(3)) : std::nullopt;
        if (auto worldClock = ShelfWorldClock::make(*id, parts.at(2), city))
            return NotchShelfWidget(*worldClock);
    }
    return std::nullopt;
}

// The city and its separator are written only when there is one, which gives the three-part and
// four-part forms that fromRawValue() reads.
QString NotchShelfWidget::rawValue() const {
    switch (m_kind) {
    case worldClock: {
        const auto& c = std::get<ShelfWorldClock>(m_payload);
        QString text = QStringLiteral("worldClock|") + uuidString(c.id()) + QLatin1Char('|') + c.zoneIdentifier();
        if (c.cityIdentifier())
            text += QLatin1Char('|') + *c.cityIdentifier();
        return text;
    }
    case photo:
        return std::get<ShelfPhotoWidget>(m_payload).savedString();
    default:
        return QLatin1String(plainCase(m_kind)->rawValue);
    }
}

// Zone and city are left out, so a world clock keeps its id when they change. Two clocks with one
// ID but different zones share an id yet compare unequal.
QString NotchShelfWidget::id() const {
    switch (m_kind) {
    case worldClock:
        return QStringLiteral("worldClock|") + uuidString(std::get<ShelfWorldClock>(m_payload).id());
    case photo:
        return QStringLiteral("photo|") + uuidString(std::get<ShelfPhotoWidget>(m_payload).id());
    default:
        return QLatin1String(plainCase(m_kind)->rawValue);
    }
}

// Asks the payload rather than the kind, so any other widget gives none instead of throwing as
// std::get would.
std::optional<ShelfWorldClock> NotchShelfWidget::worldClockValue() const {
    if (const auto* c = std::get_if<ShelfWorldClock>(&m_payload))
        return *c;
    return std::nullopt;
}

std::optional<ShelfPhotoWidget> NotchShelfWidget::photoValue() const {
    if (const auto* p = std::get_if<ShelfPhotoWidget>(&m_payload))
        return *p;
    return std::nullopt;
}

bool NotchShelfWidget::needsMinuteTick() const { return m_kind == worldClock || m_kind == date || m_kind == clock; }

// A clock's title or photo's name is returned as its payload gives it; only table titles are
// looked up here.
QString NotchShelfWidget::title() const {
    switch (m_kind) {
    case worldClock:
        return std::get<ShelfWorldClock>(m_payload).title();
    case photo:
        return std::get<ShelfPhotoWidget>(m_payload).name();
    default:
        return localized(QString::fromUtf8(plainCase(m_kind)->title));
    }
}

QString NotchShelfWidget::symbolName() const {
    switch (m_kind) {
    case worldClock:
        return QStringLiteral("globe");
    case photo:
        return QStringLiteral("photo");
    default:
        return QLatin1String(plainCase(m_kind)->symbol);
    }
}

// Each phrase is a Korean source text of its own, with %@ marking the place of the title, which
// title() has already looked up for plain widgets.
QString NotchShelfWidget::accessibilityLabel() const {
    switch (m_kind) {
    case worldClock:
        return localizedFormat(QStringLiteral("%@ 세계 시계"), {title()});
    case photo:
        return localizedFormat(QStringLiteral("%@ 사진 위젯"), {title()});
    default:
        return localizedFormat(QStringLiteral("%@ 위젯"), {title()});
    }
}

} // namespace brevold
