#!/usr/bin/env bash
# Installs from Debian what the build and the tests need, when it is missing.
# Needs root for apt-get; without root it only reports what is missing.
set -euo pipefail

packages=()
command -v g++ >/dev/null || packages+=(g++)
command -v cmake >/dev/null || packages+=(cmake)
command -v make >/dev/null || packages+=(make)
command -v clang-format >/dev/null || packages+=(clang-format)
[ -d /usr/src/googletest ] || packages+=(googletest)
[ -f /usr/include/gtest/gtest.h ] || packages+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || packages+=(libbenchmark-dev)
# The host's command-line tools parse their options with CLI11.
[ -f /usr/include/CLI/CLI.hpp ] || packages+=(libcli11-dev)
# The link simulator: JSON reports, FFT convolution, plots through PLplot's
# cairo driver (PNG and SVG).
[ -f /usr/include/nlohmann/json.hpp ] || packages+=(nlohmann-json3-dev)
[ -f /usr/include/fftw3.h ] || packages+=(libfftw3-dev)
[ -f /usr/include/plplot/plplot.h ] || packages+=(libplplot-dev)
ls /usr/lib/*/plplot*/drivers/cairo.so >/dev/null 2>&1 || packages+=(plplot-driver-cairo)
# The report page's test opens it in a real headless browser.
command -v chromium >/dev/null || packages+=(chromium)
[ -f /usr/include/png.h ] || packages+=(libpng-dev)
# A sweep's stored cases carry the SHA-256 of their files (libcrypto).
[ -f /usr/include/openssl/evp.h ] || packages+=(libssl-dev)
# The sweep's Slurm engine, tested on a one-node cluster of its own.
command -v sbatch >/dev/null || packages+=(slurm-wlm)
command -v munged >/dev/null || packages+=(munge)
# make fuzz builds libFuzzer targets with clang.
command -v clang++ >/dev/null || packages+=(clang)
# The i386 deliverables need the 32-bit C and C++ runtime of g++-multilib.
# A kernel without the i386 compatibility mode runs their tests under
# qemu's user-mode emulator. Without g++-multilib yet, that cannot be told
# here: both are installed then, and qemu-i386 is used only where needed.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main(){}' | g++ -m32 -x c++ -o "$probe/run32" - 2>/dev/null || packages+=(g++-multilib)
if ! "$probe/run32" 2>/dev/null; then
  command -v qemu-i386 >/dev/null || packages+=(qemu-user)
fi

if [ ${#packages[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "missing Debian packages: ${packages[*]} (run as root, or install them)" >&2
  exit 1
fi
echo "installing: ${packages[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${packages[@]}" >/dev/null
