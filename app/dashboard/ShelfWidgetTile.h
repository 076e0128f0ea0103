#pragma once

#include "app/shelf/ShelfBoardTile.h"
#include "app/core/widgets/NotchShelfWidget.h"
#include "app/core/widgets/NotchShelfWidgetContent.h"
#include "app/shelf/ShelfLabel.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QPointer>

#include <optional>
#include <stop_token>

template <typename T>
class QFutureWatcher;

namespace brevold {

class ShelfPhotoThumbnailLoader;
class ShelfPhotoTileImage;
class ShelfSymbolView;
class ShelfTextLabel;

// One Home widget's tile: a symbol and caption at the top, a value line with an optional second
// line below; the agenda can show a large day number with its weekday instead, and a photo
// widget shows its stored picture over the whole tile. Main thread only.
class ShelfWidgetTile : public ShelfBoardTile {
    Q_OBJECT

public:
    explicit ShelfWidgetTile(const NotchShelfWidget& widget, QWidget* parent = nullptr);
    ~ShelfWidgetTile() override;

    const NotchShelfWidget& widget() const { return m_widget; }
    // The owner replaces the widget only by one with the same id, after clearPhoto().
    void setWidget(const NotchShelfWidget& widget);

    using QWidget::update;
    // Shows a content; an equal content changes nothing at all.
    void update(const NotchShelfWidgetContent& content);
    const std::optional<NotchShelfWidgetContent>& content() const { return m_content; }
    // Forgets the shown content so that the next update applies in full.
    void resetContent() { m_content.reset(); }

    void applyTilePalette(const QColor& accent, bool dark);

    bool editing() const { return m_editing; }
    void setEditing(bool editing);
    bool dropTarget() const { return m_dropTarget; }
    void setDropTarget(bool dropTarget);

    // Starts (visible) or drops (not visible) the photo of a photo tile; nothing for others.
    void setPhotoVisible(bool visible, ShelfPhotoThumbnailLoader& loader);
    // Drops the photo and any load in progress.
    void clearPhoto();

    // The content of a time widget (world clock, date, clock) at an instant, with the app's
    // formatting locale, the system calendar and the system hour cycle.
    static NotchShelfWidgetContent timeContent(const NotchShelfWidget& widget, const QDateTime& at);

    // What the tile shows, for the board and for tests.
    ShelfSymbolView* symbolView() const { return m_symbol; }
    ShelfTextLabel* captionLabel() const { return m_caption; }
    ShelfTextLabel* valueLabel() const { return m_value; }
    ShelfTextLabel* subtitleLabel() const { return m_subtitle; }
    ShelfTextLabel* calendarDayLabel() const { return m_calendarDay; }
    QWidget* calendarDivider() const { return m_calendarDivider; }
    ShelfPhotoTileImage* photoImage() const { return m_photoImage; }
    const std::optional<ShelfPhotoWidget>& requestedPhoto() const { return m_requestedPhoto; }
    bool photoLoading() const { return m_photoTask != nullptr; }
    QColor calendarInk() const { return m_calendarInk; }
    QColor widgetAccent() const { return m_widgetAccent; }
    // Border width (0, 1 or 2) and colour.
    double borderWidth() const;
    QColor borderColor() const;
    bool showsLargeValue() const;
    // Runs the layout pass now (the platform runs it on resize).
    void layoutTile();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void willLeaveWindow() override;

private:
    void refreshPhotoStatus();
    void refreshBorder();
    void setNeedsLayout();
    void applyValueLines(bool dateBlockShows, bool subtitleShown);
    bool isPhoto() const { return m_widget.kind() == NotchShelfWidget::photo; }
    bool isAgenda() const { return m_widget.kind() == NotchShelfWidget::agenda; }
    bool usesSmallValue() const;

    NotchShelfWidget m_widget;
    ShelfSymbolView* m_symbol = nullptr;
    ShelfTextLabel* m_caption = nullptr;
    ShelfTextLabel* m_value = nullptr;
    ShelfTextLabel* m_subtitle = nullptr;
    ShelfTextLabel* m_calendarDay = nullptr;
    QWidget* m_calendarDivider = nullptr;
    ShelfPhotoTileImage* m_photoImage = nullptr;
    QFutureWatcher<QImage>* m_photoTask = nullptr;
    std::stop_source m_photoStop;
    std::optional<ShelfPhotoWidget> m_requestedPhoto;
    QColor m_widgetAccent;
    QColor m_calendarInk;
    std::optional<NotchShelfWidgetContent> m_content;
    bool m_editing = false;
    bool m_dropTarget = false;
    bool m_dateBlockShows = false;
    QColor m_borderColor;
    double m_borderWidth = 0;
};

} // namespace brevold
