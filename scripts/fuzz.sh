#!/usr/bin/env bash
# Builds the libFuzzer targets fuzz/*_fuzz.cpp with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (the buffer pool routed to malloc, so that every
# string is its own block), and runs each for a bounded time, several at once,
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
# QUILM_FUZZ_TOTAL_SECONDS (default 150), the bounded run of `make test`.
#
# QUILM_FUZZ_BUILD chooses the build directory (default build-fuzz);
# QUILM_FUZZ_JOBS the build jobs and the targets run at once (default QUILM_JOBS, else 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILM_FUZZ_BUILD:-$root/build-fuzz}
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
  if [ -n "${QUILM_FUZZ_SECONDS:-}" ]; then seconds=$QUILM_FUZZ_SECONDS; else total=${QUILM_FUZZ_TOTAL_SECONDS:-150}; fi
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

# The libraries, instrumented for coverage and built with the sanitizers.
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILM_SANITIZE=ON -DQUILM_TESTS=OFF -DQUILM_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
ninja -C "$build" -k 0 -j "$jobs" quilm_sip quilm_fax quilm_duktape > "$build/build.log" 2>&1 || true

# An area whose library did not build (a file of it that only g++ compiles)
# gets an archive of its clang objects plus, for the files clang refused, g++
# objects without instrumentation: they are not what is fuzzed.
areas=(core util crypto storage config net clients sip fax)
for area in "${areas[@]}"; do
  lib="$build/libquilm_$area.a"
  sources=("$root"/src/"$area"/*.cpp)
  [ -e "${sources[0]}" ] || continue
  fresh=1
  [ -f "$lib" ] || fresh=0
  if [ $fresh -eq 1 ]; then
    for f in "${sources[@]}"; do [ "$f" -nt "$lib" ] && fresh=0 && break; done
  fi
  [ $fresh -eq 1 ] && continue
  objects=()
  for f in "${sources[@]}"; do
    rel=${f#"$root"/}
    obj="$build/CMakeFiles/quilm_$area.dir/$rel.o"
    if [ ! -f "$obj" ] || [ "$f" -nt "$obj" ]; then
      obj="$build/fallback/$rel.o"
      mkdir -p "$(dirname "$obj")"
      if [ "$area" = sip ] || ! g++ -std=c++20 -O1 -I"$root/src" -DQUILM_POOL_MALLOC=1 -c "$f" -o "$obj" 2>/dev/null; then
        echo "fuzz: $rel does not build, see $build/build.log" >&2
        exit 1
      fi
      echo "fuzz: $rel built with g++ (clang refused it)"
    fi
    objects+=("$obj")
  done
  rm -f "$lib"
  ar qc "$lib" "${objects[@]}"
done

# Higher areas first on the link line.
libs=()
for area in fax sip clients net config storage crypto util core; do
  if [ -f "$build/libquilm_$area.a" ]; then libs+=("$build/libquilm_$area.a"); fi
done

if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for target in "${targets[@]}"; do
  if [ ! -f "$root/fuzz/$target.cpp" ]; then
    echo "fuzz: no target fuzz/$target.cpp" >&2
    exit 1
  fi
done

# The targets, linked in parallel.
mkdir -p "$build/artifacts" "$build/corpus"
link_target() {
  local target=$1 extra=() sources=()
  case "$target" in
    inflate_fuzz) extra=(-lz) ;;   # zlib is the oracle, never linked into quilmd
    # The web server's sources are compiled into their targets (the libraries
    # built here end at sip); its start function reaches the areas between.
    data_file_fuzz) sources=("$root/src/web/program_data_file.cpp" "$root/src/web/web_files.cpp") ;;
    # The script engine's core with the engine object of the CMake build and
    # its patched configuration.
    script_fuzz)
      sources=("$root"/src/script/{js_engine,js_natives,js_hooks,builtin_scripts}.cpp
               "$build/CMakeFiles/quilm_duktape.dir/duktape/duktape.cpp.o")
      extra=(-I"$build/duktape") ;;
    # The media engine's sources with the coders they link.
    wav_reader_fuzz|process_sdp_fuzz|process_rtp_fuzz)
      for f in "$root"/src/media/*.cpp; do [ "$(basename "$f")" = media_start.cpp ] || sources+=("$f"); done
      extra=(-lgsm -lopus) ;;
    # The web and REST sources without their start functions and the software
    # update, which reach the script area that these libraries do not hold.
    http_input_fuzz)
      for f in "$root"/src/web/*.cpp; do
        case "$(basename "$f")" in web_start.cpp|software_update.cpp) ;; *) sources+=("$f") ;; esac
      done ;;
    # The names of call recordings, from the call area's source.
    recording_file_name_fuzz) sources=("$root/src/calls/recording_names.cpp") ;;
    # The screening of incoming calls and the transfers: the call area with the
    # media engine below it.
    call_screening_fuzz|transfer_request_fuzz)
      for f in "$root"/src/calls/*.cpp "$root"/src/media/*.cpp; do
        case "$(basename "$f")" in calls_start.cpp|media_start.cpp) ;; *) sources+=("$f") ;; esac
      done
      extra=(-lgsm -lopus) ;;
    authorization_fuzz|login_body_fuzz)
      for f in "$root"/src/web/*.cpp "$root"/src/rest/*.cpp; do
        case "$(basename "$f")" in web_start.cpp|rest_start.cpp|software_update.cpp) ;; *) sources+=("$f") ;; esac
      done ;;
  esac
  rm -f "$build/$target"
  clang++ -std=c++20 -O1 -g -I"$root/src" -I"$root/fuzz" -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
    -fno-sanitize-recover=undefined -DQUILM_POOL_MALLOC=1 "$root/fuzz/$target.cpp" "${sources[@]}" -o "$build/$target" \
    "${libs[@]}" "${extra[@]}" -lpthread > "$build/$target.link.log" 2>&1
}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  link_target "$target" &
done
wait
for target in "${targets[@]}"; do
  if [ ! -x "$build/$target" ]; then
    echo "fuzz: $target does not build" >&2
    cat "$build/$target.link.log" >&2
    exit 1
  fi
done

# The seeds of one target: the fixtures its reader's tests use.
seed() {
  local target=$1 corpus=$2 name=${1%_fuzz}
  case "$target" in
    sip_uri_fuzz)
      # URI and name-addr sized seeds: the Request-URIs and header values of the SIP corpus.
      awk -v dir="$corpus" '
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
