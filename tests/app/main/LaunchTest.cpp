/*
 * Checks the decisions taken around a launch by feeding plain values to functions and comparing
 * what they return. Arguments are parsed into a value, paths and URLs are brought into URL form,
 * and small sets of flags are mapped to a launch response or to a yes or no about refreshing the
 * weather. The last test builds clipboard contents in memory and asks which file URLs they hold.
 * The tests share no state, so they can run in any order and without a window.
 */
#include "app/main/LaunchArguments.h"
#include "app/main/LaunchDecisions.h"
#include "app/main/LaunchUrls.h"
#include "app/main/TrayClipboard.h"

#include <QMimeData>

#include <gtest/gtest.h>

using namespace brevold;

TEST(LaunchArguments, Parse) {
    struct Case {
        std::vector<const char*> argv;
        LaunchArguments expected;
    };
    // The four expected fields are, in order, the autostart flag, the brevold URLs (scheme matched
    // in either case), the other items, and the values given to --reset-consent. Unknown options
    // such as "-platform" leave no trace. After --add-files the rest counts as items, so there
    // "--autostart" does not set the flag and "brevold:x" is not taken as a session URL. A
    // --reset-consent at the end with no value yields one empty string.
    const std::vector<Case> cases{
        {{"Brevold"}, {}},
        {{"Brevold", "--autostart"}, {true, {}, {}, {}}},
        {{"Brevold", "-platform", "--unknown", "brevold://session/X?action=open&revision=1", "BREVOLD:x"},
         {false, {"brevold://session/X?action=open&revision=1", "BREVOLD:x"}, {}, {}}},
        {{"Brevold", "/tmp/a b.txt", "file:///tmp/c", "sftp://host/d"}, {false, {}, {"/tmp/a b.txt", "file:///tmp/c", "sftp://host/d"}, {}}},
        {{"Brevold", "--add-files", "--autostart", "brevold:x"}, {false, {}, {"--autostart", "brevold:x"}, {}}},
        {{"Brevold", "--reset-consent", "calendar", "--reset-consent", "reminders"}, {false, {}, {}, {"calendar", "reminders"}}},
        {{"Brevold", "--reset-consent"}, {false, {}, {}, {""}}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = c.argv;
        // The list ends in a null pointer, as the argv of main does, but the count passed to parse
        // comes from the case itself and so leaves that pointer out.
        argv.push_back(nullptr);
        EXPECT_EQ(LaunchArguments::parse(static_cast<int>(c.argv.size()), argv.data()), c.expected) << c.argv.back();
    }
}

TEST(LaunchUrls, PathsBecomeFileUrlsAndUrlsStay) {
    const std::vector<std::string> items{"a b/ü.txt",     "/tmp/./x/../100%.pdf", "file:///tmp/c", "FILE:///tmp/e",
                                         "notes:2024.txt", "sftp://host/d",        "C:\\not-a-scheme", "../up", "/", "mailto:x"};
    // Matched to the items by position. Dot segments are resolved before escaping, so
    // "/tmp/./x/../100%.pdf" becomes /tmp/100%25.pdf. A colon alone does not make a URL:
    // "notes:2024.txt" and "mailto:x" are file names below the working folder, with the colon
    // written as %3A.
    const std::vector<std::string> expected{"file:///home/me/a%20b/%C3%BC.txt", "file:///tmp/100%25.pdf",
                                            "file:///tmp/c", "FILE:///tmp/e",
                                            "file:///home/me/notes%3A2024.txt", "sftp://host/d",
                                            "file:///home/me/C%3A%5Cnot-a-scheme", "file:///home/up", "file:///",
                                            "file:///home/me/mailto%3Ax"};
    EXPECT_EQ(launchUrls(items, "/home/me"), expected);
}

TEST(LaunchDecisions, UntitledAndReopen) {
    // Fields left out keep their defaults, and the empty state opens the shelf, so each case shows
    // what its named flags change. Manual placement leads to the settings unless a status item
    // exists, which is then enough by itself.
    EXPECT_EQ(untitledLaunchResponse({.asLoginItem = true}), LaunchResponse::nothing);
    EXPECT_EQ(untitledLaunchResponse({.hasStatusItem = true, .manualPlacement = true}), LaunchResponse::nothing);
    EXPECT_EQ(untitledLaunchResponse({.manualPlacement = true}), LaunchResponse::showSettings);
    EXPECT_EQ(untitledLaunchResponse({.hasScreen = false}), LaunchResponse::showSettings);
    EXPECT_EQ(untitledLaunchResponse({}), LaunchResponse::openShelf);
    EXPECT_EQ(untitledLaunchResponse({.userInitiated = false}), LaunchResponse::nothing);

    EXPECT_EQ(reopenResponse({.settingsWindowVisible = true}), LaunchResponse::showSettings);
    EXPECT_EQ(reopenResponse({.settingsWindowVisible = true, .settingsWindowBusy = true}), LaunchResponse::nothing);
    EXPECT_EQ(reopenResponse({}), LaunchResponse::openShelf);
    EXPECT_EQ(reopenResponse({.hasScreen = false}), LaunchResponse::showSettings);
}

TEST(LaunchDecisions, WeatherRefreshOnActivation) {
    // The flags are printed as five digits on a failure, in the order of the output below, which
    // tells the cases apart without names.
    const struct Case {
        WeatherOnActivation state;
        bool refreshes;
    } cases[] = {
        // The settings window on its dashboard pane shows the pinned weather tile.
        {{.usesCurrentLocation = true, .weatherPinned = true, .settingsShowDashboard = true}, true},
        {{.usesCurrentLocation = true, .weatherPinned = false, .settingsShowDashboard = true}, false},
        {{.usesCurrentLocation = true, .weatherPinned = true, .shelfShowsDashboard = true}, true},
        // Shelf closed, settings on another pane (or hidden): nothing.
        {{.usesCurrentLocation = true, .weatherPinned = true}, false},
        {{.usesCurrentLocation = true, .weatherPanelShown = true}, true},
        // A chosen city: never on activation.
        {{.usesCurrentLocation = false, .weatherPinned = true, .settingsShowDashboard = true, .weatherPanelShown = true}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(activationRefreshesWeather(c.state), c.refreshes)
            << c.state.usesCurrentLocation << c.state.weatherPinned << c.state.settingsShowDashboard
            << c.state.shelfShowsDashboard << c.state.weatherPanelShown;
}

TEST(TrayClipboard, OnlyLocalFilesAsAWhole) {
    // An empty list or text is not set at all, so the data then carries no such format instead of
    // an empty one.
    const auto with = [](const QList<QUrl>& urls, const QString& text = {}) {
        auto data = std::make_unique<QMimeData>();
        if (!urls.isEmpty())
            data->setUrls(urls);
        if (!text.isEmpty())
            data->setText(text);
        return data;
    };
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/a"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/tmp/b c"));
    // Text beside the files does not matter, and the order of the files is kept.
    EXPECT_EQ(clipboardFileUrls(with({a, b}, QStringLiteral("/tmp/a\n/tmp/b c")).get()), (std::vector<QUrl>{a, b}));
    EXPECT_EQ(clipboardFileUrls(with({}, QStringLiteral("hello")).get()), std::nullopt);
    // One web address among the files rejects the whole clipboard; the local file is not returned
    // alone.
    EXPECT_EQ(clipboardFileUrls(with({a, QUrl(QStringLiteral("https://example.org/x"))}).get()), std::nullopt);
    // The file scheme is not enough: a URL that names a host is refused.
    EXPECT_EQ(clipboardFileUrls(with({QUrl(QStringLiteral("file://server/share/x"))}).get()), std::nullopt);
    EXPECT_EQ(clipboardFileUrls(nullptr), std::nullopt);
}
