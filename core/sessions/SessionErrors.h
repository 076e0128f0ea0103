#pragma once

#include "core/text/Localization.h"

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace brevold {

// The vault's errors; each has a Korean user text (its description).
enum class FileVaultError {
    unsupportedFile,
    unavailable,
    replacedFile,
    cloudFileNotDownloaded,
    changedDuringCopy,
    tooManyFiles,
    stagingFull,
    stagingUnavailable,
};

// The most files the tray, one attempt and one drop may hold.
inline constexpr int kMaxTrayFiles = 500;

enum class SessionStoreError { alreadyOpen, invalidState, unsupportedSchema };
enum class DroppedShareError { empty, alreadySharing, duplicateFile };
enum class ShelfShareError { invalidSelection };

std::string describe(FileVaultError error);
std::string describe(SessionStoreError error);
std::string describe(DroppedShareError error);
// ShelfShareError has no text of its own: the tray model words it.
std::string describe(ShelfShareError error);

// An error value of one of the enumerations above, thrown as an exception. what() and the
// error description are the untranslated (Korean) text; the app shows it through its text lookup.
template <typename Code> class CodedError : public std::exception, public LocalizedError {
public:
    explicit CodedError(Code code) : m_code(code), m_text(describe(code)) {}
    // The same error told more exactly than its usual text can (see stagingFoldersInUse).
    CodedError(Code code, std::string text) : m_code(code), m_text(std::move(text)) {}
    Code code() const { return m_code; }
    const char* what() const noexcept override { return m_text.c_str(); }
    QString errorDescription() const override { return QString::fromStdString(m_text); }
    bool isTooManyFilesInVault() const override {
        if constexpr (std::is_same_v<Code, FileVaultError>)
            return m_code == FileVaultError::tooManyFiles;
        return false;
    }

private:
    Code m_code;
    std::string m_text;
};

using FileVaultException = CodedError<FileVaultError>;
using SessionStoreException = CodedError<SessionStoreError>;
using DroppedShareException = CodedError<DroppedShareError>;
using ShelfShareException = CodedError<ShelfShareError>;

// A failed system call that is reported with its errno (EIO stands in for an unknown code).
class PosixError : public std::exception {
public:
    explicit PosixError(int code);
    int code() const { return m_code; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    int m_code;
    std::string m_text;
};

// The running task was cancelled.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// A JSON document that does not have the expected form.
class DecodingError : public std::exception {
public:
    explicit DecodingError(std::string message) : m_text(std::move(message)) {}
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_text;
};

// The staging area is full because every stage folder it may hold is in use (copies being sent,
// previewed or dragged): a smaller batch would not help, so the text does not suggest one.
FileVaultException stagingFoldersInUse();

// The vault's error for a failed call judged by errno: no space or quota means the staging area
// is full, anything else that it is unusable.
FileVaultException errnoVaultError(int code);

} // namespace brevold
