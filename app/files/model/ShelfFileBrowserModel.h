#pragma once

// The file browser's rules and view state, without widgets: sizes, selection, the status line,
// the preview pane's states and Copy for Finder. The widgets in app/files render it.

#include "app/files/model/ShelfImageConversion.h"
#include "platform/preview/FilePreview.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace brevold {

class HostSessionModel;
class Pasteboard;

// The staged copy being previewed and what the preview made of it. Releasing the lease releases
// the copy (on a worker: removing it touches the disk).
struct ShelfPreviewLease {
    std::shared_ptr<ShelfFileSnapshot> snapshot;
    FilePreviewContent preview;
};

class ShelfFileBrowserModel : public QObject {
    Q_OBJECT
public:
    using RunInBackground = std::function<void(std::function<void()>)>;
    using ConvertImage = std::function<void(const SessionFile&, std::shared_ptr<ShelfFileSnapshot>, ShelfImageFormat)>;

    // The size in points of the embedded panel for that many files (or the preview pane).
    static QSizeF embeddedSize(int fileCount, bool previewing);
    // The panel size for a measured content height: nothing for 0, else 400 × (ceil(h) + 54).
    static std::optional<QSizeF> reportedSize(double measuredHeight);
    // The text for an error of staging, a lookup, a reveal or a drag start.
    static QString copyErrorMessage(const std::exception_ptr& error);
    // Where a preview's content is fitted, in pixels.
    static constexpr int kPreviewWidth = 388;
    static constexpr int kPreviewHeight = 192;

    ShelfFileBrowserModel(HostSessionModel& model, Pasteboard& pasteboard, bool embedded,
                          RunInBackground runInBackground = {}, QObject* parent = nullptr);
    ~ShelfFileBrowserModel() override;

    HostSessionModel& tray() const { return m_model; }
    bool embedded() const { return m_embedded; }
    // The tray's files, as held by the tray (valid until its session changes).
    const std::vector<SessionFile>& files() const;

    // ---- Selection and texts ----
    const UuidSet& selectedFileIDs() const { return m_selected; }
    void setSelected(const Uuid& id, bool selected);
    void clearSelection();
    QString countText() const;
    QString clearSelectionTitle() const;
    QString shareAllTitle() const;
    QString shareSelectedTitle() const;
    bool isDuplicatedName(const SessionFile& file) const;
    static QString parentPath(const SessionFile& file);
    // The checkbox's spoken label: the name, plus ", " and the parent path for a duplicated name.
    QString accessibleName(const SessionFile& file) const;
    // The status line: the browser's message, else the storage error, else the tray's feedback.
    std::optional<QString> statusText() const;
    const std::optional<QString>& message() const { return m_message; }

    // ---- Row actions ----
    void reveal(const Uuid& id);
    void remove(const Uuid& id);
    void setMessage(std::optional<QString> message);

    // ---- Preview pane ----
    const std::optional<SessionFile>& previewFile() const { return m_previewFile; }
    const std::shared_ptr<ShelfPreviewLease>& previewLease() const { return m_previewLease; }
    bool canConvertImage() const { return m_canConvertImage; }
    // Why the previewed image is not offered for conversion, when it is an image of a kind that
    // cannot be converted.
    const std::optional<QString>& conversionRefusal() const { return m_conversionRefusal; }
    QString previewTitle() const;
    void openPreview(const SessionFile& file);
    void closePreview();
    // Hands the previewed file and its staged copy to `convert`, while the lease holds one.
    void convert(ShelfImageFormat format, const ConvertImage& convert) const;

    // ---- Copy for Finder ----
    bool copyingForFinder() const { return m_copyingForFinder; }
    void copyForFinder(const SessionFile& file);
    // How long a copy stays after the pasteboard moved on: a clipboard manager takes the content
    // over at once and may paste it later from its history.
    static constexpr int kCopyHoldAfterChangeMs = 30 * 60 * 1000;
    // Clears the pasteboard and writes the copy's URL; the copy is kept while it is the
    // pasteboard's content and for `holdAfterChangeMs` after that (a watcher on the pasteboard's
    // changes holds it), and at most until the app quits. Once the pasteboard moved on, a new
    // copy that finds the staging area full takes the room of the oldest copy so held.
    static bool placeCopy(std::shared_ptr<ShelfFileSnapshot> snapshot, Pasteboard& pasteboard,
                          const RunInBackground& runInBackground, int holdAfterChangeMs = kCopyHoldAfterChangeMs);
    void setCopyHoldAfterChange(int milliseconds) { m_copyHoldAfterChangeMs = milliseconds; }

    // Closing the panel: the preview ends, the selection empties and, embedded, the message goes.
    void handleDismissal();

signals:
    void changed();

private:
    void sessionChanged();
    void release(std::shared_ptr<ShelfFileSnapshot> snapshot) const;

    HostSessionModel& m_model;
    Pasteboard& m_pasteboard;
    bool m_embedded;
    RunInBackground m_runInBackground;
    int m_copyHoldAfterChangeMs = kCopyHoldAfterChangeMs;
    std::vector<Uuid> m_fileIDs;
    UuidSet m_selected;
    std::optional<QString> m_message;
    std::optional<SessionFile> m_previewFile;
    std::shared_ptr<ShelfPreviewLease> m_previewLease;
    bool m_canConvertImage = false;
    std::optional<QString> m_conversionRefusal;
    std::shared_ptr<std::stop_source> m_previewTask;
    bool m_copyingForFinder = false;
};

} // namespace brevold
