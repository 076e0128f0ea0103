#pragma once

// The pieces the language tools share: the editor whose input method state the submit action
// respects, the capsule buttons, and the translator's captioned input and result views.

#include "app/shelf/ShelfTextEditor.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class QLabel;
class QScrollArea;
class QToolButton;

namespace brevold {

class Announcer;
class Pasteboard;
class ShelfLongTextView;
class ShelfLanguageRequest;

// A caption: small text in the secondary label colour.
QLabel* shelfCaptionLabel(const QString& text, QWidget* parent);

// Whether an input method holds uncommitted (marked) text in any visible, editable text editor
// of the anchor's window. Computed anew on each call; false without an anchor or window.
class ShelfLanguageInputContext {
public:
    void setAnchor(QWidget* anchor) { m_anchor = anchor; }
    QWidget* anchor() const { return m_anchor; }
    bool isComposing() const;
    // The same search from any widget down.
    static bool hasMarkedText(const QWidget* root);

private:
    QPointer<QWidget> m_anchor;
};

// A plain-text editor that draws no frame of its own.
class ShelfLanguageEditor : public ShelfTextEditor {
public:
    explicit ShelfLanguageEditor(QWidget* parent = nullptr);
};

// The capsule button of the language tools: prominent (filled) or plain.
class ShelfAskAIButton : public QPushButton {
public:
    ShelfAskAIButton(const QString& text, bool prominent, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol) {
        m_symbol = symbol;
        updateGeometry();
        update();
    }
    void setTrailingHint(const QString& hint) {
        m_hint = hint;
        updateGeometry();
        update();
    }
    // The opacity of the trailing hint over the label colour (raised when contrast is increased).
    void setTrailingHintOpacity(double opacity) {
        m_hintOpacity = opacity;
        update();
    }
    double trailingHintOpacity() const { return m_hintOpacity; }
    void setProminent(bool prominent) {
        m_prominent = prominent;
        update();
    }
    // Drawn as one segment of a segmented picker: "prominent" is then the selected segment, a
    // soft fill of the label colour under the full label colour rather than the inverted pill.
    void setSegmentLook(bool segment) {
        m_segment = segment;
        update();
    }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_prominent;
    bool m_segment = false;
    bool m_hovered = false;
    QString m_symbol;
    QString m_hint;
    double m_hintOpacity = 0.69;
};

// The translator's captioned source editor.
class ShelfLanguageInputView : public QWidget {
public:
    ShelfLanguageInputView(const QString& title, ShelfLanguageRequest& request, ShelfLanguageInputContext& input,
                           double minimumHeight, QWidget* parent = nullptr);
    ShelfLanguageEditor* editor() const { return m_editor; }

private:
    ShelfLanguageEditor* m_editor;
};

// The translator's result box: the latest outcome, the stale marker and the copy button.
class ShelfLanguageOutputView : public QWidget {
public:
    ShelfLanguageOutputView(const QString& title, const QString& readyMessage, ShelfLanguageRequest& request,
                            Pasteboard& pasteboard, Announcer& announcer, QWidget* parent = nullptr);
    void copy();

private:
    void refresh();
    void completionChanged();

    QString m_readyMessage;
    ShelfLanguageRequest& m_request;
    Pasteboard& m_pasteboard;
    Announcer& m_announcer;
    QLabel* m_stale;
    QToolButton* m_copy;
    ShelfLongTextView* m_result;
};

} // namespace brevold
