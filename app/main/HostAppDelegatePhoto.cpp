// The widget photo chooser: one image picked in a file dialog, imported into the photo library on a
// worker, and the widget list saved with it.

#include "app/main/HostAppDelegate.h"

#include "core/text/Localization.h"
#include "app/core/widgets/NotchShelfWidget.h"
#include "app/core/widgets/ShelfPhotoLibrary.h"
#include "app/main/ShelfStateBuilder.h"
#include "app/notch/NotchBayController.h"
#include "app/shelf/ShelfFileDialog.h"
#include "app/settings/HostSettingsWindow.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>

namespace brevold {

namespace {

// A message in an alert sheet over `window` with one button "닫기".
void showAlertSheet(QWidget* window, const QString& message) {
    auto* alert = new QMessageBox(window);
    alert->setObjectName(QStringLiteral("photoAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    // The message may name a file: shown as written.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(message);
    QPushButton* close = alert->addButton(localized(QStringLiteral("닫기")), QMessageBox::AcceptRole);
    alert->setDefaultButton(close);
    alert->setEscapeButton(close);
    alert->open();
}

} // namespace

void HostAppDelegate::chooseWidgetPhoto(const std::optional<ShelfPhotoWidget>& photo, bool fromSettings) {
    if (m_choosingWidgetPhoto || !ShelfPhotoWidgetsPreference::isEnabled(Defaults::standard()))
        return;
    // From the settings window the chooser is a sheet over it; from the shelf a panel of its own
    // inside a native tool session.
    QPointer<QWidget> parent;
    if (fromSettings) {
        if (!m_settingsWindow)
            return;
        parent = m_settingsWindow.get();
    }
    std::function<void()> settingsReturn = beginSettingsReturn(!fromSettings);
    QPointer<NotchBayController> controller;
    if (!fromSettings) {
        controller = &notch();
        if (!controller->beginNativeToolSession(nullptr, true))
            return;
    }
    m_choosingWidgetPhoto = true;
    auto* dialog = new QFileDialog(parent, localized(QStringLiteral("사진 선택")));
    dialog->setObjectName(QStringLiteral("widgetPhotoDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        dialog->setWindowModality(Qt::WindowModal);
    dialog->setLabelText(QFileDialog::Accept,
                         localized(photo ? QStringLiteral("사진 변경") : QStringLiteral("사진 추가")));
    dialog->setFileMode(QFileDialog::ExistingFile);
    setShelfImageTypeFilter(*dialog);
    prepareShelfFileDialog(*dialog, QStringLiteral("widgetPhoto"));
    runFileDialog(dialog, controller, std::move(settingsReturn), [this, photo, parent](const QList<QUrl>& urls) {
        if (urls.isEmpty()) {
            m_choosingWidgetPhoto = false;
            return;
        }
        importWidgetPhoto(urls.front(), photo, parent);
    });
}

void HostAppDelegate::importWidgetPhoto(const QUrl& file, const std::optional<ShelfPhotoWidget>& replacing,
                                        QPointer<QWidget> parent) {
    QPointer<HostAppDelegate> self(this);
    // The library is a folder's name: the worker keeps a copy of its own.
    const ShelfPhotoLibrary library = ShelfPhotoLibrary::shared();
    QThreadPool::globalInstance()->start([self, library, file, replacing, parent] {
        ShelfPhotoLibrary::ImportResult result = library.importPhoto(file, replacing);
        QMetaObject::invokeMethod(qApp, [self, library, result = std::move(result), replacing, parent] {
            const ShelfPhotoWidget* imported = std::get_if<ShelfPhotoWidget>(&result);
            if (!imported) {
                if (self) {
                    const QString message = localized(QStringLiteral("선택한 사진을 저장할 수 없습니다."));
                    if (parent && parent->isVisible())
                        showAlertSheet(parent, message);
                    else
                        self->showFeedback(message, NotchShelfPage::dashboard);
                    self->m_choosingWidgetPhoto = false;
                }
                return;
            }
            std::optional<QList<NotchShelfWidget>> list;
            if (self && ShelfPhotoWidgetsPreference::isEnabled(Defaults::standard()))
                list = ShelfPhotoWidget::placing(*imported, replacing, storedWidgets(Defaults::standard()));
            if (list)
                self->perform(NotchShelfAction::makeSetWidgets(*list));
            else
                library.removePhoto(*imported); // no widget shows it: no orphan file stays behind
            if (self)
                self->m_choosingWidgetPhoto = false;
        });
    });
}

} // namespace brevold
