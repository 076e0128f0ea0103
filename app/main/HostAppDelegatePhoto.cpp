// The widget photo chooser: one image picked in a file dialog, imported into the photo library on a
// worker, and the widget list saved with it.

#include "app/main/HostAppDelegate.h"

#include "app/core/text/Localization.h"
#include "app/dashboard/model/NotchShelfWidget.h"
#include "app/dashboard/model/ShelfPhotoLibrary.h"
#include "app/main/ShelfStateBuilder.h"
#include "app/main/UnwiredActions.h"
#include "app/notch/NotchBayController.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QFileDialog>
#include <QImageReader>
#include <QThreadPool>

namespace brevold {

namespace {

QString imageFilter() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns.push_back(QStringLiteral("*.") + QString::fromLatin1(format));
    return QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

void HostAppDelegate::chooseWidgetPhoto(const std::optional<ShelfPhotoWidget>& photo, bool fromSettings) {
    if (m_choosingWidgetPhoto || !ShelfPhotoWidgetsPreference::isEnabled(Defaults::standard()))
        return;
    if (fromSettings) {
        // The chooser over the settings window comes with the settings window.
        UnwiredActions::report(QStringLiteral("chooseWidgetPhoto from settings"));
        return;
    }
    std::function<void()> settingsReturn = beginSettingsReturn(true);
    QPointer<NotchBayController> controller(&notch());
    if (!controller->beginNativeToolSession(nullptr, true))
        return;
    m_choosingWidgetPhoto = true;
    auto* dialog = new QFileDialog(nullptr, localized(QStringLiteral("사진 선택")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(QFileDialog::Accept,
                         localized(photo ? QStringLiteral("사진 변경") : QStringLiteral("사진 추가")));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(imageFilter());
    runFileDialog(dialog, controller, std::move(settingsReturn), [this, photo](const QList<QUrl>& urls) {
        if (urls.isEmpty()) {
            m_choosingWidgetPhoto = false;
            return;
        }
        importWidgetPhoto(urls.front(), photo);
    });
}

void HostAppDelegate::importWidgetPhoto(const QUrl& file, const std::optional<ShelfPhotoWidget>& replacing) {
    QPointer<HostAppDelegate> self(this);
    const ShelfPhotoLibrary& library = ShelfPhotoLibrary::shared();
    QThreadPool::globalInstance()->start([self, &library, file, replacing] {
        ShelfPhotoLibrary::ImportResult result = library.importPhoto(file, replacing);
        QMetaObject::invokeMethod(qApp, [self, &library, result = std::move(result), replacing] {
            const ShelfPhotoWidget* imported = std::get_if<ShelfPhotoWidget>(&result);
            if (!imported) {
                if (self) {
                    self->showFeedback(localized(QStringLiteral("선택한 사진을 저장할 수 없습니다.")),
                                       NotchShelfPage::dashboard);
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
