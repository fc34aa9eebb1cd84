#!/usr/bin/env bash
# Builds the libFuzzer targets fuzz/*_fuzz.cpp in the sanitized clang tree
# (AddressSanitizer and UndefinedBehaviorSanitizer, the buffer pool routed to
# malloc, so that every string is its own block), and runs each for a bounded time, several at once,
# seeded with the fixtures of the reader's tests. Exits non-zero when a target
# finds a crash, a failed check or a sanitizer report; the input that did it is
# kept under <build>/artifacts. The corpora grow under <build>/corpus from run
# to run.
#
#   scripts/fuzz.sh [--seconds N | --total N] [target ...]
#
#   --seconds N  every target runs N seconds (a bare number means the same)
#   --total N    the targets share about N seconds of wall-clock time
# Without either: QUILM_FUZZ_SECONDS per target when set, else a shared
# QUILM_FUZZ_TOTAL_SECONDS (default 105: 5 s a target, two at a time), the
# bounded run of `make test`.
#
# QUILM_FUZZ_BUILD chooses the build directory (default build-asan, the tree of
# the sanitizer pass);
# QUILM_FUZZ_JOBS the build jobs and the targets run at once (default QUILM_JOBS, else 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILM_FUZZ_BUILD:-$root/build-asan}
jobs=${QUILM_FUZZ_JOBS:-${QUILM_JOBS:-4}}

seconds=""
total=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --total) total=$2; shift 2 ;;
    [0-9]*) seconds=$1; shift ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ -z "$seconds" ] && [ -z "$total" ]; then
  if [ -n "${QUILM_FUZZ_SECONDS:-}" ]; then seconds=$QUILM_FUZZ_SECONDS; else total=${QUILM_FUZZ_TOTAL_SECONDS:-105}; fi
fi

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (Debian package clang)" >&2
  exit 1
fi
# The oracles of the inflate and JSON targets.
if [ ! -f /usr/include/zlib.h ]; then
  echo "fuzz: zlib.h is missing (Debian package zlib1g-dev)" >&2
  exit 1
fi
if [ ! -f /usr/include/nlohmann/json.hpp ]; then
  echo "fuzz: nlohmann/json.hpp is missing (Debian package nlohmann-json3-dev)" >&2
  exit 1
fi

# The targets and the libraries they link come from the sanitized tree that
# the sanitizer pass of `make test` also runs (scripts/sanitized_build.sh):
# clang, AddressSanitizer and UndefinedBehaviorSanitizer, libFuzzer's
# coverage counters in every library.
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for target in "${targets[@]}"; do
  if [ ! -f "$root/fuzz/$target.cpp" ]; then
    echo "fuzz: no target fuzz/$target.cpp" >&2
    exit 1
  fi
done
QUILM_JOBS=$jobs "$root/scripts/sanitized_build.sh" "$build" "${targets[@]}"
mkdir -p "$build/artifacts" "$build/corpus"

# The seeds of one target: the fixtures its reader's tests use.
seed() {
  local target=$1 corpus=$2 name=${1%_fuzz}
  case "$target" in
    sip_uri_fuzz)
      # URI and name-addr sized seeds: the Request-URIs and header values of the SIP corpus.
      LC_ALL=C awk -v dir="$corpus" '
        { sub(/\r$/, "") }
        FNR == 1 { split($0, w, " "); v = w[2] }
        FNR > 1 { p = index($0, ":"); v = (p > 1 && p < 40) ? substr($0, p + 1) : "" }
        v != "" { n++; f = dir "/seed-" n; printf "%s", v > f; close(f) }
      ' "$root"/tests/fixtures/sip/*.sip ;;
    sip_message_fuzz|sip_receive_fuzz) cp -n "$root"/tests/fixtures/sip/*.sip "$corpus"/ 2>/dev/null || true ;;
    timezone_fuzz|xml_fuzz) cp -n "$root"/tests/fixtures/timezones.xml "$corpus"/ 2>/dev/null || true ;;
    png_read_*_fuzz) cp -n "$root"/tests/fixtures/png/*.png "$corpus"/ 2>/dev/null || true ;;
  esac
  if [ -d "$root/tests/fixtures/fuzz/$name" ]; then cp -n "$root/tests/fixtures/fuzz/$name"/* "$corpus"/ 2>/dev/null || true; fi
}

max_len_of() {
  case "$1" in
    sip_uri_fuzz|dns_message_fuzz) echo 4096 ;;
    timezone_fuzz|inflate_fuzz|syslog_fuzz) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

# Words of the input's language: fuzz/<name>.dict, else the dictionary of the
# name's first word (sip.dict for both SIP targets).
dict_of() {
  local name=${1%_fuzz}
  if [ -f "$root/fuzz/$name.dict" ]; then echo "$root/fuzz/$name.dict"
  elif [ -f "$root/fuzz/${name%%_*}.dict" ]; then echo "$root/fuzz/${name%%_*}.dict"
  fi
}

# The time of each target: a shared budget runs the targets in rounds of $jobs.
if [ -n "$total" ]; then
  rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
  seconds=$(( total / rounds ))
  [ "$seconds" -ge 5 ] || seconds=5
fi

run_target() {
  local target=$1 corpus="$build/corpus/$1" dict args=()
  mkdir -p "$corpus"
  seed "$target" "$corpus"
  dict=$(dict_of "$target")
  [ -n "$dict" ] && args+=(-dict="$dict")
  local rc=0
  "$build/$target" "$corpus" "${args[@]}" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 > "$build/$target.log" 2>&1 || rc=$?
  # After a long run the corpus is cut down to the inputs that keep its
  # coverage, so that the short runs of make test do not spend their time
  # replaying it.
  if [ "$rc" = 0 ] && [ "$seconds" -ge 300 ]; then
    rm -rf "$corpus.min"
    mkdir -p "$corpus.min"
    if "$build/$target" -merge=1 -max_len="$(max_len_of "$target")" -rss_limit_mb=2048 "$corpus.min" "$corpus" \
        > "$build/$target.merge.log" 2>&1; then
      rm -rf "$corpus"
      mv "$corpus.min" "$corpus"
    fi
  fi
  echo "$rc" > "$build/$target.status"
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
for target in "${targets[@]}"; do
  rm -f "$build/$target.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
  if [ "$(cat "$build/$target.status" 2>/dev/null)" = 0 ]; then
    runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$build/$target.log")
    echo "fuzz: $target ${runs:-?} runs in ${seconds}s, corpus $(find "$build/corpus/$target" -type f | wc -l) inputs"
  else
    echo "fuzz: $target FAILED, see $build/$target.log" >&2
    tail -n 40 "$build/$target.log" >&2
    status=1
  fi
done
exit $status
