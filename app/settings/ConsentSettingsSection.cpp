#include "app/settings/ConsentSettingsSection.h"

#include "app/agenda/AgendaStyle.h"
#include "app/agenda/model/AgendaPanelModel.h"
#include "core/text/Localization.h"
#include "app/settings/HostSettingsForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevold::ConsentSettingsSection {

QString kindTitle(ConsentKind kind) {
    switch (kind) {
    case ConsentKind::calendar: return localized(QStringLiteral("캘린더"));
    case ConsentKind::reminders: return localized(QStringLiteral("미리 알림"));
    case ConsentKind::location: return localized(QStringLiteral("위치"));
    case ConsentKind::camera: return localized(QStringLiteral("카메라"));
    }
    return {};
}

QString statusText(ConsentStatus status, std::optional<ConsentKind> kind) {
    // Calendars and reminders are held back here only while no calendar folder can be read.
    const bool calendarFolders = kind == ConsentKind::calendar || kind == ConsentKind::reminders;
    if (status == ConsentStatus::restricted && calendarFolders)
        return localized(QStringLiteral("캘린더 폴더 없음"));
    switch (status) {
    case ConsentStatus::notDetermined: return localized(QStringLiteral("요청 전"));
    case ConsentStatus::restricted: return localized(QStringLiteral("제한됨"));
    case ConsentStatus::denied: return localized(QStringLiteral("허용되지 않음"));
    case ConsentStatus::authorized: return localized(QStringLiteral("허용됨"));
    }
    return {};
}

void allowAgain(ConsentStore& store, ConsentKind kind, std::function<void(bool)> done) {
    if (store.status(kind) != ConsentStatus::denied)
        return;
    store.reset(kind);
    store.requestAccess(kind, [done = std::move(done)](bool granted) {
        if (done)
            done(granted);
    });
}

namespace {

// One row per kind: title, answer, and the button while the kind is refused.
void fill(QVBoxLayout* rows, ConsentStore& store) {
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QPointer<ConsentStore> guard(&store);
    for (ConsentKind kind : kAllConsentKinds) {
        const QString raw = consentKindRawValue(kind);
        const ConsentStatus status = store.status(kind);
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("consentAccess-") + raw);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(kindTitle(kind), row), 1);
        auto* value = new QLabel(statusText(status, kind), row);
        value->setObjectName(QStringLiteral("status"));
        line->addWidget(value);
        if (status == ConsentStatus::denied) {
            auto* again = new QPushButton(localized(QStringLiteral("다시 허용…")), row);
            again->setObjectName(QStringLiteral("allowAgain"));
            again->setAccessibleName(localizedFormat(QStringLiteral("%@ 다시 허용"), {kindTitle(kind)}));
            QObject::connect(again, &QPushButton::clicked, row, [guard, kind] {
                if (guard)
                    allowAgain(*guard, kind);
            });
            line->addWidget(again);
        }
        rows->addWidget(row);
        if (agendastyle::traceHook()) {
            agendastyle::traceHook()(QStringLiteral("consent-status %1 %2").arg(raw).arg(int(status)));
            if (status == ConsentStatus::denied)
                QMetaObject::invokeMethod(row, [row] {
                    agendastyle::traceWidget(QStringLiteral("consent-control ") + row->objectName() + QStringLiteral("/allowAgain"),
                                             row->findChild<QWidget*>(QStringLiteral("allowAgain")));
                }, Qt::QueuedConnection);
        }
    }
    if (store.status(ConsentKind::calendar) == ConsentStatus::restricted ||
        store.status(ConsentKind::reminders) == ConsentStatus::restricted) {
        auto* where = new QLabel(agendapanel::noCalendarFolderText());
        where->setObjectName(QStringLiteral("consentCalendarFolders"));
        where->setWordWrap(true);
        where->setForegroundRole(QPalette::PlaceholderText);
        rows->addWidget(where);
    }
}

} // namespace

QGroupBox* add(QVBoxLayout* column, ConsentStore* store) {
    if (!store)
        return nullptr;
    QGroupBox* section = HostSettingsForm::makeSection(column, localized(QStringLiteral("권한")));
    section->setObjectName(QStringLiteral("consentAccess"));
    auto* holder = new QWidget(section);
    auto* rows = new QVBoxLayout(holder);
    rows->setContentsMargins(0, 0, 0, 0);
    static_cast<QVBoxLayout*>(section->layout())->addWidget(holder);
    fill(rows, *store);
    QObject::connect(store, &ConsentStore::changed, holder, [rows, guard = QPointer<ConsentStore>(store)] {
        if (guard)
            fill(rows, *guard);
    });
    HostSettingsForm::setFooter(section, localized(QStringLiteral(
                                             "Brevold는 캘린더, 미리 알림, 위치, 카메라를 쓰기 전에 묻고 그 답을 기억합니다. "
                                             "허용하지 않은 항목은 ‘다시 허용…’을 누르면 다시 묻습니다.")));
    return section;
}

} // namespace brevold::ConsentSettingsSection
