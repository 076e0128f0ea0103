/*
 * Draws the shelf as a rounded surface that changes size, and hosts its tabs, pages and feedback
 * line inside it. update() stores the state, page and message, passes them to the pages, then
 * rebuilds the keyboard ring, lays out and starts the size motion and page fade. One timer drives
 * both through onFrame(). updateShape() turns the motion's current size into the path shared by
 * painting, hit testing and the content mask. Tabs and buttons report through callbacks, and a
 * later update() shows the outcome. Until buildContent() has run, the view has a surface but no
 * controls.
 */
#include "app/shelf/NotchShelfView.h"

#include "app/shelf/ShelfPageScroller.h"

#include "core/text/Localization.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfControl.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSizeRule.h"
#include "app/shelf/ShelfSurface.h"
#include "platform/clock/Clock.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace brevold {

namespace {

constexpr int kFrameIntervalMs = 16;
// A new page starts at 55 % opacity and is fully opaque 0.14 s later. The fade is computed from
// the clock, so a late timer tick makes it coarser but not longer.
constexpr double kPageFadeFrom = 0.55;
constexpr double kPageFadeSeconds = 0.14;

// Being local to the function, the source is constructed on first use and can be set before any
// view exists.
std::function<ShelfDisplayOptions()>& defaultDisplayOptionsSource() {
    static std::function<ShelfDisplayOptions()> source;
    return source;
}

// A plain view that fills itself with a rounded colour (the tab strip and the tray symbol plate).
class ShelfRoundedPlate : public QWidget {
public:
    ShelfRoundedPlate(double radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}
    void setColor(const QColor& color) {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // A default QColor is invalid, so nothing is painted until setColor() has been called.
        if (!m_color.isValid() || m_color.alpha() == 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    double m_radius;
    QColor m_color;
};

} // namespace

// The 2-pt outline of the surface, drawn above the content and never hit.
class ShelfOutlineOverlay : public QWidget {
public:
    explicit ShelfOutlineOverlay(NotchShelfView* view) : QWidget(view), m_view(view) {
        // The overlay spans the whole view, so without this it would take the presses meant for
        // the controls below it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QPainterPath& path = m_view->m_shapePath;
        if (path.isEmpty()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The overlay is a sibling of the content layer, so that layer's opacity effect does not
        // reach it and the view opacity has to be applied here.
        painter.setOpacity(m_view->m_motion->viewOpacity());
        // The outer half of the stroke lies outside the surface, which masks it.
        painter.setClipPath(path);
        painter.setPen(QPen(m_view->m_outlineColor, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }

private:
    NotchShelfView* m_view;
};

// With ContentTiming::now the controls are made right here. Otherwise the view takes an empty
// state, enough to give its surface a size, and shows no controls until buildContent() is called.
NotchShelfView::NotchShelfView(ShelfViewCallbacks callbacks, ShelfPages pages, QWidget* parent, ContentTiming timing)
    : QWidget(parent), m_callbacks(std::move(callbacks)), m_pages(pages.isEmpty() ? ShelfPages::installed() : pages) {
    assertShelfMainThread();
    // Lives as long as the view, so setMediaClock(nullptr) has a clock to go back to.
    m_ownClock = std::make_unique<ContinuousClock>();
    m_clock = m_ownClock.get();
    m_displayOptionsSource = defaultDisplayOptionsSource();
    // The motion gets a function and not a size, so each time it asks it is told the target for
    // the state stored at that moment.
    m_motion = std::make_unique<ShelfMotion>(m_clock, [this] { return targetSize(); });
    m_motion->onShapeChanged = [this] { updateShape(); };
    m_frames = new QTimer(this);
    m_frames->setTimerType(Qt::PreciseTimer);
    m_frames->setInterval(kFrameIntervalMs);
    connect(m_frames, &QTimer::timeout, this, [this] { onFrame(); });

    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);

    // The surface's own parts: the content layer (faded and cut to the surface) and the outline.
    m_content = new QWidget(this);
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    m_contentEffect = new QGraphicsOpacityEffect(m_content);
    m_contentEffect->setEnabled(false);
    m_content->setGraphicsEffect(m_contentEffect);
    m_outline = new ShelfOutlineOverlay(this);

    // refreshColors() returns early until this is set. It repaints the outline, and updateShape()
    // uses the content layer and its effect, so those have to exist before the first appearance
    // and layout pass.
    m_themeIsReady = true;
    applyAppearance();
    if (timing == ContentTiming::now)
        buildContent();
    else
        update(NotchShelfState{}, NotchShelfPage::dashboard, std::nullopt, false);
    // Until this point applyToContent() withholds the state from the home page and just notes that
    // it is owed. A later update() delivers it, or else showEvent() does.
    m_constructed = true;
}

// Makes the controls once; a further call does nothing. The flag is set after buildControls()
// because the code it unlocks uses the controls unchecked, and before the three calls that follow
// because they skip the controls without it.
void NotchShelfView::buildContent() {
    assertShelfMainThread();
    if (m_hasContent)
        return;
    // Controls made inside a layer that shows already would stay hidden: the layer shows again
    // once they are in place.
    const bool shown = m_content->isVisible();
    if (shown)
        m_content->hide();
    buildControls();
    m_hasContent = true;
    refreshColors();
    setPinned(m_pinned);
    // Replays what arrived before the controls existed: the state, page and message were stored
    // meanwhile, just as setPinned() stored the pin. Unanimated, so the contents appear without a
    // page fade.
    update(m_state, m_page, m_message, false);
    if (shown)
        m_content->show();
    // The exchange clears the request as it reads it, so a focus asked for early is granted once.
    if (std::exchange(m_focusOnContent, false))
        focusDefaultControl();
}

// The motion, the timer and the child widgets are destroyed after this body. Stopping the timer
// and dropping the handler first keeps a tick or shape change from running on a view that is half
// torn down.
NotchShelfView::~NotchShelfView() {
    m_frames->stop();
    m_motion->onShapeChanged = nullptr;
}

void NotchShelfView::buildControls() {
    // The guarded pointer turns null once the view is gone, so a handler called after that does
    // nothing.
    QPointer<NotchShelfView> self(this);
    auto tabControl = [&](const char* title) {
        auto* control = new ShelfControl(localized(QString::fromUtf8(title)), std::nullopt, std::nullopt,
                                         ShelfControl::Style::tab);
        return control;
    };
    m_dashboardTab = tabControl("홈");
    m_codexTab = tabControl("AI 사용량");
    m_trayTab = tabControl("파일");
    m_toolsTab = tabControl("도구");
    m_pin = new ShelfControl(QString(), QStringLiteral("pin"), localized(QStringLiteral("선반 고정")),
                             ShelfControl::Style::tab);
    m_settings = new ShelfControl(QString(), QStringLiteral("gearshape"), localized(QStringLiteral("설정")),
                                  ShelfControl::Style::plain);
    m_openTray = new ShelfControl(QString(), std::nullopt, localized(QStringLiteral("보관함 열기")),
                                  ShelfControl::Style::hero, QStringLiteral("chevron.right"));
    m_chooseFiles = new ShelfControl(localized(QStringLiteral("파일 선택…")), QStringLiteral("plus"),
                                     localized(QStringLiteral("파일 선택")), ShelfControl::Style::primary);
    m_pasteFiles = new ShelfControl(localized(QStringLiteral("복사한 파일 담기")), QStringLiteral("document.on.clipboard"),
                                    std::nullopt, ShelfControl::Style::secondary);

    auto* navigation = new ShelfRoundedPlate(10, m_content);
    // refreshColors() casts this widget and the tray icon plate back to ShelfRoundedPlate, so both
    // have to stay of that type.
    m_navigation = navigation;
    m_pin->setParent(m_content);
    m_settings->setParent(m_content);

    // 3. Pin and settings.
    m_pin->setAccessibilityRole(ShelfControl::AccessibilityRole::checkBox);
    // A press changes nothing on the button itself; its symbol and value follow when setPinned()
    // is called.
    m_pin->setHandler([self] {
        if (self && self->m_callbacks.onTogglePin) self->m_callbacks.onTogglePin();
    });
    m_settings->setHandler([self] {
        if (self) self->reportAction(NotchShelfAction::openSettings);
    });

    // 4-5. The tab strip.
    m_navigation->setAccessibleName(localized(QStringLiteral("선반 보기")));
    // Sets which page a tab stands for. The order on screen and in the keyboard ring comes from
    // the state's pages() instead.
    const std::pair<ShelfControl*, NotchShelfPage> tabs[] = {{m_dashboardTab, NotchShelfPage::dashboard},
                                                            {m_trayTab, NotchShelfPage::tray},
                                                            {m_codexTab, NotchShelfPage::codex},
                                                            {m_toolsTab, NotchShelfPage::tools}};
    for (const auto& [control, page] : tabs) {
        control->setParent(m_navigation);
        control->setAccessibilityRole(ShelfControl::AccessibilityRole::radioButton);
        // A lambda cannot capture a structured binding before C++20, hence the plain copy.
        const NotchShelfPage tabPage = page;
        control->setHandler([self, tabPage] {
            if (self && self->m_callbacks.onPage) self->m_callbacks.onPage(tabPage);
        });
        control->setMoveSelection([self](int step) {
            if (self) self->moveTab(step);
        });
    }

    // 6. Home page.
    if (m_pages.makeDashboard) m_dashboard = m_pages.makeDashboard(m_content);
    if (m_dashboard) {
        m_dashboard->setParent(m_content);
        m_dashboard->onControlsChanged = [self] {
            if (self) self->rebuildKeyViewLoop(nullptr);
        };
        m_dashboard->onChange = [self](const QList<NotchShelfWidget>& widgets) {
            if (self) self->reportAction(NotchShelfAction::makeSetWidgets(widgets));
        };
        m_dashboard->onAdd = [self] {
            if (self && self->onShowCatalog) self->onShowCatalog(ShelfCatalogKind::widgets);
        };
        m_dashboard->onConfigureWorldClock = [self](const ShelfWorldClock& clock) {
            if (self && self->onConfigureWorldClock) self->onConfigureWorldClock(clock);
        };
        m_dashboard->onOpen = [self](const NotchShelfWidget& widget) {
            if (self) self->openWidget(widget);
        };
    }

    // 7. The AI usage page is built when it is first shown (buildPage).

    // 8. Files page.
    m_trayContent = new QWidget(m_content);
    m_trayTitle = new ShelfTextLabel(localized(QStringLiteral("보관함")));
    styleShelfLabel(m_trayTitle, ShelfColorRole::label, 13, QFont::DemiBold);
    // Title and count stay out of the accessibility tree because the button around them carries
    // the label, and updateTrayCount() gives it the value.
    m_trayTitle->setAccessibilityElement(false);
    m_trayCount = new ShelfTextLabel();
    styleShelfLabel(m_trayCount, ShelfColorRole::secondaryLabel, 12, QFont::Normal);
    m_trayCount->setAccessibilityElement(false);
    auto* plate = new ShelfRoundedPlate(7, m_openTray);
    m_trayIconPlate = plate;
    // The plate lies on the open button; without this, a press on the icon would not reach the
    // button.
    plate->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_trayIcon = new ShelfSymbolView(QStringLiteral("tray.full"), 13, ShelfSymbolWeight::medium, m_trayIconPlate);
    m_trayTitle->setParent(m_openTray);
    m_trayCount->setParent(m_openTray);
    m_openTray->setParent(m_trayContent);
    m_chooseFiles->setParent(m_trayContent);
    m_pasteFiles->setParent(m_trayContent);
    m_trayIssue = new ShelfTextLabel(QString(), m_trayContent);
    styleShelfLabel(m_trayIssue, ShelfColorRole::secondaryLabel, 11, QFont::Normal);
    m_trayIssue->setMaximumLines(2);
    m_trayIssue->hide();
    m_openTray->setHandler([self] {
        if (self) self->reportAction(NotchShelfAction::openTray);
    });
    m_chooseFiles->setHandler([self] {
        if (self) self->reportAction(NotchShelfAction::chooseFiles);
    });
    m_pasteFiles->setHandler([self] {
        if (self) self->reportAction(NotchShelfAction::storeClipboardFiles);
    });

    // 9. The tools page is built when it is first shown (buildPage).

    // 10. Feedback line.
    m_feedback = new ShelfTextLabel(QString(), m_content);
    styleShelfLabel(m_feedback, ShelfColorRole::secondaryLabel, 11, QFont::Normal);
    m_feedback->setMaximumLines(2);
    m_feedback->hide();

    m_outline->raise();
}

// Leaves things as they are for the other two pages, for a page made before and for one without a
// maker. applyToContent() calls it before setting visibility, so a page made here is shown in the
// same pass.
void NotchShelfView::buildPage(NotchShelfPage page) {
    // The AI usage and tools pages are built when first shown: a launch paints the shelf without
    // them, and most opens never leave the home page.
    QPointer<NotchShelfView> self(this);
    QWidget* built = nullptr;
    if (page == NotchShelfPage::codex && !m_usage && m_pages.makeUsage) {
        // The usage page gets its action handler on construction, while the tools page below has
        // its callbacks assigned afterwards and so cannot report before that.
        m_usage = m_pages.makeUsage(
            [self](const NotchShelfAction& action) {
                if (self) self->reportAction(action);
            },
            m_content);
        built = m_usage;
    } else if (page == NotchShelfPage::tools && !m_tools && m_pages.makeTools) {
        m_tools = m_pages.makeTools(m_content);
        if (m_tools) {
            m_tools->onControlsChanged = [self] {
                if (self) self->rebuildKeyViewLoop(nullptr);
            };
            m_tools->onAction = [self](const NotchShelfAction& action) {
                if (self) self->reportAction(action);
            };
            m_tools->onShowCatalog = [self](ShelfCatalogKind kind) {
                if (self && self->onShowCatalog) self->onShowCatalog(kind);
            };
        }
        built = m_tools;
    }
    if (!built) return;
    if (built == m_tools) {
        // A screen too short for every tool leaves the page its own height, scrolling inside.
        m_toolsScroller = new ShelfPageScroller(m_content);
        m_toolsScroller->setWidget(m_tools);
        // Left unfilled, the page lets the surface colour painted by the view show through.
        m_tools->setAutoFillBackground(false);
        m_toolsScroller->hide();
        // The feedback line was made earlier, and a new sibling would lie on top of it.
        // stackUnder() needs both to share a parent, which is why the scroller is stacked here and
        // not the page inside it.
        m_toolsScroller->stackUnder(m_feedback);
    } else {
        built->setParent(m_content);
        built->stackUnder(m_feedback);
    }
    built->hide();
    // The page missed the earlier colour passes, so it gets the accent and appearance now.
    refreshColors();
}

void NotchShelfView::reportAction(const NotchShelfAction& action) {
    if (m_callbacks.onAction) m_callbacks.onAction(action);
}

ShelfControl* NotchShelfView::tab(NotchShelfPage page) const {
    switch (page) {
    case NotchShelfPage::dashboard: return m_dashboardTab;
    case NotchShelfPage::tray: return m_trayTab;
    case NotchShelfPage::codex: return m_codexTab;
    case NotchShelfPage::tools: return m_toolsTab;
    }
    // Reached just for a value outside the four cases. Callers use the result unchecked, so it
    // falls back to the Home tab and not to null.
    return m_dashboardTab;
}

// Null for a page that is not built yet. For the tools this is the page itself and not its
// scroller, so a fade applies to the page inside the scroller.
QWidget* NotchShelfView::pageWidget(NotchShelfPage page) const {
    switch (page) {
    case NotchShelfPage::dashboard: return m_dashboard;
    case NotchShelfPage::tray: return m_trayContent;
    case NotchShelfPage::codex: return m_usage;
    case NotchShelfPage::tools: return m_tools;
    }
    return nullptr;
}

void NotchShelfView::update(const NotchShelfState& state, NotchShelfPage requested,
                            const std::optional<QString>& message, bool animated) {
    assertShelfMainThread();
    // 1. What the update is compared against.
    const QSizeF previousTarget = m_motion->isExpanded() ? targetSize() : QSizeF(78, 0);
    const NotchShelfPage previousPage = m_page;
    const NotchShelfTheme previousTheme = m_state.theme;
    const NotchShelfAccent previousAccent = m_state.accent;
    // Noted before any page or tab is hidden, since Qt moves the focus away from a widget that
    // gets hidden.
    ShelfControl* focused = qobject_cast<ShelfControl*>(window() ? window()->focusWidget() : nullptr);

    // 2. Store.
    const NotchShelfPage page = state.effectivePage(requested);
    m_state = state;
    m_page = page;
    m_message = message;
    const bool pageChanged = page != previousPage;

    // 3-6. Tabs, pages and feedback line (a view that has only its surface so far takes just the
    // state's size: its content shows that state once made).
    if (m_hasContent) applyToContent(pageChanged);

    // 7. Colours.
    if (m_state.theme != previousTheme) {
        // Refreshes the colours too, so a change of theme and accent together needs just this
        // branch.
        applyAppearance();
    } else if (m_state.accent != previousAccent || m_state.accent == NotchShelfAccent::system) {
        refreshColors();
    }

    // 8. Keyboard ring and layout.
    rebuildKeyViewLoop(focused);
    performLayout();

    // 9. Size motion.
    if (m_motion->isExpanded() && targetSize() != previousTarget) startMotion(animated);

    // 10. Page fade.
    QWidget* fading = pageWidget(page);
    // A widget has room for one graphics effect, and setting another deletes the first. A page
    // with an effect of its own is therefore shown without a fade, while a fade left by this view
    // may be replaced.
    const bool fadeable = fading && (!fading->graphicsEffect() || fading->graphicsEffect() == m_pageFadeEffect);
    if (pageChanged && animated && m_motion->isExpanded() && !m_reduceMotion && fadeable) {
        // If pages change again during a fade, the page being left would keep its partial opacity
        // once the pointer below names the new effect, so that effect is removed first.
        for (NotchShelfPage each : NotchShelfPage::allCases()) {
            QWidget* widget = pageWidget(each);
            if (widget && widget != fading && widget->graphicsEffect() == m_pageFadeEffect) widget->setGraphicsEffect(nullptr);
        }
        auto* effect = new QGraphicsOpacityEffect(fading);
        effect->setOpacity(kPageFadeFrom);
        fading->setGraphicsEffect(effect);
        m_pageFadeEffect = effect;
        m_pageFade = PageFade{page, m_clock->now()};
        syncFrames();
    }
}

// Brings the controls in line with the stored state. It needs the controls to exist and the state,
// page and message to be stored already; `pageChanged` just decides whether pages being left end
// their edit mode.
void NotchShelfView::applyToContent(bool pageChanged) {
    const NotchShelfPage page = m_page;
    const std::optional<QString>& message = m_message;
    // 3. Tabs.
    const QList<NotchShelfPage> visible = m_state.pages();
    for (NotchShelfPage each : NotchShelfPage::allCases()) {
        ShelfControl* control = tab(each);
        control->setVisible(visible.contains(each));
        control->setSelected(each == page);
    }

    // 4. Page contents.
    buildPage(page);
    if (m_dashboard) {
        m_dashboard->setVisible(page == NotchShelfPage::dashboard);
        if (pageChanged && page != NotchShelfPage::dashboard) m_dashboard->endEditing();
    }
    if (m_usage) m_usage->setVisible(page == NotchShelfPage::codex);
    updateDashboardPresented();
    m_trayContent->setVisible(page == NotchShelfPage::tray);
    if (m_tools) {
        m_tools->setVisible(page == NotchShelfPage::tools);
        // buildPage() hid both the page and its scroller, so both have to be switched.
        m_toolsScroller->setVisible(page == NotchShelfPage::tools);
        if (pageChanged && page != NotchShelfPage::tools) m_tools->endEditing();
    }

    // 5. Feedback.
    m_feedback->setText(message.value_or(QString()));
    m_feedback->setToolTip(plainToolTip(message.value_or(QString())));
    // The tools page shows the message in its own footer. The shared line is hidden there, and the
    // footer message is cleared on the other pages, so the text appears in one place at a time.
    m_feedback->setVisible(message.has_value() && page != NotchShelfPage::tools);
    if (m_tools) m_tools->setFooterMessage(page == NotchShelfPage::tools ? message : std::nullopt);

    // 6. Pages apply the state (the home page the first real one).
    if (m_dashboard) {
        // During construction the state is an empty placeholder, so the page is not given it yet.
        // Any later update clears the debt by applying the real state.
        m_dashboardAwaitsState = !m_constructed;
        if (m_constructed) m_dashboard->apply(m_state);
    }
    if (m_usage) m_usage->update(m_state, m_state.shownProviders());
    updateTrayCount();
    if (m_tools) m_tools->apply(m_state);
}

void NotchShelfView::updateTrayCount() {
    const std::int64_t count = m_state.trayCount;
    // A tray whose store was refused is not empty but unusable: it says so and takes no files.
    const std::optional<QString>& issue = m_state.trayIssue;
    m_trayCount->setText(issue ? localized(QStringLiteral("사용할 수 없음")) : shelfTrayCountText(count));
    m_openTray->setAccessibilityValueText(issue ? *issue : shelfTrayAccessibilityValue(count));
    // Beyond greying the buttons out, this takes them out of the keyboard ring, since
    // pageControls() reads the enabled flag. An issue disables both; without one, pasting still
    // depends on the state.
    m_chooseFiles->setEnabled(!issue);
    m_pasteFiles->setEnabled(m_state.canStoreClipboardFiles && !issue);
    // The reason takes the place of the two buttons.
    m_chooseFiles->setVisible(!issue);
    m_pasteFiles->setVisible(!issue);
    m_trayIssue->setText(issue.value_or(QString()));
    m_trayIssue->setVisible(issue.has_value());
}

void NotchShelfView::setPinned(bool pinned) {
    assertShelfMainThread();
    m_pinned = pinned;
    // Without controls the value is just kept, and buildContent() calls again with it.
    if (!m_hasContent) return;
    m_pin->setImageSymbol(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"), 14);
    m_pin->setSelected(pinned);
    m_pin->setAccessibilityValue(pinned ? 1 : 0);
    const QString help = pinned ? localized(QStringLiteral("고정을 풉니다."))
                                : localized(QStringLiteral("포인터가 벗어나도 선반을 열어 둡니다."));
    m_pin->setAccessibilityHelp(help);
    m_pin->setToolTip(plainToolTip(help));
}

// Reaches views constructed afterwards; an existing view keeps the copy it took in its
// constructor.
void NotchShelfView::setDefaultDisplayOptionsSource(std::function<ShelfDisplayOptions()> source) {
    defaultDisplayOptionsSource() = std::move(source);
}

ShelfDisplayOptions NotchShelfView::defaultDisplayOptions() {
    const auto& source = defaultDisplayOptionsSource();
    return source ? source() : ShelfDisplayOptions{};
}

// Takes effect with the next applyAppearance(), which is where the options are read.
void NotchShelfView::setDisplayOptionsSource(std::function<ShelfDisplayOptions()> source) {
    m_displayOptionsSource = std::move(source);
}

// Reads the display options anew, so it has to be called again when they change. The appearance is
// set on the widget before the colours are refreshed, because refreshColors() asks the widget for
// its effective appearance.
void NotchShelfView::applyAppearance() {
    assertShelfMainThread();
    m_displayOptions = m_displayOptionsSource ? m_displayOptionsSource() : ShelfDisplayOptions{};
    // 1. The theme's appearance.
    setShelfAppearance(this, shelfAppearanceForTheme(m_state.theme, m_displayOptions.increaseContrast));
    // 2. Colours.
    refreshColors();
    // 3. Reduce Motion: a running motion ends at once when the setting changed.
    const bool reduceMotion = m_displayOptions.reduceMotion;
    const bool changed = reduceMotion != m_reduceMotion;
    m_reduceMotion = reduceMotion;
    if (changed && m_motion->needsFrames()) {
        m_motion->finish();
        syncFrames();
    }
}

void NotchShelfView::refreshColors() {
    if (!m_themeIsReady) return;
    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    const bool dark = isDarkAppearance(appearance);
    const ShelfColors& colors = shelfColors(appearance);
    m_materialHidden = shelfMaterialHidden(m_state.theme, m_displayOptions);
    const QColor accent = shelfAccentColor(m_state.accent);
    m_surfaceColor = m_state.theme == NotchShelfTheme::rivoze ? QColor(Qt::black) : colors.windowBackground;
    // White on dark and black on light, at 12 % opacity, or 68 % when the display options ask for
    // more contrast.
    m_outlineColor = withAlpha(dark ? QColor(Qt::white) : QColor(Qt::black),
                               m_displayOptions.increaseContrast ? 0.68 : 0.12);
    m_navigationColor = withAlpha(colors.label, dark ? 0.085 : 0.055);
    m_trayPlateColor = withAlpha(accent, dark ? 0.13 : 0.11);
    if (!m_hasContent) {
        // Qualified because this class has an update() of its own that hides the one that
        // repaints.
        QWidget::update();
        m_outline->update();
        return;
    }
    static_cast<ShelfRoundedPlate*>(m_navigation)->setColor(m_navigationColor);
    static_cast<ShelfRoundedPlate*>(m_trayIconPlate)->setColor(m_trayPlateColor);
    m_trayIcon->setTint(accent);
    if (m_dashboard) m_dashboard->applyPalette(accent, dark);
    if (m_tools) m_tools->applyPalette(accent, dark);
    // These are the controls made in buildControls(). One added there has to join the list too, or
    // it misses accent and dark mode changes; the pages pass the palette on to their own controls.
    for (ShelfControl* control : {m_dashboardTab, m_trayTab, m_codexTab, m_toolsTab, m_pin, m_settings, m_openTray,
                                  m_chooseFiles, m_pasteFiles}) {
        control->applyPalette(accent, dark);
    }
    m_trayTitle->update();
    m_trayCount->update();
    m_feedback->update();
    if (m_usage) m_usage->applyAppearance();
    QWidget::update();
    m_outline->update();
}

// Asks for the neighbouring page and lets the owner decide. Where there is no neighbour in that
// direction, nothing is reported and the focus stays put.
void NotchShelfView::moveTab(int step) {
    if (!m_hasContent) return;
    const auto next = shelfNeighbourPage(m_state.pages(), m_page, step);
    if (!next) return;
    if (m_callbacks.onPage) m_callbacks.onPage(*next);
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    const QList<NotchShelfPage> visible = m_state.pages();
    // The focus follows the selection just when it was on a tab, as with the arrow keys. A wheel
    // step made while another control has the keyboard leaves it there.
    const bool onTab = std::any_of(visible.begin(), visible.end(), [&](NotchShelfPage p) { return tab(p) == focus; });
    if (onTab) tab(*next)->setFocus(Qt::TabFocusReason);
}

// World clocks and photos carry a value that their action needs, so they are handled and returned
// from before the switch. Their cases there are empty and just complete the enum.
void NotchShelfView::openWidget(const NotchShelfWidget& widget) {
    if (const auto clock = widget.worldClockValue()) {
        if (onConfigureWorldClock) onConfigureWorldClock(*clock);
        return;
    }
    if (const auto photo = widget.photoValue()) {
        reportAction(NotchShelfAction::makeChooseWidgetPhoto(*photo));
        return;
    }
    switch (widget.kind()) {
    case NotchShelfWidget::Kind::agenda:
    case NotchShelfWidget::Kind::date: reportAction(NotchShelfAction::openCalendar); break;
    case NotchShelfWidget::Kind::tray: reportAction(NotchShelfAction::openTray); break;
    case NotchShelfWidget::Kind::quickNote: reportAction(NotchShelfAction::openQuickNote); break;
    case NotchShelfWidget::Kind::reminders: reportAction(NotchShelfAction::openReminders); break;
    case NotchShelfWidget::Kind::aiUsage: reportAction(NotchShelfAction::openUsageSummary); break;
    case NotchShelfWidget::Kind::packingList: reportAction(NotchShelfAction::openPackingList); break;
    case NotchShelfWidget::Kind::weather: reportAction(NotchShelfAction::openWeather); break;
    case NotchShelfWidget::Kind::clock: reportAction(NotchShelfAction::openClock); break;
    case NotchShelfWidget::Kind::worldClock:
    case NotchShelfWidget::Kind::photo: break;
    }
}

// Gives the current page's part of the keyboard ring. The tray buttons are gathered here because
// that page belongs to this view; the other pages list their own.
QList<ShelfControl*> NotchShelfView::pageControls() const {
    QList<ShelfControl*> controls;
    switch (m_page) {
    case NotchShelfPage::dashboard:
        if (m_dashboard) controls = m_dashboard->focusableControls();
        break;
    case NotchShelfPage::tray:
        controls = {m_openTray};
        if (m_chooseFiles->isEnabled()) controls << m_chooseFiles;
        if (m_pasteFiles->isEnabled()) controls << m_pasteFiles;
        break;
    case NotchShelfPage::codex:
        if (m_usage) controls = m_usage->focusableControls();
        break;
    case NotchShelfPage::tools:
        if (m_tools) controls = m_tools->focusableControls();
        break;
    }
    QList<ShelfControl*> kept;
    for (ShelfControl* control : controls) {
        // isHidden() asks whether the control itself was hidden. isVisible() would be false for
        // the whole page while the window is not shown, and the ring would lose its page controls.
        if (control && control->isEnabled() && !control->isHidden()) kept << control;
    }
    return kept;
}

// The ring runs through the visible tabs, pin, settings and then the page's controls. `preserving`
// is the control that had the focus before an update began; with null, the window's current focus
// widget is used.
void NotchShelfView::rebuildKeyViewLoop(ShelfControl* preserving) {
    m_ring.clear();
    if (!m_hasContent) return;
    for (NotchShelfPage page : m_state.pages()) m_ring << tab(page);
    m_ring << m_pin << m_settings;
    m_ring << pageControls();

    ShelfControl* candidate = preserving;
    if (!candidate) {
        QWidget* w = window();
        if (!w) return;
        candidate = qobject_cast<ShelfControl*>(w->focusWidget());
        if (!candidate) return;
    }
    // A control beside the pages (a panel opening over them) keeps its keyboard.
    if (m_ring.contains(candidate) || !isAncestorOf(candidate)) return;
    // Here the focus was on a control of this view that has left the ring, so it goes to the
    // current tab. For instance, the paste button loses it to the Files tab when the clipboard no
    // longer holds files to store.
    tab(m_page)->setFocus(Qt::OtherFocusReason);
}

void NotchShelfView::focusDefaultControl() {
    assertShelfMainThread();
    if (!m_hasContent) {
        m_focusOnContent = true; // the current page's tab takes the keyboard once it is built
        return;
    }
    // Brings the ring up to date first, so that Tab continues from the chosen tab through the
    // controls shown now.
    rebuildKeyViewLoop(nullptr);
    tab(m_page)->setFocus(Qt::OtherFocusReason);
}

bool NotchShelfView::focusNextPrevChild(bool next) {
    // Pages that gave way to a panel keep their ring, but the keyboard goes round what shows.
    if (m_ring.isEmpty() || !isVisible()) return QWidget::focusNextPrevChild(next);
    QWidget* focus = window() ? window()->focusWidget() : nullptr;
    const qsizetype index = m_ring.indexOf(qobject_cast<ShelfControl*>(focus));
    qsizetype target = 0;
    // Wraps at both ends. In a ring of 8, going back from index 0 gives (0 + 7) % 8 = 7, and going
    // on from 7 gives 8 % 8 = 0. Adding size - 1 avoids a negative remainder. A focus outside the
    // ring starts at index 0 in either direction.
    if (index >= 0) target = (index + (next ? 1 : m_ring.size() - 1)) % m_ring.size();
    m_ring.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool NotchShelfView::isTrackingInteraction() const {
    return (m_dashboard && m_dashboard->isTracking()) || (m_tools && m_tools->isTracking());
}

bool NotchShelfView::isEditingDashboard() const {
    return m_page == NotchShelfPage::dashboard && m_dashboard && m_dashboard->isEditing();
}

void NotchShelfView::resumeDashboardEditing() {
    if (m_page == NotchShelfPage::dashboard && m_dashboard) m_dashboard->beginEditing();
}

// Takes view coordinates, with y downwards, and answers for the surface as it is drawn at this
// moment of the motion, not for its target size.
bool NotchShelfView::shapeContains(QPointF point) const {
    return m_shapePath.contains(point);
}

// Hiding a parent does not mark its children as hidden, so the check walks up through the
// ancestors.
bool NotchShelfView::effectivelyHidden() const {
    for (const QWidget* w = this; w; w = w->parentWidget()) {
        if (w->isHidden()) return true;
    }
    return false;
}

// The home page counts as presented when the shelf is open, Home is the current page and nothing
// above hides the view. Whatever changes one of the three has to call this, as applyToContent(),
// setExpanded() and the show and hide events do.
void NotchShelfView::updateDashboardPresented() {
    if (!m_dashboard) return;
    m_dashboard->setPresented(m_motion->isExpanded() && m_page == NotchShelfPage::dashboard && !effectivelyHidden());
}

// Size and motion.

QSizeF NotchShelfView::size(const NotchShelfState& state, NotchShelfPage page) {
    return ShelfSizeRule::size(state, page);
}

QSizeF NotchShelfView::maximumSize() { return ShelfSizeRule::maximumSize(); }

double NotchShelfView::usageContentHeight(NotchShelfDensity density, int count) {
    return ShelfSizeRule::usageContentHeight(density, count);
}

// The size without the feedback line. Under a height limit the line's height comes off first, so
// page and line together stay within it; the tools page shows messages in its footer and gives up
// nothing.
QSizeF NotchShelfView::preferredSize() const {
    QSizeF size = ShelfSizeRule::size(m_state, m_page);
    if (m_heightLimit) {
        const bool line = m_message.has_value() && m_state.effectivePage(m_page) != NotchShelfPage::tools;
        size.setHeight(std::min(size.height(), *m_heightLimit - (line ? kShelfFeedbackHeight : 0)));
    }
    return size;
}

// The size the surface aims for, feedback line included. preferredSize() leaves that line out, and
// performLayout() needs both.
QSizeF NotchShelfView::targetSize() const {
    QSizeF size = ShelfSizeRule::targetSize(m_state, m_page, m_message.has_value());
    if (m_heightLimit) size.setHeight(std::min(size.height(), *m_heightLimit));
    return size;
}

void NotchShelfView::setHeightLimit(std::optional<double> limit) {
    assertShelfMainThread();
    if (limit == m_heightLimit) return;
    // Read before the limit is stored, so that the motion starts just when the limit really alters
    // the target. A limit above the natural height changes nothing on screen.
    const QSizeF before = targetSize();
    m_heightLimit = limit;
    performLayout();
    if (m_motion->isExpanded() && targetSize() != before) startMotion(canAnimate());
}

bool NotchShelfView::isExpanded() const { return m_motion->isExpanded(); }

bool NotchShelfView::isAnimating() const { return m_motion->needsFrames() || m_pageFade.has_value(); }

std::optional<NotchShelfPage> NotchShelfView::fadingPage() const {
    if (!m_pageFade) return std::nullopt;
    return m_pageFade->page;
}

// The clock passed in is not owned and has to outlive its use here; null goes back to the view's
// own.
void NotchShelfView::setMediaClock(const Clock* clock) {
    m_clock = clock ? clock : m_ownClock.get();
    auto motion = std::make_unique<ShelfMotion>(m_clock, [this] { return targetSize(); });
    // Keep the current motion state: a new clock only changes where time comes from.
    const bool expanded = m_motion->isExpanded();
    m_motion->onShapeChanged = nullptr;
    m_motion = std::move(motion);
    m_motion->onShapeChanged = [this] { updateShape(); };
    // The new motion takes over open or closed and jumps to the end of it. It is given no
    // completion, so one still waiting in the old motion is not carried over.
    m_motion->setExpanded(expanded, nullptr);
    m_motion->finish();
    syncFrames();
}

void NotchShelfView::setExpanded(bool expanded, bool animated, std::function<void()> completion) {
    assertShelfMainThread();
    // Comes first because updateDashboardPresented() and the layout below ask the motion whether
    // the shelf is expanded. The completion is handed to the motion, which is started at the end.
    m_motion->setExpanded(expanded, std::move(completion));
    if (expanded) {
        updateDashboardPresented();
    } else {
        // Closing ends edit mode on both pages, so the shelf does not open again in the middle of
        // editing.
        if (m_dashboard) {
            m_dashboard->setPresented(false);
            m_dashboard->endEditing();
        }
        if (m_tools) m_tools->endEditing();
    }
    performLayout();
    startMotion(animated);
}

bool NotchShelfView::canAnimate() const {
    const QWidget* w = window();
    if (!w || !w->isVisible())
        return false;
    // A panel kept on screen while the shelf is closed hides the content that holds the view.
    for (const QWidget* p = parentWidget(); p && p != w; p = p->parentWidget())
        if (p->isHidden())
            return false;
    return true;
}

// The caller's wish, the view being on screen and Reduce Motion are passed on separately, and the
// motion weighs them. The timer is matched afterwards, when it is known whether frames are needed.
void NotchShelfView::startMotion(bool animated) {
    m_motion->start(animated, canAnimate(), m_reduceMotion);
    syncFrames();
}

// Takes the same step as a timer tick, for a caller that advances the clock itself.
void NotchShelfView::stepMotion() { onFrame(); }

void NotchShelfView::onFrame() {
    m_motion->step();
    if (m_pageFade) {
        // Progress is time over duration: 0.07 s into the fade gives 0.5, and the opacity is then
        // 0.55 plus 0.45 times the eased 0.5.
        const double progress = (m_clock->now() - m_pageFade->start) / kPageFadeSeconds;
        if (progress >= 1 || !m_pageFadeEffect) {
            if (m_pageFadeEffect) {
                QWidget* widget = pageWidget(m_pageFade->page);
                // The effect is removed and not left at full opacity, because a page with an
                // effect is rendered off screen before it is drawn. The comparison spares an
                // effect that someone else has put on the page since.
                if (widget && widget->graphicsEffect() == m_pageFadeEffect) widget->setGraphicsEffect(nullptr);
            }
            m_pageFade.reset();
        } else {
            m_pageFadeEffect->setOpacity(kPageFadeFrom + (1 - kPageFadeFrom) * shelfEaseOut(progress));
        }
    }
    // The view opacity reaches the content layer through updateShape(), so a dissolve has to run
    // it on each frame.
    if (m_motion->isDissolving()) updateShape();
    syncFrames();
}

// Has to follow whatever starts or ends a motion or a fade. Without it the timer would stay off
// and the animation stand still, or it would go on ticking with nothing to move.
void NotchShelfView::syncFrames() {
    const bool needed = m_motion->needsFrames() || m_pageFade.has_value();
    if (needed && !m_frames->isActive()) m_frames->start();
    if (!needed && m_frames->isActive()) m_frames->stop();
}

// With a value, the surface fills the whole view and the content takes exactly that opacity,
// whatever size the motion has. Without one, both follow the motion again.
void NotchShelfView::setInlineReturnOpacity(std::optional<double> opacity) {
    assertShelfMainThread();
    m_inlineReturnOpacity = opacity;
    updateShape();
}

void NotchShelfView::updateShape() {
    const double w = std::max(0.0, m_motion->width().value);
    const double h = std::max(0.0, m_motion->height().value);
    // The surface in the view's own coordinates (y up), then in Qt's (y down).
    QRectF surface;
    if (m_inlineReturnOpacity) {
        surface = QRectF(rect());
    } else {
        const QRectF up = shelfSurfaceRect(QRectF(0, 0, width(), height()), w, h);
        // Turns the bottom-based rectangle into a top-based one: in a view 300 high, a surface 100
        // high at y 200 gets 300 - 200 - 100 = 0 and touches the top edge.
        surface = QRectF(up.x(), height() - up.y() - up.height(), up.width(), up.height());
    }
    m_shapePath = shelfSurfacePath(surface);

    const QSizeF target = targetSize();
    const double contentOpacity = m_inlineReturnOpacity ? *m_inlineReturnOpacity : shelfContentOpacity(w, h, target);
    m_contentOpacity = contentOpacity;
    // The two opacities multiply: content at 0.5 in a view at 0.8 shows at 0.4. At 1 the effect is
    // switched off, so the content is painted directly and not by way of an off-screen picture.
    const double shown = contentOpacity * m_motion->viewOpacity();
    m_contentEffect->setOpacity(shown);
    m_contentEffect->setEnabled(shown < 1);

    // Controls outside the surface are neither drawn nor hit. The cut lies a pixel outside the
    // outline: one along it would clip the partly covered pixels of what is drawn up to the edge
    // (a tool's own rounded surface), and under a compositor its corners would show as stairs.
    const QPainterPath local = m_shapePath.isEmpty() ? QPainterPath()
                                                     : shelfSurfacePath(surface.adjusted(-1, -1, 1, 1))
                                                           .translated(-QPointF(m_content->pos()));
    // The mask is in the content layer's coordinates, hence the translation above by that layer's
    // position. A region has whole pixels, so its edge is hard and the smooth edge has to come
    // from painting.
    QRegion mask(local.toFillPolygon().toPolygon());
    // An empty mask would mean "no mask" to Qt; a collapsed surface must show and take nothing.
    if (mask.isEmpty()) mask = QRegion(-2, -2, 1, 1);
    m_content->setMask(mask);
    m_outline->update();
    QWidget::update();
    // Comes last, so a listener that asks shapeContains() gets the new outline.
    if (onSurfaceChanged)
        onSurfaceChanged();
}

// Places everything for the target size at once, and the motion then uncovers it, so controls do
// not shift while the surface grows. It has to run after a change of state, page, message, limit
// or view size.
void NotchShelfView::performLayout() {
    const QSizeF target = targetSize();
    const double pageHeight = preferredSize().height();
    const QList<NotchShelfPage> visible = m_state.pages();
    const ShelfViewFrames frames = shelfViewFrames(width(), target, pageHeight, m_state.density,
                                                   static_cast<int>(visible.size()),
                                                   static_cast<int>(m_state.shownProviders().size()));
    m_outline->setGeometry(rect());
    setFrameFromTop(m_content, frames.content.x(), frames.content.y(), frames.content.width(), frames.content.height());
    if (!m_hasContent) {
        // Even without controls the surface and the mask have to follow the new size.
        updateShape();
        return;
    }
    setFrameFromTop(m_settings, frames.settings.x(), frames.settings.y(), frames.settings.width(), frames.settings.height());
    setFrameFromTop(m_pin, frames.pin.x(), frames.pin.y(), frames.pin.width(), frames.pin.height());
    setFrameFromTop(m_navigation, frames.navigation.x(), frames.navigation.y(), frames.navigation.width(),
                    frames.navigation.height());
    // Frames are given out in the order of the visible pages. A hidden tab keeps its old frame
    // until it is visible again.
    for (qsizetype i = 0; i < visible.size() && i < frames.tabs.size(); ++i) {
        const QRectF& f = frames.tabs.at(i);
        setFrameFromTop(tab(visible.at(i)), f.x(), f.y(), f.width(), f.height());
    }
    for (QWidget* page : {static_cast<QWidget*>(m_dashboard), m_trayContent}) {
        if (page) setFrameFromTop(page, frames.page.x(), frames.page.y(), frames.page.width(), frames.page.height());
    }
    // A page cut by the screen's height scrolls above the surface's bottom margin: the Home grid
    // inside its own scroll view, the Tools page as a whole (its footer comes last, below the tiles).
    const double bottom = shelfDensityMetrics(m_state.density).bottomInset;
    const bool cut = pageHeight < ShelfSizeRule::size(m_state, m_page).height();
    if (m_dashboard) {
        // Passing no limit on other pages or when nothing is cut takes an earlier limit away.
        m_dashboard->setHeightLimit(cut && m_page == NotchShelfPage::dashboard
                                        ? std::optional<double>(frames.page.height() - bottom)
                                        : std::nullopt);
    }
    if (m_toolsScroller) {
        const bool toolsCut = cut && m_page == NotchShelfPage::tools;
        const double shown = toolsCut ? std::max(frames.page.height() - bottom, 0.0) : frames.page.height();
        setFrameFromTop(m_toolsScroller, frames.page.x(), frames.page.y(), frames.page.width(), shown);
        // As an example, take a full size of 500 with the page starting at 50, a visible page
        // height of 250 and a bottom inset of 12. The cut scroller is 238 high and its content 500
        // - 50 - 12 = 438, leaving 200 to scroll. Uncut, the content is at least as high as the
        // scroller, so the page fills it.
        const double full = ShelfSizeRule::size(m_state, NotchShelfPage::tools).height() - frames.page.y();
        m_toolsScroller->setContentHeight(toolsCut ? full - bottom : std::max(full, shown));
    }
    if (m_usage) {
        setFrameFromTop(m_usage, frames.usagePage.x(), frames.usagePage.y(), frames.usagePage.width(),
                        frames.usagePage.height());
    }
    setFrameFromTop(m_feedback, frames.feedback.x(), frames.feedback.y(), frames.feedback.width(), frames.feedback.height());
    setFrameFromTop(m_openTray, frames.openTray.x(), frames.openTray.y(), frames.openTray.width(), frames.openTray.height());
    setFrameFromTop(m_trayIconPlate, frames.trayIconPlate.x(), frames.trayIconPlate.y(), frames.trayIconPlate.width(),
                    frames.trayIconPlate.height());
    setFrameFromTop(m_trayIcon, frames.trayIcon.x(), frames.trayIcon.y(), frames.trayIcon.width(), frames.trayIcon.height());
    setFrameFromTop(m_trayTitle, frames.trayTitle.x(), frames.trayTitle.y(), frames.trayTitle.width(),
                    frames.trayTitle.height());
    setFrameFromTop(m_trayCount, frames.trayCount.x(), frames.trayCount.y(), frames.trayCount.width(),
                    frames.trayCount.height());
    setFrameFromTop(m_chooseFiles, frames.chooseFiles.x(), frames.chooseFiles.y(), frames.chooseFiles.width(),
                    frames.chooseFiles.height());
    setFrameFromTop(m_pasteFiles, frames.pasteFiles.x(), frames.pasteFiles.y(), frames.pasteFiles.width(),
                    frames.pasteFiles.height());
    setFrameFromTop(m_trayIssue, frames.trayIssue.x(), frames.trayIssue.y(), frames.trayIssue.width(),
                    frames.trayIssue.height());
    // Keeps the outline above children added since the last layout.
    m_outline->raise();
    // Has to come after the content layer is placed, because the mask is computed from that
    // layer's position.
    updateShape();
}

// Events.

void NotchShelfView::paintEvent(QPaintEvent*) {
    // Only the surface is filled. What lies around it stays transparent, as the translucent
    // background set in the constructor allows.
    if (m_shapePath.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_motion->viewOpacity());
    painter.fillPath(m_shapePath, m_surfaceColor);
}

void NotchShelfView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    performLayout();
}

void NotchShelfView::mousePressEvent(QMouseEvent* event) {
    // Beside the rounded surface the view takes nothing, so the press reaches what lies below.
    m_pressedInside = shapeContains(event->position());
    if (m_pressedInside) event->accept();
    else event->ignore();
}

void NotchShelfView::mouseReleaseEvent(QMouseEvent* event) {
    // Goes by where the press began and not by where the pointer is now, so a press and its
    // release are treated alike even if the pointer left the surface in between.
    if (m_pressedInside) event->accept();
    else event->ignore();
    m_pressedInside = false;
}

// Ctrl+, opens the settings from anywhere in the shelf, as the settings window's menu does there.
void NotchShelfView::keyPressEvent(QKeyEvent* event) {
    // Other flags, such as the keypad's, are masked out before the comparison. Ctrl has to be the
    // one modifier left, so Ctrl+Shift+comma goes on to the base class.
    const auto modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_Comma && modifiers == Qt::ControlModifier) {
        event->accept();
        reportAction(NotchShelfAction::openSettings);
        return;
    }
    QWidget::keyPressEvent(event);
}

void NotchShelfView::wheelEvent(QWheelEvent* event) {
    const auto result = m_scroll.handleWheel(event->phase(), event->pixelDelta(), event->angleDelta(),
                                             event->timestamp(), QApplication::wheelScrollLines());
    if (result.outcome == ShelfScrollTracker::Outcome::notHandled) {
        QWidget::wheelEvent(event);
        return;
    }
    // Accepted even without a step: the tracker may have taken the movement without it being
    // enough for a page change, and passing it on would scroll something behind the shelf.
    event->accept();
    if (result.step) moveTab(*result.step);
}

void NotchShelfView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown before any state came: the home page shows the one the view was made with.
    if (m_dashboardAwaitsState) {
        m_dashboardAwaitsState = false;
        if (m_dashboard) {
            m_dashboard->apply(m_state);
            rebuildKeyViewLoop(nullptr);
            performLayout();
        }
    }
    updateDashboardPresented();
}

void NotchShelfView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Tells the home page it is no longer presented, also when it was an ancestor that got hidden.
    updateDashboardPresented();
}

void NotchShelfView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A palette change can alter the system accent or the colours behind the theme, while the
    // theme itself stays. The flag matters because such events can arrive while the constructor is
    // still at work.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) && m_themeIsReady)
        refreshColors();
}

// One set of page makers for the whole process, empty until someone fills it. The view's
// constructor copies it when it is given no makers of its own, so filling it later does not reach
// views that exist already.
ShelfPages& ShelfPages::installed() {
    static ShelfPages pages;
    return pages;
}

} // namespace brevold
