// The tray's file browser panel with its image-copy step, and the packing-list panel.

#include "app/main/HostAppDelegate.h"

#include "core/text/Localization.h"
#include "app/files/ShelfFileBrowser.h"
#include "app/files/ShelfFileBrowserPreparation.h"
#include "app/files/ShelfPackingListView.h"
#include "app/files/model/ShelfImageConversion.h"
#include "app/files/model/ShelfPackingList.h"
#include "app/main/AppTrace.h"
#include "app/notch/NotchBayController.h"
#include "app/shelf/ShelfFileDialog.h"
#include "app/shelf/ShelfToolSession.h"
#include "app/tray/HostSessionModel.h"
#include "core/sessions/FileUrl.h"
#include "platform/clipboard/Pasteboard.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThreadPool>

namespace brevold {

namespace {

// Shows the tray's file browser and the packing list as tool panels in the shelf, and saves
// converted copies of tray images. Both panels begin a session, tie it to the life of their view
// and then present the view, deleting it if it is refused. A conversion starts from a callback of
// the browser, asks for a destination in a dialog, writes the copy on a pool thread and reports
// the outcome on the tray page. The session model supplies the file count for the panel sizes and
// the source of each copy.
int trayFileCount(const HostSessionModel& model) {
    return model.session() ? int(model.session()->files.size()) : 0;
}

// The save panel of a converted copy: it checks the chosen name before it closes and stays open
// with the error when the name is taken.
class ShelfImageSaveDialog : public QFileDialog {
public:
    ShelfImageSaveDialog(const SessionFile& file, ShelfImageFormat format)
        : QFileDialog(nullptr, localized(QStringLiteral("변환한 이미지 사본 저장"))) {
        // Qt's own dialog closes only through accept or reject, which lets the accept override
        // below hold it open.
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        // Qt would otherwise ask about replacing an existing file, while here accept decides
        // whether the name may be used.
        setOption(QFileDialog::DontConfirmOverwrite);
        const QString extension = filenameExtension(format);
        setNameFilter((format == ShelfImageFormat::png ? QStringLiteral("PNG (*.png)") : QStringLiteral("JPEG (*.jpeg *.jpg)")));
        // Added by Qt when the typed name has no suffix: with the extension png, "photo" becomes
        // "photo.png".
        setDefaultSuffix(extension);
        prepareShelfFileDialog(*this, QStringLiteral("imageCopy"), QString::fromStdString(file.folderPath()),
                               localized(QStringLiteral("새 이름으로 이미지 사본을 저장합니다.")));
        selectFile(ShelfImageConversion::proposedName(file.name, format));
    }

    // Closing depends on reaching the base class call at the end. Each earlier return leaves the
    // dialog open with the user's entry, so another name can be tried.
    void accept() override {
        const QList<QUrl> urls = selectedUrls();
        if (urls.isEmpty())
            return;
        try {
            ShelfImageConversion::validateDestination(urls.front(), true);
        } catch (const ShelfImageConversionError& error) {
            const QString message = localizedErrorMessage(error);
            if (AppTrace::enabled())
                AppTrace::line(QStringLiteral("files-save-refused ") + message);
            QMessageBox box(QMessageBox::Warning, windowTitle(), QString(), QMessageBox::Ok, this);
            box.setObjectName(QStringLiteral("imageSaveError"));
            // The message may name a file: shown as written.
            box.setTextFormat(Qt::PlainText);
            box.setText(message);
            // Blocks until the message is dismissed, and only then does control go back to the
            // dialog that is still open.
            box.exec();
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

// Opens the file browser panel sized for the current number of files, which counts as 0 without a
// session. The callbacks reach the delegate through a QPointer, because the view may call them
// after it is gone.
void HostAppDelegate::openTray() {
    const QSizeF size = ShelfFileBrowserModel::embeddedSize(trayFileCount(*m_model), false);
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(400);
    std::weak_ptr<ShelfToolSession> weakSession = session;
    QPointer<HostAppDelegate> self(this);
    ShelfFileBrowser::Callbacks callbacks;
    callbacks.chooseFiles = [self] {
        if (self)
            self->chooseFiles();
    };
    callbacks.share = [self](const std::optional<UuidSet>& selection) {
        if (self)
            self->shareFromShelf(selection);
    };
    callbacks.convertImage = [self](const SessionFile& file, std::shared_ptr<ShelfFileSnapshot> snapshot, ShelfImageFormat format) {
        if (self)
            self->saveConvertedImageCopy(file, std::move(snapshot), format);
    };
    // The session is held weakly here, so a size change that arrives after its end is ignored.
    callbacks.onEmbeddedSizeChange = [weakSession](QSizeF panel) {
        if (std::shared_ptr<ShelfToolSession> held = weakSession.lock())
            held->resize(panel.width(), panel.height());
    };
    // The browser prepared while the app was idle, else one built now; the next is prepared once
    // the shelf has closed again.
    ShelfFileBrowser* view = trayBrowser().take(std::move(callbacks));
    prepareTrayBrowser();
    if (AppTrace::enabled())
        view->setTrace(&AppTrace::line);
    // The connection's lambda owns a reference to the session, which keeps it alive after this
    // method returns and lets go of it when the view is destroyed.
    QObject::connect(view, &QObject::destroyed, [session] {});
    // The title and symbol come from the tray and not from a NotchShelfTool, so the recipe is
    // filled in by hand instead of through toolPanel.
    ToolPanel panel;
    panel.title = localized(QStringLiteral("파일 보관함"));
    panel.symbol = QStringLiteral("tray");
    panel.size = size;
    panel.keepsHeight = true;
    panel.keepsWidth = true;
    if (!presentToolPanel(*session, view, panel)) {
        delete view;
        return;
    }
    // Set only now, because presentToolPanel clears the object name.
    view->setObjectName(QStringLiteral("fileBrowser"));
}

// Creates the preparation object on first use and returns the same one afterwards. It refers to
// the model directly, so m_model must be set before the first call.
ShelfFileBrowserPreparation& HostAppDelegate::trayBrowser() {
    if (!m_trayBrowser) {
        m_trayBrowser = std::make_unique<ShelfFileBrowserPreparation>(*m_model, SystemPasteboard::general());
        // Never while the shelf opens or shows, nor before the shelf's own preparation is done.
        QPointer<HostAppDelegate> self(this);
        m_trayBrowser->setBusy([self] {
            // A missing delegate or a notch that was never created also counts as busy, so nothing
            // is prepared in those cases.
            return !self || !self->m_notch || self->m_notch->isShelfVisible() || self->m_notch->isPreparingWhileIdle();
        });
    }
    return *m_trayBrowser;
}

void HostAppDelegate::prepareTrayBrowser() {
    trayBrowser().prepareWhileIdle();
}

void HostAppDelegate::openPackingList() {
    if (!ShelfPackingListPreference::isEnabled(Defaults::standard()))
        return;
    const int count = trayFileCount(*m_model);
    // Each file adds 30 to the base of 168, up to five files: three give 258, and five or more
    // give 318. Without a session the height is 168.
    const double height = m_model->session() ? 168 + 30 * std::min(count, 5) : 168;
    std::shared_ptr<ShelfToolSession> session = beginToolPanel(436);
    auto* view = new ShelfPackingListView(*m_model, SystemPasteboard::general(), true);
    QObject::connect(view, &QObject::destroyed, [session] {});
    if (!presentToolPanel(*session, view, toolPanel(NotchShelfTool::packingList, QSizeF(436, height), false))) {
        delete view;
        return;
    }
    view->setObjectName(QStringLiteral("packingList"));
}

// Runs in three stages: the dialog on the UI thread, the conversion on a pool thread, and the
// feedback back on the UI thread. The snapshot is shared so that it lasts through all of them.
void HostAppDelegate::saveConvertedImageCopy(const SessionFile& file, std::shared_ptr<ShelfFileSnapshot> snapshot,
                                             ShelfImageFormat format) {
    std::function<void()> settingsReturn = beginSettingsReturn(true);
    QPointer<NotchBayController> controller(&notch());
    if (!controller->beginNativeToolSession(nullptr, false))
        return;
    auto* dialog = new ShelfImageSaveDialog(file, format);
    dialog->setObjectName(QStringLiteral("imageSaveDialog"));
    // The dialog has no parent to delete it, so it deletes itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<HostAppDelegate> self(this);
    // Only the id is carried through the dialog. The file is looked up again once a name is
    // chosen, since the tray may have changed meanwhile, and a failed lookup is shown as a copy
    // error.
    const Uuid id = file.id;
    runFileDialog(dialog, controller, std::move(settingsReturn), [self, id, snapshot, format](const QList<QUrl>& urls) {
        if (urls.isEmpty() || !self || !self->m_model)
            return;
        // Placeholder values, declared outside the try block so that the pair found there can
        // still be used after it.
        std::pair<FileVault, SessionFile> source{FileVault(std::string()), SessionFile()};
        try {
            source = self->m_model->source(id);
        } catch (...) {
            self->showFeedback(ShelfFileBrowserModel::copyErrorMessage(std::current_exception()), NotchShelfPage::tray);
            return;
        }
        const QUrl destination = urls.front();
        // The source pair is copied into the task, so the pool thread never reads the model. The
        // lambda is mutable because it resets its own snapshot pointer.
        QThreadPool::globalInstance()->start([self, source, snapshot, destination, format]() mutable {
            std::exception_ptr error;
            try {
                ShelfImageConversion::saveConvertedCopy(*snapshot, source.second, source.first, destination, format);
            } catch (...) {
                // An exception must not leave a pool task, so it is kept and handed to the UI
                // thread, where a null pointer means the copy was saved.
                error = std::current_exception();
            }
            // The staged copy goes here, off the main thread, once the save no longer needs it.
            snapshot.reset();
            QMetaObject::invokeMethod(qApp, [self, error] {
                if (!self)
                    return;
                self->showFeedback(error ? ShelfFileBrowserModel::copyErrorMessage(error)
                                         : localized(QStringLiteral("이미지 사본을 저장했습니다.")),
                                   NotchShelfPage::tray);
            }, Qt::QueuedConnection);
        });
    });
}

} // namespace brevold
