#pragma once

// The app's text lookup. Every user-visible text is written in Korean in the code and is also the
// key of its English translation: pass the Korean text itself, each time it is shown.

#include "core/text/BVLanguage.h"
#include "core/text/FormatString.h"

#include <QHash>
#include <QString>

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

namespace brevold {

// The Korean text unchanged, unless the app language resolves to English and the English table
// has the text; then its English text. Safe on any thread.
QString localized(const QString& korean);

// Looks the format up like `localized` and fills it in the formatting locale of the current app
// language. A translation whose conversions differ from its Korean key's (another count, order
// or kind) is not used: the Korean format is filled instead.
QString localizedFormat(const QString& koreanFormat, const std::vector<FormatArgument>& arguments);
QString localizedFormat(const QString& koreanFormat, std::initializer_list<FormatArgument> arguments);

// Like `localizedFormat` for a text whose first conversion is a "%d" count (`count`, followed by
// `rest`). For a count of one the text with "1" written in place of that "%d" is looked up first
// ("파일 1개를 추가하지 못했습니다. %@"), so English can say "1 file" where the general entry says
// "%d files"; without such an entry the general one is used.
QString localizedCountFormat(const QString& koreanFormat, std::int64_t count, std::vector<FormatArgument> rest = {});

// Base of every typed error whose text the user sees. Subsystems derive their error types from it
// (the vault's FileVaultError in core/sessions does, and overrides `isTooManyFilesInVault` for its
// too-many-files case so that this layer needs no knowledge of the vault).
class LocalizedError {
public:
    virtual ~LocalizedError() = default;
    // The error's own text, in Korean (it is passed through `localized` when shown).
    virtual QString errorDescription() const = 0;
    // True only for the vault's error raised when adding files would exceed its file limit.
    virtual bool isTooManyFilesInVault() const { return false; }
};

// Files per share session that the vault accepts; the too-many-files text names it.
inline constexpr int kVaultFileLimit = 500;

// The text to show for an error: the vault's too-many-files error gets
// "목록에는 파일을 최대 %d개까지 추가할 수 있습니다." filled with 500; every other error its
// own description through `localized`.
QString localizedErrorMessage(const LocalizedError& error);
// A LocalizedError thrown as an exception is recognised; other exceptions show `what()`.
QString localizedErrorMessage(const std::exception& error);
QString localizedErrorMessage(const std::error_code& error);
// An error type that is both (a thrown LocalizedError) is read as a LocalizedError.
template <typename E>
    requires(std::derived_from<E, LocalizedError> && std::derived_from<E, std::exception>)
QString localizedErrorMessage(const E& error) {
    return localizedErrorMessage(static_cast<const LocalizedError&>(error));
}

// Names of the app-wide notifications (posted on NotificationCenter::defaultCenter() with no
// object by the settings window).
namespace NotificationName {
// The app language preference changed; the app delegate re-applies the language.
inline const QString languageDidChange = QStringLiteral("BrevoldLanguageDidChange");
// The menu-bar icon switch changed; the app delegate shows or hides the status item.
inline const QString menuBarVisibilityDidChange = QStringLiteral("BrevoldMenuBarVisibilityDidChange");
} // namespace NotificationName

// The English table: Korean source text -> English text.
using EnglishTable = QHash<QString, QString>;

// Reads every "*-en.json" file of `folder` (case-sensitive suffix, hidden files too) in ascending
// order of file name; each must be one JSON object of texts, else the whole file is skipped. For a
// key in several files the first file wins. A missing folder gives an empty table.
EnglishTable loadEnglishTable(const std::filesystem::path& folder);

// The process's table: loaded once from the main bundle's "Resources/Localization" on the first
// English lookup, then never changed.
const EnglishTable& englishTable();

} // namespace brevold
