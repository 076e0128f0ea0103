#include "app/settings/ConsentSettingsSection.h"


#include "app/agenda/AgendaStyle.h"
#include "app/agenda/model/AgendaPanelModel.h"
#include "core/text/Localization.h"
#include "app/settings/HostSettingsForm.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfLabel.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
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

// A kind's row. It is no Tab stop of its own, but it takes the keyboard once its "다시 허용…" has
// acted (the button goes, or comes back for another refusal), reads as its kind and answer, and
// shows the ring while the keyboard is on it.
class ConsentRow : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        update();
    }
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!hasFocus() || !window()->testAttribute(Qt::WA_KeyboardFocusChange))
            return;
        QPainter painter(this);
        KeyboardGuide::drawRing(painter, KeyboardGuide::ringColor(this), QRectF(rect()), 4);
    }
};

// The row of `holder` that holds the keyboard (or whose control does); none when the keyboard is
// elsewhere.
QString focusedRow(QWidget* holder) {
    QWidget* focus = holder->window()->focusWidget();
    for (QWidget* w = focus; w && w != holder; w = w->parentWidget())
        if (w->parentWidget() == holder && w->objectName().startsWith(QLatin1String("consentAccess-")))
            return w->objectName();
    return {};
}

// One row per kind: title, answer, and the button while the kind is refused. The row that held
// the keyboard (or whose button did) has it again once the rows are made anew.
void fill(QWidget* holder, QVBoxLayout* rows, ConsentStore& store) {
    const QString keyboardRow = focusedRow(holder);
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QPointer<ConsentStore> guard(&store);
    QPointer<QWidget> rowsHolder(holder);
    for (ConsentKind kind : kAllConsentKinds) {
        const QString raw = consentKindRawValue(kind);
        const ConsentStatus status = store.status(kind);
        auto* row = new ConsentRow(holder);
        row->setObjectName(QStringLiteral("consentAccess-") + raw);
        row->setAccessibleName(kindTitle(kind) + QLatin1Char(' ') + statusText(status, kind));
        auto* line = new QHBoxLayout(row);
        // Room for the ring round the row, clear of its texts.
        line->setContentsMargins(4, 3, 4, 3);
        line->addWidget(plainLabel(kindTitle(kind), row), 1);
        auto* value = plainLabel(statusText(status, kind), row);
        value->setObjectName(QStringLiteral("status"));
        line->addWidget(value);
        if (status == ConsentStatus::denied) {
            auto* again = new QPushButton(localized(QStringLiteral("다시 허용…")), row);
            again->setObjectName(QStringLiteral("allowAgain"));
            again->setAccessibleName(localizedFormat(QStringLiteral("%@ 다시 허용"), {kindTitle(kind)}));
            // Asking again forgets the refusal: the keyboard stays on the kind's row, where the new
            // answer shows, not on the next kind's button.
            const QString rowName = row->objectName();
            DestructiveActionGuard::connect(
                again,
                [guard, kind] {
                    if (guard)
                        allowAgain(*guard, kind);
                },
                [rowsHolder, rowName]() -> QWidget* {
                    return rowsHolder ? rowsHolder->findChild<QWidget*>(rowName, Qt::FindDirectChildrenOnly) : nullptr;
                });
            line->addWidget(again);
        }
        rows->addWidget(row);
        if (row->objectName() == keyboardRow) {
            // Shown first: a hidden row would keep the keyboard from a window that is not active
            // (the prompt's) once it comes back.
            row->show();
            row->setFocus(Qt::OtherFocusReason);
        }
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
        auto* where = plainLabel(agendapanel::noCalendarFolderText());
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
    fill(holder, rows, *store);
    QObject::connect(store, &ConsentStore::changed, holder, [holder, rows, guard = QPointer<ConsentStore>(store)] {
        if (guard)
            fill(holder, rows, *guard);
    });
    HostSettingsForm::setFooter(section, localized(QStringLiteral(
                                             "Brevold는 캘린더, 미리 알림, 위치, 카메라를 쓰기 전에 묻고 그 답을 기억합니다. "
                                             "허용하지 않은 항목은 ‘다시 허용…’을 누르면 다시 묻습니다.")));
    return section;
}

} // namespace brevold::ConsentSettingsSection
