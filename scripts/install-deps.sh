#!/usr/bin/env bash
# Installs the Debian packages a group of make targets needs, skipping those
# already there. Usage: install-deps.sh [base] [fuzz] [bench] [desktop]
set -euo pipefail

declare -A groups=(
  [base]="build-essential cmake pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libxcb1-dev libspng-dev libpng-dev libdeflate-dev libjpeg62-turbo-dev libgif-dev zlib1g-dev libgtest-dev libbenchmark-dev
          fonts-liberation fonts-urw-base35 fonts-dejavu-core qt6-translations-l10n parallel"
  [fuzz]="clang libclang-rt-14-dev"
  [bench]="hyperfine libpng-dev libjpeg-turbo-progs time"
  [desktop]="xvfb openbox xdotool imagemagick x11-utils desktop-file-utils appstream dpkg-dev file lintian man-db"
)

wanted=()
for group in "${@:-base}"; do
  [[ -v groups[$group] ]] || { echo "install-deps: unknown group '$group'" >&2; exit 2; }
  for pkg in ${groups[$group]}; do wanted+=("$pkg"); done
done

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [[ $status == installed ]] || missing+=("$pkg")
done
((${#missing[@]})) || exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
