/*
 * Typing goes into the panel's request as the draft, and a draft changed elsewhere is written back
 * to the editor. Panel changes, scrolling, editor focus and resizing all lead to one refresh,
 * which derives the widgets' state afresh, measures the text and passes a changed height to the
 * host.
 */
#pragma once

// The Ask AI tool panel: the question editor, the answer area and the button row, drawn from the
// panel's decisions (ShelfAskAIPanel), reporting its preferred height to the host.

#include "app/ai/ShelfLanguageInput.h"
#include "app/ai/ShelfLongTextView.h"
#include "app/ai/model/ShelfAskAIContentRules.h"
#include "app/ai/model/ShelfAskAIPanel.h"

#include <QWidget>

#include <functional>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QStackedWidget;

namespace brevold {

class Announcer;

class ShelfAskAIView : public QWidget {
    Q_OBJECT
public:
    struct Host {
        std::function<void()> openConnections;
        // May be empty; called only between show and hide, when the preferred height differs from
        // the last one reported.
        std::function<void(double)> resize;
        std::function<void(bool)> keepVisible;
    };

    ShelfAskAIView(Host host, ShelfAskAIPanel::Services services, Announcer& announcer,
                   double resultVisibilityGrace = ShelfAskAIPanel::defaultResultVisibilityGrace, QWidget* parent = nullptr);
    ~ShelfAskAIView() override;

    ShelfAskAIPanel& panel() { return *m_panel; }
    ShelfLanguageEditor* editor() const { return m_editor; }
    // The height last reported through `resize`.
    double reportedHeight() const { return m_reportedHeight; }

protected:
    void showEvent(QShowEvent* event) override;
    // A spontaneous hide, one from the window system, leaves the panel appeared, so its work goes
    // on.
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Lays out at most three question lines, 16 narrower than the view: a width of 300 wraps at
    // 284.
    void measure();
    // Does nothing while an input method is composing, so half-entered text is not sent.
    void pressSend();
    QWidget* makeBanner(const QString& symbol, QLabel** text, bool warning);

    Host m_host;
    Announcer& m_announcer;
    ShelfAskAIPanel* m_panel;
    ShelfLanguageInputContext m_input;
    ShelfLanguageEditor* m_editor = nullptr;
    QLabel* m_placeholder = nullptr;
    QWidget* m_underline = nullptr;
    QWidget* m_limitBanner = nullptr;
    QLabel* m_limitText = nullptr;
    QStackedWidget* m_area = nullptr;
    QWidget* m_answerPage = nullptr;
    QLabel* m_answerCaption = nullptr;
    ShelfLongTextView* m_answerScroll = nullptr;
    QWidget* m_answerMore = nullptr;
    QGraphicsOpacityEffect* m_answerFade = nullptr;
    QWidget* m_answeringPage = nullptr;
    QWidget* m_spinner = nullptr;
    QWidget* m_hourglass = nullptr;
    QWidget* m_problemPage = nullptr;
    QLabel* m_problemText = nullptr;
    QWidget* m_cancellationPage = nullptr;
    QWidget* m_emptyPage = nullptr;
    ShelfAskAIButton* m_settingsIcon = nullptr;
    ShelfAskAIButton* m_settingsProminent = nullptr;
    ShelfAskAIButton* m_cancel = nullptr;
    ShelfAskAIButton* m_revise = nullptr;
    ShelfAskAIButton* m_copy = nullptr;
    ShelfAskAIButton* m_send = nullptr;
    ShelfAskAIButton* m_newQuestion = nullptr;
    double m_measuredDraftHeight = 19;
    std::optional<ShelfAskAIContentRules::MeasuredAnswer> m_measuredAnswer;
    // Set before the host is called, so a resize it triggers does not report the same height
    // again.
    double m_reportedHeight = -1;
    // Reloading only for a new ID or text keeps the reader's scroll position through other
    // refreshes.
    QUuid m_shownAnswerID;
    bool m_appeared = false;
};

} // namespace brevold
