/*
 * Builds three settings panels: the switch for asking the AI, the translator's language status,
 * and the AI provider connection with its key and default texts. A constructor lays out the
 * widgets once, wires user edits to the stored defaults, the preferences or the panel's model, and
 * ends with refresh(), which fills the widgets from the stored state. Later changes come back as a
 * `changed` signal that runs refresh() again, so edits flow outward and display flows inward.
 * Because refresh() itself sets widgets, handlers that would react to it are held off by a signal
 * blocker or the m_refreshing flag. Show and hide events tell the models of the last two panels
 * when they are in view.
 */
#include "app/ai/ShelfAskAISettings.h"

#include "app/shelf/ControlFocusKeeper.h"
#include "app/shelf/DestructiveActionGuard.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfTextEditor.h"

#include "app/shelf/ShelfBusySpinner.h"
#include "app/ai/ShelfTranslatorView.h"
#include "app/ai/model/ShelfAskAIFailure.h"
#include "app/ai/model/ShelfAskAIService.h"
#include "core/text/Graphemes.h"
#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "app/shelf/ShelfLabel.h"

#include <QCheckBox>
#include <QPointer>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace brevold {

namespace {

// Makes a dimmed, wrapping label for notes and footers. The dimming is an alpha on the palette's
// own text colour, so it suits light and dark palettes alike; pass `caption` as false to keep the
// normal font size.
QLabel* secondary(const QString& text, QWidget* parent, bool caption = true) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    if (caption) {
        QFont font = label->font();
        // A 10 pt font becomes 8.5 pt.
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    QPalette palette = label->palette();
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A turning ring rather than the style's busy bar, which some styles draw as a solid block at
// this size.
ShelfBusySpinner* spinner(QWidget* parent, const QString& name) {
    // The ring carries no text, so the accessible name is what tells a screen reader what is in
    // progress.
    auto* ring = new ShelfBusySpinner(16, parent);
    ring->setAccessibleName(name);
    return ring;
}

} // namespace

namespace {

// A flat button that reads as a link. The style draws no focus for a flat button: it draws a ring
// of its own once the keyboard moved the focus to it.
class LinkButton : public QPushButton {
public:
    LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { setFlat(true); }

protected:
    // The base class paints first, so the ring lies on top of the button. The painter is opened
    // after that call because a widget can have just one active painter at a time.
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        QPainter p(this);
        KeyboardGuide::paintRing(p, this, QRectF(rect()), 4);
    }
};

} // namespace

// Both callbacks are called without a check, so they must be callable: an empty std::function
// throws when invoked. `defaults` is held by reference and must outlive the panel.
ShelfAskAILabSettings::ShelfAskAILabSettings(Defaults& defaults, std::function<void()> openAskAI,
                                             std::function<void()> openConnections, QWidget* parent)
    : QGroupBox(localized(QStringLiteral("AI에게 묻기")), parent), m_defaults(defaults) {
    auto* layout = new QVBoxLayout(this);
    m_enabled = new QCheckBox(localized(QStringLiteral("AI에게 묻기 사용")), this);
    layout->addWidget(m_enabled);
    m_open = new QPushButton(localized(QStringLiteral("아일랜드에서 AI에게 묻기 열기")), this);
    layout->addWidget(m_open, 0, Qt::AlignLeft);
    auto* link = new LinkButton(localized(QStringLiteral("AI 연결 설정")), this);
    link->setCursor(Qt::PointingHandCursor);
    // Takes the link colour from the palette rather than fixing one, so the button matches the
    // links of the current theme.
    QPalette palette = link->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    link->setPalette(palette);
    layout->addWidget(link, 0, Qt::AlignLeft);
    // The box just writes the setting. The open button is brought into line by refresh(), once the
    // defaults report this key as changed.
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) { m_defaults.setValue(ShelfLanguageLabs::askAIEnabledKey, on); });
    connect(m_open, &QPushButton::clicked, this, [openAskAI] { openAskAI(); });
    connect(link, &QPushButton::clicked, this, [openConnections] { openConnections(); });
    // A change of the same key made elsewhere also reaches the box this way; other keys are
    // ignored.
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == ShelfLanguageLabs::askAIEnabledKey) refresh();
    });
    refresh();
}

void ShelfAskAILabSettings::refresh() {
    const bool on = ShelfLanguageLabs::askAIEnabled(m_defaults);
    // Without the blocker, setChecked would emit toggled, and the handler would write the value
    // straight back into the defaults while they are reporting the change.
    const QSignalBlocker blocker(m_enabled);
    m_enabled->setChecked(on);
    ControlFocusKeeper::setAvailable(m_open, on);
}

// The model and the language picker are given the same defaults and engine, so the status shown
// here concerns the same settings that the picker edits. The label, the rows and the footer start
// empty or unsorted and get their state from the refresh() at the end.
ShelfTranslationConnectionSettings::ShelfTranslationConnectionSettings(Defaults& defaults, std::shared_ptr<TranslationEngine> engine,
                                                                       QWidget* parent)
    : QGroupBox(localized(QStringLiteral("번역기")), parent) {
    setObjectName(sectionName);
    m_model = new ShelfTranslationConnectionSettingsModel(defaults, engine, this);
    auto* layout = new QVBoxLayout(this);
    m_picker = new ShelfTranslationLanguagePicker(defaults, engine, false, this);
    layout->addWidget(m_picker);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(plainLabel(localized(QStringLiteral("번역 언어 상태")), this));
    statusRow->addStretch(1);
    m_status = plainLabel({}, this);
    statusRow->addWidget(m_status);
    layout->addLayout(statusRow);
    // The download controls share one container, so a single setVisible in refresh() shows or
    // hides them together, including the spinner inside.
    m_downloadRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_downloadRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_progress = spinner(m_downloadRow, localized(QStringLiteral("번역 언어 준비 중")));
    row->addWidget(m_progress);
    m_download = new QPushButton(localized(QStringLiteral("언어 다운로드")), m_downloadRow);
    row->addWidget(m_download);
    row->addStretch(1);
    m_refreshInRow = new QPushButton(localized(QStringLiteral("상태 새로고침")), m_downloadRow);
    row->addWidget(m_refreshInRow);
    layout->addWidget(m_downloadRow);
    // A second refresh button for the state in which the download row is hidden. The two depend on
    // different readiness values, so at most one of them is shown.
    m_refreshAlone = new QPushButton(localized(QStringLiteral("상태 새로고침")), this);
    layout->addWidget(m_refreshAlone, 0, Qt::AlignLeft);
    m_footer = secondary(QString(), this);
    layout->addWidget(m_footer);

    connect(m_download, &QPushButton::clicked, m_model, &ShelfTranslationConnectionSettingsModel::startDownload);
    connect(m_refreshInRow, &QPushButton::clicked, m_model, &ShelfTranslationConnectionSettingsModel::refresh);
    connect(m_refreshAlone, &QPushButton::clicked, m_model, &ShelfTranslationConnectionSettingsModel::refresh);
    connect(m_model, &ShelfTranslationConnectionSettingsModel::changed, this, &ShelfTranslationConnectionSettings::refresh);
    // Readiness may have changed while the user was in another application, so the model is told
    // on return. A hidden panel is skipped here; showEvent calls appear() when it is next shown.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) m_model->applicationBecameActive();
    });
    refresh();
}

// Binds the panel to the shared defaults and engine. The caller owns the result unless `parent` is
// given.
ShelfTranslationConnectionSettings* ShelfTranslationConnectionSettings::makeStandard(QWidget* parent) {
    return new ShelfTranslationConnectionSettings(Defaults::standard(), TranslationEngine::standard(), parent);
}

void ShelfTranslationConnectionSettings::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    m_model->appear();
}

// A spontaneous hide comes from the window system, for instance when the window is minimized, and
// leaves the model running. A hide caused by the program, such as leaving the settings page, ends
// with disappear().
void ShelfTranslationConnectionSettings::hideEvent(QHideEvent* event) {
    QGroupBox::hideEvent(event);
    if (!event->spontaneous()) m_model->disappear();
}

void ShelfTranslationConnectionSettings::refresh() {
    const ShelfTranslationReadiness status = m_model->status();
    m_status->setText(readinessTitle(status));
    const bool downloading = m_model->isDownloading();
    // The language choice is locked during a download, so the pair cannot be switched underneath
    // it.
    ControlFocusKeeper::setAvailable(m_picker, !downloading);
    // The row shows for downloadRequired and the lone refresh button for unavailable; with other
    // readiness values both are hidden. The spinner sits in the row, so it appears when a download
    // runs and the row itself is visible.
    m_downloadRow->setVisible(status == ShelfTranslationReadiness::downloadRequired);
    m_progress->setVisible(downloading);
    ControlFocusKeeper::setAvailable(m_download, !downloading);
    ControlFocusKeeper::setAvailable(m_refreshInRow, !downloading);
    m_refreshAlone->setVisible(status == ShelfTranslationReadiness::unavailable);
    // A message about the download takes the place of the general explanation, which returns once
    // the model has no message left.
    m_footer->setText(m_model->downloadMessage().value_or(localized(
        QStringLiteral("Apertium 번역은 이 컴퓨터에서 원문을 번역합니다. 지원하는 조합의 언어가 준비되어 있어야 합니다."))));
}

// Lays out the rows for all kinds of provider at once, each group in a container of its own.
// refresh() then shows the groups that fit the stored provider, so switching provider neither
// creates nor destroys widgets.
ShelfAskAIConnectionSettings::ShelfAskAIConnectionSettings(ShelfAskAIConnectionSettingsModel::Services services,
                                                           QWidget* parent)
    : QWidget(parent) {
    m_model = new ShelfAskAIConnectionSettingsModel(services, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* ask = new QGroupBox(localized(QStringLiteral("AI에게 묻기")), this);
    ask->setObjectName(QStringLiteral("askAIConnection"));
    auto* askLayout = new QVBoxLayout(ask);
    auto* providerForm = new QFormLayout;
    m_provider = new QComboBox(ask);
    m_provider->setObjectName(QStringLiteral("askAIProvider"));
    m_provider->setAccessibleName(localized(QStringLiteral("모델 제공자")));
    // The raw value travels as item data, and both the change handler and refresh() go by it. The
    // order and the translated titles can therefore change without affecting what is stored.
    for (ShelfAskAIProvider p : ShelfAskAIProviders::settingsOrder())
        m_provider->addItem(ShelfAskAIProviders::title(p), ShelfAskAIProviders::rawValue(p));
    providerForm->addRow(localized(QStringLiteral("모델 제공자")), m_provider);
    askLayout->addLayout(providerForm);

    m_presetRows = new QWidget(ask);
    auto* presetForm = new QFormLayout(m_presetRows);
    presetForm->setContentsMargins(0, 0, 0, 0);
    m_presetModel = plainLabel({}, m_presetRows);
    m_presetModel->setFont(QFont(QStringLiteral("monospace")));
    // Lets the user select and copy the model's name with the mouse.
    m_presetModel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    presetForm->addRow(localized(QStringLiteral("기본 모델")), m_presetModel);
    askLayout->addWidget(m_presetRows);

    m_appleRows = new QWidget(ask);
    auto* appleForm = new QFormLayout(m_appleRows);
    appleForm->setContentsMargins(0, 0, 0, 0);
    m_appleStatus = plainLabel({}, m_appleRows);
    appleForm->addRow(localized(QStringLiteral("모델 상태")), m_appleStatus);
    m_openSystemSettings = new QPushButton(localized(QStringLiteral("데스크톱 설정 열기")), m_appleRows);
    appleForm->addRow(QString(), m_openSystemSettings);
    askLayout->addWidget(m_appleRows);

    m_customRows = new QWidget(ask);
    auto* customForm = new QFormLayout(m_customRows);
    customForm->setContentsMargins(0, 0, 0, 0);
    // The order of these two items matters: refresh() selects index 1 for ollama and index 0
    // otherwise. Their data must stay strings that fromRawValue accepts, since the change handler
    // ignores a value it cannot parse.
    m_format = new QComboBox(m_customRows);
    m_format->addItem(localized(QStringLiteral("OpenAI 호환")), QStringLiteral("compatible"));
    m_format->addItem(QStringLiteral("Ollama"), QStringLiteral("ollama"));
    customForm->addRow(localized(QStringLiteral("API 형식")), m_format);
    m_address = new QLineEdit(m_customRows);
    m_address->setAccessibleName(localized(QStringLiteral("서버 주소")));
    m_address->setMinimumWidth(210);
    m_address->setMaximumWidth(300);
    customForm->addRow(localized(QStringLiteral("서버 주소")), m_address);
    m_modelName = new QLineEdit(m_customRows);
    m_modelName->setAccessibleName(localized(QStringLiteral("모델 이름")));
    m_modelName->setPlaceholderText(localized(QStringLiteral("모델 이름 입력")));
    m_modelName->setMinimumWidth(210);
    m_modelName->setMaximumWidth(300);
    customForm->addRow(localized(QStringLiteral("모델 이름")), m_modelName);
    m_connectionProblem = secondary(QString(), m_customRows);
    customForm->addRow(m_connectionProblem);
    m_discoveryRow = new QWidget(m_customRows);
    auto* discovery = new QHBoxLayout(m_discoveryRow);
    discovery->setContentsMargins(0, 0, 0, 0);
    m_loadModels = new QPushButton(localized(QStringLiteral("모델 목록 불러오기")), m_discoveryRow);
    discovery->addWidget(m_loadModels);
    m_discovering = spinner(m_discoveryRow, localized(QStringLiteral("모델 목록 확인 중")));
    discovery->addWidget(m_discovering);
    m_cancelDiscovery = new QPushButton(localized(QStringLiteral("취소")), m_discoveryRow);
    discovery->addWidget(m_cancelDiscovery);
    discovery->addStretch(1);
    customForm->addRow(m_discoveryRow);
    // The label and the box are nested in one widget, so hiding the widget removes the whole row
    // rather than leaving the label behind.
    m_installedRow = new QWidget(m_customRows);
    auto* installedForm = new QFormLayout(m_installedRow);
    installedForm->setContentsMargins(0, 0, 0, 0);
    m_installed = new QComboBox(m_installedRow);
    installedForm->addRow(localized(QStringLiteral("서버에 설치된 모델")), m_installed);
    customForm->addRow(m_installedRow);
    askLayout->addWidget(m_customRows);

    m_keyRows = new QWidget(ask);
    auto* keyLayout = new QVBoxLayout(m_keyRows);
    keyLayout->setContentsMargins(0, 0, 0, 0);
    auto* keyForm = new QFormLayout;
    m_keyTitle = plainLabel({}, m_keyRows);
    m_key = new QLineEdit(m_keyRows);
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(localized(QStringLiteral("키 입력")));
    m_key->setMinimumWidth(170);
    m_key->setMaximumWidth(300);
    keyForm->addRow(m_keyTitle, m_key);
    keyLayout->addLayout(keyForm);
    auto* keyButtons = new QHBoxLayout;
    keyButtons->setSpacing(8);
    m_saveKey = new QPushButton(localized(QStringLiteral("키 저장")), m_keyRows);
    m_saveKey->setDefault(true);
    keyButtons->addWidget(m_saveKey);
    m_deleteKey = new QPushButton(localized(QStringLiteral("저장된 키 삭제")), m_keyRows);
    keyButtons->addWidget(m_deleteKey);
    keyButtons->addStretch(1);
    keyButtons->addWidget(secondary(localized(QStringLiteral("API 키는 키링에 저장됩니다.")), m_keyRows));
    keyLayout->addLayout(keyButtons);
    askLayout->addWidget(m_keyRows);
    m_message = secondary(QString(), ask);
    askLayout->addWidget(m_message);
    m_footer = secondary(QString(), ask);
    askLayout->addWidget(m_footer);
    outer->addWidget(ask);

    auto* custom = new QGroupBox(localized(QStringLiteral("답변 맞춤 설정")), this);
    auto* customLayout = new QVBoxLayout(custom);
    // Adds one titled editor with its two note labels and hands the new widgets back through the
    // reference parameters. It captures locals by reference, so it may be called only within this
    // constructor.
    auto editor = [&](const QString& title, const QString& prompt, ShelfTextEditor*& edit, QLabel*& limit,
                      QLabel*& saveProblem) {
        auto* caption = plainLabel(title, custom);
        QFont font = caption->font();
        font.setWeight(QFont::Medium);
        caption->setFont(font);
        customLayout->addWidget(caption);
        edit = new ShelfTextEditor(custom);
        edit->setPlaceholderText(prompt);
        edit->setAccessibleName(title);
        // Tab moves on to the next control rather than typing a tab into the text.
        edit->setTabChangesFocus(true);
        // Sizes the editor by its own font: with a line spacing of 16 pixels it is between 2 * 16
        // + 12 = 44 and 4 * 16 + 12 = 76 pixels high.
        const int line = edit->fontMetrics().lineSpacing();
        edit->setMinimumHeight(2 * line + 12);
        edit->setMaximumHeight(4 * line + 12);
        customLayout->addWidget(edit);
        limit = secondary(QString(), custom);
        customLayout->addWidget(limit);
        saveProblem = secondary(QString(), custom);
        saveProblem->setWordWrap(true);
        saveProblem->hide();
        customLayout->addWidget(saveProblem);
    };
    editor(localized(QStringLiteral("기본 문맥")), localized(QStringLiteral("예: 자주 사용하는 용어나 배경 정보")), m_context,
           m_contextLimit, m_contextSaveProblem);
    editor(localized(QStringLiteral("기본 지침")), localized(QStringLiteral("간결하게 사실을 답합니다.")), m_instructions,
           m_instructionsLimit, m_instructionsSaveProblem);
    m_contextSaveProblem->setObjectName(QStringLiteral("askAIContextSaveProblem"));
    m_instructionsSaveProblem->setObjectName(QStringLiteral("askAIInstructionsSaveProblem"));
    customLayout->addWidget(secondary(localized(QStringLiteral("기본 문맥과 지침은 선택 사항이며 각 질문에 함께 사용됩니다.")), custom));
    outer->addWidget(custom);

    // The handlers below keep this reference for as long as they are connected, so the model must
    // keep the same preferences object for its whole life.
    ShelfAskAIPreferences& preferences = m_model->preferences();
    // currentIndexChanged also fires when code sets the index. The flag keeps refresh() from
    // storing a provider the user did not pick.
    connect(m_provider, &QComboBox::currentIndexChanged, this, [this, &preferences] {
        if (m_refreshing) return;
        if (auto p = ShelfAskAIProviders::fromRawValue(m_provider->currentData().toString())) preferences.setSelectedProvider(*p);
    });
    connect(m_format, &QComboBox::currentIndexChanged, this, [this, &preferences] {
        if (m_refreshing) return;
        if (auto p = ShelfAskAIProviders::fromRawValue(m_format->currentData().toString())) preferences.setAPIFormat(*p);
    });
    // textEdited fires for typing but not for setText, so these two fields need no m_refreshing
    // check.
    connect(m_address, &QLineEdit::textEdited, this, [&preferences](const QString& text) { preferences.setAddress(text); });
    connect(m_modelName, &QLineEdit::textEdited, this, [&preferences](const QString& text) { preferences.setModel(text); });
    connect(m_loadModels, &QPushButton::clicked, m_model, &ShelfAskAIConnectionSettingsModel::startDiscovery);
    connect(m_cancelDiscovery, &QPushButton::clicked, m_model, &ShelfAskAIConnectionSettingsModel::cancelDiscovery);
    // activated reports just a choice made by the user, so refresh() can clear and refill this box
    // without a model being chosen by accident.
    connect(m_installed, &QComboBox::activated, this, [this] { m_model->chooseModel(m_installed->currentData().toString()); });
    connect(m_key, &QLineEdit::textEdited, m_model, &ShelfAskAIConnectionSettingsModel::setKeyDraft);
    // Return does not go through the save button, so it has to ask canSaveKey() itself. The
    // argument of updateKey tells saving (false) from deleting (true).
    connect(m_key, &QLineEdit::returnPressed, this, [this] {
        if (m_model->canSaveKey()) m_model->updateKey(false);
    });
    connect(m_saveKey, &QPushButton::clicked, this, [this] { m_model->updateKey(false); });
    // Deleting the key moves the keyboard on to a control beside it that destroys nothing.
    DestructiveActionGuard::connect(m_deleteKey, [self = QPointer<ShelfAskAIConnectionSettings>(this)] {
        if (self)
            self->m_model->updateKey(true);
    });
    connect(m_openSystemSettings, &QPushButton::clicked, m_model, &ShelfAskAIConnectionSettingsModel::openSystemSettings);
    // A text the preferences refuse stays in its editor with the reason beside it, and is offered
    // again at each edit.
    connect(m_context, &QPlainTextEdit::textChanged, this, [this, &preferences] {
        if (m_refreshing) return;
        m_contextProblem = preferences.setContext(m_context->plainText());
        showSaveProblems();
    });
    connect(m_instructions, &QPlainTextEdit::textChanged, this, [this, &preferences] {
        if (m_refreshing) return;
        m_instructionsProblem = preferences.setInstructions(m_instructions->plainText());
        showSaveProblems();
    });
    connect(m_model, &ShelfAskAIConnectionSettingsModel::changed, this, &ShelfAskAIConnectionSettings::refresh);
    // On-device availability can change while another application is in front, for example in the
    // desktop settings that this panel opens. Unlike the translator panel, this one asks again
    // even while hidden.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) m_model->refreshAvailability();
    });
    refresh();
}

// Passes the addresses of shared services; the panel uses them without owning them, so they must
// outlive it.
ShelfAskAIConnectionSettings* ShelfAskAIConnectionSettings::makeStandard(QWidget* parent) {
    return new ShelfAskAIConnectionSettings({&Defaults::standard(), &OnDeviceModel::standard(),
                                             &ShelfAskAIKeychain::standard(), &HttpClient::shared(), {}},
                                            parent);
}

void ShelfAskAIConnectionSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model->refreshAvailability();
}

// Resets the model when the program hides the panel, not when the window system does, so
// minimizing the window leaves a half-finished entry alone.
void ShelfAskAIConnectionSettings::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) m_model->reset();
}

// Writes the whole state of the model and preferences into the widgets. m_refreshing stays set
// from the first line to the last, and the combo box and editor handlers return early meanwhile.
// An early return added in between would leave it set and those handlers deaf to the user.
void ShelfAskAIConnectionSettings::refresh() {
    m_refreshing = true;
    ShelfAskAIPreferences& preferences = m_model->preferences();
    // The picker shows selectedProvider(), while the rows, the key title and the footer go by
    // provider(). Keep the two apart when adding a case.
    const ShelfAskAIProvider stored = preferences.provider();
    m_provider->setCurrentIndex(m_provider->findData(ShelfAskAIProviders::rawValue(preferences.selectedProvider())));
    const auto preset = ShelfAskAIProviders::preset(stored);
    const bool custom = stored == ShelfAskAIProvider::ollama || stored == ShelfAskAIProvider::compatible;
    m_presetRows->setVisible(preset.has_value());
    if (preset) m_presetModel->setText(preset->model);
    m_appleRows->setVisible(stored == ShelfAskAIProvider::apple);
    m_appleStatus->setText(ShelfAskAIService::availabilityText(m_model->availability()));
    m_openSystemSettings->setVisible(ShelfAskAIService::settingsCanFix(m_model->availability()));
    m_customRows->setVisible(custom);
    m_format->setCurrentIndex(stored == ShelfAskAIProvider::ollama ? 1 : 0);
    // setText moves the cursor to the end and clears the undo history. Comparing first keeps the
    // cursor in place when the refresh was caused by the user typing in the middle of this very
    // field.
    if (m_address->text() != preferences.address()) m_address->setText(preferences.address());
    m_address->setPlaceholderText(stored == ShelfAskAIProvider::ollama ? QStringLiteral("http://127.0.0.1:11434")
                                                                       : QStringLiteral("https://llm.example.com/v1"));
    if (m_modelName->text() != preferences.model()) m_modelName->setText(preferences.model());
    const auto problem = preferences.connectionProblem();
    m_connectionProblem->setVisible(problem.has_value());
    m_connectionProblem->setText(problem.value_or(QString()));
    const bool ollama = stored == ShelfAskAIProvider::ollama;
    m_discoveryRow->setVisible(ollama);
    ControlFocusKeeper::setAvailable(m_loadModels, m_model->canLoadModels());
    m_discovering->setVisible(m_model->discovery().has_value());
    m_cancelDiscovery->setVisible(m_model->discovery().has_value());
    m_installedRow->setVisible(ollama && !m_model->models().isEmpty());
    // The list is rebuilt at each refresh, with a prompt at index 0 and the models after it.
    m_installed->clear();
    m_installed->addItem(localized(QStringLiteral("모델 선택")), QString());
    for (const QString& name : m_model->models()) m_installed->addItem(name, name);
    // findData gives -1 for a name that is not listed. With models "a" and "b", a stored "b" is
    // found at index 2 and selected; a stored "c" gives -1 and falls back to the prompt at 0.
    const int chosen = m_installed->findData(preferences.model());
    m_installed->setCurrentIndex(m_model->models().contains(preferences.model()) && chosen > 0 ? chosen : 0);

    // Key entry is offered for providers with a preset and for the compatible format, where the
    // title marks the key as optional.
    m_keyRows->setVisible(preset.has_value() || stored == ShelfAskAIProvider::compatible);
    m_keyTitle->setText(localized(stored == ShelfAskAIProvider::compatible ? QStringLiteral("API 키 (선택 사항)")
                                                                           : QStringLiteral("API 키")));
    m_key->setAccessibleName(m_keyTitle->text());
    // As with the address, the field is left untouched when it already holds the draft, so typing
    // is not disturbed.
    if (m_key->text() != m_model->keyDraft()) m_key->setText(m_model->keyDraft());
    ControlFocusKeeper::setAvailable(m_saveKey, m_model->canSaveKey());
    ControlFocusKeeper::setAvailable(m_deleteKey, m_model->canDeleteKey());
    m_message->setVisible(m_model->connectionMessage().has_value());
    m_message->setText(m_model->connectionMessage().value_or(QString()));

    switch (stored) {
    case ShelfAskAIProvider::apple: {
        // A computer that has no such model at all gets no promise of answers from it.
        const OnDeviceAvailability availability = m_model->availability();
        // A failure to open the system settings is checked first and wins over this case: the user
        // is then told to open them by hand, whatever the reason for the model being unavailable.
        const bool none = !availability.available && availability.reason == OnDeviceAvailability::Reason::deviceNotEligible;
        m_footer->setText(localized(m_model->systemSettingsFailed()
                                        ? QStringLiteral("온디바이스 모델을 설정하려면 데스크톱 설정을 직접 여세요.")
                                    : none ? QStringLiteral("답변을 받으려면 위에서 다른 제공자를 선택하세요.")
                                           : QStringLiteral("이 컴퓨터의 온디바이스 모델로 답변합니다.")));
        break;
    }
    case ShelfAskAIProvider::ollama:
        m_footer->setText(localized(QStringLiteral(
            "Ollama를 실행한 뒤 설치한 모델을 선택하세요. 질문과 기본 문맥, 기본 지침이 지정한 서버로 전송됩니다.")));
        break;
    case ShelfAskAIProvider::compatible:
        m_footer->setText(localized(QStringLiteral("질문과 기본 문맥, 기본 지침이 지정한 서버로 전송됩니다.")));
        break;
    // Handles the remaining providers by naming the service that receives the question and default
    // texts, and by warning of possible charges. openai is named by a literal here; the others use
    // their title.
    default:
        m_footer->setText(localizedFormat(
            QStringLiteral("질문과 기본 문맥, 기본 지침이 %@ API로 전송됩니다. API 사용 요금이 발생할 수 있습니다."),
            {stored == ShelfAskAIProvider::openai ? QStringLiteral("OpenAI") : ShelfAskAIProviders::title(stored)}));
        break;
    }

    // While a problem is recorded, the editor holds text that the preferences refused, and copying
    // the stored text over it would lose what the user typed. Otherwise the text is replaced only
    // if it differs, which keeps the cursor where it is.
    if (!m_contextProblem && m_context->plainText() != preferences.context()) m_context->setText(preferences.context());
    if (!m_instructionsProblem && m_instructions->plainText() != preferences.instructions())
        m_instructions->setText(preferences.instructions());
    showSaveProblems();
    // Counts characters as a reader sees them: an emoji built from several code points counts as
    // one, although QString::size() would count more. The note appears above the limit, not at it,
    // and measures the stored text rather than a refused one still in the editor.
    const bool contextOver = graphemeCount(preferences.context()) > ShelfAskAIService::contextLimit;
    m_contextLimit->setVisible(contextOver);
    m_contextLimit->setText(localizedFormat(QStringLiteral("기본 문맥은 최대 %d자입니다."), {ShelfAskAIService::contextLimit}));
    const bool instructionsOver = graphemeCount(preferences.instructions()) > ShelfAskAIService::instructionsLimit;
    m_instructionsLimit->setVisible(instructionsOver);
    m_instructionsLimit->setText(
        localizedFormat(QStringLiteral("기본 지침은 최대 %d자입니다."), {ShelfAskAIService::instructionsLimit}));
    m_refreshing = false;
}

// Shows or clears both save problems from the recorded values, so it can be run at any time. The
// edit handlers call it directly, which makes a refusal visible without waiting for the model to
// report a change.
void ShelfAskAIConnectionSettings::showSaveProblems() {
    const auto show = [](QLabel* label, const std::optional<QString>& problem) {
        label->setText(problem.value_or(QString()));
        label->setAccessibleName(problem.value_or(QString()));
        label->setVisible(problem.has_value());
    };
    show(m_contextSaveProblem, m_contextProblem);
    show(m_instructionsSaveProblem, m_instructionsProblem);
}

} // namespace brevold
