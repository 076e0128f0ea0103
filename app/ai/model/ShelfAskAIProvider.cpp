/*
 * Defines the providers, turns a typed server address into a normalised endpoint, and builds the
 * connection for a request. ShelfAskAIConnection::make chooses between the on-device model, a
 * preset and a custom server, and both server routes go through ShelfAskAIEndpoint::make. That
 * function checks the address piece by piece and reassembles it, so equal servers compare equal as
 * text. ShelfAskAIServer::baseURL then adds the API path a custom server may lack, and
 * appendingPathComponents extends it for single requests.
 */
#include "app/ai/model/ShelfAskAIProvider.h"

#include "core/text/Graphemes.h"
#include "core/text/Localization.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>

namespace brevold {

namespace ShelfAskAIProviders {

// These strings are what the preferences store, so changing one makes existing settings unreadable
// to fromRawValue.
QString rawValue(ShelfAskAIProvider provider) {
    switch (provider) {
    case ShelfAskAIProvider::apple: return QStringLiteral("apple");
    case ShelfAskAIProvider::openai: return QStringLiteral("openai");
    case ShelfAskAIProvider::claude: return QStringLiteral("claude");
    case ShelfAskAIProvider::gemini: return QStringLiteral("gemini");
    case ShelfAskAIProvider::ollama: return QStringLiteral("ollama");
    case ShelfAskAIProvider::compatible: return QStringLiteral("compatible");
    }
    return {};
}

std::optional<ShelfAskAIProvider> fromRawValue(const QString& raw) {
    // The list is kept by hand: a provider added to the enum but not here could be saved, yet
    // would not be recognised when read back.
    for (auto p : {ShelfAskAIProvider::apple, ShelfAskAIProvider::openai, ShelfAskAIProvider::claude,
                   ShelfAskAIProvider::gemini, ShelfAskAIProvider::ollama, ShelfAskAIProvider::compatible}) {
        if (rawValue(p) == raw) return p;
    }
    return std::nullopt;
}

QString title(ShelfAskAIProvider provider) {
    switch (provider) {
    case ShelfAskAIProvider::apple: return localized(QStringLiteral("온디바이스 모델"));
    case ShelfAskAIProvider::openai: return QStringLiteral("OpenAI API");
    case ShelfAskAIProvider::claude: return QStringLiteral("Claude");
    case ShelfAskAIProvider::gemini: return QStringLiteral("Gemini");
    case ShelfAskAIProvider::ollama: return QStringLiteral("Ollama");
    case ShelfAskAIProvider::compatible: return localized(QStringLiteral("사용자 지정"));
    }
    return {};
}

const std::vector<ShelfAskAIProvider>& settingsOrder() {
    static const std::vector<ShelfAskAIProvider> order{ShelfAskAIProvider::openai, ShelfAskAIProvider::claude,
                                                       ShelfAskAIProvider::gemini, ShelfAskAIProvider::compatible,
                                                       ShelfAskAIProvider::apple};
    return order;
}

// An empty result tells ShelfAskAIConnection::make to use the typed address and model instead.
std::optional<Preset> preset(ShelfAskAIProvider provider) {
    switch (provider) {
    case ShelfAskAIProvider::openai: return Preset{QStringLiteral("https://api.openai.com/v1"), QStringLiteral("gpt-5.4-mini")};
    case ShelfAskAIProvider::claude:
        return Preset{QStringLiteral("https://api.anthropic.com/v1"), QStringLiteral("claude-haiku-5-5")};
    case ShelfAskAIProvider::gemini:
        return Preset{QStringLiteral("https://generativelanguage.googleapis.com/v1beta"),
                      QStringLiteral("gemini-3.5-flash-lite")};
    default: return std::nullopt;
    }
}

} // namespace ShelfAskAIProviders

namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
bool isSubDelim(char c) { return QByteArrayView("!$&'()*+,;=").contains(c); }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Characters as a URL parser accepts them in a path or host: unreserved, sub-delimiters, the
// extra characters given, and well-formed percent escapes.
bool isEncodedComponent(QByteArrayView text, QByteArrayView extra) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 refuses it,
            // while "%41" passes.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c)) {
            return false;
        }
    }
    return true;
}

bool hasNonASCII(QByteArrayView text) {
    // char may be signed, in which case bytes from 0x80 up are negative; without the cast the
    // comparison would miss them.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A host name typed in its own script, converted to its ASCII (Punycode) form the way browsers
// do: UTS #46 mapping, nontransitional, with the bidi, joiner and STD3 letter-digit-hyphen
// checks. Empty when the name has no valid ASCII form.
QByteArray asciiHostName(const QByteArray& host) {
    // For example, "bücher.de" becomes "xn--bcher-kva.de".
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                      UIDNA_NONTRANSITIONAL_TO_ASCII,
                                  &status);
    if (U_FAILURE(status)) return {};
    QByteArray out(512, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // ICU reports an unacceptable name in info.errors while status can still be a success, so both
    // are tested below.
    const int32_t length = uidna_nameToASCII_UTF8(idna, host.constData(), static_cast<int32_t>(host.size()),
                                                  out.data(), static_cast<int32_t>(out.size()), &info, &status);
    // Closed before the results are judged, so the failure return does not leak the handle.
    uidna_close(idna);
    // A host longer than DNS allows is no host, so the buffer never has to grow.
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 || length > 253) return {};
    out.truncate(length);
    return out;
}

// Letters outside ASCII in a path are sent as their UTF-8 bytes, percent-encoded.
QByteArray percentEncodedNonASCII(const QByteArray& text) {
    QByteArray out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // ASCII bytes pass through untouched, '%' included, so escapes already typed are not
        // encoded twice. A typed "é" is the bytes C3 A9 and becomes "%C3%A9"; bytes from 0x80 up
        // have two hex digits, so no padding is needed.
        if (byte < 0x80) {
            out += c;
        } else {
            out += '%';
            out += QByteArray::number(byte, 16).toUpper();
        }
    }
    return out;
}

// Matched as exact text against the lower-cased host, which still has its brackets when it is an
// IPv6 literal.
const QString kLoopbackHosts[] = {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("[::1]"),
                                  QStringLiteral("::1")};

} // namespace

std::variant<ShelfAskAIEndpoint, ShelfAskAIProblem> ShelfAskAIEndpoint::make(const QString& address) {
    const auto invalid = ShelfAskAIProblem::invalidAddress;
    const QString trimmed = trimmedWhitespaceAndNewlines(address);
    const QByteArray bytes = trimmed.toUtf8();
    // The limit counts UTF-8 bytes after trimming, not characters.
    if (bytes.size() > 2048) return invalid;
    // Blanks at the ends are already gone, so this refuses those inside the address. Walking code
    // points avoids testing halves of surrogate pairs.
    for (char32_t c : trimmed.toStdU32String()) {
        if (isWhitespaceOrNewline(c)) return invalid;
    }
    if (containsControlOrFormat(trimmed)) return invalid;

    // scheme ":" "//" authority path, with no query or fragment.
    const qsizetype colon = bytes.indexOf(':');
    // Refuses a missing scheme as well as an empty one: "example.com" has no colon.
    // "localhost:8080" gets past here with "localhost" as its scheme, then fails because "8080"
    // does not start with "//".
    if (colon <= 0) return invalid;
    QByteArray scheme = bytes.left(colon);
    if (hasNonASCII(scheme)) return invalid;
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return invalid;
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return invalid;
    }
    scheme = scheme.toLower();
    QByteArray rest = bytes.mid(colon + 1);
    // Tested before the split, so a '?' or '#' straight after the host cannot end up in the
    // authority.
    if (rest.contains('?') || rest.contains('#')) return invalid;
    if (!rest.startsWith("//")) return invalid;
    rest = rest.mid(2);
    const qsizetype slash = rest.indexOf('/');
    const QByteArray authority = slash < 0 ? rest : rest.left(slash);
    QByteArray path = slash < 0 ? QByteArray() : percentEncodedNonASCII(rest.mid(slash));
    // Refuses user names and passwords before the host; an '@' in the path is still allowed.
    if (authority.contains('@')) return invalid;

    QByteArray host;
    QByteArray portText;
    bool hasPort = false;
    // Colons inside brackets belong to the IPv6 address, so the port is looked for only after the
    // closing bracket.
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0) return invalid;
        host = authority.left(close + 1);
        const QByteArray inside = host.mid(1, host.size() - 2);
        for (char c : inside) {
            // A coarse filter on characters; whether they form a real address is left to the QUrl
            // check at the end.
            if (!isHex(c) && c != ':' && c != '.') return invalid;
        }
        const QByteArray after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(':')) return invalid;
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        // Splits at the last colon. With "a:1:2" the host becomes "a:1", which isEncodedComponent
        // refuses because ':' is not among its accepted characters.
        const qsizetype portColon = authority.lastIndexOf(':');
        host = portColon < 0 ? authority : authority.left(portColon);
        if (portColon >= 0) {
            hasPort = true;
            portText = authority.mid(portColon + 1);
        }
        if (hasNonASCII(host)) {
            host = asciiHostName(host);
            if (host.isEmpty()) return invalid;
        }
        if (!isEncodedComponent(host, "")) return invalid;
    }
    // Has to precede the loopback comparison, or "LOCALHOST" would not match.
    host = host.toLower();
    if (host.isEmpty()) return invalid;
    int port = -1;
    if (hasPort) {
        // At most five digits keeps toInt well within range, and a colon with nothing after it is
        // refused. Leading zeros disappear in the number: "0443" becomes 443.
        if (portText.isEmpty() || portText.size() > 5) return invalid;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return invalid;
        }
        port = portText.toInt();
        if (port < 1 || port > 65535) return invalid;
    }
    const QString hostText = QString::fromLatin1(host);
    // Plain HTTP is accepted only for the loopback names, so questions and keys do not cross a
    // network unencrypted.
    if (scheme != "https") {
        if (scheme != "http") return invalid;
        if (std::find(std::begin(kLoopbackHosts), std::end(kLoopbackHosts), hostText) == std::end(kLoopbackHosts))
            return invalid;
    }
    if (!isEncodedComponent(path, ":@/")) return invalid;
    for (const QByteArray& piece : path.split('/')) {
        if (piece.isEmpty()) continue;
        // Decoded before the comparison so that "%2E%2E" is refused just like "..". Such a segment
        // could otherwise be resolved away and change the path.
        const QByteArray decoded = QByteArray::fromPercentEncoding(piece);
        if (decoded == "." || decoded == "..") return invalid;
    }
    // From here -1 means no explicit port. Only the scheme's own default is dropped, so http with
    // port 443 keeps it.
    if ((scheme == "https" && port == 443) || (scheme == "http" && port == 80)) port = -1;
    while (path.endsWith('/')) path.chop(1);

    QByteArray text = scheme + "://" + host;
    if (port > 0) text += ":" + QByteArray::number(port);
    text += path;
    // Strict mode makes QUrl refuse malformed text instead of repairing it into some other
    // address.
    QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid()) return invalid;
    return ShelfAskAIEndpoint(url);
}

QUrl appendingPathComponents(const QUrl& url, const QString& path) {
    // Pieces are added to the end of the whole encoded URL, so `url` must carry no query or
    // fragment; endpoints guarantee that.
    QByteArray text = url.toEncoded();
    while (text.endsWith('/')) text.chop(1);
    // `path` is expected unescaped: "a b" becomes "a%20b", but the '%' of an existing escape would
    // be encoded again. Empty pieces are skipped, so a leading or doubled slash adds nothing.
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        text += '/' + piece.toUtf8().toPercentEncoding("!$&'()*+,;=:@");
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

QString lastPathComponent(const QUrl& url) {
    const QString path = url.path(QUrl::FullyDecoded);
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

QUrl ShelfAskAIServer::baseURL() const {
    const QUrl& url = endpoint.url();
    switch (provider) {
    case ShelfAskAIProvider::ollama:
        return lastPathComponent(url) == QLatin1String("api") ? url : appendingPathComponents(url, QStringLiteral("api"));
    case ShelfAskAIProvider::compatible:
        // Any path the user typed is taken as the complete base; "v1" is added only to a bare
        // host.
        return url.path().isEmpty() ? appendingPathComponents(url, QStringLiteral("v1")) : url;
    default: return url;
    }
}

std::variant<ShelfAskAIConnection, ShelfAskAIProblem> ShelfAskAIConnection::make(ShelfAskAIProvider provider,
                                                                                 const QString& address,
                                                                                 const QString& model) {
    if (provider == ShelfAskAIProvider::apple) return apple();
    // A preset replaces the address and model passed in, so leftover custom settings cannot affect
    // these providers.
    if (const auto p = ShelfAskAIProviders::preset(provider)) {
        auto endpoint = ShelfAskAIEndpoint::make(p->address);
        if (auto* problem = std::get_if<ShelfAskAIProblem>(&endpoint)) return *problem;
        return server({provider, std::get<ShelfAskAIEndpoint>(endpoint), p->model});
    }
    auto endpoint = ShelfAskAIEndpoint::make(address);
    // The address is judged before the model, so when both are wrong the address is reported.
    if (auto* problem = std::get_if<ShelfAskAIProblem>(&endpoint)) return *problem;
    const QString trimmedModel = trimmedWhitespaceAndNewlines(model);
    // The limit is in UTF-8 bytes: at 3 bytes each, 85 Hangul syllables (255) fit and 86 (258) do
    // not.
    if (trimmedModel.isEmpty() || trimmedModel.toUtf8().size() > 256 || containsControlOrFormat(trimmedModel))
        return ShelfAskAIProblem::invalidModel;
    return server({provider, std::get<ShelfAskAIEndpoint>(endpoint), trimmedModel});
}

} // namespace brevold
