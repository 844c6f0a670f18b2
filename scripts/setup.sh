#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing this project needs.
# Idempotent: packages already present are skipped, and nothing is asked when all are there.
#   --fuzz   also clang and its libFuzzer runtime, for the targets in fuzz/ (make fuzz)
set -euo pipefail

fuzz=0
for arg in "$@"; do
  case "$arg" in
    --fuzz) fuzz=1 ;;
    *) echo "setup: unknown option $arg (known: --fuzz)" >&2; exit 2 ;;
  esac
done

# Libraries that link into our 32-bit libraries come in the i386 architecture; the
# outside readers (ffmpeg, mediainfo, imagemagick for picture files) and python3 (tests/layering) are tools and run natively.
# libavformat-dev is for the tests alone: they read our movies through ffmpeg's own reader.
# libsdl2-dev is movieplayer's window, keys and sound (i386: it links into the 32-bit player).
packages=(
  cmake make pkg-config g++ g++-multilib
  libffi-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  libavcodec-dev:i386 libavformat-dev:i386 libswscale-dev:i386 libswresample-dev:i386 libavutil-dev:i386
  libsdl2-dev:i386
  ffmpeg mediainfo imagemagick binutils file python3
)
# clang's 32-bit libFuzzer and sanitizer runtimes (libclang_rt.fuzzer-i386.a) come in
# libclang-rt-<version>-dev, for the version the clang package depends on.
if [ "$fuzz" -eq 1 ]; then
  packages+=(clang)
  clang_version=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n1 || true)
  packages+=("libclang-rt-${clang_version:-14}-dev")
fi

die() { echo "setup: $*" >&2; exit 1; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || die "not root and sudo is missing; run this script as root"
  sudo_cmd=(sudo)
fi

command -v dpkg >/dev/null 2>&1 || die "this script needs a Debian-based system (dpkg not found)"

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for p in "${packages[@]}"; do
  is_installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx i386 && [ "$(dpkg --print-architecture)" != i386 ]; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null || die "apt-get update failed"
for p in "${missing[@]}"; do
  apt-cache show "$p" >/dev/null 2>&1 || die "package $p cannot be had from the configured Debian sources"
done
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
  || die "apt-get install of ${missing[*]} failed"
