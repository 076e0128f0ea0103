/*
 * Opens a Qt directory chooser and hands the chosen folder, or nullopt when it is dismissed, to a
 * completion callback. begin() creates a dialog that deletes itself on closing and keeps only a
 * guarded pointer to it; cancel(), which the destructor also runs, closes it without calling back.
 */
#include "app/usage/CodexFolderDialog.h"

#include "app/shelf/ShelfFileDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace brevold {

namespace {

class CodexFolderDialog final : public CodexFolderPanel {
public:
    ~CodexFolderDialog() override { cancel(); }

    void begin(QObject* window, const QString& title, const QString& message, const QString& prompt,
               const std::optional<std::filesystem::path>& startFolder,
               std::function<void(std::optional<std::filesystem::path>)> completion) override {
        QWidget* parent = nullptr;
        // The window may arrive as a QWidget or as a native QWindow, whose widget is looked up by
        // window id. A hidden or unknown one leaves the dialog without a parent, and it then opens
        // non-modal.
        if (auto* widget = qobject_cast<QWidget*>(window); widget && widget->isVisible())
            parent = widget->window();
        else if (auto* handle = qobject_cast<QWindow*>(window); handle && handle->isVisible())
            parent = QWidget::find(handle->winId());
        auto* dialog = new QFileDialog(parent, title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
        dialog->setLabelText(QFileDialog::Accept, prompt);
        prepareShelfFileDialog(*dialog, QStringLiteral("codexSessions"),
                               startFolder ? std::optional<QString>(QString::fromStdString(startFolder->string()))
                                           : std::nullopt,
                               message);
        dialog->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
        m_dialog = dialog;
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
            std::optional<std::filesystem::path> chosen;
            const auto files = dialog->selectedFiles();
            // Accepting with nothing selected counts as no choice, like a dismissal.
            if (result == QDialog::Accepted && !files.isEmpty())
                chosen = std::filesystem::path(files.first().toStdString());
            if (!dialog->property("brevoldCancelled").toBool())
                completion(chosen);
        });
        dialog->open();
        dialog->raise();
        dialog->activateWindow();
    }

    void cancel() override {
        if (m_dialog) {
            // The mark must be set before reject(): that call emits finished() at once, and the
            // handler reads the mark to decide whether the completion runs.
            m_dialog->setProperty("brevoldCancelled", true);
            m_dialog->reject();
        }
    }

private:
    QPointer<QFileDialog> m_dialog;
};

} // namespace

CodexFolderPanelFactory codexFolderDialogFactory() {
    return [] { return std::make_shared<CodexFolderDialog>(); };
}

} // namespace brevold
