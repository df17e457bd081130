#!/bin/sh
# make demo builds only what the demo runs (ami_link and the kit), not the
# tests, and says what it is doing. Reads the Makefile's plan (make -n),
# builds nothing. Usage: make_demo_test.sh SOURCE_DIR
set -u
plan=$(make --no-print-directory -n -C "$1" demo JOBS=1) || exit 1
printf '%s\n' "$plan"
builds=$(printf '%s\n' "$plan" | grep 'cmake --build')
[ -n "$builds" ] || { echo "FAIL: make demo builds nothing"; exit 1; }
if printf '%s\n' "$builds" | grep -v -- '--target ami_link kit$' >/dev/null; then
  echo "FAIL: make demo builds more than ami_link and the kit"; exit 1
fi
for step in "demo: building ami_link" "demo: running the default link"; do
  printf '%s\n' "$plan" | grep -q "$step" || { echo "FAIL: make demo does not say '$step'"; exit 1; }
done
echo "make demo builds ami_link and the kit only"
