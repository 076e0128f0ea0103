/*
 * Builds the language picker and the translator tool around it, and keeps both in step with state
 * held elsewhere. The picker writes a chosen or swapped pair to the defaults and redraws itself
 * when they report a change to that key, so its combos are a copy and not the source of truth. The
 * translator view hands submit and cancel presses to its panel and redraws its status row from the
 * panel's changed signal. Showing the view starts the panel with appear(), and hiding or
 * destroying it ends with disappear().
 */
#include "app/ai/ShelfTranslatorView.h"

#include "app/ai/Announcer.h"
#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/ShelfBusySpinner.h"
#include "app/shelf/ShelfToolPalette.h"
#include "core/text/BVLanguage.h"
#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

namespace brevold {


ShelfTranslationLanguagePicker::ShelfTranslationLanguagePicker(Defaults& defaults, std::shared_ptr<TranslationEngine> engine,
                                                               bool stackedLabels, QWidget* parent)
    : QWidget(parent), m_defaults(defaults) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Takes the combo pointer by reference, so each call also sets m_source or m_target. The call
    // order is the visual order: source, swap button, target.
    auto column = [&](const QString& title, QComboBox*& combo) {
        combo = new QComboBox(this);
        combo->setAccessibleName(title);
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        if (stackedLabels) {
            auto* box = new QWidget(this);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(4);
            layout->addWidget(shelfCaptionLabel(title, box));
            combo->setParent(box);
            layout->addWidget(combo);
            row->addWidget(box, 1, Qt::AlignBottom);
        } else {
            auto* box = new QWidget(this);
            auto* layout = new QHBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(plainLabel(title, box));
            combo->setParent(box);
            layout->addWidget(combo, 1);
            row->addWidget(box, 1, Qt::AlignVCenter);
        }
    };
    column(localized(QStringLiteral("원문 언어")), m_source);
    auto* swap = new QToolButton(this);
    swap->setText(QStringLiteral("⇄"));
    swap->setAutoRaise(true);
    swap->setToolTip(localized(QStringLiteral("언어 바꾸기")));
    swap->setAccessibleName(localized(QStringLiteral("언어 바꾸기")));
    row->addWidget(swap, 0, stackedLabels ? Qt::AlignBottom : Qt::AlignVCenter);
    column(localized(QStringLiteral("번역 언어")), m_target);

    // Only the stored pair is swapped here; the combos follow through the Defaults::changed
    // connection below.
    connect(swap, &QToolButton::clicked, this, [this] {
        ShelfLanguageLabs::storePair(m_defaults, ShelfLanguageLabs::storedPair(m_defaults).swapped());
    });
    // Rereads the stored pair and replaces one half, so the other half survives: with ko and en
    // stored, picking ja as target stores ko and ja. Changes made by refresh() itself are ignored.
    auto choose = [this](bool source) {
        if (m_refreshing) return;
        QComboBox* combo = source ? m_source : m_target;
        ShelfTranslationPair pair = ShelfLanguageLabs::storedPair(m_defaults);
        (source ? pair.source : pair.target) = combo->currentData().toString();
        ShelfLanguageLabs::storePair(m_defaults, pair);
    };
    connect(m_source, &QComboBox::currentIndexChanged, this, [choose] { choose(true); });
    connect(m_target, &QComboBox::currentIndexChanged, this, [choose] { choose(false); });
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == ShelfLanguageLabs::translationLanguagesKey) refresh();
    });
    // The ids arrive through a callback, so the refresh() at the end of the constructor fills the
    // combos from the stored pair and an empty id list, and this one rebuilds them once the list
    // is known.
    ShelfLanguageLabs::supportedLanguages(engine, this, [this](QStringList ids) {
        m_availableIDs = std::move(ids);
        refresh();
    });
    refresh();
}

void ShelfTranslationLanguagePicker::refresh() {
    // Clearing, filling and selecting all emit currentIndexChanged. Without the flag, choose()
    // would store the empty data of a cleared combo, or the first option added, over the user's
    // pair.
    m_refreshing = true;
    const ShelfTranslationPair pair = ShelfLanguageLabs::storedPair(m_defaults);
    const auto options = translationLanguageOptions(m_availableIDs, pair, BVLanguage::current().formattingLocale());
    for (QComboBox* combo : {m_source, m_target}) {
        combo->clear();
        for (const auto& option : options) combo->addItem(option.title, option.id);
    }
    // findData() gives -1 for an id that is not among the options, which leaves that combo with
    // nothing selected.
    m_source->setCurrentIndex(m_source->findData(pair.source));
    m_target->setCurrentIndex(m_target->findData(pair.target));
    m_refreshing = false;
}

ShelfTranslatorView::ShelfTranslatorView(std::function<void()> openConnections, Defaults& defaults,
                                         std::shared_ptr<TranslationEngine> engine, Pasteboard& pasteboard, Announcer& announcer,
                                         QWidget* parent)
    : QWidget(parent), m_openConnections(std::move(openConnections)), m_announcer(announcer) {
    setObjectName(QStringLiteral("tool-translator")); // named for the app's trace
    // Created before the input and output views, because both are built on its request(), the one
    // request they share.
    m_panel = new ShelfTranslatorPanel(defaults, engine, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(9);
    layout->addWidget(new ShelfTranslationLanguagePicker(defaults, engine, true, this));
    // The view keeps m_context as a member and lends it to the input view; pressSubmit() reads the
    // composing state from it.
    m_input = new ShelfLanguageInputView(localized(QStringLiteral("원문")), m_panel->request(), m_context, 50, this);
    layout->addWidget(m_input, 1);
    layout->addWidget(new ShelfLanguageOutputView(localized(QStringLiteral("번역 결과")),
                                                  localized(QStringLiteral("번역이 완료되었습니다.")), m_panel->request(),
                                                  pasteboard, announcer, this),
                      1);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* progress = new ShelfBusySpinner(16, this);
    progress->setAccessibleName(localized(QStringLiteral("번역 중")));
    m_progress = progress;
    row->addWidget(m_progress);
    m_cancel = new ShelfAskAIButton(localized(QStringLiteral("취소")), false, this);
    row->addWidget(m_cancel);
    m_status = shelfCaptionLabel(QString(), this);
    m_status->setObjectName(QStringLiteral("tool-translator-status")); // named for the app's trace
    row->addWidget(m_status);
    m_connections = new ShelfAskAIButton(localized(QStringLiteral("연결 설정")), false, this);
    row->addWidget(m_connections);
    row->addStretch(1);
    m_submit = new ShelfAskAIButton(localized(QStringLiteral("번역")), true, this);
    m_submit->setTrailingHint(QStringLiteral("Ctrl+↩"));
    m_submit->setAccessibleName(localized(QStringLiteral("번역")));
    m_submit->setAccessibleDescription(localized(QStringLiteral("Ctrl+Return을 눌러 실행합니다.")));
    row->addWidget(m_submit);
    layout->addLayout(row);

    connect(m_cancel, &QPushButton::clicked, m_panel, &ShelfTranslatorPanel::cancelTranslation);
    connect(m_connections, &QPushButton::clicked, this, [this] { m_openConnections(); });
    connect(m_submit, &QPushButton::clicked, this, &ShelfTranslatorView::pressSubmit);
    // Qt treats Return and the keypad's Enter as different keys, so each needs its own shortcut.
    // The context limits them to times when the focus is in this view or one of its children.
    for (auto keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // A shortcut does not pass through the button, so it has to ask for the availability
            // that refresh() gave the button.
            if (ControlFocusKeeper::isAvailable(m_submit)) pressSubmit();
        });
    }
    connect(m_panel, &ShelfTranslatorPanel::changed, this, &ShelfTranslatorView::refresh);
    connect(m_panel, &ShelfTranslatorPanel::announcement, this, [this](const QString& t) { m_announcer.announce(this, t); });
    connect(m_panel, &ShelfTranslatorPanel::focusSource, this, [this] { m_input->editor()->setFocus(); });
    // Sets the first visibility of the status row, before any changed signal has arrived.
    refresh();
}

// Covers destruction while the view is still shown. It runs here because the panel, a child
// object, and the widgets refresh() touches still exist at this point. It also runs after a hide
// or with no show at all, so disappear() must accept a call without a matching appear().
ShelfTranslatorView::~ShelfTranslatorView() {
    m_panel->disappear();
}

void ShelfTranslatorView::pressSubmit() {
    // The button and both shortcuts end here, so a press while text is being composed is dropped
    // from either; it is not kept for later.
    if (m_context.isComposing()) return;
    m_panel->submit();
}

void ShelfTranslatorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyShelfPalette(this);
    // A widget can get several show events in a row, for example when its window is restored, and
    // m_appeared lets only the first reach the panel.
    if (!m_appeared) {
        m_appeared = true;
        m_panel->appear();
    }
}

void ShelfTranslatorView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Spontaneous hides come from the window system, such as minimizing, and leave the panel
    // running. Show, minimize, restore, hide thus gives one appear() and one disappear().
    if (m_appeared && !event->spontaneous()) {
        m_appeared = false;
        m_panel->disappear();
    }
}

void ShelfTranslatorView::refresh() {
    const bool translating = m_panel->isTranslating();
    const ShelfTranslationReadiness readiness = m_panel->readiness();
    m_progress->setVisible(translating);
    m_cancel->setVisible(translating);
    // The readiness text gives way to the spinner and the cancel button while a translation runs,
    // and is hidden when there is nothing to report.
    m_status->setVisible(!translating && readiness != ShelfTranslationReadiness::ready);
    m_status->setText(readinessTitle(readiness));
    m_connections->setVisible(m_panel->offersConnections());
    ControlFocusKeeper::setAvailable(m_submit, m_panel->canSubmit());
}

} // namespace brevold
