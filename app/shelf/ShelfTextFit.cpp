#include "app/shelf/ShelfTextFit.h"

#include "app/shelf/ShelfLabel.h"
#include "app/shelf/ShelfUsageSummary.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <algorithm>
#include <typeinfo>

namespace brevold {

ShelfTextFit shelfTextFit(const QWidget* widget) {
    ShelfTextFit fit;
    if (const auto* shelfLabel = qobject_cast<const ShelfTextLabel*>(widget)) {
        fit.text = shelfLabel->text();
        if (shelfLabel->isTruncated()) {
            fit.why = QStringLiteral("cut");
        } else if (const QWidget* holder = shelfLabel->parentWidget()) {
            // A line whose ink crosses the frame of the view holding the label is cut as well:
            // its edge, or the border it draws inside its contents margins, which the ink may
            // not even touch.
            const QRectF ink = shelfLabel->inkRect().translated(shelfLabel->pos());
            const double clear = holder->contentsMargins().isNull() ? -0.5 : 1;
            const QRectF inside = QRectF(holder->contentsRect()).adjusted(clear, clear, -clear, -clear);
            if (!ink.isEmpty() && !inside.contains(ink))
                fit.why = QStringLiteral("cut");
        }
    } else if (const auto* amount = qobject_cast<const ShelfUsageAmount*>(widget)) {
        fit.text = amount->amount() + amount->suffix();
        if (amount->isTruncated())
            fit.why = QStringLiteral("cut");
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->textFormat() == Qt::RichText ||
            (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
            return {};
        fit.text = label->text();
        // A label with a buddy shows its mnemonic underlined, not the ampersand.
        if (label->buddy())
            fit.text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
                .remove(QLatin1Char('&'))
                .replace(QLatin1Char('\x01'), QLatin1Char('&'));
        const QRect room = label->contentsRect();
        if (fit.text.isEmpty() || room.width() <= 0)
            return {};
        if (label->wordWrap()) {
            if (label->heightForWidth(label->width()) > label->height())
                fit.why = QStringLiteral("lines");
        } else {
            const QFontMetrics metrics(label->font());
            int widest = 0;
            for (const QString& part : fit.text.split(QLatin1Char('\n')))
                widest = std::max(widest, metrics.horizontalAdvance(part));
            if (widest > room.width() + 1)
                fit.why = QStringLiteral("width");
        }
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        // Only buttons the style draws: the app's own buttons paint their titles in fonts and
        // places of their own (and cut them through their own labels, checked above).
        const std::type_info& type = typeid(*button);
        if (type != typeid(QPushButton) && type != typeid(QToolButton) && type != typeid(QCheckBox) &&
            type != typeid(QRadioButton))
            return {};
        fit.text = button->text();
        if (fit.text.isEmpty())
            return {};
        // The title and its icon, with a little of the frame's margin on both sides (a style's
        // preferred padding is not needed for the text to show).
        const QString title = QString(fit.text).remove(QLatin1Char('&'));
        int needed = QFontMetrics(button->font()).horizontalAdvance(title) + 8;
        if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
        if (needed > button->width())
            fit.why = QStringLiteral("squeezed");
    }
    if (fit.text.isEmpty())
        fit.why.clear();
    return fit;
}

} // namespace brevold
