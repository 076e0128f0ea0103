#pragma once

// The tray's files in a shelf panel: the list with its row actions, the preview pane, and the
// size the panel needs. Thin widgets over ShelfFileBrowserModel.

#include "app/files/model/ShelfFileBrowserModel.h"

#include <QHash>
#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace brevold {

class ShelfBrowserDismissal;
class ShelfFilePreviewArea;

class ShelfFileBrowser : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> chooseFiles;
        std::function<void(const std::optional<UuidSet>&)> share;
        ShelfFileBrowserModel::ConvertImage convertImage;
        std::function<void(QSizeF)> onEmbeddedSizeChange;
    };

    // Embedded: the shelf's tool panel (compact, no title row). Otherwise a self-contained panel
    // 410 points wide with its own title row, for a popover whose visibility the host passes as
    // `presented`.
    ShelfFileBrowser(HostSessionModel& model, Pasteboard& pasteboard, Callbacks callbacks, bool embedded,
                     QWidget* parent = nullptr, bool presented = true);
    ~ShelfFileBrowser() override;

    ShelfFileBrowserModel& model() { return *m_model; }
    // The host's callbacks for a browser built ahead of its panel; the panel's size is reported
    // again to the new size callback.
    void setCallbacks(Callbacks callbacks);
    // The shelf's colours for the appearance the browser sits in (each showing applies them).
    void applyShelfColors();
    ShelfBrowserDismissal& dismissal() { return *m_dismissal; }

    // Reports what the panel shows, one line per event, for whoever drives the app from outside:
    //   files-panel <x> <y> <width> <height>                       (global pixels, when shown)
    //   files-row <index> <eye x> <eye y> <copy x> <copy y> <grip x> <grip y> <name>
    //   files-status <text>
    //   files-back <x> <y>                                         (the preview's back button)
    //   files-preview <image|pdf|text|other> <title>              (its first frame)
    //   files-drag <started|copy|none>                             (a drag out began or ended)
    void setTrace(std::function<void(const QString&)> trace);

    // While not presented the browser shows nothing; turning it off resets it as a dismissal does.
    bool isPresented() const { return m_presented; }
    void setPresented(bool presented);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shift+Tab from under the list: makes the rows not made yet and gives the keyboard to the
    // last row's last control. False when the list is empty or its rows are all made already and
    // Tab order leads there by itself.
    bool focusLastRow();
    void render();
    void renderRows();
    void ensureRows(int count);
    // How many rows the list needs made for what it shows now.
    int rowsInView() const;
    void chainTabOrder();
    // After the rows were rebuilt, the keyboard goes back to the row it was on (`was`, at `index`
    // before), or where that row was removed, to its neighbour.
    void restoreRowFocus(const Uuid& was, std::size_t index, const QString& role);
    QWidget* makeRow(const SessionFile& file, bool last);
    QIcon rowIcon(const QString& symbol, const QColor& color, int size);
    void reportSize();
    void traceGeometry();

    std::unique_ptr<ShelfFileBrowserModel> m_model;
    Callbacks m_callbacks;
    bool m_embedded;
    bool m_presented;
    int m_rowHeight;
    ShelfBrowserDismissal* m_dismissal = nullptr;
    QStackedWidget* m_pages = nullptr;
    // List page.
    QWidget* m_header = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_clearSelection = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rows = nullptr;
    int m_builtRows = 0;
    std::vector<Uuid> m_rowIDs;
    QLabel* m_empty = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_shareAll = nullptr;
    QPushButton* m_shareSelected = nullptr;
    // Preview page.
    QPushButton* m_back = nullptr;
    QLabel* m_previewTitle = nullptr;
    QToolButton* m_convert = nullptr;
    ShelfFilePreviewArea* m_previewArea = nullptr;
    QLabel* m_previewStatus = nullptr;
    double m_lastReported = -1;
    QHash<QString, QIcon> m_rowIcons;
    std::function<void(const QString&)> m_trace;
    QString m_sampledGeometry;
    QString m_tracedGeometry;
    std::optional<QString> m_tracedStatus;
};

} // namespace brevold
