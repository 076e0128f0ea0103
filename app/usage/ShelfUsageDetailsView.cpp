/*
 * Keeps a view of AI usage up to date: a provider picker, a scrolling form of sections and an
 * optional footer, in a settings or a shelf variant. Store, service, language and palette changes
 * and a one-minute timer all end in rebuildNow(), which asks the UsageDetailsModel what to show.
 * The form is described as slots, and place() compares their keys and signatures with the widgets
 * on screen to keep, update or replace each one. The lists m_made, m_gone and m_replaced carry the
 * result of one pass to the focus handling, which has to run after new widgets are shown and
 * before old ones are hidden.
 */
#include "app/usage/ShelfUsageDetailsView.h"


#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "app/core/HostCompanionApplication.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfToolPalette.h"
#include "app/usage/AIProviderMark.h"
#include "app/usage/UsageRows.h"
#include "app/usage/UsageStyle.h"
#include "app/usage/model/BundledUsageService.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageFormatting.h"
#include "app/usage/model/UsageQuotaStore.h"
#include "platform/clock/Clock.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QWindow>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace brevold {

namespace {

constexpr int kTimelineMs = 60 * 1000;

QString L(const char* korean) { return localized(QString::fromUtf8(korean)); }

// A grouped form section: a softly filled rounded box.
class FormSection : public QWidget {
public:
    explicit FormSection(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(10);
    }
    // The cast holds because the constructor installs a QVBoxLayout; a section must not be given
    // another kind of layout.
    QVBoxLayout* column() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(usageTextColor(UsageTextRole::primary, this), 0.06));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    }
};

// A symbol drawn in the secondary colour, sized to its box.
class SymbolView : public QWidget {
public:
    SymbolView(const QString& symbol, int size, QWidget* parent) : QWidget(parent), m_symbol(symbol) {
        setFixedSize(size, size);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintShelfSymbol(p, m_symbol, QRectF(rect()), usageTextColor(UsageTextRole::secondary, this));
    }

private:
    QString m_symbol;
};

QLabel* dimmed(const QString& text, QWidget* parent, double points = kUsageCallout) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    styleUsageLabel(label, UsageTextRole::secondary, points);
    return label;
}

QWidget* warningLabel(const QString& text, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), 14, box), 0, Qt::AlignTop);
    row->addWidget(dimmed(text, box), 1);
    box->setAccessibleName(text);
    return box;
}

// One overview row: the whole rectangle is the button.
class OverviewRowButton : public QAbstractButton {
public:
    explicit OverviewRowButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // A button does not shrink below its preferred width; a row does, down to its layout's
        // minimum, wrapping its texts: its long titles never make the panel's content wider than
        // the panel.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // At rest the row paints no background of its own. The enter and leave handlers below
        // request the repaint that makes the hover fill come and go.
        if (!underMouse() && !hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QColor fill = withAlpha(usageTextColor(UsageTextRole::primary, this), 0.06);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        // The keyboard's ring, standing out from the row's fill as well as from the ground.
        if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
            // Four palette roles, each plain and with the 6% fill blended in, give eight colours
            // the ring has to stand out from. Alpha is forced to 255 so that contrast is judged
            // between opaque colours.
            std::vector<QColor> beside;
            for (QPalette::ColorRole role : {backgroundRole(), QPalette::Window, QPalette::AlternateBase, QPalette::Midlight}) {
                QColor ground = palette().color(role);
                ground.setAlpha(255);
                beside.push_back(ground);
                QColor filled = blendedColor(ground, fill.alphaF(), fill);
                filled.setAlpha(255);
                beside.push_back(filled);
            }
            const QColor ring = KeyboardGuide::readableRingColor(KeyboardGuide::ringColor(this), beside);
            KeyboardGuide::drawRing(p, ring, QRectF(rect()), 6);
        }
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

// The focused control of a view about to be drawn anew, told by its kind, its name and how many
// controls of that kind and name come before it, so that its replacement takes the focus back.
// The focused control of a part about to be made anew, told by its kind, its name and how many
// controls of that kind and name come before it in the part, so that its twin in the new part
// takes the keyboard over.
struct FocusMark {
    // The class name from the meta-object. A class without Q_OBJECT reports its nearest base that
    // has it, so an OverviewRowButton counts as "QAbstractButton" and the name has to tell such
    // controls apart.
    QByteArray kind;
    QString name;
    int ordinal = 0;
};

// Tries the accessible name, then a button's text, then the object name. The result is matched
// between old and new widgets, so it should be something both of them carry.
QString focusName(const QWidget* widget) {
    if (!widget->accessibleName().isEmpty())
        return widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text();
    return widget->objectName();
}

bool matches(const QWidget* widget, const FocusMark& mark) {
    return widget->metaObject()->className() == mark.kind && focusName(widget) == mark.name;
}

// The ordinal is the number of equal controls met before the focused one in findChildren() order:
// with two equal buttons ahead of it the mark gets 2, with none 0.
FocusMark markFocus(const QWidget* root, const QWidget* focused) {
    FocusMark mark{focused->metaObject()->className(), focusName(focused), 0};
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget == focused)
            break;
        if (matches(widget, mark))
            ++mark.ordinal;
    }
    return mark;
}

// StrongFocus contains the TabFocus bit and ClickFocus does not, so the picker's unchosen segments
// fail this test. A widget with a focus proxy is left out because the proxy is what receives the
// keyboard.
bool takesTab(const QWidget* widget) {
    return widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

// The twin of a marked control in a part made anew, else the part's first control; null when the
// part has none.
QWidget* twinIn(QWidget* root, const FocusMark& mark) {
    // The new part can itself be the control, as with an overview row or the picker segment that
    // updatePicker() names as the replacement.
    if (takesTab(root))
        return root;
    int seen = 0;
    QWidget* match = nullptr;
    QWidget* first = nullptr;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!takesTab(widget))
            continue;
        if (!first)
            first = widget;
        if (!matches(widget, mark))
            continue;
        match = widget;
        // With ordinal 1 the first match is remembered (seen 0) and the second ends the search
        // (seen 1). If the new part has fewer equal controls, the last one found is used. After a
        // language change the names may not match at all, and then the first control takes over.
        if (seen++ == mark.ordinal)
            break;
    }
    return match ? match : first;
}

// The controls under `widget` that can take the keyboard, in the order its layouts show them
// (top to bottom, leading to trailing), whatever order they were made in.
void collectStops(QWidget* widget, QList<QWidget*>& stops, bool isRoot = false);

// Notes in `seen` each widget the layout manages, nested layouts included, so that collectStops()
// does not visit it a second time among the plain children.
void collectLayoutStops(QLayout* layout, QList<QWidget*>& stops, QList<QWidget*>& seen) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* child = item->widget()) {
            seen.append(child);
            collectStops(child, stops);
        } else if (QLayout* inner = item->layout()) {
            collectLayoutStops(inner, stops, seen);
        }
    }
}

void collectStops(QWidget* widget, QList<QWidget*>& stops, bool isRoot) {
    // A widget marked "usageGone" stays a child until its deferred deletion runs, so its whole
    // subtree is cut off here. The root is exempt from this test and is not listed as a stop
    // itself.
    if (!isRoot && (widget->isWindow() || widget->property("usageGone").toBool()))
        return;
    // Accepts any focus policy but NoFocus, so it is wider than takesTab(): unchosen picker
    // segments keep their place in the order although Tab skips them.
    if (!isRoot && widget->focusPolicy() != Qt::NoFocus && !widget->focusProxy())
        stops.append(widget);
    // Only the content of a scroll area is walked; its viewport and scroll bars are not stops of
    // this view.
    if (auto* area = qobject_cast<QScrollArea*>(widget)) {
        if (area->widget())
            collectStops(area->widget(), stops);
        return;
    }
    QList<QWidget*> seen;
    if (QLayout* layout = widget->layout())
        collectLayoutStops(layout, stops, seen);
    // Children that no layout manages come last, in the order they were made.
    for (QObject* object : widget->children())
        if (auto* child = qobject_cast<QWidget*>(object); child && !seen.contains(child))
            collectStops(child, stops);
}

// Lets hover and clicks fall through to the row button. Call it after the children exist, since
// widgets added later are not covered.
void transparentChildren(QWidget* widget) {
    for (auto* child : widget->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// A metric without a remaining value becomes one wrapping text. Otherwise the title and the large
// percentage sit on a common baseline, and the box carries the summary text for accessibility.
QWidget* metricView(const UsageOverviewMetric& metric, QWidget* parent) {
    if (!metric.remaining) {
        // Wraps: a group's name and the note may be longer than the row has room for.
        auto* label = dimmed(metric.summaryText(), parent);
        label->setAlignment(Qt::AlignRight);
        return label;
    }
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* title = dimmed(metric.title, box);
    title->setAlignment(Qt::AlignRight);
    auto* percent = plainLabel(usagePercentText(*metric.remaining), box);
    styleUsageLabel(percent, UsageTextRole::primary, 20, QFont::DemiBold);
    row->addWidget(title, 1, Qt::AlignBaseline);
    row->addWidget(percent, 0, Qt::AlignBaseline);
    box->setAccessibleName(metric.summaryText());
    return box;
}

// Everything except Claude and Antigravity falls through to the Codex mark, `all` included, so
// callers should pass a single provider.
AIProviderMark::Provider markProvider(ShelfUsageProvider provider) {
    switch (provider) {
    case ShelfUsageProvider::claude: return AIProviderMark::Provider::claude;
    case ShelfUsageProvider::antigravity: return AIProviderMark::Provider::antigravity;
    default: break;
    }
    return AIProviderMark::Provider::codex;
}

} // namespace

// Returned by reference so that the host can install its own test. The default accepts no window,
// which leaves focusWindowChanged() without effect until one is set.
std::function<bool(QWindow*)>& ShelfUsageDetailsView::settingsWindowTest() {
    static std::function<bool(QWindow*)> test = [](QWindow*) { return false; };
    return test;
}

std::function<void(const QUrl&)>& ShelfUsageDetailsView::urlOpener() {
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

QUrl ShelfUsageDetailsView::claudeUsagePage() { return HostCompanionApplication(HostCompanionApplication::claude).webPage(); }

ShelfUsageDetailsView::ShelfUsageDetailsView(CodexUsageStore& codex, ClaudeUsageStore& claude,
                                             AntigravityUsageStore& antigravity, Options options, QWidget* parent)
    : QWidget(parent), m_codex(codex), m_claude(claude), m_antigravity(antigravity), m_options(std::move(options)) {
    // The two fallbacks guarantee a service and a clock from here on; now(), the service rows and
    // the signal connections use them without a null check.
    if (!m_options.background)
        m_options.background = &BundledUsageService::shared();
    if (!m_options.wall)
        m_options.wall = Clocks::system().wall;
    UsageDetailsModel::Options modelOptions;
    modelOptions.initialProvider = m_options.initialProvider;
    modelOptions.providerFilter = m_options.providerFilter;
    // The model learns only whether settings can be opened. The callback itself stays in
    // m_options, where the footer calls it.
    modelOptions.hasOpenSettings = static_cast<bool>(m_options.openSettings);
    modelOptions.visibility = m_options.visibility;
    // An empty getter is not passed on, so the model keeps the default its options came with.
    if (m_options.selectionGet)
        modelOptions.selectionGet = m_options.selectionGet;
    modelOptions.selectionSet = m_options.selectionSet;
    modelOptions.hasLegacyHelpers = m_options.hasLegacyHelpers;
    // The model gets plain pointers to the stores, and the view keeps references to them, so the
    // stores must outlive the view.
    m_model = std::make_unique<UsageDetailsModel>(
        UsageDetailsModel::Stores{&m_codex, &m_claude, &m_antigravity, m_options.background}, std::move(modelOptions));
    // Taken before the first rebuild, so that selectionChanged() sees no change there and starts
    // no refresh. The first refresh comes with showEvent().
    m_lastSelection = m_model->selectedProvider();

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes straight to the first control; the area scrolls to follow it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    if (!m_model->isSettingsVariant()) {
        m_scroll->setAttribute(Qt::WA_TranslucentBackground);
        m_scroll->viewport()->setAutoFillBackground(false);
    }
    m_layout->addWidget(m_scroll, 1);

    connect(&m_codex, &CodexUsageStore::changed, this, &ShelfUsageDetailsView::scheduleRebuild);
    connect(&m_claude, &UsageQuotaStoreBase::changed, this, &ShelfUsageDetailsView::scheduleRebuild);
    connect(&m_antigravity, &UsageQuotaStoreBase::changed, this, &ShelfUsageDetailsView::scheduleRebuild);
    connect(m_options.background, &BundledUsageService::changed, this, &ShelfUsageDetailsView::scheduleRebuild);
    connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString& key) {
        // Texts are fixed when many of the widgets are made, so a new language needs a full
        // remake. scheduleRebuild() is itself queued and then queues rebuildNow(), so the texts
        // are read after the handlers that run directly on this signal.
        if (key == BVLanguage::defaultsKey) {
            m_remake = true;
            QMetaObject::invokeMethod(this, &ShelfUsageDetailsView::scheduleRebuild, Qt::QueuedConnection);
        }
    });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ShelfUsageDetailsView::focusWindowChanged);
    // The overview and the provider sections are computed from the current time, so they are drawn
    // again each minute even when no store reports a change.
    m_timeline.setInterval(kTimelineMs);
    connect(&m_timeline, &QTimer::timeout, this, &ShelfUsageDetailsView::rebuildNow);
    m_timeline.start();
    // Called directly, so the view already has its content when the constructor returns.
    rebuildNow();
}

ShelfUsageDetailsView::~ShelfUsageDetailsView() = default;

QSize ShelfUsageDetailsView::sizeHint() const { return QSize(448, 366); }

// The time handed to the model comes from this clock, so a clock given in the options governs the
// sections and the overview.
double ShelfUsageDetailsView::now() const { return m_options.wall->now(); }


// Merges bursts: three stores changing in one event-loop turn lead to one queued rebuild.
// rebuildNow() clears the flag as its first step, so a change that arrives during a pass queues
// another one.
void ShelfUsageDetailsView::scheduleRebuild() {
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &ShelfUsageDetailsView::rebuildNow, Qt::QueuedConnection);
}

void ShelfUsageDetailsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns; only a show made by the application triggers the refresh.
    if (!event->spontaneous())
        m_model->refreshShownProvidersIfStale();
}

void ShelfUsageDetailsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // setPalette() delivers PaletteChange before it returns. Without the m_applyingPalette test
    // the view's own palette update would ask for a full remake. A new parent counts too, because
    // the appearance depends on where the view sits.
    if ((event->type() == QEvent::PaletteChange && !m_applyingPalette) || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ParentChange) {
        m_remake = true;
        scheduleRebuild();
    }
}

// Applies to the settings variant alone, and only when the window gaining focus passes the host's
// test. The service status is then read again, along with the providers whose data is stale.
void ShelfUsageDetailsView::focusWindowChanged(QWindow* window) {
    if (!m_model->isSettingsVariant() || !window || !settingsWindowTest()(window))
        return;
    m_options.background->refreshStatus();
    m_model->refreshShownProvidersIfStale();
}

// Reached from the picker, from the overview and from each rebuild. Comparing with the last
// selection makes the refresh happen once per change, whichever path notices it first. The new
// value is stored before the refresh, so a nested call finds nothing left to do.
void ShelfUsageDetailsView::selectionChanged() {
    const auto selected = m_model->selectedProvider();
    if (selected == m_lastSelection)
        return;
    m_lastSelection = selected;
    m_model->refreshShownProvidersIfStale();
}

// Serves a click on an overview row, which disappears with this change. m_focusPicker has to be
// set before rebuildNow(), which uses it to move the keyboard to the chosen picker segment. The
// clicked row outlives its own signal because removed widgets are deleted later.
void ShelfUsageDetailsView::selectProvider(ShelfUsageProvider provider) {
    m_model->setSelectedProvider(provider);
    m_focusPicker = true;
    selectionChanged();
    rebuildNow();
}

void ShelfUsageDetailsView::setComparisonPeriod(UsageOverviewPeriod period) {
    m_period = period;
    scheduleRebuild();
}

QList<QWidget*> ShelfUsageDetailsView::pickerSegments() const {
    QList<QWidget*> segments;
    if (m_pickerGroup)
        for (auto* button : m_pickerGroup->buttons())
            segments.append(button);
    return segments;
}

// The panel's controls follow the shelf appearance it sits in (the shelf draws dark or light
// whatever the desktop's palette is).
void ShelfUsageDetailsView::applyAppearancePalette() {
    const ShelfAppearance appearance = effectiveShelfAppearance(this);
    const ShelfColors& colors = shelfColors(appearance);
    QPalette p = shelfToolkitPalette(appearance, palette());
    p.setColor(QPalette::Window, m_model->isSettingsVariant() ? colors.windowBackground : QColor(Qt::transparent));
    // Most passes change nothing here. Leaving early saves a palette change that would spread to
    // the child widgets.
    if (p == palette())
        return;
    m_applyingPalette = true;
    setPalette(p);
    m_applyingPalette = false;
}


// Empty by default, and rebuildNow() then skips building the summary. When set, it receives a
// summary only if it differs from the last one delivered.
std::function<void(const QString&)>& ShelfUsageDetailsView::drawnHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

void ShelfUsageDetailsView::rebuildNow() {
    m_rebuildPending = false;
    // Where the keyboard is in this view (also while its window is not the active one), and the
    // controls in Tab order, so that one that goes can hand the keyboard to the one at its place.
    QWidget* focused = window()->focusWidget();
    // A focus that lies outside this view is treated as none, so the pass leaves it where it is.
    if (focused && !isAncestorOf(focused))
        focused = nullptr;
    // Guarded pointers, because the updates that follow may destroy widgets. An entry that became
    // null is skipped when settleFocus() looks for a neighbour.
    QList<QPointer<QWidget>> stopsBefore;
    {
        QList<QWidget*> stops;
        collectStops(this, stops, true);
        for (QWidget* stop : stops)
            stopsBefore.append(stop);
    }
    // The lists describe one pass only. Their pointers from the previous pass may refer to widgets
    // deleted since, so they are emptied before anything reads them.
    m_gone.clear();
    m_replaced.clear();
    m_made.clear();
    applyAppearancePalette();
    // A selection the host changed meanwhile refreshes its providers.
    selectionChanged();
    updatePicker();
    updateForm();
    updateFooter();
    // Cleared only after picker, form and footer have run, since all three read it to decide
    // between updating and making anew.
    m_remake = false;
    // Shown now, not on the toolkit's next turn: the keyboard may go to one of them at once and must
    // not rest meanwhile on a control that cannot be seen.
    for (QWidget* made : std::as_const(m_made))
        made->show();
    // Marked before the focus is settled: the widgets remain in the tree until the event loop
    // deletes them, and collectStops() and drawnSummary() recognise them by this property.
    for (QWidget* gone : std::as_const(m_gone))
        gone->setProperty("usageGone", true);
    settleFocus(focused, stopsBefore);
    // Only now that nothing of theirs holds the keyboard: hiding a control that holds it would hand
    // it on to whatever follows in the window.
    for (QWidget* gone : std::as_const(m_gone)) {
        gone->hide();
        // Deferred, because the pass may be running inside a signal sent by one of these widgets,
        // such as the click on an overview row.
        gone->deleteLater();
    }
    orderTabStops();
    // A one-time request. It stays set while there is no picker and is fulfilled by the first pass
    // that has one.
    if (m_focusPicker && m_pickerGroup) {
        m_focusPicker = false;
        if (QAbstractButton* chosen = m_pickerGroup->checkedButton())
            chosen->setFocus(Qt::OtherFocusReason);
    }
    // While the folder panel is open the request waits. A pass after the panel has closed returns
    // the keyboard to the button that opened it.
    if (m_focusFolderButton && !m_codex.isFolderPanelOpen()) {
        m_focusFolderButton = false;
        if (auto* button = findChild<QPushButton*>(QStringLiteral("codexConnectFolder")))
            button->setFocus(Qt::OtherFocusReason);
    }
    if (drawnHook()) {
        const QString drawn = drawnSummary();
        if (drawn != m_lastDrawn) {
            m_lastDrawn = drawn;
            drawnHook()(drawn);
        }
    }
    emit rebuilt();
}

void ShelfUsageDetailsView::settleFocus(QWidget* focused, const QList<QPointer<QWidget>>& stopsBefore) {
    if (!focused)
        return;
    // m_gone holds the roots of removed parts, so the focused control may be the root itself or
    // lie anywhere below it. Null means the control survives, and the focus is then left alone.
    const auto goneRoot = [this](const QWidget* widget) -> QWidget* {
        for (QWidget* gone : std::as_const(m_gone))
            if (gone == widget || gone->isAncestorOf(widget))
                return gone;
        return nullptr;
    };
    QWidget* old = goneRoot(focused);
    if (!old)
        return;
    // Made anew: its twin takes the keyboard over.
    QWidget* target = nullptr;
    // `after` may be a part without any control; twinIn() then returns null and the search among
    // the neighbours takes over.
    for (const auto& [before, after] : std::as_const(m_replaced))
        if (before == old && after)
            target = twinIn(after, markFocus(old, focused));
    // Gone: the control now at its place in Tab order (the next one; at the end, the one before),
    // never one that destroys something.
    if (!target) {
        const auto usable = [&](QWidget* widget) {
            return widget && !goneRoot(widget) && takesTab(widget) && !ControlFocusKeeper::isDestructive(widget);
        };
        // With stops A, B, C, D and the focus on a removed B, C is tried first, then D, then A. If
        // C is destructive, D gets the keyboard. A focused widget that was no stop gives -1 and
        // skips both loops. When nothing qualifies, the view itself takes the focus.
        const qsizetype at = stopsBefore.indexOf(focused);
        for (qsizetype i = at + 1; at >= 0 && i < stopsBefore.size() && !target; ++i)
            if (usable(stopsBefore.at(i)))
                target = stopsBefore.at(i);
        for (qsizetype i = at - 1; at >= 0 && i >= 0 && !target; --i)
            if (usable(stopsBefore.at(i)))
                target = stopsBefore.at(i);
    }
    (target ? target : this)->setFocus(Qt::OtherFocusReason);
}

// Parts made later than their neighbours join the window's focus chain at its end: the view's
// controls are put back in the order they show, right after the view itself.
void ShelfUsageDetailsView::orderTabStops() {
    QList<QWidget*> stops;
    collectStops(this, stops, true);
    if (stops.isEmpty())
        return;
    // setTabOrder takes no first widget that refuses the keyboard; the view does only meanwhile.
    const Qt::FocusPolicy own = focusPolicy();
    setFocusPolicy(Qt::TabFocus);
    QWidget* previous = this;
    // Chains the stops pairwise: view to A, A to B, B to C. Each call places its second widget
    // directly after its first, so the pairs must be linked from front to back.
    for (QWidget* stop : std::as_const(stops)) {
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
    setFocusPolicy(own);
}

// Describes what is drawn as one line: the variant, the selected provider and the texts joined by
// "|". A checked box named X in the settings variant ends up as "X 1", an unchecked one as "X 0".
QString ShelfUsageDetailsView::drawnSummary() const {
    QStringList texts;
    if (m_form)
        for (QWidget* widget : m_form->findChildren<QWidget*>()) {
            // isVisibleTo() asks whether the widget would show if the form did, so the summary is
            // also complete while the view is off screen.
            if (widget->property("usageGone").toBool() || !widget->isVisibleTo(m_form))
                continue;
            // OverviewRowButton declares no Q_OBJECT, so qobject_cast cannot be used for it.
            if (dynamic_cast<OverviewRowButton*>(widget)) {
                QStringList row{widget->accessibleName()};
                for (const QLabel* label : widget->findChildren<QLabel*>())
                    row << label->text();
                texts << row.join(QLatin1Char(' '));
            }
            else if (auto* row = qobject_cast<UsageObservationRow*>(widget))
                texts << row->labelText();
            else if (auto* box = qobject_cast<QCheckBox*>(widget))
                texts << focusName(box) + (box->isChecked() ? QStringLiteral(" 1") : QStringLiteral(" 0"));
        }
    return QStringLiteral("%1 %2 %3")
        .arg(m_model->isSettingsVariant() ? QStringLiteral("settings") : QStringLiteral("shelf"),
             m_model->selectedProvider().rawValue(), texts.join(QLatin1Char('|')));
}

namespace {

// The keyboard's ring on the picker's segments: it stands out from the ground and from a segment's
// fill, chosen or not.
QColor pickerRingColor(const QWidget* view, const QColor& label) {
    std::vector<QColor> beside;
    for (QPalette::ColorRole role : {view->backgroundRole(), QPalette::Window}) {
        QColor ground = view->palette().color(role);
        ground.setAlpha(255);
        beside.push_back(ground);
        // These are the fills of an unchosen and a chosen segment in updatePicker()'s style sheet;
        // change them together. Two roles, each plain and with both fills, make six colours to
        // stand out from.
        for (double alpha : {0.06, 0.2}) {
            QColor filled = blendedColor(ground, alpha, label);
            filled.setAlpha(255);
            beside.push_back(filled);
        }
    }
    return KeyboardGuide::readableRingColor(KeyboardGuide::ringColor(view), beside);
}

// place() leaves a widget untouched while this string is equal, so each item field that affects
// the drawing has to be part of it; one left out would stay outdated on screen. The separator
// keeps neighbouring texts apart: "ab", "c" and "a", "bc" give different signatures.
QString itemSignature(const UsageSectionItem& item) {
    QStringList parts{QString::number(static_cast<int>(item.kind)), item.text, item.detail, item.accessibility,
                      item.provider.rawValue(), localized(item.title)};
    for (bool flag : {item.enabled, item.hasHelper, item.changing, item.refreshing, item.showsDisconnect, item.previous})
        parts << QString::number(flag ? 1 : 0);
    // Seventeen significant digits tell any two different doubles apart, so even the smallest
    // change of a value is noticed. The "-" marks a missing description, as distinct from an empty
    // one.
    parts << QString::number(item.remaining, 'g', 17) << (item.reset ? QString::number(*item.reset, 'g', 17) : QString())
          << (item.resetDescription ? localized(*item.resetDescription) : QStringLiteral("-"))
          << QString::number(item.observedAt, 'g', 17);
    return parts.join(QChar(0x1f));
}

// The key says which widget an item belongs to, the signature what it shows. Values that change,
// such as the remaining amount, must stay out of the key: they would turn an update into a removal
// plus a new part, and the link between old and new that the focus needs would be lost.
QString itemKey(const UsageSectionItem& item) {
    using Kind = UsageSectionItem::Kind;
    switch (item.kind) {
    case Kind::showInShelfToggle: return QStringLiteral("toggle:") + item.provider.rawValue();
    case Kind::helperConnection: return QStringLiteral("helper:") + item.provider.rawValue();
    case Kind::sourceTitle: return QStringLiteral("source");
    case Kind::folderButtons: return QStringLiteral("folders");
    case Kind::groupTitle: return QStringLiteral("group:") + item.text;
    case Kind::meter: return QStringLiteral("meter:") + item.title;
    case Kind::observation: return QStringLiteral("observation");
    case Kind::warning: return QStringLiteral("warning");
    case Kind::progress: return QStringLiteral("progress");
    case Kind::note: return QStringLiteral("note");
    case Kind::serviceMessage: return QStringLiteral("message");
    case Kind::claudeLink: return QStringLiteral("claudeLink");
    case Kind::loginItemsButton: return QStringLiteral("loginItems");
    case Kind::serviceSwitch: return QStringLiteral("serviceSwitch");
    }
    return QStringLiteral("item");
}

// Blocks toggled() while the state is copied from the host's flag; otherwise the handler would
// write the value back to the host as though the user had switched it.
void setCheckedQuietly(QAbstractButton* button, bool checked) {
    const QSignalBlocker quiet(button);
    button->setChecked(checked);
}

// Children made into a widget on screen show at once, not on the toolkit's next turn.
void showMadeChildren(QWidget* parent) {
    // Children of a hidden parent need nothing: they appear together with it.
    if (!parent->isVisible())
        return;
    for (QObject* object : parent->children())
        if (auto* child = qobject_cast<QWidget*>(object); child && !child->isWindow() && !child->isVisible())
            child->show();
}

} // namespace

// One part of the view, kept across redraws by its key: made once, then brought up to date.
struct ShelfUsageDetailsView::Slot {
    // Must be unique among the parts of one layout, since place() takes the first widget with the
    // same key.
    QString key;
    QString signature;                           // what it shows: an equal one needs no update
    std::function<QWidget*(QWidget*)> make;      // makes it under the given parent
    std::function<bool(QWidget*)> update;        // brings it up to date; empty or false: made anew
};

// Brings a layout in line with a list of slots. Widgets are recognised by their "usageSlot"
// property, so stretches and widgets without it are left alone. Nothing is hidden or deleted here:
// removed widgets go to m_gone, and rebuildNow() disposes of them once the keyboard has moved.
// Sections call it again for their own column.
void ShelfUsageDetailsView::place(QWidget* parent, QBoxLayout* layout, const QList<Slot>& parts) {
    QList<QWidget*> existing;
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* widget = layout->itemAt(i)->widget(); widget && widget->property("usageSlot").isValid())
            existing.append(widget);
    QList<QWidget*> placed;
    for (const Slot& slot : parts) {
        QWidget* kept = nullptr;
        for (QWidget* widget : std::as_const(existing))
            if (widget->property("usageSlot").toString() == slot.key) {
                kept = widget;
                break;
            }
        if (kept) {
            existing.removeOne(kept);
            const bool current = !m_remake && kept->property("usageSignature").toString() == slot.signature;
            // An unchanged part is neither updated nor remade. A changed one is updated first and
            // made anew if that fails: a warning with a new text has no update in updateItem(), so
            // it is replaced. During a remake both the signature and the update are bypassed.
            if (!current && !(!m_remake && slot.update && slot.update(kept))) {
                QWidget* fresh = slot.make(parent);
                m_gone.append(kept);
                // The pair lets settleFocus() look for the old control's twin in the new part
                // instead of moving to a neighbour.
                m_replaced.append(qMakePair(kept, fresh));
                layout->removeWidget(kept);
                kept = fresh;
                m_made.append(fresh);
            }
        } else {
            kept = slot.make(parent);
            m_made.append(kept);
        }
        kept->setProperty("usageSlot", slot.key);
        kept->setProperty("usageSignature", slot.signature);
        placed.append(kept);
    }
    // What is left matched no slot. It has no successor, so it goes to m_gone without a pair in
    // m_replaced.
    for (QWidget* widget : std::as_const(existing)) {
        layout->removeWidget(widget);
        m_gone.append(widget);
    }
    // Moves only what is out of place. With A, C and the stretch in the layout and A, B, C wanted,
    // A stays, the new B (index -1) is inserted at 1, and C is then already at 2. The stretch
    // remains at the end.
    for (int i = 0; i < placed.size(); ++i)
        if (layout->indexOf(placed.at(i)) != i) {
            layout->removeWidget(placed.at(i));
            layout->insertWidget(i, placed.at(i));
        }
}

// The picker exists only for two or more providers. It is made anew when their list changes or a
// remake is due; otherwise the same buttons get new texts, states and colours.
void ShelfUsageDetailsView::updatePicker() {
    const auto providers = m_model->pickerProviders();
    const bool shows = providers.size() >= 2;
    QWidget* old = nullptr;
    if (m_picker && (!shows || providers != m_pickerProviders || m_remake)) {
        old = m_picker;
        m_layout->removeWidget(old);
        m_gone.append(old);
        m_picker = nullptr;
        // The group is a child of the old picker and is deleted with it, so both pointers are
        // cleared together.
        m_pickerGroup = nullptr;
    }
    m_pickerProviders = shows ? providers : QList<ShelfUsageProvider>();
    if (!shows)
        return;
    const auto selected = m_model->selectedProvider();
    if (!m_picker) {
        m_picker = new QWidget(this);
        auto* row = new QHBoxLayout(m_picker);
        if (m_model->isSettingsVariant())
            row->setContentsMargins(20, 12, 20, 12);
        else
            row->setContentsMargins(0, 5, 0, 5);
        row->setSpacing(4);
        m_pickerGroup = new QButtonGroup(m_picker);
        m_pickerGroup->setExclusive(true);
        for (const auto provider : providers) {
            auto* button = new QPushButton(m_picker);
            button->setCheckable(true);
            button->setMinimumHeight(24);
            m_pickerGroup->addButton(button);
            row->addWidget(button, 1);
            // Connected to clicked(), which setting the checked state in code does not emit, so
            // bringing the segments up to date cannot change the selection.
            connect(button, &QPushButton::clicked, this, [this, provider] {
                m_model->setSelectedProvider(provider);
                selectionChanged();
                scheduleRebuild();
            });
        }
        // Index 0 keeps the picker above the scroll area even when it is made after it.
        m_layout->insertWidget(0, m_picker);
        m_made.append(m_picker);
    }
    m_picker->setAccessibleName(L("AI 사용량 서비스"));
    // Segments like the shelf's page tabs: the chosen one on a soft capsule.
    const QColor label = usageTextColor(UsageTextRole::primary, this);
    const QColor secondary = usageTextColor(UsageTextRole::secondary, this);
    const auto rgba = [](const QColor& c, double alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
    };
    // The focus border takes its two pixels from the padding: 2 + 2 makes the usual 4 vertically
    // and 2 + 8 the usual 10 horizontally, so a segment keeps its size when it gains the keyboard.
    const QString sheet = QStringLiteral("QPushButton { border: none; border-radius: 7px; padding: 4px 10px; "
                                         "background: %1; color: %2; }"
                                         "QPushButton:checked { background: %3; color: %4; font-weight: 600; }"
                                         "QPushButton:focus { outline: none; border: 2px solid %5; padding: 2px 8px; }")
                              .arg(rgba(label, 0.06), rgba(secondary, 1), rgba(label, 0.2), rgba(label, 1),
                                   rgba(pickerRingColor(this, label), 1));
    // Setting a style sheet restyles the whole picker, so it is done only when a colour has
    // changed.
    if (m_picker->styleSheet() != sheet)
        m_picker->setStyleSheet(sheet);
    const QList<QAbstractButton*> buttons = m_pickerGroup->buttons();
    QAbstractButton* chosen = nullptr;
    bool segmentHeldKeyboard = false;
    // Buttons and providers are paired by index. That works because the buttons joined the group
    // in provider order and a changed list makes a new picker.
    for (qsizetype i = 0; i < buttons.size() && i < providers.size(); ++i) {
        QAbstractButton* button = buttons.at(i);
        const bool isChosen = providers.at(i) == selected;
        button->setText(providers.at(i).title());
        setCheckedQuietly(button, isChosen);
        if (button == window()->focusWidget() && !isChosen)
            segmentHeldKeyboard = true;
        // The segments are one Tab stop, the chosen one; the arrows move between them.
        button->setFocusPolicy(isChosen ? Qt::StrongFocus : Qt::ClickFocus);
        if (isChosen)
            chosen = button;
    }
    // The picker keeps the keyboard when another segment is chosen from elsewhere.
    if (segmentHeldKeyboard && chosen)
        chosen->setFocus(Qt::OtherFocusReason);
    // The successor is the chosen segment itself, not the whole picker, so the keyboard lands on
    // the one segment that takes Tab.
    if (old)
        m_replaced.append(qMakePair(old, chosen ? static_cast<QWidget*>(chosen) : m_picker));
}

QList<ShelfUsageDetailsView::Slot> ShelfUsageDetailsView::itemSlots(const QList<UsageSectionItem>& items) {
    QList<Slot> parts;
    QHash<QString, int> counts;
    for (const UsageSectionItem& item : items) {
        const QString base = itemKey(item);
        // Repeated keys are numbered by position: three notes become "note", "note#1" and
        // "note#2". If the first is removed, the others move up one key and get their new content
        // through the signature.
        const int earlier = counts[base]++;
        Slot slot;
        slot.key = earlier ? base + QLatin1Char('#') + QString::number(earlier) : base;
        slot.signature = itemSignature(item);
        // A switch shows its host's flag, which the item does not carry.
        if (item.kind == UsageSectionItem::Kind::showInShelfToggle)
            if (auto* binding = visibilityBinding(item.provider); binding && binding->get)
                slot.signature += binding->get() ? QStringLiteral(" 1") : QStringLiteral(" 0");
        // Each closure holds its own copy of the item, so it does not depend on the caller's list.
        slot.make = [this, item](QWidget* parent) { return makeItem(item, parent); };
        slot.update = [this, item](QWidget* widget) { return updateItem(widget, item); };
        parts.append(slot);
    }
    return parts;
}

ShelfUsageDetailsView::Slot ShelfUsageDetailsView::sectionSlot(const QString& key, const QList<UsageSectionItem>& items) {
    Slot slot;
    slot.key = key;
    const QList<Slot> inner = itemSlots(items);
    QStringList signatures;
    for (const Slot& part : inner)
        signatures << part.key + QChar(0x1f) + part.signature;
    // Joins the parts' keys and signatures, so an unchanged section is skipped as a whole. The
    // separator differs from the one inside an item's signature, which keeps the two levels apart.
    slot.signature = signatures.join(QChar(0x1e));
    slot.make = [this, inner](QWidget* parent) {
        auto* section = new FormSection(parent);
        place(section, section->column(), inner);
        return section;
    };
    slot.update = [this, inner](QWidget* widget) {
        auto* section = static_cast<FormSection*>(widget);
        // Only the inner parts are compared and replaced. The box itself stays, and with it the
        // control that holds the keyboard, unless that very part has to be made anew.
        place(section, section->column(), inner);
        return true;
    };
    return slot;
}

namespace {

// An overview row's content: the mark, the provider's name over its status, the metrics and the
// chevron. Drawn again into the same row, which keeps the keyboard.
void fillOverviewRow(QAbstractButton* button, const UsageOverviewRow& overview) {
    // A widget accepts a new layout only after the old one is gone, and deleting a layout does not
    // delete the widgets it arranged; these go in the next line. Deleting them at once works
    // because they ignore the mouse and none of them can be the sender of the click being handled.
    delete button->layout();
    qDeleteAll(button->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    auto* row = new QHBoxLayout(button);
    // The keyboard's ring takes the row's outer two points: the texts keep clear of it, so that a
    // status that wraps to the row's edge never runs under the ring.
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(10);
    auto* mark = new AIProviderMark(markProvider(overview.provider), button);
    mark->setFixedSize(22, 22);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = plainLabel(overview.provider.title(), button);
    styleUsageLabel(title, UsageTextRole::primary, kUsageBody, QFont::Medium);
    auto* status = dimmed(overview.status, button, kUsageCaption);
    texts->addWidget(title);
    texts->addWidget(status);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    if (!overview.metrics.isEmpty()) {
        auto* metrics = new QVBoxLayout;
        metrics->setSpacing(3);
        for (const auto& metric : overview.metrics)
            metrics->addWidget(metricView(metric, button), 0, Qt::AlignRight);
        row->addLayout(metrics);
    }
    row->addWidget(new SymbolView(QStringLiteral("chevron.right"), 11, button), 0, Qt::AlignVCenter);
    // Has to follow the creation of all the children, the mark and the chevron included.
    transparentChildren(button);
    button->setToolTip(plainToolTip(overview.help ? *overview.help : QString()));
    button->setAccessibleName(overview.provider.title() + QStringLiteral(", ") + overview.status);
    showMadeChildren(button);
    // The new texts may need another height; this makes the layout around the row ask for its size
    // again.
    button->updateGeometry();
}

// A metric without a value is written as "-", so it differs from one that has dropped to 0.
QString overviewSignature(const UsageOverviewRow& overview) {
    QStringList parts{overview.provider.rawValue(), overview.status, overview.help.value_or(QStringLiteral("-"))};
    for (const auto& metric : overview.metrics)
        parts << metric.title << (metric.remaining ? QString::number(*metric.remaining, 'g', 17) : QStringLiteral("-"));
    return parts.join(QChar(0x1f));
}

} // namespace

// The overview is one section with two levels: the period chooser, then one row per provider,
// keyed by provider. A new status or figure therefore refills the existing row, and the row keeps
// the keyboard.
ShelfUsageDetailsView::Slot ShelfUsageDetailsView::overviewSlot() {
    QList<Slot> parts;
    Slot periods;
    periods.key = QStringLiteral("periods");
    periods.signature = QString::number(static_cast<int>(m_period)) + usageOverviewPeriodTitle(m_period);
    periods.make = [this](QWidget* parent) {
        auto* pickerRow = new QWidget(parent);
        auto* pickerLayout = new QHBoxLayout(pickerRow);
        pickerLayout->setContentsMargins(0, 0, 0, 0);
        auto* pickerTitle = plainLabel(L("비교 기간"), pickerRow);
        styleUsageLabel(pickerTitle, UsageTextRole::primary, kUsageCallout);
        auto* choices = new QComboBox(pickerRow);
        choices->setAccessibleName(L("비교 기간"));
        for (const auto period : allUsageOverviewPeriods())
            choices->addItem(usageOverviewPeriodTitle(period), static_cast<int>(period));
        // The combo box index is used directly as the enum value, here and when a choice is made,
        // so allUsageOverviewPeriods() has to list the periods in enum order, starting at 0.
        choices->setCurrentIndex(static_cast<int>(m_period));
        // activated() is emitted for a choice by the user and not for setCurrentIndex(), so
        // bringing the box up to date does not set the period again.
        connect(choices, &QComboBox::activated, this,
                [this](int index) { setComparisonPeriod(static_cast<UsageOverviewPeriod>(index)); });
        pickerLayout->addWidget(pickerTitle);
        pickerLayout->addWidget(choices);
        pickerLayout->addStretch(1);
        return pickerRow;
    };
    periods.update = [this](QWidget* widget) {
        auto* choices = widget->findChild<QComboBox*>();
        if (!choices)
            return false;
        const QSignalBlocker quiet(choices);
        choices->setCurrentIndex(static_cast<int>(m_period));
        return true;
    };
    parts.append(periods);
    QStringList signatures{periods.signature};
    // The rows depend on the chosen period, which is why setComparisonPeriod() only has to store
    // it and schedule a rebuild.
    for (const UsageOverviewRow& overview : m_model->overviewRows(m_period, now())) {
        Slot row;
        row.key = QStringLiteral("row:") + overview.provider.rawValue();
        row.signature = overviewSignature(overview);
        signatures << row.signature;
        row.make = [this, overview](QWidget* parent) {
            auto* button = new OverviewRowButton(parent);
            fillOverviewRow(button, overview);
            connect(button, &QAbstractButton::clicked, this, [this, provider = overview.provider] { selectProvider(provider); });
            return button;
        };
        row.update = [overview](QWidget* widget) {
            auto* button = dynamic_cast<OverviewRowButton*>(widget);
            if (!button)
                return false;
            fillOverviewRow(button, overview);
            return true;
        };
        parts.append(row);
    }
    Slot overview;
    overview.key = QStringLiteral("overview");
    // Built from the period and the row signatures, each of which starts with its provider, so
    // adding, removing or reordering providers also changes it.
    overview.signature = signatures.join(QChar(0x1e));
    overview.make = [this, parts](QWidget* parent) {
        auto* section = new FormSection(parent);
        place(section, section->column(), parts);
        return section;
    };
    overview.update = [this, parts](QWidget* widget) {
        auto* section = static_cast<FormSection*>(widget);
        place(section, section->column(), parts);
        return true;
    };
    return overview;
}

// Describes the whole form anew on each pass and leaves it to place() to find out what differs.
// The settings variant puts its service, note and tab parts first; after them comes exactly one of
// the connect hint, the overview or the selected provider's section.
void ShelfUsageDetailsView::updateForm() {
    if (!m_form) {
        m_form = new QWidget;
        auto* column = new QVBoxLayout(m_form);
        // In the shelf the footer's divider follows at once: no margin below, so a provider's rows
        // fit the panel without a scroller for the last few points.
        if (m_model->isSettingsVariant())
            column->setContentsMargins(20, 6, 20, 10);
        else
            column->setContentsMargins(0, 4, 0, 0);
        column->setSpacing(10);
        // Takes up the spare height below the parts. place() inserts at indexes counted from the
        // top, so the stretch stays last.
        column->addStretch(1);
        m_scroll->setWidget(m_form);
        m_form->setAutoFillBackground(m_model->isSettingsVariant());  // setWidget turned it on
    }
    // The slot has no update function, so a changed text makes a new label. A label holds no
    // keyboard focus that could be lost that way.
    const auto label = [this](const QString& key, const QString& text, double points) {
        Slot slot;
        slot.key = key;
        slot.signature = text;
        slot.make = [text, points](QWidget* parent) -> QWidget* { return dimmed(text, parent, points); };
        return slot;
    };
    QList<Slot> parts;
    const auto selected = m_model->selectedProvider();
    if (m_model->isSettingsVariant()) {
        QList<UsageSectionItem> serviceRows = m_model->backgroundServiceRows();
        // While the service changes its switch is not offered; one that holds the keyboard stays,
        // busy, so the keyboard is not handed to a neighbour meanwhile.
        bool holdsSwitch = false;
        if (m_options.background->isChanging())
            if (auto* held = qobject_cast<QPushButton*>(window()->focusWidget());
                held && isAncestorOf(held) && held->property("usageServiceSwitch").toBool() &&
                !held->property("usageGone").toBool()) {
                // Rebuilds an item of the same kind from the button's own text. Its key is again
                // "serviceSwitch", so place() finds the existing button, and updateItem() merely
                // sets it unavailable until the change is over.
                UsageSectionItem item;
                item.kind = UsageSectionItem::Kind::serviceSwitch;
                item.text = held->text();
                serviceRows.append(item);
                holdsSwitch = true;
            }
        if (m_model->showsServiceSection() || holdsSwitch)
            parts.append(sectionSlot(QStringLiteral("service"), serviceRows));
        if (m_model->showsLegacyNote())
            parts.append(label(QStringLiteral("legacyNote"), L("이전에 소스에서 설치한 사용량 도우미는 그대로 남아 있습니다."),
                               kUsageCallout));
        if (m_model->showsTabToggle()) {
            auto* tab = visibilityBinding(ShelfUsageProvider::all);
            // Without a binding or a getter the tab counts as hidden.
            const bool on = tab && tab->get ? tab->get() : false;
            Slot toggle;
            toggle.key = QStringLiteral("tabToggle");
            toggle.signature = L("AI 사용량 탭 표시") + QString::number(on ? 1 : 0);
            toggle.make = [this, on](QWidget* parent) {
                auto* section = new FormSection(parent);
                auto* box = new QCheckBox(L("AI 사용량 탭 표시"), section);
                box->setChecked(on);
                // The binding is looked up when the box is toggled, so the handler holds no
                // pointer into the options.
                connect(box, &QCheckBox::toggled, this, [this](bool checked) {
                    if (auto* b = visibilityBinding(ShelfUsageProvider::all); b && b->set)
                        b->set(checked);
                });
                section->column()->addWidget(box);
                return section;
            };
            toggle.update = [on](QWidget* widget) {
                auto* box = widget->findChild<QCheckBox*>();
                if (!box)
                    return false;
                box->setText(L("AI 사용량 탭 표시"));
                setCheckedQuietly(box, on);
                return true;
            };
            parts.append(toggle);
            parts.append(label(QStringLiteral("tabCaption"), L("홈 위젯과 도구는 각 편집 화면에서 따로 추가할 수 있습니다."),
                               kUsageCaption));
        }
    }
    if (m_model->showsConnectHint()) {
        parts.append(label(QStringLiteral("connectHint"), L("AI 사용량 설정에서 서비스를 연결하세요."), kUsageCallout));
    } else if (selected == ShelfUsageProvider::all) {
        parts.append(overviewSlot());
    } else {
        const double at = now();
        Slot header;
        // The provider is part of the key, so choosing another one removes the header and section
        // and makes new ones. They are not paired as replacements, and a focus inside them moves
        // to a neighbour in Tab order.
        header.key = QStringLiteral("header:") + selected.rawValue();
        header.signature = selected.title();
        header.make = [this, selected](QWidget* parent) { return providerHeader(selected, parent); };
        parts.append(header);
        const auto items = selected == ShelfUsageProvider::codex    ? m_model->codexSection(at)
                           : selected == ShelfUsageProvider::claude ? m_model->claudeSection(at)
                                                                    : m_model->antigravitySection(at);
        parts.append(sectionSlot(QStringLiteral("section:") + selected.rawValue(), items));
    }
    place(m_form, static_cast<QVBoxLayout*>(m_form->layout()), parts);
}

// Without a way to open the settings there is no footer, and its refresh button is missing too.
void ShelfUsageDetailsView::updateFooter() {
    if (!m_options.openSettings)
        return;
    // For a remake the pointers are cleared and the function calls itself once: the inner call
    // finds no footer and makes one. Only then is the new footer known and can be paired with the
    // old one, so that the keyboard passes to the matching button.
    if (m_footer && m_remake) {
        m_layout->removeWidget(m_footer);
        m_gone.append(m_footer);
        QWidget* old = m_footer;
        m_footer = nullptr;
        m_refreshButton = nullptr;
        m_settingsButton = nullptr;
        updateFooter();
        m_replaced.append(qMakePair(old, m_footer));
        return;
    }
    if (!m_footer) {
        m_footer = new QWidget(this);
        auto* column = new QVBoxLayout(m_footer);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* divider = new QFrame(m_footer);
        divider->setObjectName(QStringLiteral("usageFooterDivider"));
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        column->addWidget(divider);
        auto* row = new QHBoxLayout;
        m_settingsButton = new QPushButton(m_footer);
        connect(m_settingsButton, &QPushButton::clicked, this, [this] {
            if (m_options.openSettings)
                m_options.openSettings(m_model->selectedProvider());
        });
        m_refreshButton = new QPushButton(m_footer);
        connect(m_refreshButton, &QPushButton::clicked, this, [this] { m_model->refreshShownProviders(); });
        row->addWidget(m_settingsButton);
        row->addStretch(1);
        row->addWidget(m_refreshButton);
        column->addLayout(row);
        m_layout->addWidget(m_footer);
        m_made.append(m_footer);
        // The refresh symbol belongs to its button, before the title.
        constexpr int kSymbol = 13;
        // The symbol is rendered for at least twice the resolution, so 13 points use 26 pixels
        // even on a screen with ratio 1. The icon and the divider colour are set only when the
        // footer is made; a remake is what renews them.
        const qreal ratio = std::max<qreal>(2.0, devicePixelRatioF());
        m_refreshButton->setIcon(QIcon(shelfSymbolPixmap(QStringLiteral("arrow.clockwise"),
                                                         usageTextColor(UsageTextRole::secondary, this), kSymbol, ratio)));
        m_refreshButton->setIconSize(QSize(kSymbol, kSymbol));
        if (auto* divider2 = m_footer->findChild<QFrame*>(QStringLiteral("usageFooterDivider"))) {
            QPalette palette = divider2->palette();
            palette.setColor(QPalette::Window, shelfColors(effectiveShelfAppearance(this)).separator);
            divider2->setPalette(palette);
        }
    }
    m_settingsButton->setText(L("AI 사용량 설정…"));
    m_refreshButton->setText(L("새로 고침"));
    // Busy, not gone, while a refresh runs: the keyboard stays on it.
    ControlFocusKeeper::setAvailable(m_refreshButton, m_model->canRefresh());
}

// The closures capture the provider, not the item, so they remain valid after the item is gone.
// Switching goes through the model, while a refresh goes straight to that provider's store.
UsageHelperConnectionRow::Fields ShelfUsageDetailsView::helperFields(const UsageSectionItem& item) {
    UsageHelperConnectionRow::Fields fields{item.text, item.enabled, item.hasHelper, item.changing, item.refreshing, {}, {}};
    const auto provider = item.provider;
    fields.setEnabled = [this, provider](bool on) { m_model->setProviderEnabled(provider, on); };
    fields.refresh = [this, provider] {
        if (provider == ShelfUsageProvider::codex)
            m_codex.refresh();
        else if (provider == ShelfUsageProvider::claude)
            m_claude.refresh();
        else
            m_antigravity.refresh();
    };
    return fields;
}

QPushButton* ShelfUsageDetailsView::makeDisconnectButton(QWidget* parent) {
    auto* disconnectButton = new QPushButton(L("세션 폴더 연결 해제"), parent);
    // updateItem() finds the button by this name to decide whether it has to be added or removed.
    disconnectButton->setObjectName(QStringLiteral("codexDisconnectFolder"));
    QPalette palette = disconnectButton->palette();
    palette.setColor(QPalette::ButtonText, QColor(0xE5, 0x48, 0x4D));
    disconnectButton->setPalette(palette);
    // The guard holds on to the action, so it reaches the view through a QPointer and does nothing
    // once the view is gone.
    DestructiveActionGuard::connect(disconnectButton, [self = QPointer<ShelfUsageDetailsView>(this)] {
        if (self)
            self->m_codex.disconnectSessionsFolder();
    });
    return disconnectButton;
}

// Returns true when the widget now shows the item; false tells place() to make a new one. The
// kinds handled here consist of buttons or switches that may hold the keyboard, which is why they
// are changed in place. The remaining kinds are simply made again.
bool ShelfUsageDetailsView::updateItem(QWidget* widget, const UsageSectionItem& item) {
    using Kind = UsageSectionItem::Kind;
    switch (item.kind) {
    case Kind::showInShelfToggle: {
        auto* toggle = qobject_cast<QCheckBox*>(widget);
        if (!toggle)
            return false;
        toggle->setText(item.text);
        toggle->setAccessibleName(item.accessibility);
        if (auto* binding = visibilityBinding(item.provider))
            setCheckedQuietly(toggle, binding->get ? binding->get() : false);
        return true;
    }
    case Kind::helperConnection: {
        auto* row = qobject_cast<UsageHelperConnectionRow*>(widget);
        if (!row)
            return false;
        row->setFields(helperFields(item));
        return true;
    }
    case Kind::folderButtons: {
        auto* row = static_cast<QHBoxLayout*>(widget->layout());
        auto* connectButton = widget->findChild<QPushButton*>(QStringLiteral("codexConnectFolder"));
        auto* disconnectButton = widget->findChild<QPushButton*>(QStringLiteral("codexDisconnectFolder"));
        if (!row || !connectButton)
            return false;
        connectButton->setText(L("세션 폴더 연결…"));
        if (item.showsDisconnect && !disconnectButton) {
            disconnectButton = makeDisconnectButton(widget);
            // Index 1 is directly behind the connect button and before the stretch that makeItem()
            // added.
            row->insertWidget(1, disconnectButton);
            // A child added to a widget already on screen stays hidden until it is shown
            // explicitly.
            if (widget->isVisible())
                disconnectButton->show();
        } else if (!item.showsDisconnect && disconnectButton) {
            // The folder went: the keyboard stays on the row, on the button that connects one.
            if (window()->focusWidget() == disconnectButton)
                connectButton->setFocus(Qt::OtherFocusReason);
            row->removeWidget(disconnectButton);
            // This button leaves outside m_gone because its row survives. The property keeps it
            // out of the Tab order and the summary until the deletion runs.
            disconnectButton->setProperty("usageGone", true);
            disconnectButton->hide();
            disconnectButton->deleteLater();
        } else if (disconnectButton) {
            disconnectButton->setText(L("세션 폴더 연결 해제"));
        }
        return true;
    }
    case Kind::claudeLink:
    case Kind::loginItemsButton:
    case Kind::serviceSwitch: {
        auto* button = qobject_cast<QPushButton*>(widget);
        if (!button)
            return false;
        button->setText(item.text);
        // Of the three buttons only the service switch depends on the state of the service; it
        // stays in place but unavailable while a change is running.
        if (item.kind == Kind::serviceSwitch)
            ControlFocusKeeper::setAvailable(button, !m_options.background->isChanging());
        return true;
    }
    default:
        break;
    }
    return false;
}

// Returns null only when the host passed no visibility flags, and `all` stands for the tab's own
// flag. The binding's getter and setter may still be empty, so callers test them before use.
UsageFlagBinding* ShelfUsageDetailsView::visibilityBinding(ShelfUsageProvider provider) {
    if (!m_options.visibility)
        return nullptr;
    switch (provider) {
    case ShelfUsageProvider::codex: return &m_options.visibility->codex;
    case ShelfUsageProvider::claude: return &m_options.visibility->claude;
    case ShelfUsageProvider::antigravity: return &m_options.visibility->antigravity;
    case ShelfUsageProvider::all: break;
    }
    return &m_options.visibility->tab;
}


// Makes the widget for one item; connections are set up here and survive later updates. A new kind
// needs a case here and in itemKey(), and one in updateItem() if it should keep the keyboard. The
// null at the end must stay out of reach, because place() uses the result unchecked.
QWidget* ShelfUsageDetailsView::makeItem(const UsageSectionItem& item, QWidget* parent) {
    using Kind = UsageSectionItem::Kind;
    switch (item.kind) {
    case Kind::showInShelfToggle: {
        auto* toggle = new QCheckBox(item.text, parent);
        toggle->setAccessibleName(item.accessibility);
        if (auto* binding = visibilityBinding(item.provider)) {
            // The state is set before toggled() is connected, so the initial value is not written
            // back to the host.
            toggle->setChecked(binding->get ? binding->get() : false);
            connect(toggle, &QCheckBox::toggled, this, [this, provider = item.provider](bool on) {
                if (auto* b = visibilityBinding(provider); b && b->set)
                    b->set(on);
            });
        }
        return toggle;
    }
    case Kind::helperConnection:
        return new UsageHelperConnectionRow(helperFields(item), parent);
    case Kind::sourceTitle: {
        auto* box = new QWidget(parent);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto* label = plainLabel(item.text, box);
        styleUsageLabel(label, UsageTextRole::primary, kUsageBody);
        row->addWidget(label, 1);
        row->addWidget(dimmed(item.detail, box, kUsageBody), 0, Qt::AlignRight);
        return box;
    }
    case Kind::folderButtons: {
        auto* box = new QWidget(parent);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto* connectButton = new QPushButton(L("세션 폴더 연결…"), box);
        connectButton->setObjectName(QStringLiteral("codexConnectFolder"));
        connect(connectButton, &QPushButton::clicked, this, [this] {
            QObject* keyWindow = QGuiApplication::focusWindow();
            // Set before the call, because the store may report changes while the panel opens.
            // Afterwards the flag keeps only the truth: if no panel opened, a later rebuild must
            // not pull the keyboard to this button.
            m_focusFolderButton = true;
            m_codex.chooseSessionsFolder(keyWindow, m_options.beginSettingsReturn);
            m_focusFolderButton = m_codex.isFolderPanelOpen();
        });
        row->addWidget(connectButton);
        if (item.showsDisconnect)
            row->addWidget(makeDisconnectButton(box));
        row->addStretch(1);
        return box;
    }
    case Kind::groupTitle: {
        auto* label = plainLabel(item.text, parent);
        styleUsageLabel(label, UsageTextRole::primary, kUsageHeadline, QFont::DemiBold);
        label->setContentsMargins(0, 4, 0, 0);
        return label;
    }
    case Kind::meter:
        return new UsageQuotaMeter(item.title, item.remaining, item.reset, item.resetDescription, parent);
    case Kind::observation:
        return new UsageObservationRow(item.observedAt, item.previous, parent);
    case Kind::warning:
        return warningLabel(item.text, parent);
    case Kind::progress: {
        auto* box = new QWidget(parent);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto* bar = new QProgressBar(box);
        // An empty range makes QProgressBar show a busy animation instead of a percentage.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(36, 6);
        row->addWidget(bar);
        row->addWidget(dimmed(item.text, box, kUsageCaption), 1);
        return box;
    }
    case Kind::note:
    case Kind::serviceMessage:
        return dimmed(item.text, parent);
    case Kind::claudeLink: {
        auto* link = new QPushButton(item.text, parent);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        QPalette palette = link->palette();
        palette.setColor(QPalette::ButtonText, shelfSystemAccentColor());
        link->setPalette(palette);
        link->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
        // The opener is fetched at the time of the click, so one installed after the button was
        // made is used as well.
        connect(link, &QPushButton::clicked, this, [] { urlOpener()(claudeUsagePage()); });
        return link;
    }
    case Kind::loginItemsButton: {
        auto* button = new QPushButton(item.text, parent);
        connect(button, &QPushButton::clicked, this, [this] {
            // The host's callback, if there is one, runs before the login items settings are
            // opened.
            if (m_options.beginSettingsHandoff)
                m_options.beginSettingsHandoff();
            m_options.background->openLoginItemsSettings();
        });
        return button;
    }
    case Kind::serviceSwitch: {
        auto* button = new QPushButton(item.text, parent);
        // updateForm() recognises the switch by this property when it holds the keyboard during a
        // service change.
        button->setProperty("usageServiceSwitch", true);
        ControlFocusKeeper::setAvailable(button, !m_options.background->isChanging());
        connect(button, &QPushButton::clicked, this, [this] { m_model->pressServiceSwitch(); });
        return button;
    }
    }
    return nullptr;
}


// Called for a single provider only, since updateForm() shows the overview for `all`;
// markProvider() therefore yields the matching logo. There is no update for it, so a changed title
// makes a new header.
QWidget* ShelfUsageDetailsView::providerHeader(ShelfUsageProvider provider, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 6, 0, 2);
    row->setSpacing(7);
    auto* mark = new AIProviderMark(markProvider(provider), header);
    mark->setFixedSize(17, 17);
    auto* name = plainLabel(provider.title(), header);
    styleUsageLabel(name, UsageTextRole::primary, kUsageHeadline, QFont::DemiBold);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    row->addWidget(name, 1, Qt::AlignVCenter);
    header->setAccessibleName(provider.title());
    return header;
}


} // namespace brevold
