#pragma once

#include "app/core/ShelfVocabulary.h"
#include "app/notch/NotchInlineStack.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfTheme.h"

#include <QMarginsF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;

namespace brevold {

class ShelfTextLabel;
class ShelfSymbolView;

// Frames of the inline detail view's parts for its size, in the view's own y-down coordinates:
// the header is anchored to the top; the content is laid out for the destination size (or the
// bounds), centred, so a detail does not reflow while the panel animates.
struct NotchInlineDetailLayout {
    QRectF back;
    QRectF icon;
    QRectF heading;
    QRectF divider;
    QRectF content;
};
NotchInlineDetailLayout inlineDetailLayout(QSizeF bounds, std::optional<QSizeF> destination, const QMarginsF& insets);

// The back button of an inline detail: Return, Enter or Space press it once (key repeats do not).
class NotchInlineBackControl : public ShelfControl {
    Q_OBJECT
public:
    NotchInlineBackControl();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The frame in which an inline detail shows inside the shelf panel: a rounded surface with a
// header (back, symbol, heading, divider) and a content area holding the detail's view.
class NotchInlineDetailView : public QWidget, public NotchInlineDetailSurface {
    Q_OBJECT
public:
    static inline const QMarginsF defaultInsets = kInlineDefaultInsets;

    explicit NotchInlineDetailView(std::function<void()> onBack, QWidget* parent = nullptr);

    using QWidget::show;
    void show(QWidget* view, const QString& title, const QString& symbol);
    void clearDetail() override;
    void setContentAlpha(double alpha) override;
    void setDestination(QSizeF size, std::optional<QMarginsF> insets) override;
    NotchShelfTheme theme() const { return m_theme; }
    void setTheme(NotchShelfTheme theme);
    bool showsSurface() const { return m_showsSurface; }
    void setShowsSurface(bool shows) override;
    void focusDetail(bool input, QWidget* preferred) override;
    bool handleBacktab();
    // A point in the view's coordinates (y down) lies on the rounded surface.
    bool surfaceContains(QPointF point) const;
    void refreshAppearance();

    void setThemeSource(std::function<NotchShelfTheme()> source) { m_themeSource = std::move(source); }
    void setDisplayOptionsSource(std::function<ShelfDisplayOptions()> source) { m_displayOptions = std::move(source); }

    QWidget* detail() const { return m_detail; }
    QWidget* content() const { return m_content; }
    NotchInlineBackControl* backControl() const { return m_back; }
    QString headingText() const;
    std::optional<QSizeF> destinationSize() const { return m_destinationSize; }
    QMarginsF contentInsets() const { return m_contentInsets; }
    double surfaceOpacity() const { return m_surfaceOpacity; }
    double contentAlpha() const { return m_contentAlpha; }

    // The inline stack's surface.
    bool isSurfaceHidden() const override { return isHidden(); }
    void setSurfaceHidden(bool hidden) override { setHidden(hidden); }
    void setSurfaceOpacity(double opacity) override;
    void applyStateTheme() override;
    void showDetail(QWidget* view, const QString& title, const QString& symbol) override { show(view, title, symbol); }
    void announceLayoutChanged() override;
    QWidget* surfaceWidget() override { return this; }

    // The editable text inputs among `views` and their descendants, depth first, in order; hidden
    // views and their subtrees contribute nothing.
    static QList<QWidget*> editableTextInputs(const QList<QWidget*>& views);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void layoutParts();
    ShelfDisplayOptions displayOptions() const { return m_displayOptions ? m_displayOptions() : ShelfDisplayOptions{}; }
    bool makeFirstResponder(QWidget* w);

    NotchInlineBackControl* m_back;
    ShelfSymbolView* m_icon;
    ShelfTextLabel* m_heading;
    QWidget* m_divider;
    QWidget* m_content;
    QPointer<QWidget> m_detail;
    std::optional<QSizeF> m_destinationSize;
    QMarginsF m_contentInsets = defaultInsets;
    NotchShelfTheme m_theme = NotchShelfTheme::rivoze;
    bool m_showsSurface = true;
    double m_surfaceOpacity = 1;
    double m_contentAlpha = 1;
    QGraphicsOpacityEffect* m_surfaceEffect = nullptr;
    QGraphicsOpacityEffect* m_contentEffect = nullptr;
    std::function<NotchShelfTheme()> m_themeSource;
    std::function<ShelfDisplayOptions()> m_displayOptions;
};

} // namespace brevold
