#pragma once

// Where the file hand-over answers on the session bus (Qt-free: the app's launcher calls it too).
namespace brevold::FinderInputBus {
inline constexpr const char* kObjectPath = "/app/brevold/Services";
inline constexpr const char* kInterface = "app.brevold.Services";
inline constexpr const char* kMethod = "AddFilesToSession";
} // namespace brevold::FinderInputBus
