#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace brevold {

// One argument of a printf-style format: an integer, a floating-point number or a text.
class FormatArgument {
public:
    enum class Kind { integer, real, text };

    FormatArgument(int value) : m_kind(Kind::integer), m_integer(value) {}
    FormatArgument(long value) : m_kind(Kind::integer), m_integer(value) {}
    FormatArgument(long long value) : m_kind(Kind::integer), m_integer(value) {}
    FormatArgument(unsigned value) : m_kind(Kind::integer), m_integer(value) {}
    FormatArgument(unsigned long value) : m_kind(Kind::integer), m_integer(clamped(value)) {}
    FormatArgument(unsigned long long value) : m_kind(Kind::integer), m_integer(clamped(value)) {}
    FormatArgument(double value) : m_kind(Kind::real), m_real(value) {}
    FormatArgument(const QString& value) : m_kind(Kind::text), m_text(value) {}
    FormatArgument(const char* utf8) : m_kind(Kind::text), m_text(QString::fromUtf8(utf8)) {}

    Kind kind() const { return m_kind; }
    std::int64_t integer() const;
    double real() const;
    // The argument as "%@" shows it.
    QString text() const;

private:
    static std::int64_t clamped(unsigned long long value) {
        return value > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
    }

    Kind m_kind;
    std::int64_t m_integer = 0;
    double m_real = 0;
    QString m_text;
};

// What a conversion of a format consumes. "%d", "%ld", "%u", "%x", "%c" and the like take an
// integer; "%f", "%e", "%g" a real number; "%@" an object; "%s" a C string.
enum class FormatConversionKind { unused, integer, real, object, cString };

// The argument kinds a format consumes, by argument position ("%2$@" names position 2). None when
// one position is consumed as two different kinds.
std::optional<std::vector<FormatConversionKind>> formatSignature(const QString& format);

// Fills a printf-style format ("%d", "%ld", "%@", "%s", "%02d", "%.1f", "%%", positional "%1$@")
// in the given locale (decimal separator of real numbers). Never fails: a missing argument fills
// in as nothing, an argument of another kind than its conversion is shown in its own form, and a
// conversion this formatter does not know stays as written.
QString formatString(const QString& format, const std::vector<FormatArgument>& arguments,
                     const QString& localeIdentifier = QStringLiteral("en_US_POSIX"));

} // namespace brevold
