/*
 * Holds the state behind two settings sections and runs their slow work in the background, with
 * results handled back on the model's own thread. The AI part drops its passing state when the
 * stored provider or address changes, and runs model discovery and key updates. The translation
 * part runs a readiness check and a download for the stored language pair, and checks nothing
 * until `appear` has been called. Discovery, check and download results are matched against an id
 * or pair captured at the start, so an answer to an earlier choice is dropped. A view reads the
 * getters again after `changed`.
 */
#include "app/ai/model/ShelfAskAISettingsModels.h"

#include "app/ai/model/ShelfAskAIFailure.h"
#include "core/text/Localization.h"
#include "core/text/Graphemes.h"
#include "platform/defaults/Defaults.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace brevold {

ShelfAskAIConnectionSettingsModel::ShelfAskAIConnectionSettingsModel(Services services, QObject* parent)
    : QObject(parent), m_services(services), m_preferences(*services.defaults),
      m_availability(services.onDeviceModel->availability()) {
    // The baseline for `preferencesChanged`. Without it the first notification could look like a
    // new provider or address and reset the section.
    m_seenProvider = m_preferences.provider();
    m_seenAddress = m_preferences.address();
    connect(&m_preferences, &ShelfAskAIPreferences::changed, this, &ShelfAskAIConnectionSettingsModel::preferencesChanged);
}

// Stops a list request that would otherwise go on after its section is gone.
ShelfAskAIConnectionSettingsModel::~ShelfAskAIConnectionSettingsModel() { m_discoveryTask.cancel(); }

void ShelfAskAIConnectionSettingsModel::preferencesChanged() {
    const ShelfAskAIProvider provider = m_preferences.provider();
    const QString address = m_preferences.address();
    // Only a new provider or address makes the models, message and key draft out of date. Other
    // changes just pass the signal on, so choosing a model does not empty the list it was chosen
    // from.
    if (provider != m_seenProvider || address != m_seenAddress) {
        m_seenProvider = provider;
        m_seenAddress = address;
        reset();
    }
    emit changed();
}

void ShelfAskAIConnectionSettingsModel::setKeyDraft(const QString& text) {
    if (text == m_keyDraft) return;
    m_keyDraft = text;
    emit changed();
}

// An address that does not parse leaves the endpoint empty, and `ShelfAskAICredential::make` then
// decides whether the provider can do without one.
std::optional<ShelfAskAICredential> ShelfAskAIConnectionSettingsModel::credential() const {
    auto made = ShelfAskAIEndpoint::make(m_preferences.address());
    std::optional<ShelfAskAIEndpoint> endpoint;
    if (auto* e = std::get_if<ShelfAskAIEndpoint>(&made)) endpoint = *e;
    return ShelfAskAICredential::make(m_preferences.provider(), endpoint);
}

// A draft of blanks alone counts as empty. The trimming serves this test only: `updateKey` hands
// on the draft as typed.
bool ShelfAskAIConnectionSettingsModel::canSaveKey() const {
    return credential() && !m_updatingKey && !trimmedWhitespaceAndNewlines(m_keyDraft).isEmpty();
}

bool ShelfAskAIConnectionSettingsModel::canLoadModels() const {
    return !m_discovery && std::holds_alternative<ShelfAskAIEndpoint>(ShelfAskAIEndpoint::make(m_preferences.address()));
}

void ShelfAskAIConnectionSettingsModel::refreshAvailability() {
    m_availability = m_services.onDeviceModel->availability();
    emit changed();
}

void ShelfAskAIConnectionSettingsModel::openSystemSettings() {
    m_systemSettingsFailed = true;
    emit changed();
}

// A running key update is not touched: `m_updatingKey` stays set until its worker reports. A late
// discovery result finds `m_discovery` empty and is ignored.
void ShelfAskAIConnectionSettingsModel::reset() {
    m_discoveryTask.cancel();
    m_discovery.reset();
    m_models.clear();
    m_connectionMessage.reset();
    m_keyDraft.clear();
    emit changed();
}

// The fresh id tells apart two discoveries of the same address. If the first has id A and a second
// start sets id B, a result still carrying A no longer matches and changes nothing.
void ShelfAskAIConnectionSettingsModel::startDiscovery() {
    auto made = ShelfAskAIEndpoint::make(m_preferences.address());
    auto* endpoint = std::get_if<ShelfAskAIEndpoint>(&made);
    if (!endpoint) return;
    m_connectionMessage.reset();
    m_models.clear();
    m_discovery = Discovery{QUuid::createUuid(), *endpoint};
    runDiscovery();
    emit changed();
}

void ShelfAskAIConnectionSettingsModel::cancelDiscovery() {
    m_discoveryTask.cancel();
    m_discovery.reset();
    emit changed();
}

// The list task, keyed by the discovery: a result applies only while its key is current.
void ShelfAskAIConnectionSettingsModel::runDiscovery() {
    m_discoveryTask.cancel();
    if (!m_discovery) return;
    const Discovery key = *m_discovery;
    m_discoveryTask = ShelfAskAIHTTPClient::installedModels(
        key.endpoint.url(), this,
        [this, key](ShelfAskAIHTTPClient::ModelsResult result) {
            if (!m_discovery || !(*m_discovery == key)) return;
            if (auto* failure = std::get_if<ShelfAskAIFailure>(&result)) {
                if (failure->kind == ShelfAskAIFailure::Kind::cancelled) return;
                m_connectionMessage = ShelfAskAIService::message(*failure);
            } else {
                m_models = std::get<QStringList>(result);
                if (m_models.isEmpty()) m_connectionMessage = localized(QStringLiteral("Ollama 서버에 설치된 모델이 없습니다."));
            }
            // Ends the loading state on success and failure alike, which lets `canLoadModels`
            // return true again.
            m_discovery.reset();
            emit changed();
        },
        *m_services.http, m_services.timeouts);
}

// Saves or deletes the key on a worker, one update at a time: `m_updatingKey` is set before the
// worker starts and refuses a second call until the result is in. Deleting needs a credential but
// no draft. A failed save keeps the draft, so the user can try again without retyping.
void ShelfAskAIConnectionSettingsModel::updateKey(bool deleting) {
    const auto target = credential();
    if (!target || m_updatingKey) return;
    if (!deleting && !canSaveKey()) return;
    m_updatingKey = true;
    emit changed();
    // The worker keeps a copy of the keychain (a service name and the process's secret store).
    const ShelfAskAIKeychain keychain = *m_services.keychain;
    // Copied, as the target is, so the worker does not read members that can change on the model's
    // thread meanwhile.
    const QString draft = m_keyDraft;
    auto* watcher = new QFutureWatcher<std::optional<ShelfAskAIProblem>>(this);
    // The watcher is a child of this object. If the section is destroyed during an update, the
    // callback goes with it, while the worker still finishes its keyring call.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, deleting] {
        const std::optional<ShelfAskAIProblem> problem = watcher->result();
        watcher->deleteLater();
        m_updatingKey = false;
        if (problem) {
            m_connectionMessage = ShelfAskAIService::message(ShelfAskAIFailure::of(*problem));
        } else {
            m_connectionMessage = localized(deleting ? QStringLiteral("저장된 API 키를 삭제했습니다.")
                                                     : QStringLiteral("API 키를 키링에 저장했습니다."));
            m_keyDraft.clear();
        }
        emit changed();
    });
    watcher->setFuture(QtConcurrent::run([keychain, draft, credential = *target, deleting] {
        return deleting ? keychain.remove(credential) : keychain.save(draft, credential);
    }));
}

void ShelfAskAIConnectionSettingsModel::chooseModel(const QString& name) {
    if (!name.isEmpty()) m_preferences.setModel(name);
}

ShelfTranslationConnectionSettingsModel::ShelfTranslationConnectionSettingsModel(Defaults& defaults,
                                                                                 std::shared_ptr<TranslationEngine> engine, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_engine(engine) {
    m_seenPair = pair().rawValue();
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == ShelfLanguageLabs::translationLanguagesKey) pairChanged();
    });
}

ShelfTranslationConnectionSettingsModel::~ShelfTranslationConnectionSettingsModel() {
    m_checkTask.cancel();
    m_downloadTask.cancel();
}

// A result counts only for the pair it was made for, so after a pair change this reads as checking
// until the new result arrives.
ShelfTranslationReadiness ShelfTranslationConnectionSettingsModel::status() const {
    if (m_checked && m_checked->first == pair()) return m_checked->second;
    return ShelfTranslationReadiness::checking;
}

void ShelfTranslationConnectionSettingsModel::appear() {
    m_shown = true;
    check();
}

void ShelfTranslationConnectionSettingsModel::disappear() {
    m_shown = false;
    m_checkTask.cancel();
    // Without this, showing the section again with the same pair and count would build the same
    // key, and `check` would return early although its task was cancelled.
    m_checkKey.clear();
    m_downloadTask.cancel();
    m_download.reset();
    m_downloadMessage.reset();
}

void ShelfTranslationConnectionSettingsModel::refresh() {
    // Makes the key new for an unchanged pair: `ko|en#0` becomes `ko|en#1`, so `check` runs again
    // instead of returning early.
    ++m_refresh;
    check();
}

void ShelfTranslationConnectionSettingsModel::applicationBecameActive() {
    // A running download ends with a refresh of its own.
    if (!m_download) refresh();
}

void ShelfTranslationConnectionSettingsModel::pairChanged() {
    const QString now = pair().rawValue();
    if (now == m_seenPair) return;
    m_seenPair = now;
    m_downloadTask.cancel();
    m_download.reset();
    m_downloadMessage.reset();
    check();
}

// The readiness check, keyed by "<pair>#<refresh>": a new key cancels the running check.
void ShelfTranslationConnectionSettingsModel::check() {
    if (!m_shown) return;
    const ShelfTranslationPair started = pair();
    const QString key = started.rawValue() + QLatin1Char('#') + QString::number(m_refresh);
    // The same key means this check is already running or done, for example when `appear` is
    // called twice.
    if (key == m_checkKey) return;
    m_checkKey = key;
    m_checkTask.cancel();
    // Makes `status` read as checking until the new result is in.
    m_checked.reset();
    m_checkTask = ShelfLanguageLabs::readiness(m_engine, started, this, [this, started](ShelfTranslationReadiness r) {
        if (pair() != started) return;
        m_checked = std::pair(started, r);
        // The message asks for a refresh or another try, which a ready pair no longer needs.
        if (r == ShelfTranslationReadiness::ready) m_downloadMessage.reset();
        emit changed();
    });
    emit changed();
}

void ShelfTranslationConnectionSettingsModel::startDownload() {
    if (m_download) return;
    m_downloadMessage.reset();
    const QUuid id = QUuid::createUuid();
    m_download = id;
    const ShelfTranslationPair started = pair();
    m_downloadTask = ShelfLanguageLabs::prepare(m_engine, started, this, [this, id, started](TranslationPreparation prepared) {
        // An empty `m_download` also differs from the id, so a download dropped by `disappear` or
        // a pair change leaves no message behind.
        if (m_download != id || pair() != started) return;
        if (!prepared.ready && !prepared.installByHand.isEmpty())
            // No installer runs on this system: the user installs the package with the
            // distribution's own tools.
            m_downloadMessage = localized(QStringLiteral("이 시스템에서는 언어를 자동으로 설치할 수 없습니다. 패키지 관리자로 %1 패키지를 설치한 뒤 상태를 새로고침하세요."))
                                    .arg(prepared.installByHand);
        else
            m_downloadMessage = localized(prepared.ready ? QStringLiteral("다운로드가 끝나면 상태를 새로고침하세요.")
                                                         : QStringLiteral("언어를 준비하지 못했습니다. 다운로드를 다시 시도해 주세요."));
        // Cleared before `refresh`, whose `check` emits `changed`: listeners then see the download
        // ended and its message in place.
        m_download.reset();
        refresh();
    });
    emit changed();
}

} // namespace brevold
