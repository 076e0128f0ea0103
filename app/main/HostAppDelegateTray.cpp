// The status item with its menus, the tray's actions and the focus timer's menu entry.

#include "app/main/HostAppDelegate.h"

#include "core/text/Localization.h"
#include "app/main/StatusItem.h"
#include "app/main/TrayClipboard.h"
#include "app/notch/NotchBayController.h"
#include "app/shelf/ShelfFileDialog.h"
#include "app/tray/HostSessionModel.h"
#include "platform/bundle/Bundle.h"
#include "platform/defaults/Defaults.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>

namespace brevold {

namespace {

// Whether the status item is shown; updateStatusItem treats an unset value as off.
const QString menuBarIconKey = QStringLiteral("showsMenuBarIcon");

// File ids travel through the menu as text. Text that does not parse gives nullopt, and the
// callers then drop the command without touching the model.
std::optional<Uuid> fileID(const QString& text) {
    return Uuid::fromString(text.toStdString());
}

// Without a main bundle the path is empty, and the status item is still made with it.
QString markPath() {
    const std::optional<Bundle> bundle = Bundle::main();
    return bundle ? QString::fromStdString((bundle->resourcesPath() / "MenuBarMark.svg").string()) : QString();
}

} // namespace

// Brings the status item in line with the stored preference. Repeated calls do no harm:
// statusItemChanged is emitted only when the item is really created or destroyed.
void HostAppDelegate::updateStatusItem() {
    if (!Defaults::standard().boolValue(menuBarIconKey).value_or(false)) {
        if (m_statusItem) {
            m_statusItem.reset();
            emit statusItemChanged();
        }
        return;
    }
    if (m_statusItem)
        return;
    // The menu closure gathers its inputs each time it is called, so a menu shows the model and
    // timer as they are then. Both closures hold a bare `this`, which works because m_statusItem
    // owns the item and goes with the delegate.
    m_statusItem = std::make_unique<StatusItem>(
        markPath(), [this] { return makeStatusMenu(statusMenuInputs()); },
        [this](StatusMenuCommand command, const QString& argument) { runStatusCommand(command, argument); });
    emit statusItemChanged();
}

// Takes a snapshot of what the menu depends on. m_model is used unchecked, so the model has to
// exist before a menu is asked for.
StatusMenuInputs HostAppDelegate::statusMenuInputs() const {
    StatusMenuInputs inputs;
    inputs.session = m_model->session();
    inputs.storageError = m_model->storageError();
    inputs.feedback = m_model->feedback();
    inputs.statusMessage = m_model->statusMessage();
    inputs.canShare = m_model->canShare();
    inputs.nativeActivityEnabled =
        Defaults::standard().boolValue(HostSessionModel::nativeActivityEnabledKey).value_or(false);
    // The presence of a stored end is enough here; whether that time has passed is not looked at.
    inputs.hasFocusTimer = m_focusTimer.storedEnd().has_value();
    return inputs;
}

// `argument` is a file id for revealFile and removeFile, and the name itself for copyFileName; the
// other commands ignore it. The switch has no default, so a compiler that warns about unhandled
// enumerators can point at a newly added command.
void HostAppDelegate::runStatusCommand(StatusMenuCommand command, const QString& argument) {
    switch (command) {
    case StatusMenuCommand::openShelf: openShelf(); break;
    case StatusMenuCommand::showUsage: showUsage(); break;
    case StatusMenuCommand::showQuickNote: showQuickNote(); break;
    case StatusMenuCommand::openClock: openClock(); break;
    case StatusMenuCommand::cancelLegacyTimer: cancelLegacyTimer(); break;
    case StatusMenuCommand::showSettings: showSettings(); break;
    case StatusMenuCommand::quit: QCoreApplication::quit(); break;
    case StatusMenuCommand::revealFile: revealFile(argument); break;
    case StatusMenuCommand::copyFileName: copyFileNames({argument}); break;
    case StatusMenuCommand::removeFile: removeFile(argument); break;
    case StatusMenuCommand::chooseFiles: chooseFiles(); break;
    case StatusMenuCommand::storeClipboardFiles: storeClipboardFiles(); break;
    case StatusMenuCommand::shareTray: shareTray(); break;
    case StatusMenuCommand::copyAllNames: copyAllNames(); break;
    case StatusMenuCommand::clearTray: clearTray(); break;
    case StatusMenuCommand::restoreActivity: restoreActivity(); break;
    case StatusMenuCommand::showTrayPage: notch().openShelfForKeyboard(NotchShelfPage::tray, true); break;
    }
}

void HostAppDelegate::restoreTimer() {
    m_focusTimer.restore();
}

void HostAppDelegate::cancelLegacyTimer() {
    m_focusTimer.cancel();
}

// An id that does not parse removes nothing.
void HostAppDelegate::removeFile(const QString& id) {
    if (const std::optional<Uuid> uuid = fileID(id))
        m_model->removeFiles({*uuid});
}

void HostAppDelegate::clearTray() {
    const std::optional<ShareSession>& session = m_model->session();
    if (!session)
        return;
    // The ids are copied into a set first, so the session's file list is not being walked while
    // removeFiles changes it.
    UuidSet ids;
    for (const SessionFile& file : session->files)
        ids.insert(file.id);
    m_model->removeFiles(ids);
}

void HostAppDelegate::shareTray() {
    m_model->share(std::nullopt);
}

// Sets the shelf aside for as long as the share lasts: beginNativeToolSession opens that state and
// the share's completion ends it. If the state cannot be entered, the shelf is closed and the
// share runs without a completion.
void HostAppDelegate::shareFromShelf(const std::optional<UuidSet>& selection) {
    // Guarded, because the completion may run after the controller is gone.
    QPointer<NotchBayController> controller(&notch());
    if (!controller->beginNativeToolSession(nullptr, false)) {
        // Another tool holds the shelf aside already: the send goes on without coming back to it.
        controller->closeShelf();
        m_model->share(selection);
        return;
    }
    QPointer<HostAppDelegate> self(this);
    // The completion's bool is ignored, so the shelf comes back on either value.
    m_model->share(selection, [self, controller](bool) {
        // The shelf comes back once the picker's own events are over (it may end inside them).
        QMetaObject::invokeMethod(
            qApp,
            [self, controller] {
                // The session was begun on this very controller; one that has taken its place
                // since must not get the matching end call.
                if (self && controller && controller == self->m_notch.get())
                    controller->endNativeToolSession(nullptr, true);
            },
            Qt::QueuedConnection);
    });
}

void HostAppDelegate::restoreActivity() {
    m_model->setActivityHidden(false);
}

void HostAppDelegate::revealFile(const QString& id) {
    const std::optional<Uuid> uuid = fileID(id);
    if (!uuid)
        return;
    // The source is looked at on a worker; its failure shows on the Files page once known.
    QPointer<HostAppDelegate> self(this);
    // Success stays silent; a failure text alone leads to feedback.
    m_model->revealInFinder(*uuid, [self](const std::optional<QString>& failure) {
        if (self && failure)
            self->showFeedback(*failure, NotchShelfPage::tray);
    });
}

// Returns while the dialog is still open. The chosen files reach the model later, through the
// closure handed to runFileDialog.
void HostAppDelegate::chooseFiles() {
    std::function<void()> settingsReturn = beginSettingsReturn(true);
    QPointer<NotchBayController> controller(&notch());
    if (!controller->beginNativeToolSession(nullptr, false))
        return;
    auto* dialog = new QFileDialog(nullptr, localized(QStringLiteral("보관함에 담을 파일")));
    dialog->setObjectName(QStringLiteral("chooseFilesDialog"));
    // The dialog deletes itself on closing, so runFileDialog has to read the chosen URLs while
    // `finished` is still being handled.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(QFileDialog::Accept, localized(QStringLiteral("담기")));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // A chosen symbolic link is taken as the link itself, not as its target.
    dialog->setOption(QFileDialog::DontResolveSymlinks);
    prepareShelfFileDialog(*dialog, QStringLiteral("trayFiles"));
    // The bare `this` holds because runFileDialog calls the closure only after checking that the
    // delegate is still there.
    runFileDialog(dialog, controller, std::move(settingsReturn), [this](const QList<QUrl>& urls) {
        // A cancelled dialog arrives here as an empty list.
        if (urls.isEmpty() || !m_model)
            return;
        QPointer<HostAppDelegate> self(this);
        m_model->addFiles(std::vector<QUrl>(urls.begin(), urls.end()), [self](const std::optional<QString>& refusal) {
            if (self)
                self->showStoredFilesOutcome(refusal);
        });
    });
}

// Shows the dialog and, once it has finished, works in a fixed order: the shelf's tool session
// ends, the settings return runs, then `done` gets the URLs. `done` is called after a cancel too,
// with an empty list. If the delegate is gone by then, none of the three happens.
void HostAppDelegate::runFileDialog(QFileDialog* dialog, QPointer<NotchBayController> controller,
                                    std::function<void()> settingsReturn,
                                    std::function<void(const QList<QUrl>&)> done) {
    QPointer<HostAppDelegate> self(this);
    connect(dialog, &QFileDialog::finished, this, [self, controller, dialog, settingsReturn, done](int result) {
        // Read at once, since the dialog may have deleted itself before the queued call runs.
        const QList<QUrl> urls = result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>();
        // Becomes null if the dialog is deleted before the queued call uses it.
        QPointer<QFileDialog> window(dialog);
        // Everything after the dialog runs once its own events are over.
        QMetaObject::invokeMethod(
            qApp,
            [self, controller, window, settingsReturn, done, urls] {
                if (!self)
                    return;
                if (controller && controller == self->m_notch.get())
                    controller->endNativeToolSession(window, true);
                // May be an empty function, which would throw if called.
                if (settingsReturn)
                    settingsReturn();
                done(urls);
            },
            Qt::QueuedConnection);
    });
    dialog->activateWindow();
    // open() does not block; the result comes through `finished`.
    dialog->open();
}

// The text is the refusal if there is one, else the model's own feedback, else a general sentence
// that the files were stored.
void HostAppDelegate::showStoredFilesOutcome(const std::optional<QString>& refusal) {
    if (!m_model)
        return;
    // The files went into the tray: the shelf shows them on the Files page.
    showFeedback(refusal.value_or(m_model->feedback().value_or(localized(QStringLiteral("보관함에 담았습니다.")))),
                 NotchShelfPage::tray);
}

void HostAppDelegate::storeClipboardFiles() {
    const std::optional<std::vector<QUrl>> urls = clipboardFileUrls(QGuiApplication::clipboard()->mimeData());
    if (!urls) {
        showFeedback(localized(QStringLiteral("파일 관리자에서 파일을 복사한 뒤 다시 시도하세요.")), NotchShelfPage::tray);
        return;
    }
    // No session counts as zero files, so the first files put into an empty tray are counted from
    // 0.
    const auto count = [](const HostSessionModel& model) {
        return model.session() ? static_cast<long long>(model.session()->files.size()) : 0LL;
    };
    // Taken before addFiles, because the message reports the difference: 3 files before and 5
    // after are announced as 2.
    const long long before = count(*m_model);
    QPointer<HostAppDelegate> self(this);
    m_model->addFiles(*urls, [self, count, before](const std::optional<QString>& message) {
        if (!self || !self->m_model)
            return;
        // If there is no session afterwards, the earlier count stands in, so 3 files before give 3
        // - 3 = 0 and not -3.
        const long long after = self->m_model->session() ? count(*self->m_model) : before;
        self->showFeedback(message.value_or(self->m_model->feedback().value_or(
                               localizedCountFormat(QStringLiteral("파일 %d개를 담았습니다."), after - before))),
                           NotchShelfPage::tray);
    });
}

// Without a session the list stays empty, and copyFileNames then leaves the clipboard as it is.
void HostAppDelegate::copyAllNames() {
    QStringList names;
    if (const std::optional<ShareSession>& session = m_model->session()) {
        for (const SessionFile& file : session->files)
            names.push_back(file.name);
    }
    copyFileNames(names);
}

void HostAppDelegate::copyFileNames(const QStringList& names) {
    if (names.isEmpty())
        return;
    const QString text = names.join(QLatin1Char('\n'));
    // One step: the clipboard is never emptied first, so a failed write loses nothing.
    auto* data = new QMimeData;
    data->setText(text);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard takes ownership of `data`, so it must not be deleted or used after this.
    clipboard->setMimeData(data);
    // setMimeData reports no result, so the text is read back and compared to learn whether the
    // write took hold.
    showFeedback(clipboard->text() == text ? localized(QStringLiteral("파일 이름을 복사했습니다."))
                                           : localized(QStringLiteral("파일 이름을 복사하지 못했습니다.")),
                 NotchShelfPage::tray);
}

} // namespace brevold
