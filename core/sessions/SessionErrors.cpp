/*
 * Supplies the texts of the error codes and chooses which staging error a failed call becomes.
 * CodedError calls describe when it is built without a text of its own, so these strings end up in
 * what() and in the error description.
 */
#include "core/sessions/SessionErrors.h"

#include <cerrno>
#include <cstring>

namespace brevold {

// The switch has no default, so a compiler can warn when a new enumerator lacks a text; the empty
// string after it is reached only by a value outside the enumeration.
std::string describe(FileVaultError error) {
    switch (error) {
    case FileVaultError::unsupportedFile:
        return "로컬 일반 파일을 선택하세요. 폴더와 심볼릭 링크는 지원하지 않습니다.";
    case FileVaultError::unavailable:
        return "파일을 열 수 없습니다. 파일 위치와 접근 권한을 확인한 뒤 다시 추가하세요.";
    case FileVaultError::replacedFile:
        return "선택한 파일이 다른 파일로 교체되었습니다. 목록에서 항목을 제거하고 공유할 파일을 다시 "
               "추가하세요.";
    case FileVaultError::cloudFileNotDownloaded:
        return "클라우드 파일을 먼저 다운로드하세요.";
    case FileVaultError::changedDuringCopy:
        return "준비 중 파일이 변경되었습니다. 편집을 마친 뒤 다시 시도하세요.";
    case FileVaultError::tooManyFiles:
        // The number comes from the shared limit, so the message reads 500 and follows any change
        // to that constant.
        return "목록에는 파일을 최대 " + std::to_string(kMaxTrayFiles) + "개까지 추가할 수 있습니다.";
    case FileVaultError::stagingFull:
        return "KDE Connect에 사용할 임시 공간이 부족합니다. 더 작은 파일 묶음으로 다시 시도하세요.";
    case FileVaultError::stagingUnavailable:
        return "KDE Connect에 사용할 임시 사본을 준비할 수 없습니다.";
    }
    return {};
}

std::string describe(SessionStoreError error) {
    switch (error) {
    case SessionStoreError::alreadyOpen:
        return "다른 앱 인스턴스가 공유 세션을 사용하고 있습니다.";
    case SessionStoreError::invalidState:
        return "저장된 공유 세션을 읽을 수 없습니다.";
    case SessionStoreError::unsupportedSchema:
        return "이 버전에서 열 수 없는 공유 세션입니다.";
    }
    return {};
}

std::string describe(DroppedShareError error) {
    switch (error) {
    case DroppedShareError::empty:
        return "드롭한 파일이 없습니다.";
    case DroppedShareError::alreadySharing:
        return "진행 중인 KDE Connect 전송이 끝난 뒤 다시 시도하세요.";
    case DroppedShareError::duplicateFile:
        return "이번 드롭에 같은 파일이 여러 번 들어 있습니다. 한 번씩 선택해 다시 시도하세요.";
    }
    return {};
}

std::string describe(ShelfShareError) { return "invalidSelection"; }

// Zero and negative codes become EIO, so code() is always positive. The text is built from the
// stored code, not the argument, and keeps the two in agreement.
PosixError::PosixError(int code) : m_code(code > 0 ? code : EIO) {
    m_text = std::string("POSIX error ") + std::to_string(m_code) + " (" + std::strerror(m_code) + ")";
}

FileVaultException stagingFoldersInUse() {
    // The code stays stagingFull, so callers that branch on it treat both cases alike; only the
    // text differs.
    return FileVaultException(FileVaultError::stagingFull, "KDE Connect에 사용할 임시 공간이 부족합니다.");
}

// Takes the code as an argument instead of reading errno, which a later call may already have
// changed. ENOSPC gives stagingFull, while EACCES gives stagingUnavailable.
FileVaultException errnoVaultError(int code) {
    if (code == ENOSPC || code == EDQUOT)
        return FileVaultException(FileVaultError::stagingFull);
    return FileVaultException(FileVaultError::stagingUnavailable);
}

} // namespace brevold
