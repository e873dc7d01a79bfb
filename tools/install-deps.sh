#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
# With --list, only prints the packages, one to a line.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev nlohmann-json3-dev
  libvips-dev libexif-dev libpng-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev
  libimage-exiftool-perl libgs-common python3-skimage mate-backgrounds imagemagick
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
  chromium
)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

sudo=""
if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${packages[@]}"
