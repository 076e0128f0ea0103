#pragma once

// The user's Ask AI choices in the standard preferences: provider, the custom server's address
// and model for each API format, and the default texts. Every read goes to the store.

#include "app/ai/model/ShelfAskAIProvider.h"

#include <QObject>
#include <QString>

#include <optional>

namespace brevold {

class Defaults;

class ShelfAskAIPreferences : public QObject {
    Q_OBJECT
public:
    static inline const QString providerKey = QStringLiteral("shelfAskAIProvider");
    static inline const QString instructionsKey = QStringLiteral("shelfAskAIDefaultInstructions");
    static inline const QString contextKey = QStringLiteral("shelfAskAIDefaultContext");
    static inline const QString ollamaAddressKey = QStringLiteral("shelfAskAIOllamaAddress");
    static inline const QString ollamaModelKey = QStringLiteral("shelfAskAIOllamaModel");
    static inline const QString compatibleAddressKey = QStringLiteral("shelfAskAICompatibleAddress");
    static inline const QString compatibleModelKey = QStringLiteral("shelfAskAICompatibleModel");
    static inline const QString customUsesOllamaKey = QStringLiteral("shelfAskAICustomUsesOllama");
    static inline const QString defaultOllamaAddress = QStringLiteral("http://127.0.0.1:11434");

    explicit ShelfAskAIPreferences(Defaults& defaults, QObject* parent = nullptr);

    ShelfAskAIProvider provider() const;
    // No provider was ever chosen (a fresh install): `provider` is then the on-device model.
    bool isProviderUnchosen() const;
    void setProvider(ShelfAskAIProvider provider);
    QString instructions() const;
    // The default texts are stored as typed; a text the preferences refuse changes nothing and
    // the answer says why (looked up), for the editor to show.
    std::optional<QString> setInstructions(const QString& text);
    QString context() const;
    std::optional<QString> setContext(const QString& text);
    QString ollamaAddress() const;
    QString ollamaModel() const;
    QString compatibleAddress() const;
    QString compatibleModel() const;
    bool customUsesOllama() const;

    ShelfAskAIProvider selectedProvider() const;
    void setSelectedProvider(ShelfAskAIProvider provider);
    ShelfAskAIProvider apiFormat() const;
    void setAPIFormat(ShelfAskAIProvider format);
    QString address() const;
    void setAddress(const QString& address);
    QString model() const;
    void setModel(const QString& model);

    std::optional<ShelfAskAIConnection> connection() const;
    // Why there is no connection (the problem's message), or nothing.
    std::optional<QString> connectionProblem() const;

signals:
    // One of the Ask AI keys changed (here or through another holder of the same store).
    void changed();

private:
    QString text(const QString& key, const QString& fallback = {}) const;
    Defaults& m_defaults;
};

} // namespace brevold
