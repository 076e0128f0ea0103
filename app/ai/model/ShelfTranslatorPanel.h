#pragma once

// The translator panel's decisions without a screen: the pair's readiness check (keyed by the
// pair), the translation of a submission (keyed by its id) and what its failures turn into.

#include <memory>
#include "app/ai/model/ShelfLanguageLabs.h"
#include "app/ai/model/ShelfLanguageRequest.h"

#include <QObject>

#include <optional>

namespace brevold {

class Defaults;

struct ShelfTranslationCheck {
    ShelfTranslationPair pair;
    ShelfTranslationReadiness status;
};

class ShelfTranslatorPanel : public QObject {
    Q_OBJECT
public:
    ShelfTranslatorPanel(Defaults& defaults, std::shared_ptr<TranslationEngine> engine, QObject* parent = nullptr);
    ~ShelfTranslatorPanel() override;

    ShelfLanguageRequest& request() { return m_request; }
    ShelfTranslationPair pair() const;
    void setPair(const ShelfTranslationPair& pair);
    // The last check's status when it was made for the current pair, else `checking`.
    ShelfTranslationReadiness readiness() const;
    bool canSubmit() const;
    bool isTranslating() const { return m_request.submission().has_value(); }
    // The status area offers the connection settings.
    bool offersConnections() const;

    void submit();
    void cancelTranslation();
    void appear();
    void disappear();

signals:
    void changed();
    void announcement(const QString& text);
    void focusSource();

private:
    void startReadinessCheck();
    void submissionChanged();
    void pairChanged();

    Defaults& m_defaults;
    std::shared_ptr<TranslationEngine> m_engine;
    ShelfLanguageRequest m_request;
    std::optional<ShelfTranslationCheck> m_checked;
    ShelfTranslationTask m_readinessTask;
    ShelfTranslationTask m_translationTask;
    ShelfTranslationTask m_startingPairTask;
    std::optional<QUuid> m_translationKey;
    QString m_shownPair;
    bool m_shown = false;
};

// The picker's option list: the supported identifiers plus the pair's two, each once, named and
// sorted in the formatting locale (case ignored, digits by value).
struct ShelfTranslationLanguageOption {
    QString id;
    QString title;
};
std::vector<ShelfTranslationLanguageOption> translationLanguageOptions(const QStringList& availableIDs,
                                                                       const ShelfTranslationPair& pair,
                                                                       const QString& formattingLocale);

} // namespace brevold
