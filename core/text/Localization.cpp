/*
 * Turns Korean source text into the text to show, using a table merged from JSON files and loaded
 * once per process. Plain lookups return the Korean key when no English entry applies; format
 * lookups also require the translation to consume the same arguments before filling it in. The
 * count variant tries a singular entry first and then falls back to the general format, and the
 * error overloads end in one of these lookups.
 */
#include "core/text/Localization.h"

#include "platform/bundle/Bundle.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

namespace brevold {

namespace {

constexpr std::string_view kEnglishSuffix = "-en.json";

// Reads one table file; none when it cannot be read or is not an object of texts.
std::optional<std::vector<std::pair<std::string, std::string>>> readTableFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    // A parse error yields a discarded value instead of an exception. That value is not an object,
    // so the next check rejects malformed and empty files alike.
    const nlohmann::json document = nlohmann::json::parse(buffer.str(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> members;
    members.reserve(document.size());
    for (const auto& [key, value] : document.items()) {
        // One member that is not a text rejects the whole file, so no partial table reaches the
        // merge.
        if (!value.is_string())
            return std::nullopt;
        members.emplace_back(key, value.get<std::string>());
    }
    return members;
}

} // namespace

EnglishTable loadEnglishTable(const std::filesystem::path& folder) {
    EnglishTable table;
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error)
        return table;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return table;
        const std::string name = it->path().filename().string();
        if (name.size() >= kEnglishSuffix.size() && name.ends_with(kEnglishSuffix))
            names.push_back(name);
    }
    // Byte order of UTF-8 names is code point order, independent of the listing's order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const auto members = readTableFile(folder / name);
        if (!members)
            continue;
        for (const auto& [key, value] : *members) {
            const QString korean = QString::fromStdString(key);
            // QHash::insert would overwrite an existing key, so this check is what lets the
            // earlier file win: if a-en.json and b-en.json share a key, the text from a-en.json
            // stays.
            if (!table.contains(korean))
                table.insert(korean, QString::fromStdString(value));
        }
    }
    return table;
}

const EnglishTable& englishTable() {
    static std::once_flag once;
    static EnglishTable table;
    // Concurrent first callers wait here until the load is done; afterwards the table is only
    // read, so the returned reference needs no lock. Without a main bundle the table stays empty
    // for the life of the process.
    std::call_once(once, [] {
        if (const auto bundle = Bundle::main())
            table = loadEnglishTable(bundle->resourcesPath() / "Localization");
    });
    return table;
}

QString localized(const QString& korean) {
    if (BVLanguage::current().resolvedCode() != QLatin1String("en"))
        return korean;
    const EnglishTable& table = englishTable();
    const auto found = table.constFind(korean);
    return found == table.cend() ? korean : *found;
}

QString localizedFormat(const QString& koreanFormat, const std::vector<FormatArgument>& arguments) {
    const BVLanguage language = BVLanguage::current();
    QString format = koreanFormat;
    if (language.resolvedCode() == QLatin1String("en")) {
        const EnglishTable& table = englishTable();
        if (const auto found = table.constFind(koreanFormat); found != table.cend()) {
            // A translation that would read its arguments differently is not trusted.
            const auto expected = formatSignature(koreanFormat);
            // A Korean format without a signature is never replaced, because there is nothing to
            // compare the translation with.
            if (expected && formatSignature(*found) == expected)
                format = *found;
        }
    }
    return formatString(format, arguments, language.formattingLocale());
}

QString localizedFormat(const QString& koreanFormat, std::initializer_list<FormatArgument> arguments) {
    return localizedFormat(koreanFormat, std::vector<FormatArgument>(arguments));
}

QString localizedCountFormat(const QString& koreanFormat, std::int64_t count, std::vector<FormatArgument> rest) {
    const BVLanguage language = BVLanguage::current();
    const qsizetype at = koreanFormat.indexOf(QLatin1String("%d"));
    if (count == 1 && at >= 0 && language.resolvedCode() == QLatin1String("en")) {
        // Only the first "%d" is replaced: "파일 %d개: %@" is looked up as "파일 1개: %@".
        const QString one = QString(koreanFormat).replace(at, 2, QStringLiteral("1"));
        const EnglishTable& table = englishTable();
        if (const auto found = table.constFind(one); found != table.cend()) {
            const auto expected = formatSignature(one);
            // The "1" is already part of the text, so only `rest` is passed; adding the count
            // would shift every argument by one.
            if (expected && formatSignature(*found) == expected)
                return formatString(*found, rest, language.formattingLocale());
        }
    }
    // The general format still holds its "%d", so the count goes in front of the other arguments.
    rest.insert(rest.begin(), FormatArgument(static_cast<long long>(count)));
    return localizedFormat(koreanFormat, rest);
}

QString localizedErrorMessage(const LocalizedError& error) {
    if (error.isTooManyFilesInVault())
        return localizedFormat(QStringLiteral("목록에는 파일을 최대 %d개까지 추가할 수 있습니다."), {kVaultFileLimit});
    return localized(error.errorDescription());
}

QString localizedErrorMessage(const std::exception& error) {
    // LocalizedError does not derive from std::exception, so this casts across to the other base
    // of the thrown object and gives null when it has none.
    if (const auto* typed = dynamic_cast<const LocalizedError*>(&error))
        return localizedErrorMessage(*typed);
    return localized(QString::fromUtf8(error.what()));
}

QString localizedErrorMessage(const std::error_code& error) {
    return localized(QString::fromStdString(error.message()));
}

} // namespace brevold
