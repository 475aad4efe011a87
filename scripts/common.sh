# Shared by scripts/demo and scripts/bench (sourced, not run): building
# targets, finding programs, and the generated data sets in the work folder.
#
# Settings (environment):
#   BUILD_DIR  build folder, Release                  (build)
#   WORK       folder of data sets and runs           (work, git-ignored)
#   JOBS       parallel build jobs                    (nproc)
#   VARIANT    variant of the generated data sets     (1)

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
# Absolute, since sections run programs from their own folders.
[[ $BUILD_DIR = /* ]] || BUILD_DIR=$PWD/$BUILD_DIR
WORK=${WORK:-$ROOT/work}
[[ $WORK = /* ]] || WORK=$PWD/$WORK
JOBS=${JOBS:-$(nproc)}
VARIANT=${VARIANT:-1}

# Default data set of tessaly: colour-like histograms, and its query file of
# 500 further objects of the same distribution (not in the data set).
COLOUR_N=112682
COLOUR_DIM=16
COLOUR_QUERIES=500
COLOUR_DATA=colors16.ascii
COLOUR_QUERY_FILE=colors16.queries
# FFT-like data set of the FFT configurations (their queries are its first
# 500 objects).
FFT_N=581012
FFT_DIM=55
FFT_DATA=FFT.data

say() { printf '== %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Configures the Release build once and builds the named targets.
build_targets() {
  if [[ ! -f $BUILD_DIR/CMakeCache.txt ]]; then
    say "configuring $BUILD_DIR"
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  say "building $*"
  local log
  log=$(mktemp)
  if ! cmake --build "$BUILD_DIR" -j "$JOBS" --target "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    die "the build failed"
  fi
  rm -f "$log"
}

# Path of the built executable NAME.
program() {
  local path
  path=$(find "$BUILD_DIR" -type f -name "$1" -perm -u+x \
           -not -path '*/CMakeFiles/*' 2>/dev/null | head -n 1)
  [[ -n $path ]] || die "$1 is not built in $BUILD_DIR"
  printf '%s\n' "$path"
}

# generate FILE KIND COUNT DIM VARIANT [FIRST]: writes $WORK/FILE with gen_data
# unless it is there already, whole, from the same arguments and generator
# source. The stamp beside it holds these and the file's checksum, so that a
# missing, cut or edited file is made again.
generate() {
  local file=$WORK/$1
  shift
  local stamp
  stamp="$* $(cat "$ROOT/tools/generator.h" "$ROOT/tools/generator.cc" | cksum)"
  if [[ -f $file && -f $file.stamp &&
        $(cat "$file.stamp") == "$stamp $(cksum <"$file")" ]]; then
    return
  fi
  local gen
  gen=$(program gen_data)
  say "generating $file ($*)"
  mkdir -p "$WORK"
  rm -f "$file.stamp"
  if ! "$gen" "$@" >"$file.tmp"; then
    rm -f "$file.tmp"
    die "gen_data $* failed"
  fi
  mv "$file.tmp" "$file"
  printf '%s %s\n' "$stamp" "$(cksum <"$file")" >"$file.stamp"
}

# run_logged LOG COMMAND [ARGS...]: runs the command with its standard output
# and error in LOG; when it fails, shows the last lines of LOG and exits with
# its exit code.
run_logged() {
  local log=$1
  shift
  local rc=0
  "$@" >"$log" 2>&1 || rc=$?
  if ((rc != 0)); then
    printf '%s\n' "---- last lines of $log" >&2
    tail -n 20 "$log" >&2
    [[ -z $(tail -c 1 "$log") ]] || printf '\n' >&2
    printf '%s\n' "----" >&2
    printf 'error: %s failed with exit code %d (its output is in %s)\n' \
      "$(basename "$1")" "$rc" "$log" >&2
    exit "$rc"
  fi
}

# The colour data set and its query file in $WORK. Needs gen_data built.
prepare_colour_set() {
  generate "$COLOUR_DATA" colour "$COLOUR_N" "$COLOUR_DIM" "$VARIANT"
  generate "$COLOUR_QUERY_FILE" colour "$COLOUR_QUERIES" "$COLOUR_DIM" "$VARIANT" "$COLOUR_N"
}

# The FFT data set in $WORK. Needs gen_data built.
prepare_fft_set() {
  generate "$FFT_DATA" fft "$FFT_N" "$FFT_DIM" "$VARIANT"
}
