#pragma once

#include "platform/consent/ConsentPrompter.h"

#include <QPointer>
#include <QString>

#include <array>
#include <functional>

class QDialog;

namespace brevold {

// Asks in a small window of our own: "허용" (Allow), "허용 안 함" (Don't allow); closing the
// window answers nothing. One window per kind at a time; a second question for the same kind
// raises the open window and gets its answer too. Texts are Korean, passed through `localize` when shown.
class QtConsentPrompter final : public ConsentPrompter {
public:
    explicit QtConsentPrompter(std::function<QString(const QString&)> localize = {});
    ~QtConsentPrompter() override;

    void ask(ConsentKind kind, std::function<void(std::optional<bool>)> answer) override;

    // The window asking for a kind, while it is open (tests answer through it).
    QDialog* openDialog(ConsentKind kind) const;

    // The Korean heading and explanation shown for a kind.
    static QString heading(ConsentKind kind);
    static QString explanation(ConsentKind kind);

private:
    QString text(const QString& korean) const { return m_localize ? m_localize(korean) : korean; }

    std::function<QString(const QString&)> m_localize;
    std::array<QPointer<QDialog>, 4> m_dialogs;
};

} // namespace brevold
