#!/bin/sh
# Runs every command of the README's sh blocks as a new user would after
# make demo, in a fresh folder of its own that holds the build's programs
# and kit and the examples where the README names them. Skipped: make and
# cmake lines (this build made what they make), the Slurm engine (it needs
# a cluster) and kit_check where the kit lacks the i386 libraries that only
# make kit builds. Each ami_link run must name an output folder of its own.
# Usage: readme_examples_test.sh BIN_DIR KIT_DIR SOURCE_DIR
set -u
bin=$1 kit=$2 source=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/readme_examples_XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/x86-64"
ln -s "$bin" "$work/build/x86-64/bin"
ln -s "$kit" "$work/build/kit"
ln -s "$source/examples" "$work/examples"

# The commands, one a line, their trailing comments taken off.
awk '/^```sh$/ {inside = 1; next} /^```/ {inside = 0} inside' "$source/README.md" |
  sed 's/[[:space:]]\{1,\}#.*$//' | grep -v '^[[:space:]]*$' > "$work/commands"

failures=0 ran=0 outs=""
while IFS= read -r command; do
  case $command in
    make\ *|cmake\ *) echo "skipped (a build step): $command"; continue ;;
    *slurm*) echo "skipped (needs a Slurm cluster): $command"; continue ;;
    *kit_check*)
      if ! ls "$kit"/*_32.so >/dev/null 2>&1; then
        echo "skipped (needs make kit's i386 libraries): $command"; continue
      fi ;;
  esac
  case $command in
    *ami_link*--help*|*ami_link*--version*|*--write-impulse*|*ami_run*|*kit_check*) ;;
    *ami_link*)
      out=$(printf '%s\n' "$command" | sed -n 's/.*\(--out\|-o\) \([^ ]*\).*/\2/p')
      if [ -z "$out" ]; then
        echo "FAIL (no output folder of its own): $command"; failures=$((failures + 1)); continue
      fi
      case " $outs " in
        *" $out "*) echo "FAIL (output folder $out used twice): $command"
                    failures=$((failures + 1)); continue ;;
      esac
      outs="$outs $out" ;;
  esac
  echo "running: $command"
  ran=$((ran + 1))
  if ! (cd "$work" && sh -c "$command" > "$work/output" 2>&1); then
    echo "FAIL: $command"; cat "$work/output"; failures=$((failures + 1))
  fi
done < "$work/commands"

echo "$ran commands run, $failures failed"
[ "$ran" -gt 0 ] && [ "$failures" -eq 0 ]
