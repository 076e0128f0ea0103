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
    auto* label = new QLabel(text, parent);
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
struct FocusMark {
    QByteArray kind;
    QString name;
    int ordinal = 0;
};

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

std::optional<FocusMark> markFocus(const QWidget* root) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused || !root->isAncestorOf(focused))
        return std::nullopt;
    FocusMark mark{focused->metaObject()->className(), focusName(focused), 0};
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        if (widget == focused)
            break;
        if (matches(widget, mark))
            ++mark.ordinal;
    }
    return mark;
}

void restoreFocus(QWidget* root, const FocusMark& mark) {
    int seen = 0;
    QWidget* match = nullptr;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!matches(widget, mark) || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        match = widget;
        if (seen++ == mark.ordinal)
            break;
    }
    if (match)
        match->setFocus(Qt::OtherFocusReason);
}

void transparentChildren(QWidget* widget) {
    for (auto* child : widget->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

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
    auto* percent = new QLabel(usagePercentText(*metric.remaining), box);
    styleUsageLabel(percent, UsageTextRole::primary, 20, QFont::DemiBold);
    row->addWidget(title, 1, Qt::AlignBaseline);
    row->addWidget(percent, 0, Qt::AlignBaseline);
    box->setAccessibleName(metric.summaryText());
    return box;
}

AIProviderMark::Provider markProvider(ShelfUsageProvider provider) {
    switch (provider) {
    case ShelfUsageProvider::claude: return AIProviderMark::Provider::claude;
    case ShelfUsageProvider::antigravity: return AIProviderMark::Provider::antigravity;
    default: break;
    }
    return AIProviderMark::Provider::codex;
}

} // namespace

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
    if (!m_options.background)
        m_options.background = &BundledUsageService::shared();
    if (!m_options.wall)
        m_options.wall = Clocks::system().wall;
    UsageDetailsModel::Options modelOptions;
    modelOptions.initialProvider = m_options.initialProvider;
    modelOptions.providerFilter = m_options.providerFilter;
    modelOptions.hasOpenSettings = static_cast<bool>(m_options.openSettings);
    modelOptions.visibility = m_options.visibility;
    if (m_options.selectionGet)
        modelOptions.selectionGet = m_options.selectionGet;
    modelOptions.selectionSet = m_options.selectionSet;
    modelOptions.hasLegacyHelpers = m_options.hasLegacyHelpers;
    m_model = std::make_unique<UsageDetailsModel>(
        UsageDetailsModel::Stores{&m_codex, &m_claude, &m_antigravity, m_options.background}, std::move(modelOptions));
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
        if (key == BVLanguage::defaultsKey)
            QMetaObject::invokeMethod(this, &ShelfUsageDetailsView::scheduleRebuild, Qt::QueuedConnection);
    });
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &ShelfUsageDetailsView::focusWindowChanged);
    m_timeline.setInterval(kTimelineMs);
    connect(&m_timeline, &QTimer::timeout, this, &ShelfUsageDetailsView::rebuildNow);
    m_timeline.start();
    rebuildNow();
}

ShelfUsageDetailsView::~ShelfUsageDetailsView() = default;

QSize ShelfUsageDetailsView::sizeHint() const { return QSize(448, 366); }

double ShelfUsageDetailsView::now() const { return m_options.wall->now(); }

void ShelfUsageDetailsView::scheduleRebuild() {
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &ShelfUsageDetailsView::rebuildNow, Qt::QueuedConnection);
}

void ShelfUsageDetailsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_model->refreshShownProvidersIfStale();
}

void ShelfUsageDetailsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if ((event->type() == QEvent::PaletteChange && !m_applyingPalette) || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::ParentChange)
        scheduleRebuild();
}

void ShelfUsageDetailsView::focusWindowChanged(QWindow* window) {
    if (!m_model->isSettingsVariant() || !window || !settingsWindowTest()(window))
        return;
    m_options.background->refreshStatus();
    m_model->refreshShownProvidersIfStale();
}

void ShelfUsageDetailsView::selectionChanged() {
    const auto selected = m_model->selectedProvider();
    if (selected == m_lastSelection)
        return;
    m_lastSelection = selected;
    m_model->refreshShownProvidersIfStale();
}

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
    if (p == palette())
        return;
    m_applyingPalette = true;
    setPalette(p);
    m_applyingPalette = false;
}

void ShelfUsageDetailsView::rebuildNow() {
    m_rebuildPending = false;
    // A change made from the keyboard (a segment moved by an arrow, a switch flipped by Space)
    // draws the view anew: the keyboard stays on the control it was on.
    const std::optional<FocusMark> focus = markFocus(this);
    applyAppearancePalette();
    // A selection the host changed meanwhile refreshes its providers.
    selectionChanged();
    delete m_picker;
    m_picker = nullptr;
    m_pickerGroup = nullptr;
    delete m_footer;
    m_footer = nullptr;
    m_refreshButton = nullptr;
    m_settingsButton = nullptr;
    buildPicker();
    buildForm();
    buildFooter();
    // Shown now, not on the toolkit's next turn: the keyboard goes to one of their controls at once
    // and must not rest meanwhile on a control that cannot be seen. (Not before the old form went:
    // the keyboard leaving it would have gone on to them.)
    if (m_picker)
        m_picker->show();
    if (m_footer)
        m_footer->show();
    if (focus && !(QApplication::focusWidget() && isAncestorOf(QApplication::focusWidget())))
        restoreFocus(this, *focus);
    if (m_focusFolderButton && !m_codex.isFolderPanelOpen()) {
        m_focusFolderButton = false;
        if (auto* button = findChild<QPushButton*>(QStringLiteral("codexConnectFolder")))
            button->setFocus(Qt::OtherFocusReason);
    }
    emit rebuilt();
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
        for (double alpha : {0.06, 0.2}) {
            QColor filled = blendedColor(ground, alpha, label);
            filled.setAlpha(255);
            beside.push_back(filled);
        }
    }
    return KeyboardGuide::readableRingColor(KeyboardGuide::ringColor(view), beside);
}

} // namespace

void ShelfUsageDetailsView::buildPicker() {
    const auto providers = m_model->pickerProviders();
    if (providers.size() < 2)
        return;
    m_picker = new QWidget(this);
    m_picker->setAccessibleName(L("AI 사용량 서비스"));
    auto* row = new QHBoxLayout(m_picker);
    if (m_model->isSettingsVariant())
        row->setContentsMargins(20, 12, 20, 12);
    else
        row->setContentsMargins(0, 5, 0, 5);
    m_pickerGroup = new QButtonGroup(m_picker);
    m_pickerGroup->setExclusive(true);
    // Segments like the shelf's page tabs: the chosen one on a soft capsule.
    const QColor label = usageTextColor(UsageTextRole::primary, this);
    const QColor secondary = usageTextColor(UsageTextRole::secondary, this);
    const auto rgba = [](const QColor& c, double alpha) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
    };
    m_picker->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 7px; padding: 4px 10px; "
                                           "background: %1; color: %2; }"
                                           "QPushButton:checked { background: %3; color: %4; font-weight: 600; }"
                                           "QPushButton:focus { outline: none; border: 2px solid %5; padding: 2px 8px; }")
                                .arg(rgba(label, 0.06), rgba(secondary, 1), rgba(label, 0.2), rgba(label, 1),
                                     rgba(pickerRingColor(this, label), 1)));
    row->setSpacing(4);
    const auto selected = m_model->selectedProvider();
    QAbstractButton* selectedButton = nullptr;
    for (const auto provider : providers) {
        auto* button = new QPushButton(provider.title(), m_picker);
        button->setCheckable(true);
        button->setChecked(provider == selected);
        button->setMinimumHeight(24);
        // The segments are one Tab stop, the chosen one; the arrows move between them.
        button->setFocusPolicy(provider == selected ? Qt::StrongFocus : Qt::ClickFocus);
        if (provider == selected)
            selectedButton = button;
        m_pickerGroup->addButton(button);
        row->addWidget(button, 1);
        connect(button, &QPushButton::clicked, this, [this, provider] {
            m_model->setSelectedProvider(provider);
            selectionChanged();
            scheduleRebuild();
        });
    }
    m_layout->insertWidget(0, m_picker);
    if (m_focusPicker && selectedButton) {
        m_focusPicker = false;
        selectedButton->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* ShelfUsageDetailsView::addSection(QWidget* header) {
    auto* column = static_cast<QVBoxLayout*>(m_form->layout());
    if (header)
        column->addWidget(header);
    auto* section = new FormSection(m_form);
    column->addWidget(section);
    return section;
}

void ShelfUsageDetailsView::addItems(QWidget* section, const QList<UsageSectionItem>& items) {
    auto* column = static_cast<FormSection*>(section)->column();
    for (const auto& item : items)
        if (QWidget* widget = makeItem(item, section))
            column->addWidget(widget);
}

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

QWidget* ShelfUsageDetailsView::makeItem(const UsageSectionItem& item, QWidget* parent) {
    using Kind = UsageSectionItem::Kind;
    switch (item.kind) {
    case Kind::showInShelfToggle: {
        auto* toggle = new QCheckBox(item.text, parent);
        toggle->setAccessibleName(item.accessibility);
        if (auto* binding = visibilityBinding(item.provider)) {
            toggle->setChecked(binding->get ? binding->get() : false);
            connect(toggle, &QCheckBox::toggled, this, [this, provider = item.provider](bool on) {
                if (auto* b = visibilityBinding(provider); b && b->set)
                    b->set(on);
            });
        }
        return toggle;
    }
    case Kind::helperConnection: {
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
        return new UsageHelperConnectionRow(std::move(fields), parent);
    }
    case Kind::sourceTitle: {
        auto* box = new QWidget(parent);
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(item.text, box);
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
            m_focusFolderButton = true;
            m_codex.chooseSessionsFolder(keyWindow, m_options.beginSettingsReturn);
            m_focusFolderButton = m_codex.isFolderPanelOpen();
        });
        row->addWidget(connectButton);
        if (item.showsDisconnect) {
            auto* disconnectButton = new QPushButton(L("세션 폴더 연결 해제"), box);
            QPalette palette = disconnectButton->palette();
            palette.setColor(QPalette::ButtonText, QColor(0xE5, 0x48, 0x4D));
            disconnectButton->setPalette(palette);
            DestructiveActionGuard::connect(disconnectButton, [self = QPointer<ShelfUsageDetailsView>(this)] {
                if (self)
                    self->m_codex.disconnectSessionsFolder();
            });
            row->addWidget(disconnectButton);
        }
        row->addStretch(1);
        return box;
    }
    case Kind::groupTitle: {
        auto* label = new QLabel(item.text, parent);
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
        connect(link, &QPushButton::clicked, this, [] { urlOpener()(claudeUsagePage()); });
        return link;
    }
    case Kind::loginItemsButton: {
        auto* button = new QPushButton(item.text, parent);
        connect(button, &QPushButton::clicked, this, [this] {
            if (m_options.beginSettingsHandoff)
                m_options.beginSettingsHandoff();
            m_options.background->openLoginItemsSettings();
        });
        return button;
    }
    case Kind::serviceSwitch: {
        auto* button = new QPushButton(item.text, parent);
        connect(button, &QPushButton::clicked, this, [this] { m_model->pressServiceSwitch(); });
        return button;
    }
    }
    return nullptr;
}

QWidget* ShelfUsageDetailsView::providerHeader(ShelfUsageProvider provider, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(4, 6, 0, 2);
    row->setSpacing(7);
    auto* mark = new AIProviderMark(markProvider(provider), header);
    mark->setFixedSize(17, 17);
    auto* name = new QLabel(provider.title(), header);
    styleUsageLabel(name, UsageTextRole::primary, kUsageHeadline, QFont::DemiBold);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    row->addWidget(name, 1, Qt::AlignVCenter);
    header->setAccessibleName(provider.title());
    return header;
}

void ShelfUsageDetailsView::addOverview(QWidget* section) {
    auto* column = static_cast<FormSection*>(section)->column();
    auto* pickerRow = new QWidget(section);
    auto* pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    auto* pickerTitle = new QLabel(L("비교 기간"), pickerRow);
    styleUsageLabel(pickerTitle, UsageTextRole::primary, kUsageCallout);
    auto* periods = new QComboBox(pickerRow);
    periods->setAccessibleName(L("비교 기간"));
    for (const auto period : allUsageOverviewPeriods())
        periods->addItem(usageOverviewPeriodTitle(period), static_cast<int>(period));
    periods->setCurrentIndex(static_cast<int>(m_period));
    connect(periods, &QComboBox::activated, this,
            [this](int index) { setComparisonPeriod(static_cast<UsageOverviewPeriod>(index)); });
    pickerLayout->addWidget(pickerTitle);
    pickerLayout->addWidget(periods);
    pickerLayout->addStretch(1);
    column->addWidget(pickerRow);

    for (const auto& overview : m_model->overviewRows(m_period, now())) {
        auto* button = new OverviewRowButton(section);
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(2, 3, 2, 3);
        row->setSpacing(10);
        auto* mark = new AIProviderMark(markProvider(overview.provider), button);
        mark->setFixedSize(22, 22);
        row->addWidget(mark, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto* title = new QLabel(overview.provider.title(), button);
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
        transparentChildren(button);
        if (overview.help)
            button->setToolTip(*overview.help);
        button->setAccessibleName(overview.provider.title() + QStringLiteral(", ") + overview.status);
        connect(button, &QAbstractButton::clicked, this, [this, provider = overview.provider] { selectProvider(provider); });
        column->addWidget(button);
    }
}

void ShelfUsageDetailsView::buildForm() {
    QWidget* old = m_scroll->takeWidget();
    if (old)
        old->deleteLater();
    m_form = new QWidget;
    m_form->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_form);
    // In the shelf the footer's divider follows at once: no margin below, so a provider's rows fit
    // the panel without a scroller for the last few points.
    if (m_model->isSettingsVariant())
        column->setContentsMargins(20, 6, 20, 10);
    else
        column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);

    const auto selected = m_model->selectedProvider();
    if (m_model->isSettingsVariant()) {
        if (m_model->showsServiceSection())
            addItems(addSection(), m_model->backgroundServiceRows());
        if (m_model->showsLegacyNote())
            column->addWidget(dimmed(L("이전에 소스에서 설치한 사용량 도우미는 그대로 남아 있습니다."), m_form));
        if (m_model->showsTabToggle()) {
            auto* section = static_cast<FormSection*>(addSection());
            auto* toggle = new QCheckBox(L("AI 사용량 탭 표시"), section);
            auto* tab = visibilityBinding(ShelfUsageProvider::all);
            toggle->setChecked(tab && tab->get ? tab->get() : false);
            connect(toggle, &QCheckBox::toggled, this, [this](bool on) {
                if (auto* b = visibilityBinding(ShelfUsageProvider::all); b && b->set)
                    b->set(on);
            });
            section->column()->addWidget(toggle);
            column->addWidget(dimmed(L("홈 위젯과 도구는 각 편집 화면에서 따로 추가할 수 있습니다."), m_form, kUsageCaption));
        }
    }
    if (m_model->showsConnectHint()) {
        column->addWidget(dimmed(L("AI 사용량 설정에서 서비스를 연결하세요."), m_form));
    } else if (selected == ShelfUsageProvider::all) {
        addOverview(addSection());
    } else {
        const double at = now();
        auto* header = providerHeader(selected, m_form);
        const auto items = selected == ShelfUsageProvider::codex    ? m_model->codexSection(at)
                           : selected == ShelfUsageProvider::claude ? m_model->claudeSection(at)
                                                                    : m_model->antigravitySection(at);
        addItems(addSection(header), items);
    }
    column->addStretch(1);
    m_scroll->setWidget(m_form);
    m_form->setAutoFillBackground(m_model->isSettingsVariant());  // setWidget turned it on
}

void ShelfUsageDetailsView::buildFooter() {
    if (!m_options.openSettings)
        return;
    m_footer = new QWidget(this);
    auto* column = new QVBoxLayout(m_footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* divider = new QFrame(m_footer);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, shelfColors(effectiveShelfAppearance(this)).separator);
    divider->setPalette(palette);
    column->addWidget(divider);
    auto* row = new QHBoxLayout;
    m_settingsButton = new QPushButton(L("AI 사용량 설정…"), m_footer);
    connect(m_settingsButton, &QPushButton::clicked, this, [this] {
        if (m_options.openSettings)
            m_options.openSettings(m_model->selectedProvider());
    });
    m_refreshButton = new QPushButton(L("새로 고침"), m_footer);
    ControlFocusKeeper::setAvailable(m_refreshButton, m_model->canRefresh());
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { m_model->refreshShownProviders(); });
    // The refresh symbol belongs to its button, before the title.
    {
        constexpr int kSymbol = 13;
        const qreal ratio = std::max<qreal>(2.0, devicePixelRatioF());
        m_refreshButton->setIcon(QIcon(shelfSymbolPixmap(QStringLiteral("arrow.clockwise"),
                                                         usageTextColor(UsageTextRole::secondary, this), kSymbol, ratio)));
        m_refreshButton->setIconSize(QSize(kSymbol, kSymbol));
    }
    row->addWidget(m_settingsButton);
    row->addStretch(1);
    row->addWidget(m_refreshButton);
    column->addLayout(row);
    m_layout->addWidget(m_footer);
}

} // namespace brevold
