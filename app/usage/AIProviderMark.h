#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

namespace brevold {

// The logo of an AI provider next to its usage: a PNG of the app bundle's "ProviderMarks"
// resources in a light and a dark variant, chosen by the appearance the widget sits in; the
// "chart.bar.xaxis" symbol stands in for a missing logo. Fitted into the widget keeping its
// aspect ratio; hidden from accessibility.
class AIProviderMark : public QWidget {
    Q_OBJECT

public:
    enum class Provider { codex, claude, antigravity };

    static std::optional<Provider> providerFromRawValue(const QString& raw);  // "codex", "claude", "antigravity"
    static QString rawValue(Provider provider);
    // The logo name for the light or dark appearance.
    static QString logoName(Provider provider, bool dark);
    // The process's logo table, loaded once from the bundle at the first use and never refreshed;
    // a missing or unreadable file is left out.
    static std::optional<QImage> cachedLogo(const QString& name);

    explicit AIProviderMark(Provider provider, QWidget* parent = nullptr);
    Provider provider() const { return m_provider; }
    // Whether the widget now shows the logo (false: the stand-in symbol).
    bool showsLogo() const;
    bool isDark() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Provider m_provider;
};

// Installs the mark as the provider icon of the shelf's AI usage rows (19 x 19).
void installProviderMarksInShelf();

} // namespace brevold
