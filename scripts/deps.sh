#!/usr/bin/env bash
# Installs the Debian packages a profile needs, and only those that are missing.
# Usage: scripts/deps.sh run|test
set -euo pipefail

build=(cmake make g++ pkg-config qt6-base-dev fonts-liberation)
run=("${build[@]}" xvfb xauth)
test=("${run[@]}" libgtest-dev libgmock-dev acl desktop-file-utils nodejs chromium clang libclang-rt-14-dev
      g++-mingw-w64-x86-64-posix dpkg-dev lintian devscripts appstream locales)

case "${1:-test}" in
    run) wanted=("${run[@]}") ;;
    test) wanted=("${test[@]}") ;;
    *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
    # a package counts as present when dpkg says so, or its command is already on PATH
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        case "$p" in
            nodejs) command -v node >/dev/null && continue ;;
        esac
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
