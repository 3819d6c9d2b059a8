#!/usr/bin/env bash
# Installs the Debian packages Ferrule needs, only those that are missing;
# further package names given as arguments are installed the same way.
set -euo pipefail
packages=(g++ cmake make libgtest-dev qt6-base-dev qt6-qpa-plugins libgl-dev xdg-utils "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
