/*
 * Loads the provider logos from the app bundle into one process-wide table and paints one of them,
 * or a fallback symbol, in a small widget that ignores the mouse. Painting and showsLogo() both
 * take the name from logoName() for the current appearance and look it up through cachedLogo(), so
 * they agree on whether there is a logo. installProviderMarksInShelf() registers the factory that
 * turns a shelf provider into such a widget.
 */
#include "app/usage/AIProviderMark.h"

#include "app/shelf/ShelfAppearance.h"
#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfSymbols.h"
#include "app/shelf/ShelfUsageSummary.h"
#include "platform/bundle/Bundle.h"

#include <QHash>
#include <QImageReader>
#include <QPainter>

#include <mutex>

namespace brevold {

namespace {

const QHash<QString, QImage>& logoTable() {
    static QHash<QString, QImage> table;
    static std::once_flag once;
    // The table is filled under call_once, so first lookups from several threads still load it
    // once, and nothing changes it afterwards. Without a bundle it stays empty for the life of the
    // process.
    std::call_once(once, [] {
        const auto bundle = Bundle::main();
        if (!bundle)
            return;
        const QString folder = QString::fromStdString((bundle->resourcesPath() / "ProviderMarks").string());
        for (const auto provider : {AIProviderMark::Provider::codex, AIProviderMark::Provider::claude,
                                    AIProviderMark::Provider::antigravity}) {
            for (const bool dark : {false, true}) {
                const QString name = AIProviderMark::logoName(provider, dark);
                // Claude has one logo for both appearances: the six passes yield five distinct
                // names, and its dark pass stops here once the light one has loaded.
                if (table.contains(name))
                    continue;
                QImageReader reader(folder + QLatin1Char('/') + name + QStringLiteral(".png"), "png");
                reader.setAllocationLimit(16);
                const QImage image = reader.read();
                if (!image.isNull())
                    table.insert(name, image);
            }
        }
    });
    return table;
}

} // namespace

// Compares with rawValue(), so the spellings live in one place. The match is case-sensitive:
// "Codex" gives nullopt, which is why the shelf factory lower-cases its value first.
std::optional<AIProviderMark::Provider> AIProviderMark::providerFromRawValue(const QString& raw) {
    for (const auto provider : {Provider::codex, Provider::claude, Provider::antigravity})
        if (rawValue(provider) == raw)
            return provider;
    return std::nullopt;
}

QString AIProviderMark::rawValue(Provider provider) {
    switch (provider) {
    case Provider::codex: return QStringLiteral("codex");
    case Provider::claude: return QStringLiteral("claude");
    case Provider::antigravity: break;
    }
    return QStringLiteral("antigravity");
}

QString AIProviderMark::logoName(Provider provider, bool dark) {
    switch (provider) {
    case Provider::codex: return dark ? QStringLiteral("OAI_OpenAI-Blossom_White") : QStringLiteral("OAI_OpenAI-Blossom_Black");
    case Provider::claude: return QStringLiteral("Claude Spark - Clay");
    case Provider::antigravity: break;
    }
    return dark ? QStringLiteral("antigravity-icon__white") : QStringLiteral("antigravity-icon__full-color");
}

std::optional<QImage> AIProviderMark::cachedLogo(const QString& name) {
    const auto& table = logoTable();
    const auto found = table.constFind(name);
    if (found == table.cend())
        return std::nullopt;
    // QImage is implicitly shared, so this copy does not duplicate the pixels.
    return *found;
}

AIProviderMark::AIProviderMark(Provider provider, QWidget* parent) : QWidget(parent), m_provider(provider) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString());
}

bool AIProviderMark::isDark() const { return isDarkAppearance(effectiveShelfAppearance(this)); }

bool AIProviderMark::showsLogo() const { return cachedLogo(logoName(m_provider, isDark())).has_value(); }

void AIProviderMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(rect());
    if (const auto logo = cachedLogo(logoName(m_provider, isDark()))) {
        // A 200 x 100 logo in a 19 x 19 box becomes 19 x 9.5 and is drawn from y = 9.5 - 4.75 =
        // 4.75, leaving equal bands above and below.
        QSizeF size = QSizeF(logo->size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                            size.height());
        painter.drawImage(target, *logo);
        return;
    }
    paintShelfSymbol(painter, QStringLiteral("chart.bar.xaxis"), box, resolveShelfColor(ShelfColorRole::label, this));
}

void installProviderMarksInShelf() {
    ShelfUsageSummary::markFactory() = [](ShelfProvider provider, QWidget* parent) -> QWidget* {
        const auto mark = AIProviderMark::providerFromRawValue(provider.rawValue().toLower());
        // A provider without a mark yields a null widget instead of a wrong logo.
        if (!mark)
            return nullptr;
        auto* widget = new AIProviderMark(*mark, parent);
        widget->setFixedSize(19, 19);
        return widget;
    };
}

} // namespace brevold
