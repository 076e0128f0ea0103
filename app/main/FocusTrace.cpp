#include "app/main/FocusTrace.h"

#include "app/main/AppTrace.h"
#include "app/files/ShelfFileBrowser.h"
#include "app/files/ShelfPackingListView.h"
#include "app/weather/ShelfWeatherDetail.h"
#include "app/shelf/KeyboardGuide.h"
#include "app/shelf/ShelfLabel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QPointer>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>
#include <QVariant>
#include <QWidget>

namespace brevold::AppTrace {

namespace {

QString place(const QWidget* widget) {
    const QPoint at = widget->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1,%2,%3,%4").arg(at.x()).arg(at.y()).arg(widget->width()).arg(widget->height());
}

// The group of choices a control is one of (radio buttons, segments), or null.
const QObject* choiceGroup(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget);
        button && button->isCheckable() && button->group() && button->group()->exclusive())
        return button->group();
    if (const auto* radio = qobject_cast<const QRadioButton*>(widget); radio && radio->autoExclusive())
        return widget->parentWidget();
    return nullptr;
}

// The number an object is told by in the trace, given the first time it is told of and kept on
// it. Not its address: a view drawn anew makes its controls where the old ones were, and a reader
// of the trace would take a new control for one it met before.
QString traceId(const QObject* object) {
    static const char* const kProperty = "brevoldTraceId";
    auto* held = const_cast<QObject*>(object);
    QVariant id = held->property(kProperty);
    if (!id.isValid()) {
        // The last number given is kept on the application, the one object every traced one outlives.
        const qulonglong next = qApp->property(kProperty).toULongLong() + 1;
        qApp->setProperty(kProperty, next);
        id = next;
        held->setProperty(kProperty, id);
    }
    return QString::number(id.toULongLong(), 16);
}

// A stop's identity for the controls Tab should reach: the control, or the group it is one of.
QString stopKey(const QWidget* widget) {
    const QObject* group = choiceGroup(widget);
    return group ? QStringLiteral("g") + traceId(group) : QStringLiteral("w") + traceId(widget);
}

// Whether some of the control shows: it is shown, and its rectangle survives the clipping of every
// widget that holds it (a scrolled view, a panel) up to its window.
bool shows(const QWidget* widget) {
    if (!widget->isVisible() || widget->width() <= 1 || widget->height() <= 1)
        return false;
    const QWidget* window = widget->window();
    QRect seen(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // A window of its own (a menu, a popup) is clipped by nothing that holds it: the widgets above
    // it belong to another window, and mapping to it from them would walk off their chain.
    for (const QWidget* w = widget->isWindow() ? nullptr : widget->parentWidget(); w; w = w->parentWidget()) {
        seen &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
        if (w == window)
            break;
    }
    return seen.width() > 1 && seen.height() > 1;
}

QString kind(const QWidget* widget) {
    if (qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget))
        return QStringLiteral("check");
    if (qobject_cast<const QAbstractButton*>(widget))
        return QStringLiteral("button");
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
        qobject_cast<const QTextEdit*>(widget))
        return QStringLiteral("field");
    if (qobject_cast<const QComboBox*>(widget))
        return QStringLiteral("picker");
    if (qobject_cast<const QAbstractItemView*>(widget))
        return QStringLiteral("list");
    return QStringLiteral("other");
}

// Whether a screen reader would read `c` out as a code rather than as text: a control character,
// a line or paragraph separator, or a mark that turns the direction of the text.
bool unspoken(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The name as assistive technology gets it, on one line: each such character is written as
// <U+XXXX>, so that the trace shows where a name still holds one.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    const QString name = face ? face->text(QAccessible::Name) : widget->accessibleName();
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        if (unspoken(c.unicode()))
            shown += QStringLiteral("<U+%1>").arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
        else
            shown += c;
    }
    return shown.trimmed();
}

} // namespace

QString focusContainer(const QWidget* widget) {
    for (const QWidget* w = widget->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        const QString name = w->objectName();
        // The shelf's panels are told by what they are: a settings row named after a widget or a
        // tool ("packingList") is a part of its pane, not that panel.
        if (name.startsWith(QLatin1String("pane-")) ||
            (name.startsWith(QLatin1String("tool-")) && name.count(QLatin1Char('-')) == 1) ||
            (name == QLatin1String("fileBrowser") && qobject_cast<const ShelfFileBrowser*>(w)) ||
            (name == QLatin1String("packingList") && qobject_cast<const ShelfPackingListView*>(w)) ||
            (name == QLatin1String("weatherDetail") && qobject_cast<const ShelfWeatherDetail*>(w)))
            return name;
    }
    return QStringLiteral("-");
}

namespace {

// The controls of `window` that Tab should reach, by their stop: "<key>=<name>".
QStringList stops(QWidget* window) {
    QStringList keys;
    QStringList named;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || w->focusProxy() || !shows(w))
            continue;
        // The parts of a picker or a spin box are the control's own.
        if (w->parentWidget() && w->parentWidget()->focusProxy() == w)
            continue;
        const QString key = stopKey(w);
        if (!keys.contains(key)) {
            keys << key;
            // A control without a name is told by its kind and object name.
            const QString name = accessibleName(w);
            named << key + QLatin1Char('=') +
                         (name.isEmpty() ? QStringLiteral("(%1 %2)").arg(QString::fromLatin1(w->metaObject()->className()),
                                                                          w->objectName())
                                         : name);
        }
    }
    return named;
}

// The text a widget shows, when it shows one: a label's, a button's, a field's.
QString shownText(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        return field->text().isEmpty() ? field->placeholderText() : field->text();
    if (auto* label = dynamic_cast<ShelfTextLabel*>(widget))
        return label->text();
    return {};
}

// Each family the shown texts of `window` resolve to, with one text in it: "<family>=<text>".
QStringList faces(QWidget* window) {
    QStringList seen;
    QStringList named;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!shows(w))
            continue;
        QString text = shownText(w).simplified();
        if (text.isEmpty())
            continue;
        const QString family = QFontInfo(w->font()).family();
        if (seen.contains(family))
            continue;
        seen << family;
        named << family + QLatin1Char('=') + text.left(40);
    }
    return named;
}

class FocusWatch : public QObject {
public:
    FocusWatch() : QObject(qApp) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (!now)
                return;
            if (old && old != now)
                m_was = old;
            watchTyping(now);
            m_pending = now;
            ++m_serial;
            // Said at once: a reader that presses on knows a landing is still to be told, and
            // does not take it, told late, for the landing of its next key.
            line(QStringLiteral("focus-taken %1").arg(m_serial));
            // A control that does not paint again with the focus is reported all the same, after
            // the window has drawn what it still owes: on a starved machine the timer can come
            // round before the frame, and the line must not run ahead of the ring it reports.
            QTimer::singleShot(400, this, [this, serial = m_serial] {
                if (serial != m_serial || !m_pending)
                    return;
                if (m_pending->isVisible())
                    m_pending->repaint();
                reportSoon(serial);
            });
        });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !m_pending || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget == m_pending || m_pending->isAncestorOf(widget)) {
            reportSoon(m_serial); // after the frame reached the screen
        }
        return false;
    }

private:
    // Tells each text typed into a field that had the keyboard ("field-typed <id> <object>
    // <length>", the length of its text now, in characters): a key meant for a button that lands in
    // a field shows as text there, and a key lost shows as a text too short. Each field is told
    // once as taking one line or many ("field-lines <id> one|many").
    static void watchTyping(QWidget* field) {
        static const char* const kWatched = "brevoldTypingWatched";
        if (field->property(kWatched).toBool())
            return;
        auto told = [field] {
            qsizetype length = 0;
            if (auto* edit = qobject_cast<QLineEdit*>(field))
                length = edit->text().size();
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
                length = plain->document()->characterCount() - 1;
            else if (auto* rich = qobject_cast<QTextEdit*>(field))
                length = rich->document()->characterCount() - 1;
            line(QStringLiteral("field-typed %1 %2 %3")
                     .arg(traceId(field), field->objectName().isEmpty() ? QStringLiteral("-") : field->objectName())
                     .arg(length));
        };
        if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            QObject::connect(edit, &QLineEdit::textEdited, edit, told);
        } else if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) {
            QObject::connect(plain, &QPlainTextEdit::textChanged, plain, [plain, told] {
                if (plain->hasFocus()) told();
            });
        } else if (auto* rich = qobject_cast<QTextEdit*>(field)) {
            QObject::connect(rich, &QTextEdit::textChanged, rich, [rich, told] {
                if (rich->hasFocus()) told();
            });
        } else {
            return;
        }
        field->setProperty(kWatched, true);
        // Whether Return types into it too (a line break) or presses.
        auto* plain = qobject_cast<QPlainTextEdit*>(field);
        auto* rich = qobject_cast<QTextEdit*>(field);
        const bool many = (plain && !plain->isReadOnly()) || (rich && !rich->isReadOnly());
        line(QStringLiteral("field-lines %1 %2").arg(traceId(field), many ? QStringLiteral("many") : QStringLiteral("one")));
    }

    // Reports the control that took the keyboard as change `serial`, once what is queued now is
    // done, unless the keyboard has moved on meanwhile.
    void reportSoon(int serial) {
        QMetaObject::invokeMethod(this, [this, serial] {
            if (serial == m_serial && m_pending)
                report();
        }, Qt::QueuedConnection);
    }

    void report() {
        QWidget* now = m_pending;
        m_pending = nullptr;
        if (!now || QApplication::focusWidget() != now)
            return;
        QWidget* window = now->window();
        const QString name = window->objectName().isEmpty() ? QStringLiteral("-") : window->objectName();
        // The stops Tab should reach, with their names, ahead of the line that lists them.
        const QStringList reach = stops(window);
        QStringList keys;
        for (const QString& stop : reach)
            keys << stop.section(QLatin1Char('='), 0, 0);
        line(QStringLiteral("focus-stops ") + reach.join(QLatin1Char('\t')));
        line(QStringLiteral("focus-faces ") + faces(window).join(QLatin1Char('\t')));
        const QString object = now->objectName().isEmpty() ? QStringLiteral("-") : now->objectName();
        const QString face = QFontInfo(now->font()).family().replace(QLatin1Char(' '), QLatin1Char('_'));
        // A text field's ring is drawn by the box round it, which may stand a few points out.
        const QWidget* box = kind(now) == QLatin1String("field") ? KeyboardGuide::ringFrameAround(now) : nullptr;
        line(QStringLiteral("focus n=%1 id=%2 obj=%3 win=%4 at=%5 seen=%6 kind=%7 box=%8 key=%9 was=%10 in=%11 face=%12 stops=%13 name=%14")
                 .arg(m_serial)
                 .arg(traceId(now), object, name, place(now), shows(now) ? QStringLiteral("1") : QStringLiteral("0"), kind(now),
                      box ? place(box) : QStringLiteral("-"), stopKey(now),
                      m_was && m_was->window() == window && m_was->isVisible() ? place(m_was) : QStringLiteral("-"))
                 .arg(focusContainer(now), face, keys.join(QLatin1Char(',')), accessibleName(now)));
    }

    QPointer<QWidget> m_pending;
    QPointer<QWidget> m_was;
    int m_serial = 0;
};

} // namespace

void watchFocus() {
    if (enabled())
        new FocusWatch();
}

} // namespace brevold::AppTrace
