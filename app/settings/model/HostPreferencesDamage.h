#pragma once

// What the settings window tells the user after the preferences file was found damaged at start:
// which preferences went back to their defaults and where the damaged file is kept.

#include <QString>

#include <optional>

namespace brevold {

class Defaults;

namespace HostPreferencesDamage {

// The notice for the store's failed load (looked up texts); none when the file was read in full.
std::optional<QString> notice(const Defaults& defaults);

} // namespace HostPreferencesDamage

} // namespace brevold
