/*
 * Formats printf-style strings with typed arguments, and reports which kind of argument each
 * position of a format expects. Both entry points run the same walk over the format, which splits
 * it into plain text and parsed directives, and both number the arguments the same way. Numbers go
 * through snprintf with a specification rebuilt from the parsed parts, then reals get the locale's
 * decimal separator; text is cut and padded here. A malformed directive stays in the output as
 * plain text, and a missing argument produces nothing.
 */
#include "core/text/FormatString.h"

#include <QLocale>

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace brevold {

std::int64_t FormatArgument::integer() const {
    switch (m_kind) {
    case Kind::integer:
        return m_integer;
    case Kind::real:
        // Converting NaN, an infinity or an out-of-range double to an integer is undefined
        // behaviour, so these cases are settled before the cast.
        if (!std::isfinite(m_real))
            return 0;
        // The bound lies a little below 2^63, about 9.223e18, so the cast below stays in range;
        // values between the two also become the maximum.
        if (m_real >= 9.2e18)
            return std::numeric_limits<std::int64_t>::max();
        if (m_real <= -9.2e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(m_real);
    case Kind::text:
        return 0;
    }
    return 0;
}

double FormatArgument::real() const {
    switch (m_kind) {
    case Kind::integer:
        return static_cast<double>(m_integer);
    case Kind::real:
        return m_real;
    case Kind::text:
        return 0;
    }
    return 0;
}

QString FormatArgument::text() const {
    switch (m_kind) {
    case Kind::integer:
        return QString::number(m_integer);
    case Kind::real:
        // Uses the fewest digits that read back as the same double, so 0.1 gives "0.1", with a
        // point in every locale.
        return QLocale::c().toString(m_real, 'g', QLocale::FloatingPointShortest);
    case Kind::text:
        return m_text;
    }
    return {};
}

namespace {

// One "%…" directive of a format.
struct Directive {
    qsizetype begin = 0; // index of '%'
    qsizetype end = 0;   // one past the conversion character
    int position = 0;    // explicit "n$" position (1-based), 0 when sequential
    QString flags;
    int width = -1;
    int precision = -1;
    QChar conversion;
    FormatConversionKind kind = FormatConversionKind::unused;
};

FormatConversionKind kindOf(QChar conversion) {
    switch (conversion.unicode()) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
        return FormatConversionKind::integer;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        return FormatConversionKind::real;
    case '@':
        return FormatConversionKind::object;
    case 's':
        return FormatConversionKind::cString;
    default:
        return FormatConversionKind::unused;
    }
}

bool readNumber(const QString& text, qsizetype& i, int& value) {
    const qsizetype start = i;
    long long n = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give nonsense,
    // hence the ASCII test. Digits beyond the cap are still consumed: 1234567 gives 100000 and
    // leaves `i` after the 7.
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        n = n * 10 + (text.at(i).unicode() - '0');
        if (n > 100000)
            n = 100000; // no field is wider than this; keeps the arithmetic bounded
        ++i;
    }
    value = static_cast<int>(n);
    return i > start;
}

// Parses the directive that starts at `begin` (a '%'); none when it is not one this formatter
// understands ("%%" is handled by the caller).
std::optional<Directive> parseDirective(const QString& text, qsizetype begin) {
    Directive d;
    d.begin = begin;
    qsizetype i = begin + 1;
    // "n$" position
    {
        // Reads ahead on a copy of the index. In "%5d" no "$" follows the 5, so `i` stays put and
        // the 5 is read again as the width; "%2$5d" gives position 2 and width 5.
        qsizetype j = i;
        int n = 0;
        if (readNumber(text, j, n) && j < text.size() && text.at(j) == QLatin1Char('$')) {
            if (n < 1)
                return std::nullopt;
            d.position = n;
            i = j + 1;
        }
    }
    // Flags are taken before the width, so the 0 in "%05d" is a flag and the width is 5.
    while (i < text.size() && QStringLiteral("-+ #0'").contains(text.at(i)))
        d.flags += text.at(i++);
    int number = 0;
    if (readNumber(text, i, number))
        d.width = number;
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        ++i;
        // A point without digits means precision 0, as in C.
        d.precision = readNumber(text, i, number) ? number : 0;
    }
    // length modifiers: hh h l ll q L z t j
    while (i < text.size() && QStringLiteral("hlqLztj").contains(text.at(i)))
        ++i;
    if (i >= text.size())
        return std::nullopt;
    d.conversion = text.at(i);
    d.kind = kindOf(d.conversion);
    // This also refuses "%*d": the star is not a conversion, so no width is ever taken from the
    // arguments.
    if (d.kind == FormatConversionKind::unused)
        return std::nullopt;
    d.end = i + 1;
    return d;
}

// Walks the format: calls `literal` for plain text and `directive` for each conversion.
template <typename Literal, typename Convert>
void walk(const QString& format, Literal literal, Convert directive) {
    qsizetype i = 0;
    while (i < format.size()) {
        const qsizetype percent = format.indexOf(QLatin1Char('%'), i);
        if (percent < 0) {
            literal(QStringView(format).mid(i));
            return;
        }
        literal(QStringView(format).mid(i, percent - i));
        if (percent + 1 < format.size() && format.at(percent + 1) == QLatin1Char('%')) {
            literal(u"%");
            i = percent + 2;
            continue;
        }
        if (auto d = parseDirective(format, percent)) {
            directive(*d);
            i = d->end;
        } else {
            // Only the percent sign is emitted, and scanning goes on right after it, so the rest
            // of a bad directive comes out as ordinary text: "%y" stays "%y".
            literal(u"%");
            i = percent + 1;
        }
    }
}

QString pad(const QString& text, const Directive& d) {
    // The width counts UTF-16 units and the fill is always spaces, whatever the 0 flag says.
    // Numbers do not come here, since snprintf pads them itself.
    if (d.width < 0 || text.size() >= d.width)
        return text;
    const QString fill(d.width - text.size(), QLatin1Char(' '));
    return d.flags.contains(QLatin1Char('-')) ? text + fill : fill + text;
}

// A safe printf conversion built from the parsed pieces; only flags, width and precision we
// parsed ourselves and one length/conversion we choose reach snprintf.
QByteArray cSpec(const Directive& d, const char* lengthAndConversion) {
    // For "%1$-8.3f" and "f" this gives "%-8.3f". The position is left out because one value is
    // passed, and the apostrophe is dropped, so no digit grouping is requested.
    QByteArray spec("%");
    for (QChar flag : d.flags)
        if (flag != QLatin1Char('\''))
            spec += static_cast<char>(flag.unicode());
    if (d.width >= 0)
        spec += QByteArray::number(d.width);
    if (d.precision >= 0)
        spec += '.' + QByteArray::number(d.precision);
    spec += lengthAndConversion;
    return spec;
}

template <typename T>
QString printC(const QByteArray& spec, T value) {
    // The first call only measures and the second writes. The extra byte holds the terminating
    // NUL, which truncate then removes. T must be the type that the length and conversion in
    // `spec` name, so callers cast the value first.
    const int needed = std::snprintf(nullptr, 0, spec.constData(), value);
    if (needed < 0)
        return {};
    QByteArray buffer(needed + 1, '\0');
    std::snprintf(buffer.data(), buffer.size(), spec.constData(), value);
    buffer.truncate(needed);
    return QString::fromLatin1(buffer);
}

QString decimalSeparator(const QString& localeIdentifier) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale(localeIdentifier.toUtf8().constData()), status);
    if (U_FAILURE(status))
        return QStringLiteral(".");
    const icu::UnicodeString& separator = symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
    // The ICU buffer need not end in a NUL, so the length is passed; the QString copies the
    // characters before `symbols` is destroyed.
    return QString(reinterpret_cast<const QChar*>(separator.getBuffer()), separator.length());
}

QString render(const Directive& d, const FormatArgument* argument, const QString& localeIdentifier) {
    if (!argument)
        return {};
    // A text argument is printed as text even under "%d" or "%f", so a mismatch between format and
    // argument never reaches snprintf.
    if (d.kind == FormatConversionKind::object || d.kind == FormatConversionKind::cString ||
        argument->kind() == FormatArgument::Kind::text) {
        QString text = argument->text();
        // Precision shortens text only for text conversions: "%.3@" turns "abcdef" into "abc",
        // while "%.2f" given the same text leaves it whole.
        if (d.kind != FormatConversionKind::real && d.kind != FormatConversionKind::integer && d.precision >= 0)
            text.truncate(d.precision);
        return pad(text, d);
    }
    if (d.kind == FormatConversionKind::integer) {
        const char c = static_cast<char>(d.conversion.unicode());
        if (c == 'c') {
            std::int64_t code = argument->integer();
            // Surrogates and values outside Unicode are not characters, so U+FFFD, the replacement
            // character, stands in for them.
            if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                code = 0xFFFD;
            return pad(QStringView(QChar::fromUcs4(static_cast<char32_t>(code))).toString(), d);
        }
        if (c == 'd' || c == 'i')
            return printC(cSpec(d, "lld"), static_cast<long long>(argument->integer()));
        const char conv[] = {'l', 'l', c, '\0'};
        // The other integer conversions are unsigned, so -1 under "%x" prints as
        // "ffffffffffffffff". The value is always passed as 64 bits, whatever length modifier the
        // format had.
        return printC(cSpec(d, conv), static_cast<unsigned long long>(argument->integer()));
    }
    const char conv[] = {static_cast<char>(d.conversion.unicode()), '\0'};
    QString text = printC(cSpec(d, conv), argument->real());
    const QString separator = decimalSeparator(localeIdentifier);
    // The text holds at most one point, since no grouping is requested, so 3.14 becomes "3,14"
    // where the separator is a comma.
    if (separator != QLatin1String("."))
        text.replace(QLatin1Char('.'), separator);
    return text;
}

} // namespace

std::optional<std::vector<FormatConversionKind>> formatSignature(const QString& format) {
    std::vector<FormatConversionKind> kinds;
    bool conflict = false;
    int next = 1;
    walk(
        format, [](QStringView) {},
        [&](const Directive& d) {
            // Explicit positions do not advance the counter: in "%2$@ %d" the "%d" takes position
            // 1, and the result is integer, object.
            const int position = d.position > 0 ? d.position : next++;
            // Without this limit "%100000$d" would grow the vector to that many slots.
            if (position > 1000) {
                conflict = true;
                return;
            }
            // Positions skipped by the format stay `unused`: "%2$d" alone gives unused, integer.
            if (kinds.size() < static_cast<std::size_t>(position))
                kinds.resize(position, FormatConversionKind::unused);
            FormatConversionKind& slot = kinds[position - 1];
            // One argument may be used twice but only as one kind, so "%1$d %1$@" makes the whole
            // signature none.
            if (slot != FormatConversionKind::unused && slot != d.kind)
                conflict = true;
            slot = d.kind;
        });
    if (conflict)
        return std::nullopt;
    return kinds;
}

QString formatString(const QString& format, const std::vector<FormatArgument>& arguments,
                     const QString& localeIdentifier) {
    QString result;
    result.reserve(format.size() + 16);
    int next = 1;
    walk(
        format, [&](QStringView text) { result += text; },
        [&](const Directive& d) {
            // Must number arguments exactly as formatSignature does, or a signature checked
            // beforehand would describe other arguments than those printed here.
            const int position = d.position > 0 ? d.position : next++;
            const FormatArgument* argument =
                position >= 1 && static_cast<std::size_t>(position) <= arguments.size() ? &arguments[position - 1] : nullptr;
            result += render(d, argument, localeIdentifier);
        });
    return result;
}

} // namespace brevold
