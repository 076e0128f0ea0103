/*
 * Asks a consent question in an always-on-top window and turns the way it closes into an optional
 * answer: true, false or none. ask() builds a window for the kind or joins the one already open,
 * and hooks the caller's callback to that window's finished signal, so one click answers every
 * caller waiting on it. A window deletes itself once closed, its QPointer slot in m_dialogs then
 * reads null, and the next ask() builds a fresh one.
 */
#include "platform/consent/QtConsentPrompter.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevold {

namespace {

// Result codes of the window: the answers' statuses; a closed window gives QDialog::Rejected (0).
constexpr int kAllowResult = static_cast<int>(ConsentStatus::authorized);
// denied is 2 and authorized is 3, so neither code can be mistaken for the 0 of a closed window.
constexpr int kDontAllowResult = static_cast<int>(ConsentStatus::denied);

// The dialog is also the connection's context object, so a callback lives no longer than its
// window. Calling this again for the same dialog adds a callback and keeps the earlier ones.
void connectAnswer(QDialog* dialog, std::function<void(std::optional<bool>)> answer) {
    QObject::connect(dialog, &QDialog::finished, dialog, [answer = std::move(answer)](int result) {
        if (result == kAllowResult)
            answer(true);
        else if (result == kDontAllowResult)
            answer(false);
        else
            answer(std::nullopt);
    });
}

} // namespace

QtConsentPrompter::QtConsentPrompter(std::function<QString(const QString&)> localize)
    : m_localize(std::move(localize)) {}

// The windows have no parent, so those still open must be deleted here. A slot whose window is
// gone holds null, and deleting null does nothing.
QtConsentPrompter::~QtConsentPrompter() {
    for (auto& dialog : m_dialogs)
        delete dialog.data();
}

QString QtConsentPrompter::heading(ConsentKind kind) {
    switch (kind) {
    case ConsentKind::calendar:
        return QStringLiteral("Brevold에서 캘린더에 접근하려고 합니다.");
    case ConsentKind::reminders:
        return QStringLiteral("Brevold에서 미리 알림에 접근하려고 합니다.");
    case ConsentKind::location:
        return QStringLiteral("Brevold에서 내 위치에 접근하려고 합니다.");
    case ConsentKind::camera:
        return QStringLiteral("Brevold에서 카메라에 접근하려고 합니다.");
    }
    // Reached only by a value outside the enum, as the cases cover all four kinds.
    return {};
}

QString QtConsentPrompter::explanation(ConsentKind kind) {
    switch (kind) {
    case ConsentKind::calendar:
        return QStringLiteral("캘린더 폴더의 일정을 읽어 선반에 보여 줍니다.");
    case ConsentKind::reminders:
        return QStringLiteral("미리 알림을 읽어 선반에 보여 주고, 완료로 표시한 항목을 파일에 기록합니다.");
    case ConsentKind::location:
        return QStringLiteral("대략적인 현재 위치로 날씨를 가져옵니다.");
    case ConsentKind::camera:
        return QStringLiteral("카메라 미러에 카메라 화면을 보여 줍니다.");
    }
    return {};
}

QDialog* QtConsentPrompter::openDialog(ConsentKind kind) const {
    return m_dialogs[static_cast<std::size_t>(kind)].data();
}

void QtConsentPrompter::ask(ConsentKind kind, std::function<void(std::optional<bool>)> answer) {
    // Taken by reference, because the assignment further down must fill the array itself. The
    // kind's value is the index, from calendar at 0 to camera at 3.
    auto& slot = m_dialogs[static_cast<std::size_t>(kind)];
    if (slot) {
        connectAnswer(slot.data(), std::move(answer));
        slot->raise();
        slot->activateWindow();
        return;
    }
    auto* dialog = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    // done() honours this flag as well, so a button click deletes the window just as closing it
    // does.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("consentPrompt-") + consentKindRawValue(kind));
    dialog->setWindowTitle(QStringLiteral("Brevold"));
    // It grants access: the app's key watch lets no Return or Space answer it before it has shown
    // a moment, whatever keys come first.
    dialog->setProperty("brevoldFirmKeys", true);

    auto* title = new QLabel(text(heading(kind)), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    auto* body = new QLabel(text(explanation(kind)), dialog);
    body->setWordWrap(true);

    auto* dontAllow = new QPushButton(text(QStringLiteral("허용 안 함")), dialog);
    dontAllow->setObjectName(QStringLiteral("dontAllow"));
    // With auto-default off on both buttons, the default role does not move along with the
    // keyboard focus.
    dontAllow->setAutoDefault(false);
    auto* allow = new QPushButton(text(QStringLiteral("허용")), dialog);
    allow->setObjectName(QStringLiteral("allow"));
    allow->setAutoDefault(false);
    allow->setDefault(true);
    QObject::connect(dontAllow, &QPushButton::clicked, dialog, [dialog] { dialog->done(kDontAllowResult); });
    QObject::connect(allow, &QPushButton::clicked, dialog, [dialog] { dialog->done(kAllowResult); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(dontAllow);
    buttons->addWidget(allow);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(title);
    layout->addWidget(body);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    dialog->setMinimumWidth(360);

    // Hooked up before the window is shown, so it cannot be closed with nobody listening.
    connectAnswer(dialog, std::move(answer));
    slot = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace brevold
