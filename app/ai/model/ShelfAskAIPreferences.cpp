/*
 * Reads and writes the Ask AI settings directly in a Defaults store and keeps no copy, so a getter
 * reflects what the store holds at that moment. Two stored providers, ollama and compatible,
 * appear in the settings as one custom choice: selectedProvider merges them, apiFormat tells them
 * apart, and customUsesOllama remembers which one to return to. The generic address and model
 * accessors pick their key from the stored provider, so the format has to be set before them.
 * connection and connectionProblem pass the same stored values to ShelfAskAIConnection::make and
 * take opposite sides of its result.
 */
#include "app/ai/model/ShelfAskAIPreferences.h"

#include "app/ai/model/ShelfAskAIFailure.h"
#include "core/text/Localization.h"
#include "platform/defaults/Defaults.h"

namespace brevold {

// The store is held by reference and must outlive this object.
ShelfAskAIPreferences::ShelfAskAIPreferences(Defaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults) {
    // A key missing from this list can still be read and written, but its changes would not be
    // announced through `changed`.
    static const QStringList keys{providerKey,         instructionsKey,      contextKey,      ollamaAddressKey,
                                  ollamaModelKey,      compatibleAddressKey, compatibleModelKey, customUsesOllamaKey};
    connect(&m_defaults, &Defaults::changed, this, [this](const QString& key) {
        if (keys.contains(key)) emit changed();
    });
}

QString ShelfAskAIPreferences::text(const QString& key, const QString& fallback) const {
    return m_defaults.stringValue(key).value_or(fallback);
}

ShelfAskAIProvider ShelfAskAIPreferences::provider() const {
    // Missing and unrecognised text are treated alike: fromRawValue refuses both and the on-device
    // model is used.
    return ShelfAskAIProviders::fromRawValue(text(providerKey)).value_or(ShelfAskAIProvider::apple);
}
bool ShelfAskAIPreferences::isProviderUnchosen() const {
    // Also true for stored text that matches no raw value, since it asks the parser rather than
    // whether the key exists.
    return !ShelfAskAIProviders::fromRawValue(text(providerKey)).has_value();
}
void ShelfAskAIPreferences::setProvider(ShelfAskAIProvider provider) {
    m_defaults.setValue(providerKey, ShelfAskAIProviders::rawValue(provider));
}
QString ShelfAskAIPreferences::instructions() const { return text(instructionsKey); }
std::optional<QString> ShelfAskAIPreferences::setInstructions(const QString& value) {
    switch (m_defaults.trySetValue(instructionsKey, value)) {
    case Defaults::SetResult::stored:
        return std::nullopt;
    case Defaults::SetResult::storeFull:
        return localized(QStringLiteral("설정 파일에 남은 공간이 없어 기본 지침을 저장하지 못했습니다. 줄이면 다시 저장됩니다."));
    // Every result other than stored and storeFull is reported as a text that is too long.
    default:
        return localized(QStringLiteral("기본 지침이 너무 길어 저장하지 못했습니다. 줄이면 다시 저장됩니다."));
    }
}
QString ShelfAskAIPreferences::context() const { return text(contextKey); }
std::optional<QString> ShelfAskAIPreferences::setContext(const QString& value) {
    switch (m_defaults.trySetValue(contextKey, value)) {
    case Defaults::SetResult::stored:
        return std::nullopt;
    case Defaults::SetResult::storeFull:
        return localized(QStringLiteral("설정 파일에 남은 공간이 없어 기본 문맥을 저장하지 못했습니다. 줄이면 다시 저장됩니다."));
    default:
        return localized(QStringLiteral("기본 문맥이 너무 길어 저장하지 못했습니다. 줄이면 다시 저장됩니다."));
    }
}
QString ShelfAskAIPreferences::ollamaAddress() const { return text(ollamaAddressKey, defaultOllamaAddress); }
QString ShelfAskAIPreferences::ollamaModel() const { return text(ollamaModelKey); }
QString ShelfAskAIPreferences::compatibleAddress() const { return text(compatibleAddressKey); }
QString ShelfAskAIPreferences::compatibleModel() const { return text(compatibleModelKey); }
bool ShelfAskAIPreferences::customUsesOllama() const { return m_defaults.boolValue(customUsesOllamaKey).value_or(false); }

ShelfAskAIProvider ShelfAskAIPreferences::selectedProvider() const {
    const ShelfAskAIProvider stored = provider();
    return stored == ShelfAskAIProvider::ollama ? ShelfAskAIProvider::compatible : stored;
}

void ShelfAskAIPreferences::setSelectedProvider(ShelfAskAIProvider value) {
    // The old provider has to be examined before setProvider overwrites it. Going from ollama to
    // openai sets the flag here; choosing compatible later then finds it set and stores ollama
    // again. Only setAPIFormat can clear the flag.
    if (provider() == ShelfAskAIProvider::ollama) m_defaults.setValue(customUsesOllamaKey, true);
    if (value == ShelfAskAIProvider::compatible && customUsesOllama()) value = ShelfAskAIProvider::ollama;
    setProvider(value);
}

ShelfAskAIProvider ShelfAskAIPreferences::apiFormat() const {
    return provider() == ShelfAskAIProvider::ollama ? ShelfAskAIProvider::ollama : ShelfAskAIProvider::compatible;
}

void ShelfAskAIPreferences::setAPIFormat(ShelfAskAIProvider format) {
    // Written before the provider, so code that reacts to the new provider already finds the flag
    // in agreement with it.
    m_defaults.setValue(customUsesOllamaKey, format == ShelfAskAIProvider::ollama);
    setProvider(format);
}

QString ShelfAskAIPreferences::address() const {
    return provider() == ShelfAskAIProvider::ollama ? ollamaAddress() : compatibleAddress();
}
void ShelfAskAIPreferences::setAddress(const QString& value) {
    // With any provider but ollama, presets and the on-device model included, the value goes to
    // the compatible server's key.
    m_defaults.setValue(provider() == ShelfAskAIProvider::ollama ? ollamaAddressKey : compatibleAddressKey, value);
}
QString ShelfAskAIPreferences::model() const {
    return provider() == ShelfAskAIProvider::ollama ? ollamaModel() : compatibleModel();
}
void ShelfAskAIPreferences::setModel(const QString& value) {
    m_defaults.setValue(provider() == ShelfAskAIProvider::ollama ? ollamaModelKey : compatibleModelKey, value);
}

std::optional<ShelfAskAIConnection> ShelfAskAIPreferences::connection() const {
    auto made = ShelfAskAIConnection::make(provider(), address(), model());
    if (auto* connection = std::get_if<ShelfAskAIConnection>(&made)) return *connection;
    return std::nullopt;
}

std::optional<QString> ShelfAskAIPreferences::connectionProblem() const {
    // Uses the same inputs as `connection`, so exactly one of the two returns a value while the
    // settings stay unchanged.
    auto made = ShelfAskAIConnection::make(provider(), address(), model());
    if (auto* problem = std::get_if<ShelfAskAIProblem>(&made))
        return ShelfAskAIService::message(ShelfAskAIFailure::of(*problem));
    return std::nullopt;
}

} // namespace brevold
