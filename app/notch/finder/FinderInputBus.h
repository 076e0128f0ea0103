#pragma once

// Where the file hand-over answers on the session bus (Qt-free: the app's launcher calls it too).
namespace brevold::FinderInputBus {
inline constexpr const char* kObjectPath = "/app/brevold/Services";
inline constexpr const char* kInterface = "app.brevold.Services";
inline constexpr const char* kMethod = "AddFilesToSession";
// The longest the running app makes a caller wait for the tray's check of the files; a caller
// waits somewhat longer than this for the answer.
inline constexpr int kAnswerBoundMs = 10'000;
} // namespace brevold::FinderInputBus
