#!/usr/bin/env bash
# scripts/install into a home whose path holds a space, a quote and a "$": the desktop entries are
# valid and name the copied executable, "brevold:" links go to Brevold, the copy is the built
# bundle byte for byte with its signature intact, and --uninstall leaves the home as it was.
set -euo pipefail
build="${BREVOLD_BUILD_DIR:?}"
source="${BREVOLD_SOURCE_DIR:?}"
for tool in desktop-file-validate update-desktop-database xdg-mime gio python3; do
  command -v "$tool" >/dev/null || { echo "install_test: $tool is needed" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export HOME="$work/a \"home\" \$1"
mkdir -p "$HOME/.config"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_DATA_DIRS XDG_CURRENT_DESKTOP
before="$(cd "$HOME" && find . -printf '%p %s\n' | sort)"

BREVOLD_INSTALL_BUILD="$build" "$source/scripts/install"
id="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["CFBundleIdentifier"])' "$build/Brevold.app/Contents/Info.json")"
app="$HOME/.local/lib/brevold/Brevold.app"
desktop="$HOME/.local/share/applications/$id.desktop"
autostart="$HOME/.config/autostart/$id.desktop"

desktop-file-validate "$desktop"
desktop-file-validate "$autostart"
# The Exec lines, read back by the Desktop Entry rules, name the copied executable.
python3 - "$desktop" "$autostart" "$app/Contents/MacOS/Brevold" <<'PY'
import sys
def exec_arguments(path):
    for line in open(path, encoding="utf-8"):
        if line.startswith("Exec="):
            value = line[5:].rstrip("\n")
            break
    # Key-file string escapes first, then the Exec quoting.
    unescaped, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1])
            i += 2
        else:
            unescaped += value[i]
            i += 1
    args, current, quoted, i = [], "", False, 0
    while i < len(unescaped):
        c = unescaped[i]
        if quoted and c == "\\" and i + 1 < len(unescaped):
            current += unescaped[i + 1]; i += 2; continue
        if c == '"':
            quoted = not quoted
        elif c == " " and not quoted:
            args.append(current); current = ""
        else:
            current += c
        i += 1
    args.append(current)
    return [a.replace("%%", "%") for a in args if a]
desktop, autostart, executable = sys.argv[1:]
assert exec_arguments(desktop) == [executable, "%U"], exec_arguments(desktop)
assert exec_arguments(autostart) == [executable, "--autostart"], exec_arguments(autostart)
PY
grep -q '^MimeType=.*x-scheme-handler/brevold;' "$desktop" || { echo "install_test: no brevold: MimeType" >&2; exit 1; }
handler="$(gio mime x-scheme-handler/brevold)"
[[ "$handler" == *"Default application for"*": $id.desktop"* ]] ||
  { echo "install_test: Brevold is not the brevold: handler" >&2; echo "$handler" >&2; exit 1; }
for program in "$build/Brevold.app/Contents/MacOS/"*; do
  copy="$app/Contents/MacOS/$(basename "$program")"
  cmp "$program" "$copy"
  "$build/platform/codesign/brevold-codesign" verify "$copy"
done

# Installing again over the first install changes nothing that --uninstall cannot take back.
BREVOLD_INSTALL_BUILD="$build" "$source/scripts/install" >/dev/null
"$source/scripts/install" --uninstall
after="$(cd "$HOME" && find . -printf '%p %s\n' | sort)"
if [[ "$before" != "$after" ]]; then
  echo "install_test: --uninstall left changes behind:" >&2
  diff <(echo "$before") <(echo "$after") >&2 || true
  exit 1
fi
echo "install_test: ok"
