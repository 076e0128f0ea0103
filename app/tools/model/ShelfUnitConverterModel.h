#pragma once

// The unit converter's rules (lengths, temperatures and masses with exact factors, numbers read
// and written in the formatting locale) and the colour code of the colour sampler.

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

namespace brevold {

class Pasteboard;

// The #RRGGBB text of a colour; none for a colour with no sRGB form (an invalid colour).
struct ShelfColorCode {
    static std::optional<QString> hexString(const QColor& color);
    // The same from sRGB components (alpha ignored): above 1 is FF, negative or NaN is 00.
    static QString hexString(double red, double green, double blue);
};

class ShelfUnitFamily {
public:
    enum Value { length, temperature, mass };
    constexpr ShelfUnitFamily(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    static QList<ShelfUnitFamily> allCases() { return {length, temperature, mass}; }
    static std::optional<ShelfUnitFamily> fromRawValue(const QString& raw);
    // Also the family's Korean title.
    QString rawValue() const;
    // The units' symbols, in the family's order.
    QStringList unitSymbols() const;
    int unitCount() const { return static_cast<int>(unitSymbols().size()); }
    // Value in the family's base unit (metre, kelvin, kilogram) of `value` in unit `index`, and back.
    double toBase(int index, double value) const;
    double fromBase(int index, double value) const;

private:
    Value m_value;
};

class ShelfUnitConverterModel : public QObject {
    Q_OBJECT
public:
    static constexpr int shownDigits = 5;
    static constexpr int copiedDigits = 9;
    static constexpr int copiedFeedbackMilliseconds = 1500;

    // Reads the whole trimmed input as one number of `locale` (an ICU locale identifier such as
    // "ko_KR") and converts it; none for anything else, or a result that is not finite.
    static std::optional<double> convert(const QString& input, ShelfUnitFamily family, int source, int target,
                                         const QString& locale);
    // `value` with 1 to `significantDigits` significant digits in the locale's style: scientific
    // from 1e7 and below 0.001, otherwise plain, never rounding the integer part away.
    static QString format(double value, const QString& locale, int significantDigits);

    ShelfUnitConverterModel(Pasteboard& pasteboard, QString locale, QObject* parent = nullptr);

    ShelfUnitFamily family() const { return m_family; }
    int source() const { return m_source; }
    int target() const { return m_target; }
    QString input() const { return m_input; }
    QString locale() const { return m_locale; }
    // Choosing a family selects its first two units.
    void setFamily(ShelfUnitFamily family);
    void setSource(int index);
    void setTarget(int index);
    void setInput(const QString& input);

    std::optional<double> convertedValue() const;
    std::optional<QString> shownText() const;
    std::optional<QString> copiedText() const;
    QString targetSymbol() const;
    // Present for 1.5 s after a copy, unless the value, target or family changes first.
    std::optional<qint64> copiedChangeCount() const { return m_copiedChangeCount; }

    // Puts the copied text and the target symbol on the pasteboard; the text written, or none when
    // there was nothing to copy or the write failed.
    std::optional<QString> copy();

signals:
    void changed();

private:
    void clearCopied();
    void afterChange(const std::optional<double>& before);

    Pasteboard& m_pasteboard;
    QString m_locale;
    ShelfUnitFamily m_family = ShelfUnitFamily::length;
    int m_source = 0;
    int m_target = 1;
    QString m_input = QStringLiteral("1");
    std::optional<qint64> m_copiedChangeCount;
    QTimer m_copiedTimer;
};

} // namespace brevold
