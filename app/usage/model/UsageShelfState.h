#pragma once

namespace brevold {

class AntigravityUsageStore;
class ClaudeUsageStore;
class CodexUsageStore;
class Defaults;
struct NotchShelfState;

// Fills the usage fields of the shelf's state from the stores and the show-in-shelf preferences:
// the usage tab override, which providers show, the connected providers, the Codex reading with
// its issue, and the Claude and Antigravity quota lines. Reads only; starts nothing.
void applyUsageState(NotchShelfState& state, const CodexUsageStore& codex, const ClaudeUsageStore& claude,
                     const AntigravityUsageStore& antigravity, const Defaults& defaults, double now);

} // namespace brevold
