#!/usr/bin/env bash
# Builds the C++ with AddressSanitizer and UndefinedBehaviorSanitizer in
# build/asan and runs under them: the C++ unit tests, the Python tests and a
# short fixed-seed fuzzing run. Nothing is installed: the Python side runs
# from build/asan/pkg.
#
#   bash scripts/sanitize.sh                 everything
#   bash scripts/sanitize.sh --build-only    only the build
#   FUZZ_MINUTES=20 FUZZ_WORKERS=4 bash scripts/sanitize.sh --fuzz-only
#                                            a longer fuzzing run, nothing else
#   bash scripts/sanitize.sh -- -k script    extra arguments go to pytest
#
# Python itself is not instrumented, so the sanitizer runtimes are preloaded
# into python3; leak detection is off there (CPython keeps much of what it
# allocates until exit and the interpreter's own allocations are not ours).
# The C++ test binary runs with leak detection on.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

mode=all
pytest_args=()
while (($#)); do
  case "$1" in
    --build-only) mode=build ;;
    --fuzz-only) mode=fuzz ;;
    --cpp-only) mode=cpp ;;
    --) shift; pytest_args=("$@"); break ;;
    *) pytest_args+=("$1") ;;
  esac
  shift
done

# OSTREL_SKIP_SETUP=1 skips the set-up (when scripts/test.sh just ran it).
[ "${OSTREL_SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh

BUILD=build/asan
JOBS=${SANITIZE_JOBS:-$(nproc)}
((JOBS > 8)) && JOBS=8
SAN_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# The vptr check compares type_info across shared objects; pybind11's modules
# are built with hidden visibility, so the same class is seen as two and the
# check reports casts that are sound.
SAN_FLAGS+=" -fno-sanitize=vptr"
cmake -S . -B "$BUILD" -G Ninja -DOSTREL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS="$SAN_FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
[ "$mode" = build ] && exit 0

ASAN_LIB=$(g++ -print-file-name=libasan.so)
UBSAN_LIB=$(g++ -print-file-name=libubsan.so)
for lib in "$ASAN_LIB" "$UBSAN_LIB"; do
  [ -e "$lib" ] || { echo "sanitize: $lib not found (g++ sanitizer runtimes missing)" >&2; exit 1; }
done
ASAN_LIB=$(readlink -f "$ASAN_LIB")
UBSAN_LIB=$(readlink -f "$UBSAN_LIB")

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:report_error_type=1"
asan_common="halt_on_error=1:abort_on_error=1:detect_stack_use_after_return=1"
asan_common+=":check_initialization_order=1:print_summary=1"

if [ "$mode" = all ] || [ "$mode" = cpp ]; then
  echo "== C++ unit tests under ASan+UBSan"
  # Leak detection needs to stop the process's threads (ptrace); a container
  # without that right runs the tests without it, and says so.
  leaks=1
  if ! ASAN_OPTIONS="detect_leaks=1" "$BUILD/ostrel_cpp_tests" --gtest_filter=IntRange.* >/dev/null 2>&1; then
    echo "sanitize: leak detection is not available here (no ptrace?); the C++ tests run without it" >&2
    leaks=0
  fi
  ASAN_OPTIONS="$asan_common:detect_leaks=$leaks" "$BUILD/ostrel_cpp_tests" --gtest_brief=1
  [ "$mode" = cpp ] && exit 0
fi

# Everything below runs python3 with the runtimes preloaded.
export ASAN_OPTIONS="$asan_common:detect_leaks=0"
export LD_PRELOAD="$ASAN_LIB $UBSAN_LIB${LD_PRELOAD:+ $LD_PRELOAD}"
export PYTHONPATH="$ROOT/$BUILD/pkg"
# CPython's small-object allocator hides its blocks from ASan; plain malloc
# lets ASan see every Python object our code touches.
export PYTHONMALLOC=malloc
# The fuzz harness limits each worker's address space; ASan reserves its
# shadow memory as address space, so the limit is given to ASan instead.
export OSTREL_FUZZ_SANITIZED=1

if [ "$mode" = all ]; then
  echo "== Python tests under ASan+UBSan"
  (cd tests/python && python3 -m pytest -q -p no:cacheprovider "${pytest_args[@]}")
fi

echo "== fuzzing under ASan+UBSan"
minutes=${FUZZ_MINUTES:-0}
workers=${FUZZ_WORKERS:-2}
keep=${FUZZ_KEEP:-$BUILD/fuzz-findings}
python3 fuzz/fuzz.py --replay fuzz/cases --workers "$workers" --timeout 120 --keep "$keep" --quiet
if [ "$minutes" != 0 ]; then
  python3 fuzz/fuzz.py --minutes "$minutes" --workers "$workers" --timeout 120 --keep "$keep"
else
  python3 fuzz/fuzz.py --inputs "${FUZZ_INPUTS:-400}" --seed "${FUZZ_SEED:-11}" --workers "$workers" \
    --timeout 120 --keep "$keep" --quiet
fi
