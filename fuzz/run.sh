#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) in their own build
# directory and runs each for SECONDS seconds over a copy of its committed
# corpus. New inputs go to a scratch directory, never into fuzz/corpus.
# Exits non-zero when any target crashes or breaks a property; the input that
# did so is kept under <build>/artifacts/<target>/.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     (default 30 seconds, all targets)
#
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_JOBS (targets
# run at once, default 1), CXX (default clang++).
set -euo pipefail

seconds=${1:-30}
shift || true
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$repo/build-fuzz}
jobs=${FUZZ_JOBS:-1}

mkdir -p "$build"
cmake -S "$repo" -B "$build" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DVELOMAR_FUZZ=ON -DVELOMAR_SANITIZE=ON -DBUILD_TESTING=OFF >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target fuzz_targets -j "$(nproc)"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$repo"/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    [ -x "$build/fuzz/${name}_fuzz" ] && targets+=("$name")
  done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velomar-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One target: scratch corpus first (libFuzzer adds new inputs to the first
# directory only), the committed corpus second, read only.
run_target() {
  local name=$1
  local log="$build/logs/$name.log"
  mkdir -p "$scratch/$name" "$scratch/tmp" "$build/artifacts/$name" "$build/logs"
  # A target's own scratch files go under $scratch too, so even a crash
  # leaves nothing behind.
  TMPDIR="$scratch/tmp" nice -n 10 "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$name/" \
    "$scratch/$name" "$repo/fuzz/corpus/$name" </dev/null >"$log" 2>&1
}

# Executions and seconds from libFuzzer's final statistics.
summary() {
  local log="$build/logs/$1.log"
  local runs time
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(sed -n 's/.*Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  echo "$1: ${runs:-?} executions in ${time:-?} s"
}

declare -A name_of=()
failed=()
# Waits for whichever running target ends first and reports it.
finish_one() {
  local pid status=0
  wait -n -p pid || status=$?
  local name=${name_of[$pid]}
  unset "name_of[$pid]"
  if [ "$status" -eq 0 ]; then
    summary "$name"
  else
    failed+=("$name")
    echo "$name: FAILED, see $build/logs/$name.log and $build/artifacts/$name/"
    grep -m3 -E 'ERROR|property broken|SUMMARY' "$build/logs/$name.log" || true
  fi
}

for name in "${targets[@]}"; do
  [ -x "$build/fuzz/${name}_fuzz" ] || { echo "no such fuzz target: $name" >&2; exit 2; }
  while [ "${#name_of[@]}" -ge "$jobs" ]; do finish_one; done
  echo "running $name for $seconds s"
  run_target "$name" &
  name_of[$!]=$name
done
while [ "${#name_of[@]}" -gt 0 ]; do finish_one; done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all ${#targets[@]} targets ran without a finding"
