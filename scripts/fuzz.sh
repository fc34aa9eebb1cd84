#!/usr/bin/env bash
# Builds the libFuzzer targets fuzz/sip_*_fuzz.cpp with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer (the buffer pool routed to malloc, so that every
# string is its own block), and runs each for a bounded time with the SIP message
# corpus of tests/fixtures/sip as seed. Exits non-zero when a target finds a crash
# or a sanitizer report; the input that did it is kept under <build>/artifacts.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
#
# QUILM_FUZZ_BUILD chooses the build directory (default build-fuzz).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${QUILM_FUZZ_BUILD:-$root/build-fuzz}
jobs=${QUILM_FUZZ_JOBS:-4}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (Debian package clang)" >&2
  exit 1
fi

# The libraries, instrumented for coverage and built with the sanitizers.
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILM_SANITIZE=ON -DQUILM_TESTS=OFF -DQUILM_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
ninja -C "$build" -k 0 -j "$jobs" quilm_sip > "$build/build.log" 2>&1 || true

# An area whose library did not build (a file of it that only g++ compiles)
# gets an archive of its clang objects plus, for the files clang refused, g++
# objects without instrumentation: they are not what is fuzzed.
areas=(core util crypto storage config net sip)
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
for area in sip net config storage crypto util core; do
  if [ -f "$build/libquilm_$area.a" ]; then libs+=("$build/libquilm_$area.a"); fi
done

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/fuzz/sip_*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

# Words of the protocol, so that mutations reach the interesting branches sooner.
dict="$build/sip.dict"
cat > "$dict" <<'DICT'
"SIP/2.0"
"INVITE"
"REGISTER"
"\x0d\x0a"
"\x0d\x0a\x0d\x0a"
"Via: SIP/2.0/UDP "
";branch=z9hG4bK"
";rport"
";received="
"From: "
"To: "
"Contact: "
"Route: "
"Call-ID: "
"CSeq: "
"Max-Forwards: "
"Content-Length: "
"Content-Type: "
"l: "
"m: "
"v: "
"application/sdp"
"multipart/mixed;boundary="
"--"
"<sip:"
"sips:"
"tel:"
"@"
";tag="
";lr"
"?"
"&"
"%"
"%00"
"\\\""
"[2001:db8::1]"
":5060"
"{x-pre-"
"v=0"
"m=audio "
"a=sendonly"
DICT

status=0
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  src="$root/fuzz/$target.cpp"
  bin="$build/$target"
  clang++ -std=c++20 -O1 -g -I"$root/src" -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer \
    -fno-sanitize-recover=undefined -DQUILM_POOL_MALLOC=1 "$src" -o "$bin" "${libs[@]}" -lpthread
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  max_len=65536
  if [ "$target" = sip_uri_fuzz ]; then
    # Seeds of URI and name-addr size: the Request-URIs and header values of the corpus.
    max_len=4096
    awk -v dir="$corpus" '
      { sub(/\r$/, "") }
      FNR == 1 { split($0, w, " "); v = w[2] }
      FNR > 1 { p = index($0, ":"); v = (p > 1 && p < 40) ? substr($0, p + 1) : "" }
      v != "" { n++; f = dir "/seed-" n; printf "%s", v > f; close(f) }
    ' "$root"/tests/fixtures/sip/*.sip
  else
    cp -n "$root"/tests/fixtures/sip/*.sip "$corpus"/ 2>/dev/null || true
  fi
  echo "fuzz: $target for ${seconds}s"
  if ! "$bin" "$corpus" -dict="$dict" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=4096 -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
      > "$build/$target.log" 2>&1; then
    echo "fuzz: $target FAILED, see $build/$target.log" >&2
    tail -n 40 "$build/$target.log" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$build/$target.log" | tail -n 2 || true
  fi
done
exit $status
