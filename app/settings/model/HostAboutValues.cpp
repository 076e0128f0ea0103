/*
 * Supplies the fixed texts, links and icon path of the About pane, together with the version line.
 * The bundle is looked up again on each call that needs it, and without one the version line falls
 * back to dashes and the icon path to an empty string. Labels and longer texts go through
 * localization, while product names, site names and links are used as written.
 */
#include "app/settings/model/HostAboutValues.h"

#include "core/text/Localization.h"
#include "app/weather/model/ShelfWeatherAPI.h"
#include "platform/bundle/Bundle.h"

namespace brevold::HostAboutValues {

// Each part falls back by itself: version "1.2" without a build fills the pattern as "버전 1.2 (빌드
// —)".
QString versionLine(const std::optional<QString>& version, const std::optional<QString>& build) {
    const QString dash = QStringLiteral("—");
    return localizedFormat(QStringLiteral("버전 %@ (빌드 %@)"), {version.value_or(dash), build.value_or(dash)});
}

// A missing bundle and a missing entry end the same way, as an empty optional that the other
// overload shows as a dash.
QString versionLine() {
    std::optional<QString> version, build;
    if (const std::optional<Bundle> bundle = Bundle::main()) {
        if (auto text = bundle->infoString("CFBundleShortVersionString"))
            version = QString::fromStdString(*text);
        if (auto text = bundle->infoString("CFBundleVersion"))
            build = QString::fromStdString(*text);
    }
    return versionLine(version, build);
}

QString developerName() { return localized(QStringLiteral("Brevold 팀")); }
// The host whose reversed name every identifier of the app starts with ("app.brevold").
QString websiteTitle() { return QStringLiteral("brevold.app"); }
QUrl websiteURL() { return QUrl(QStringLiteral("https://brevold.app")); }

// Only joins a path and opens no file, so the caller does the loading.
QString appIconPath() {
    const std::optional<Bundle> bundle = Bundle::main();
    return bundle ? QString::fromStdString((bundle->resourcesPath() / "AppIcon.svg").string()) : QString();
}

// Only the labels are looked up; the titles are proper names and stay the same in every language.
// The weather link comes from ShelfWeatherAPI, so it is changed there and not in this list.
std::vector<Source> sources() {
    return {
        {localized(QStringLiteral("날씨 데이터")), QStringLiteral("Open-Meteo"), ShelfWeatherAPI::weatherAttributionURL()},
        {localized(QStringLiteral("도시 데이터")), QStringLiteral("GeoNames"),
         QUrl(QStringLiteral("https://www.geonames.org/export/"))},
        {localized(QStringLiteral("날씨·도시 데이터 라이선스")), QStringLiteral("CC BY 4.0"),
         QUrl(QStringLiteral("https://creativecommons.org/licenses/by/4.0/"))},
        {localized(QStringLiteral("세계 시계 도시 이름")), QStringLiteral("Unicode CLDR"),
         QUrl(QStringLiteral("https://cldr.unicode.org/"))},
        {localized(QStringLiteral("시간대 데이터")), QStringLiteral("IANA"),
         QUrl(QStringLiteral("https://www.iana.org/time-zones"))},
        // The map shows OpenStreetMap data, whose licence asks for this credit.
        {localized(QStringLiteral("지도 데이터")), QStringLiteral("OpenStreetMap"),
         QUrl(QStringLiteral("https://www.openstreetmap.org/copyright"))},
    };
}

QString footer() {
    return localized(QStringLiteral("화면 위쪽 가운데에서 일정, 보관한 파일, AI 사용량과 도구를 한곳에서 여세요. "
                                    "노치가 없는 화면에서도 사용할 수 있습니다."));
}

// The adjacent literals join into one lookup key, as in footer(). Changing a single space or
// letter changes the key, so the translations must be changed along with it.
QString trademarkNotice() {
    return localized(QStringLiteral(
        "Brevold는 Brevold 팀(brevold.app)이 독립적으로 개발한 앱입니다. Codex는 OpenAI, Claude는 Anthropic, "
        "Gemini와 Google Antigravity는 Google의 상표입니다. 각 이름은 앱에서 다루는 제품을 식별하기 위해 사용합니다. "
        "Brevold는 이들 업체와 제휴 관계가 없으며 후원이나 승인을 받지 않았습니다."));
}

} // namespace brevold::HostAboutValues
