/*
 * Converts file identities and bookmarks to JSON and back. The readers check each value's type and
 * range while building the record, so malformed input ends in an exception and no half-filled
 * record reaches the caller.
 */
#include "core/sessions/FileIdentity.h"

#include "core/sessions/JsonRead.h"

#include <QByteArray>

namespace brevold {

nlohmann::json toJson(const FileIdentity& identity) {
    nlohmann::json out = {{"device", identity.device}, {"inode", identity.inode}};
    if (identity.birthTime)
        out["birthTime"] = {{"seconds", identity.birthTime->seconds},
                            {"nanoseconds", identity.birthTime->nanoseconds}};
    return out;
}

FileIdentity fileIdentityFromJson(const nlohmann::json& value) {
    json::object(value, "identity");
    FileIdentity identity;
    identity.device = json::int64(json::required(value, "device"), "device");
    identity.inode = json::uint64(json::required(value, "inode"), "inode");
    if (const auto* birth = json::optional(value, "birthTime")) {
        json::object(*birth, "birthTime");
        BirthTime time;
        time.seconds = json::int64(json::required(*birth, "seconds"), "seconds");
        auto nanos = json::uint64(json::required(*birth, "nanoseconds"), "nanoseconds");
        // The largest accepted value is 999999999, just under one second. The test is made on the
        // 64-bit value because the cast below would turn 4294967296 into 0.
        if (nanos >= 1000000000u)
            throw DecodingError("\"nanoseconds\" out of range");
        time.nanoseconds = static_cast<std::uint32_t>(nanos);
        identity.birthTime = time;
    }
    return identity;
}

nlohmann::json toJson(const FileBookmark& bookmark) {
    // Bookmark data may hold arbitrary bytes, which JSON text cannot carry, so it is written as
    // Base64: the bytes 00 FF become "AP8=".
    QByteArray raw(bookmark.data.data(), static_cast<qsizetype>(bookmark.data.size()));
    return {{"data", raw.toBase64().toStdString()}, {"scoped", bookmark.scoped}};
}

FileBookmark fileBookmarkFromJson(const nlohmann::json& value) {
    json::object(value, "bookmark");
    std::string text = json::string(json::required(value, "data"), "data");
    // With this option a stray character is an error; by default Qt would skip it and give back
    // different data.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw DecodingError("\"data\" is not Base64");
    FileBookmark bookmark;
    bookmark.data = decoded.decoded.toStdString();
    bookmark.scoped = json::boolean(json::required(value, "scoped"), "scoped");
    return bookmark;
}

} // namespace brevold
