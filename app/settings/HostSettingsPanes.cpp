// The panes of the settings window, one builder each.

#include "app/settings/HostSettingsWindow.h"

#include "app/agenda/ShelfAgendaSettingsView.h"
#include "app/ai/ShelfAskAISettings.h"
#include "app/core/ShelfAdvancedPreferences.h"
#include "app/distribution/AppDistributionSettings.h"
#include "app/settings/ShelfAdvancedSettings.h"
#include "platform/haptics/HapticPerformer.h"
#include "app/core/NotchShelfPreferences.h"
#include "app/core/ShelfVocabulary.h"
#include "app/core/widgets/NotchShelfWidget.h"
#include "app/settings/ConsentSettingsSection.h"
#include "core/text/Localization.h"
#include "app/settings/HostSettingsForm.h"
#include "app/settings/model/CameraAccess.h"
#include "app/settings/model/HostAboutValues.h"
#include "app/settings/model/HostPreferencesDamage.h"
#include "app/settings/model/HostSettingsBindings.h"
#include "app/settings/model/HostSettingsChangeRouter.h"
#include "app/settings/model/HostSettingsUsageVisibility.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/KeyboardLinkLabel.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/tray/HostSessionModel.h"
#include "app/usage/ShelfUsageDetailsView.h"
#include "app/usage/model/CodexUsageStore.h"
#include "app/usage/model/UsageQuotaStore.h"
#include "app/weather/ShelfWeatherSettings.h"
#include "platform/calendar/CalendarStore.h"
#include "platform/defaults/Defaults.h"
#include "app/shelf/ShelfLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QFocusEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <optional>

namespace brevold {

namespace {

// The cast is unchecked and relies on the section coming from HostSettingsForm, which gives its
// boxes a QVBoxLayout.
QVBoxLayout* rowsOf(QGroupBox* section) { return static_cast<QVBoxLayout*>(section->layout()); }

// The stretch after the button keeps it at its natural width instead of letting it fill the row.
// Connecting the click is left to the caller.
QPushButton* addButton(QGroupBox* section, const QString& title) {
    auto* button = new QPushButton(title);
    auto* row = new QHBoxLayout;
    row->addWidget(button);
    row->addStretch(1);
    rowsOf(section)->addLayout(row);
    return button;
}

} // namespace

// Stacks the sections in the order in which they are built here. The form keeps the simple
// controls in step with their keys; the shelf section needs a refresh of its own, because its
// button and footer depend on two keys and on an answer that can arrive later.
QWidget* HostSettingsWindow::makeGeneralPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);

    // A preferences file found damaged at start is told here, where the user looks for what
    // changed, rather than by anything that opens at launch.
    if (const std::optional<QString> damage = HostPreferencesDamage::notice(m_defaults)) {
        // Looked up once, while the pane is built: with no notice there is no section at all, not
        // a hidden one.
        QGroupBox* notice = HostSettingsForm::makeSection(column);
        notice->setObjectName(QStringLiteral("preferencesDamage"));
        auto* row = new QHBoxLayout;
        auto* icon = plainLabel();
        icon->setPixmap(shelfSymbolPixmap(QStringLiteral("exclamationmark.triangle"), QColor(0xff, 0x95, 0x00), 16,
                                          icon->devicePixelRatioF()));
        icon->setAlignment(Qt::AlignTop);
        auto* text = plainLabel(*damage);
        text->setObjectName(QStringLiteral("preferencesDamageText"));
        text->setWordWrap(true);
        // Lets the user copy the message. The keyboard flag also lets the label take the focus.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setAccessibleName(*damage);
        // Keeps the icon beside the first line when the text wraps over several.
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        rowsOf(notice)->addLayout(row);
    }

    QGroupBox* language = HostSettingsForm::makeSection(column);
    m_form->addPicker(language, localized(QStringLiteral("언어")), BVLanguage::defaultsKey, HostSettingsOptions::language());

    QGroupBox* shelf = HostSettingsForm::makeSection(column, localized(QStringLiteral("선반")));
    m_form->addPicker(shelf, localized(QStringLiteral("선반 열기 방식")), ShelfHoverPlacement::defaultsKey,
                      HostSettingsOptions::hoverPlacement());
    m_form->addPicker(shelf, localized(QStringLiteral("열 때 표시할 화면")), NotchShelfPreferences::openingScreenKey,
                      HostSettingsOptions::openingScreen());
    m_form->addToggle(shelf, localized(QStringLiteral("시스템 트레이에 아이콘 표시")), QStringLiteral("showsMenuBarIcon"));
    QPushButton* openShelf = addButton(shelf, localized(QStringLiteral("선반 열기")));
    openShelf->setObjectName(QStringLiteral("openShelfButton"));
    connect(openShelf, &QPushButton::clicked, this, [this] {
        if (m_callbacks.openShelf)
            m_callbacks.openShelf();
    });
    // An answer about the tray counts only for the settings it was asked for.
    auto asked = std::make_shared<int>(0);
    // Shows an answer at once and corrects it if a tray probe later says otherwise. Both keys lead
    // here, so the button and the footer are decided together.
    auto showOpening = [this, shelf, openShelf, asked] {
        // Each refresh takes the next number. If question 1 is still open when the user changes a
        // setting, the counter moves to 2, and the late answer to 1 no longer matches and is
        // dropped.
        const int question = ++*asked;
        // A stored text that names no known placement counts as notch.
        const ShelfHoverPlacement placement =
            ShelfHoverPlacement::fromRawValue(
                HostSettingsBindings::read(m_defaults, ShelfHoverPlacement::defaultsKey).toString())
                .value_or(ShelfHoverPlacement::notch);
        const bool icon = HostSettingsBindings::read(m_defaults, QStringLiteral("showsMenuBarIcon")).toBool();
        auto show = [shelf, openShelf, placement, icon, asked, question](bool trayHost) {
            if (*asked != question)
                return;
            // One call yields both the button's visibility and the footer, so the two cannot
            // contradict each other.
            const HostShelfOpeningSection section = HostShelfOpeningSection::make(placement, icon, trayHost);
            openShelf->setVisible(section.showsOpenShelfButton);
            HostSettingsForm::setFooter(shelf, section.footer);
        };
        // Assumes for now that a tray shows the icon, so the section is complete before any probe
        // has answered.
        show(true);
        // Whether a tray shows the icon matters only to the text of the manual opening.
        if (icon && placement == ShelfHoverPlacement::manual && m_callbacks.probeTrayHost)
            m_callbacks.probeTrayHost(shelf, show);
    };
    // Called by hand for the first state, because the listeners below react to changes only.
    showOpening();
    m_form->onChange(ShelfHoverPlacement::defaultsKey, shelf, showOpening);
    m_form->onChange(QStringLiteral("showsMenuBarIcon"), shelf, showOpening);

    QGroupBox* haptics = HostSettingsForm::makeSection(column);
    // Made without a title, since the text is a separate label at the other end of the row. The
    // accessible name below stands in for it.
    QCheckBox* hapticsToggle = m_form->addToggle(haptics, QString(), NotchShelfPreferences::openingHapticsKey);
    hapticsToggle->setAccessibleName(localized(QStringLiteral("트랙패드 햅틱")));
    // addToggle has already placed the switch as a row of its own. It is taken out of that layout,
    // which does not delete it, and joins the label's row further down.
    rowsOf(haptics)->removeWidget(hapticsToggle);
    auto* hapticsRow = new QHBoxLayout;
    rowsOf(haptics)->addLayout(hapticsRow);
    auto* hapticsLabel = plainLabel(localized(QStringLiteral("트랙패드 햅틱")));
    hapticsRow->addWidget(hapticsLabel, 1);
    // The switch is reached before its test, though the test is drawn to its left.
    addHapticTest(hapticsRow, haptics, hapticsToggle);
    // Added after the test so that it is drawn at the row's end. The tab order was settled
    // separately by the call above.
    hapticsRow->addWidget(hapticsToggle);
    hapticsLabel->setBuddy(hapticsToggle);
    HostSettingsForm::setFooter(haptics, localized(QStringLiteral("Linux에는 트랙패드 햅틱을 낼 장치가 없어 이 설정은 아무 효과가 없습니다.")));

    // The host may supply this section ready-made; otherwise the default one is used. The about
    // pane asks for one of its own, because a widget can sit in only one place.
    column->insertWidget(column->count() - 1, m_callbacks.makeUpdateSection ? m_callbacks.makeUpdateSection()
                                                                            : new AppUpdateSettings);
    column->insertWidget(column->count() - 1, m_callbacks.makeStatisticsSection ? m_callbacks.makeStatisticsSection()
                                                                                : new AppStatisticsSettings);

    // An untitled section keeps the quit button apart from the settings above it.
    QGroupBox* quitSection = HostSettingsForm::makeSection(column);
    QPushButton* quit = addButton(quitSection, localized(QStringLiteral("Brevold 종료")));
    connect(quit, &QPushButton::clicked, this, [this] {
        if (m_callbacks.quit)
            m_callbacks.quit();
    });
    return pane;
}

// The sections here depend on stored keys, on the session model, or on both. Each varying part has
// one callback that works out its whole state, called once now and again on each signal that can
// change it.
QWidget* HostSettingsWindow::makeFilesPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);
    // The callbacks below capture this by reference, so the model must outlive the pane.
    HostSessionModel& model = m_stores.model;

    QGroupBox* airDrop = HostSettingsForm::makeSection(column, localized(QStringLiteral("KDE Connect 및 보관함")));
    m_form->addToggle(airDrop, localized(QStringLiteral("선반에서 파일 받기")), QStringLiteral("notchBayEnabled"));
    HostSettingsForm::setFooter(airDrop, localized(QStringLiteral(
                                             "화면 상단의 KDE Connect 표시 위에 파일 관리자의 파일을 놓으세요. Alt 키를 "
                                             "누른 채 놓으면 보관함에 담습니다.")));

    QGroupBox* packing = HostSettingsForm::makeSection(column, localized(QStringLiteral("보관함 체크리스트")),
                                                       QStringLiteral("list.bullet.clipboard"));
    m_form->addToggle(packing, localized(QStringLiteral("체크리스트 사용")), QStringLiteral("shelfPackingListEnabled"));
    QPushButton* openPacking = addButton(packing, localized(QStringLiteral("체크리스트 열기")));
    openPacking->setObjectName(QStringLiteral("openPackingListButton"));
    connect(openPacking, &QPushButton::clicked, this, &HostSettingsWindow::showPackingListSheet);
    // Two conditions: the list is switched on, and the host has supplied a way to make its view.
    // Without the second the button stays disabled whatever the switch says.
    auto showPacking = [this, openPacking] {
        openPacking->setEnabled(HostSettingsBindings::read(m_defaults, QStringLiteral("shelfPackingListEnabled")).toBool() &&
                                bool(m_callbacks.makePackingListView));
    };
    showPacking();
    m_form->onChange(QStringLiteral("shelfPackingListEnabled"), openPacking, showPacking);
    HostSettingsForm::setFooter(packing, localized(QStringLiteral(
                                             "요청할 때 보관함의 파일 이름, 종류와 크기를 확인합니다. Markdown "
                                             "체크리스트로 복사하거나 선반의 홈 탭에 고정할 수 있습니다.")));

    QGroupBox* activity = HostSettingsForm::makeSection(column, QStringLiteral("Live Activity"));
    QCheckBox* activityToggle = m_form->addToggle(activity, localized(QStringLiteral("보관함 상태를 Live Activity로 표시")),
                                                  QStringLiteral("nativeActivityEnabled"));
    // An unsupported system is reported whether the switch is on or off. The other two notes
    // concern a running activity, so they appear only while the switch is on.
    auto showActivity = [this, activity, activityToggle, &model] {
        using Status = NativeActivityBridge::Status;
        const Status status = model.nativeStatus();
        const bool on = HostSettingsBindings::read(m_defaults, QStringLiteral("nativeActivityEnabled")).toBool();
        // Only the control is disabled; the stored value is left as it is.
        activityToggle->setEnabled(status != Status::unsupported);
        // Left empty when there is nothing to report, which hides the footer and clears an earlier
        // note.
        std::optional<QString> note;
        if (status == Status::unsupported)
            note = localized(QStringLiteral("Live Activity는 Linux 데스크톱에 없는 기능이라 켤 수 없습니다."));
        else if (status == Status::notAuthorized && on)
            note = localized(QStringLiteral("설정에서 Live Activity를 허용해 주세요."));
        else if (status == Status::startFailed && on)
            note = localized(QStringLiteral("보관함 활동을 시작하지 못했습니다."));
        HostSettingsForm::setFooter(activity, note);
    };
    showActivity();
    m_form->onChange(QStringLiteral("nativeActivityEnabled"), activity, showActivity);
    // The status can change without the key changing, for instance when an activity fails to start
    // after the switch went on, so the model's signal is followed as well.
    connect(&model, &HostSessionModel::nativeStatusChanged, activity, showActivity);

    QGroupBox* storage = HostSettingsForm::makeSection(column, localized(QStringLiteral("저장 공간")));
    // One row serves all the storage states. Its icon, text and button are made once, and
    // showStorage decides which of them can be seen.
    auto* storageRow = new QWidget;
    auto* storageLayout = new QHBoxLayout(storageRow);
    storageLayout->setContentsMargins(0, 0, 0, 0);
    auto* storageIcon = plainLabel();
    auto* storageText = plainLabel();
    storageText->setWordWrap(true);
    auto* purge = new QPushButton(localized(QStringLiteral("이전 KDE Connect 임시 사본 정리…")));
    purge->setObjectName(QStringLiteral("purgeButton"));
    storageLayout->addWidget(storageIcon);
    storageLayout->addWidget(storageText, 1);
    storageLayout->addWidget(purge);
    storageLayout->addStretch(0);
    rowsOf(storage)->addWidget(storageRow);
    connect(purge, &QPushButton::clicked, this, &HostSettingsWindow::confirmPurge);
    // An error comes first, then the text for nothing to clean up, then the button. Each branch
    // sets the visibility of the icon, the text and the button, so nothing is left over from the
    // state before.
    auto showStorage = [storageIcon, storageText, purge, &model] {
        if (const std::optional<QString>& error = model.storageError()) {
            storageIcon->setPixmap(shelfSymbolPixmap(QStringLiteral("exclamationmark.triangle"), QColor(0xff, 0x95, 0x00), 16,
                                                     storageIcon->devicePixelRatioF()));
            storageIcon->show();
            // The model's error is a localization key, translated at the moment it is shown.
            storageText->setText(localized(*error));
            // Set back explicitly, because the label may still have the paler colour from the
            // branch below.
            storageText->setForegroundRole(QPalette::WindowText);
            storageText->show();
            purge->hide();
        } else if (!model.canPurgePreviousStages()) {
            storageIcon->hide();
            storageText->setText(localized(QStringLiteral("정리할 이전 KDE Connect 임시 사본이 없습니다.")));
            storageText->setForegroundRole(QPalette::PlaceholderText);
            storageText->show();
            purge->hide();
        } else {
            // The button names its own purpose, so it stands alone in the row.
            storageIcon->hide();
            storageText->hide();
            purge->show();
        }
    };
    showStorage();
    // Two signals, since an error can come or go while the answer about earlier copies stays the
    // same, and the other way round.
    connect(&model, &HostSessionModel::storageErrorChanged, storage, showStorage);
    connect(&model, &HostSessionModel::canPurgePreviousStagesChanged, storage, showStorage);
    return pane;
}

// Wraps one large view in a scroll area instead of stacking sections. The view gets callbacks for
// visibility, selection and the settings hand-off, so it asks for the current state whenever it
// needs it.
QWidget* HostSettingsWindow::makeUsagePane() {
    ShelfUsageDetailsView::Options options;
    options.initialProvider = ShelfUsageProvider::all;
    options.providerFilter = ShelfUsageProviderSet{ShelfUsageProvider::all, ShelfUsageProvider::codex,
                                                   ShelfUsageProvider::claude, ShelfUsageProvider::antigravity};
    // The visibility callbacks capture the stores themselves, not the window, and ask them on each
    // call. A provider set up later is therefore noticed without building the pane again.
    CodexUsageStore* codex = &m_stores.usage;
    ClaudeUsageStore* claude = &m_stores.claude;
    AntigravityUsageStore* antigravity = &m_stores.antigravity;
    options.visibility = makeUsageVisibility(m_defaults, {[codex] { return codex->isConfigured(); },
                                                          [claude] { return claude->isEnabled(); },
                                                          [antigravity] { return antigravity->isEnabled(); }});
    // The selection lives outside the view, so a choice made here and one made by the app end up
    // in the same place.
    HostSettingsSelection* selection = &m_stores.selection;
    options.selectionGet = [selection] { return selection->usageProvider(); };
    options.selectionSet = [selection](ShelfUsageProvider provider) { selection->setUsageProvider(provider); };
    QPointer<HostSettingsWindow> self(this);
    // What comes back is itself a function. It is an empty one when the window has gone or the
    // host gave no handler, so it has to be tested before it is called.
    options.beginSettingsReturn = [self] {
        return self && self->m_callbacks.beginSettingsReturn ? self->m_callbacks.beginSettingsReturn()
                                                             : std::function<void()>();
    };
    options.beginSettingsHandoff = [self] {
        if (self && self->m_callbacks.beginSettingsHandoff)
            self->m_callbacks.beginSettingsHandoff();
    };
    auto* view = new ShelfUsageDetailsView(m_stores.usage, m_stores.claude, m_stores.antigravity, options);
    // Set up by hand because the view is the whole content: a pane from makePane would bring a
    // column with margins and a stretch.
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    // As in the other panes, Tab goes from the sidebar straight to the first control.
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(view);
    // The tab switch follows the provider switches while its key is absent.
    for (const char* key : {"showAIUsageTab", "showCodexInShelf", "showClaudeInShelf", "showAntigravityInShelf"})
        m_form->onChange(QString::fromLatin1(key), view, [view] { view->rebuildNow(); });
    // The app opens the pane on one provider by writing the selection: the view shows it. Checked
    // after the event that wrote it, so a choice made in the view itself is drawn once.
    auto shown = std::make_shared<ShelfUsageProvider>(selection->usageProvider());
    // Records the provider the view has just drawn, whatever caused the rebuild. The comparison
    // below depends on this being up to date.
    connect(view, &ShelfUsageDetailsView::rebuilt, view, [shown, selection] { *shown = selection->usageProvider(); });
    // When the user picks Claude in the view, the view rebuilds and `shown` becomes Claude, so the
    // queued check finds them equal and does nothing. When the app writes Claude, `shown` still
    // holds the old provider and the check rebuilds the view.
    connect(selection, &HostSettingsSelection::changed, view, [view, shown, selection] {
        // Posted to the view itself, so a check still waiting when the view is destroyed is
        // dropped.
        QMetaObject::invokeMethod(view, [view, shown, selection] {
            if (selection->usageProvider() != *shown)
                view->rebuildNow();
        }, Qt::QueuedConnection);
    });
    return area;
}

// Collects the sections for services and permissions. Most of them look after themselves once
// added; the camera section at the end is assembled here from a reading of the system and the
// app's own consent.
QWidget* HostSettingsWindow::makeConnectionsPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);
    // Inserts above the column's closing stretch, as the form does for the sections it makes
    // itself.
    auto add = [column](QWidget* section) { column->insertWidget(column->count() - 1, section); };
    add(ShelfTranslationConnectionSettings::makeStandard());
    add(ShelfAskAIConnectionSettings::makeStandard());
    auto* agenda = new ShelfAgendaSettingsView(m_stores.agenda);
    agenda->setObjectName(QStringLiteral("agendaAccess"));
    // The calendar store is optional. Without it the agenda section simply gets no change signal.
    if (m_stores.calendars)
        connect(m_stores.calendars, &CalendarStore::storeChanged, agenda, &ShelfAgendaSettingsView::calendarStoreChanged);
    add(agenda);
    ConsentSettingsSection::add(column, m_stores.consent);

    // The camera row: the system's answer is read off the UI thread when the pane comes on screen
    // and when the app becomes active; the app's own consent, which the mirror asks for, is
    // followed as it changes.
    QGroupBox* camera = HostSettingsForm::makeSection(column, localized(QStringLiteral("거울")));
    camera->setObjectName(QStringLiteral("cameraAccess"));
    auto* row = new QHBoxLayout;
    row->addWidget(plainLabel(localized(QStringLiteral("카메라 접근"))), 1);
    auto* value = plainLabel();
    value->setObjectName(QStringLiteral("cameraStatus"));
    row->addWidget(value);
    rowsOf(camera)->addLayout(row);
    // The camera's answer comes back through the application object and may arrive after the
    // section has gone. The value label is inside the section, so this one guard covers both.
    QPointer<QGroupBox> guard(camera);
    // May be null from the start or become so later; appStatus is then given a null store.
    QPointer<ConsentStore> consent(m_stores.consent);
    // The system's last answer; none until the first read.
    auto deviceStatus = std::make_shared<std::optional<CameraAccess::Reading>>();
    // Combines the last system reading with the consent as it is now. A change of consent can
    // therefore redraw the row without asking the system again, and before the first reading there
    // is nothing to show.
    auto show = [guard, value, consent, deviceStatus] {
        if (!guard || !*deviceStatus)
            return;
        const CameraAccess::Texts texts = CameraAccess::texts(CameraAccess::appStatus(**deviceStatus, consent.data()),
                                                                  (*deviceStatus)->anyDevice);
        value->setText(texts.value);
        HostSettingsForm::setFooter(guard, texts.hint);
    };
    // Asked on any switch between panes, so the visibility test is what limits the reading to the
    // times this section is on screen.
    auto read = [this, guard, show, deviceStatus] {
        if (!guard || !guard->isVisible())
            return;
        // The reader may answer on another thread. Queuing on the application object brings the
        // answer to the UI thread, where the shared status is both written and read, so it needs
        // no lock.
        m_cameraReader([show, deviceStatus](CameraAccess::Reading raw) {
            QMetaObject::invokeMethod(qApp, [show, deviceStatus, raw] {
                *deviceStatus = raw;
                show();
            }, Qt::QueuedConnection);
        });
    };
    // Creates the footer hidden, ready for a hint from the first reading.
    HostSettingsForm::setFooter(camera, std::nullopt);
    // The signal covers all kinds of consent, and the camera's is the one that matters here.
    if (m_stores.consent)
        connect(m_stores.consent, &ConsentStore::changed, camera, [show](ConsentKind kind) {
            if (kind == ConsentKind::camera)
                show();
        });
    connect(m_panes, &QStackedWidget::currentChanged, camera, read);
    // The user may have changed the system's camera access in another program and come back, which
    // no signal of this app would tell.
    connect(qApp, &QGuiApplication::applicationStateChanged, camera, [read](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            read();
    });
    // During the build the section is not on screen yet, and a direct call would stop at the
    // visibility test. The zero timer waits for the next turn of the event loop, and is dropped if
    // the section has gone by then.
    QTimer::singleShot(0, camera, read);
    return pane;
}

// Each optional feature has a section with a symbol in its header. The sections for the map and
// the photos are bound through the form, while the Ask AI box is built by its own class and only
// placed here.
QWidget* HostSettingsWindow::makeLabsPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);

    QGroupBox* map = HostSettingsForm::makeSection(column, localized(QStringLiteral("지도")), QStringLiteral("map"));
    m_form->addToggle(map, localized(QStringLiteral("지도 사용")), QStringLiteral("shelfMapEnabled"));
    QPushButton* openMap = addButton(map, localized(QStringLiteral("아일랜드에서 지도 열기")));
    openMap->setObjectName(QStringLiteral("openMapButton"));
    connect(openMap, &QPushButton::clicked, this, [this] {
        if (m_callbacks.openShelfMap)
            m_callbacks.openShelfMap();
    });
    // The button follows the switch, so the map cannot be opened from here while the feature is
    // off.
    auto showMap = [this, openMap] {
        openMap->setEnabled(HostSettingsBindings::read(m_defaults, QStringLiteral("shelfMapEnabled")).toBool());
    };
    showMap();
    m_form->onChange(QStringLiteral("shelfMapEnabled"), openMap, showMap);
    HostSettingsForm::setFooter(map, localized(QStringLiteral(
                                         "아일랜드에서 장소와 주소를 검색합니다. 켜면 도구 탭에 지도를 추가할 수 있습니다.")));

    QPointer<HostSettingsWindow> self(this);
    // Its two callbacks lead out of this pane: one opens the feature through the host, the other
    // moves to the connections pane and passes the key of the provider setting along. Both check
    // that the window still exists.
    auto* askAI = new ShelfAskAILabSettings(
        m_defaults,
        [self] {
            if (self && self->m_callbacks.openAskAI)
                self->m_callbacks.openAskAI();
        },
        [self] {
            if (self)
                self->handOver(HostSettingsPane::connections, QStringLiteral("askAIProvider"));
        });
    // title() returns a copy, so the header text survives addSection clearing the box's own title.
    HostSettingsForm::addSection(column, askAI, askAI->title(), QStringLiteral("questionmark.bubble"));

    QGroupBox* photos =
        HostSettingsForm::makeSection(column, localized(QStringLiteral("사진 위젯")), QStringLiteral("photo"));
    m_form->addToggle(photos, localized(QStringLiteral("사진 위젯 사용")), QStringLiteral("shelfPhotoWidgetsEnabled"));
    HostSettingsForm::setFooter(photos, localized(QStringLiteral(
                                            "선택한 사진을 홈에 추가합니다. 이 컴퓨터에 작은 사본을 저장합니다.")));
    return pane;
}

// Holds the finer controls for opening, closing and haptics. The pickers and switches write
// through the form; the two callbacks here only decide what is enabled and whether the restore
// section is visible.
QWidget* HostSettingsWindow::makeAdvancedPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);

    QGroupBox* behaviour = HostSettingsForm::makeSection(column, localized(QStringLiteral("선반 동작")));
    // Filled from the types' own lists of cases, so a new case appears in the picker without a
    // change here. The raw value is what gets stored, the title what is shown.
    std::vector<HostSettingsOption> sensitivities, delays;
    for (ShelfHoverSensitivity value : ShelfHoverSensitivity::allCases())
        sensitivities.push_back({value.rawValue(), value.title()});
    for (ShelfCloseDelay value : ShelfCloseDelay::allCases())
        delays.push_back({value.rawValue(), value.title()});
    m_form->addPicker(behaviour, localized(QStringLiteral("포인터를 올린 뒤 열기")),
                      ShelfAdvancedPreferences::hoverSensitivityKey, sensitivities);
    m_form->addPicker(behaviour, localized(QStringLiteral("포인터가 벗어난 뒤 닫기")),
                      ShelfAdvancedPreferences::closeDelayKey, delays);
    const ShelfCloseDelay brief = ShelfCloseDelay::brief, standard = ShelfCloseDelay::standard;
    // The numbers come from the delay type itself, so the text follows if they change. In each
    // pair the delay away from the shelf (false) comes before the delay near it (true), which is
    // the order the sentence needs.
    HostSettingsForm::setFooter(
        behaviour, localizedFormat(QStringLiteral("‘짧게’는 선반에서 멀면 %d밀리초, 가까우면 %d밀리초 뒤에 닫힙니다. "
                                                  "‘기본’은 각각 %d밀리초와 %d밀리초입니다."),
                                   {qint64(brief.milliseconds(false)), qint64(brief.milliseconds(true)),
                                    qint64(standard.milliseconds(false)), qint64(standard.milliseconds(true))}));

    QGroupBox* haptics = HostSettingsForm::makeSection(column, localized(QStringLiteral("트랙패드 햅틱")));
    // The same key as the haptics switch on the general pane. Both listen to the router, so
    // changing one moves the other.
    m_form->addToggle(haptics, localized(QStringLiteral("햅틱 사용")), NotchShelfPreferences::openingHapticsKey);
    // These two switches have keys of their own, one for each moment, and count as details of the
    // master switch above.
    QCheckBox* opening = m_form->addToggle(haptics, localized(QStringLiteral("선반을 열 때")),
                                           ShelfHapticFeedback(ShelfHapticFeedback::opening).defaultsKey());
    QCheckBox* drag = m_form->addToggle(haptics, localized(QStringLiteral("파일을 아일랜드로 끌 때")),
                                        ShelfHapticFeedback(ShelfHapticFeedback::dragTarget).defaultsKey());
    auto* testRow = new QHBoxLayout;
    rowsOf(haptics)->addLayout(testRow);
    // Passing the second switch as the control before it puts the test after both switches in the
    // tab order.
    addHapticTest(testRow, haptics, drag);
    testRow->addStretch(1);
    // With the master off the two switches are only disabled. Their own values stay stored and
    // show again as they were when it is switched back on.
    auto showMaster = [this, opening, drag] {
        const bool on = HostSettingsBindings::read(m_defaults, NotchShelfPreferences::openingHapticsKey).toBool();
        opening->setEnabled(on);
        drag->setEnabled(on);
    };
    showMaster();
    m_form->onChange(NotchShelfPreferences::openingHapticsKey, haptics, showMaster);
    HostSettingsForm::setFooter(haptics, localized(QStringLiteral("Linux에는 트랙패드 햅틱을 낼 장치가 없어 이 설정은 아무 효과가 없습니다.")));

    QGroupBox* restore = HostSettingsForm::makeSection(column);
    QPushButton* reset = addButton(restore, localized(QStringLiteral("선반 동작 기본값 복원")));
    reset->setObjectName(QStringLiteral("restoreBehaviour"));
    // The section goes once it has done its work; the keyboard stays in the pane, beside it.
    DestructiveActionGuard::connect(reset, [this] { ShelfAdvancedPreferences::resetBehavior(m_defaults); });
    // One differing value is enough: with the sensitivity changed and the delay at its default the
    // section shows. After a reset both comparisons are equal and it hides.
    auto showRestore = [this, restore] {
        restore->setVisible(ShelfAdvancedPreferences::hoverSensitivity(m_defaults) != ShelfAdvancedPreferences::defaultHoverSensitivity ||
                            ShelfAdvancedPreferences::closeDelay(m_defaults) != ShelfAdvancedPreferences::defaultCloseDelay);
    };
    showRestore();
    // Both keys are followed, so the section also reacts when a picker is set back to the default
    // by hand.
    m_form->onChange(ShelfAdvancedPreferences::hoverSensitivityKey, restore, showRestore);
    m_form->onChange(ShelfAdvancedPreferences::closeDelayKey, restore, showRestore);
    return pane;
}

// Used by the general and the advanced pane. `row` decides where the test is drawn, `context` how
// long the master switch is followed, and `focusBefore` which control the keyboard leaves to reach
// it.
void HostSettingsWindow::addHapticTest(QBoxLayout* row, QWidget* context, QWidget* focusBefore) {
    // The test takes the master switch's value when drawn: it is drawn again when that changes.
    auto* holder = new QWidget;
    // The holder keeps the place in the caller's row. A redraw replaces only what is inside it, so
    // the neighbours do not move.
    auto* holderRow = new QHBoxLayout(holder);
    holderRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(holder);
    // The control before the test is held by a guarded pointer, because this callback runs again
    // later and must notice if that control has gone.
    auto draw = [this, holder, holderRow, focusBefore = QPointer<QWidget>(focusBefore)] {
        // takeAt hands over the layout item but not the widget in it, so both are deleted here. On
        // the first drawing the layout is empty and there is nothing to take.
        if (QLayoutItem* old = holderRow->takeAt(0)) {
            delete old->widget();
            delete old;
        }
        const bool enabled = HostSettingsBindings::read(m_defaults, NotchShelfPreferences::openingHapticsKey).toBool();
        auto* test = new ShelfHapticPreviewControls(enabled, m_defaults, HapticPerformer::defaultPerformer(), holder);
        holderRow->addWidget(test);
        // A new widget starts at the end of the tab chain, so the order has to be set again for
        // each new test.
        if (focusBefore)
            QWidget::setTabOrder(focusBefore, test);
        // Bound to the test itself, not to `context`: when a redraw deletes the test, its
        // listeners go too instead of piling up and calling a deleted widget.
        for (ShelfHapticFeedback moment : ShelfHapticFeedback::allCases())
            m_form->onChange(moment.defaultsKey(), test, [test] { test->refreshAvailability(); });
    };
    draw();
    // Tied to the section the caller passed, so redrawing ends with that section.
    m_form->onChange(NotchShelfPreferences::openingHapticsKey, context, draw);
}

// Mostly fixed text, set once while the pane is built. The two local helpers make the links and
// the labelled rows, and the links share one way out through the window's openURL.
QWidget* HostSettingsWindow::makeAboutPane() {
    QVBoxLayout* column = nullptr;
    QScrollArea* pane = HostSettingsForm::makePane(&column);
    QPointer<HostSettingsWindow> self(this);
    auto link = [self](const QString& title, const QUrl& page) {
        // The label reads this as rich text. Escaping keeps a character such as & or < in the
        // title from being taken as markup, and the fully encoded address holds no quote that
        // would end the attribute early.
        auto* label = new KeyboardLinkLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(page.toString(QUrl::FullyEncoded), title.toHtmlEscaped()));
        label->setTextFormat(Qt::RichText);
        // The keyboard flag lets the link be reached and followed without a mouse.
        label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        label->setAccessibleName(title);
        // The label is not set to open links itself, so a click arrives here and the window
        // decides how the page is opened.
        connect(label, &QLabel::linkActivated, label, [self](const QString& address) {
            if (self)
                self->openURL(QUrl(address));
        });
        return label;
    };
    // The label takes the spare width, which pushes the value to the far end of the row.
    auto labelled = [](QGroupBox* section, const QString& label, QWidget* value) {
        auto* row = new QHBoxLayout;
        row->addWidget(plainLabel(label), 1);
        row->addWidget(value);
        rowsOf(section)->addLayout(row);
    };

    QGroupBox* identity = HostSettingsForm::makeSection(column);
    auto* head = new QHBoxLayout;
    auto* icon = plainLabel();
    // The application's icon; outside the app (a bare window) the bundle's icon file.
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = QIcon(HostAboutValues::appIconPath());
    icon->setObjectName(QStringLiteral("appIcon"));
    // Asks for the pixmap at the screen's scale: at a scale of 2 the 52 logical pixels become 104
    // real ones, so the icon stays sharp.
    icon->setPixmap(appIcon.pixmap(QSize(52, 52), devicePixelRatioF()));
    icon->setFixedSize(52, 52);
    // An icon may return a pixmap smaller than the size asked for. Scaling fills the fixed square
    // either way.
    icon->setScaledContents(true);
    head->addWidget(icon);
    head->addStretch(1);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    // Together with the stretch after the version line, this centres the two lines vertically
    // beside the icon.
    names->addStretch(1);
    auto* product = plainLabel(QStringLiteral("Brevold"));
    QFont headline = product->font();
    headline.setBold(true);
    product->setFont(headline);
    product->setAlignment(Qt::AlignRight);
    auto* version = plainLabel(HostAboutValues::versionLine());
    version->setObjectName(QStringLiteral("versionLine"));
    version->setForegroundRole(QPalette::PlaceholderText);
    version->setAlignment(Qt::AlignRight);
    names->addWidget(product);
    names->addWidget(version);
    names->addStretch(1);
    head->addLayout(names);
    rowsOf(identity)->addLayout(head);
    labelled(identity, localized(QStringLiteral("개발자")), plainLabel(HostAboutValues::developerName()));
    labelled(identity, localized(QStringLiteral("웹사이트")), link(HostAboutValues::websiteTitle(), HostAboutValues::websiteURL()));
    HostSettingsForm::setFooter(identity, HostAboutValues::footer());

    column->insertWidget(column->count() - 1, m_callbacks.makeUpdateSection ? m_callbacks.makeUpdateSection()
                                                                            : new AppUpdateSettings);

    QGroupBox* sources = HostSettingsForm::makeSection(column, localized(QStringLiteral("데이터 출처 및 라이선스")));
    // One row for each source, so an entry added to the list appears here without further work.
    for (const HostAboutValues::Source& source : HostAboutValues::sources())
        labelled(sources, source.label, link(source.title, source.page));

    QGroupBox* marks = HostSettingsForm::makeSection(column, localized(QStringLiteral("제3자 상표")));
    auto* notice = plainLabel(HostAboutValues::trademarkNotice());
    // The notice is a long text, and without wrapping it would force the pane to the width of a
    // single line.
    notice->setWordWrap(true);
    notice->setForegroundRole(QPalette::PlaceholderText);
    rowsOf(marks)->addWidget(notice);
    return pane;
}

} // namespace brevold
