#!/usr/bin/env bash
# run_target.sh FUZZER BUILD_DIR
#
# Runs one libFuzzer target for ZA_FUZZ_SECONDS seconds (default 60) from its
# corpus in BUILD_DIR/corpus/NAME and its seeds: BUILD_DIR/seeds/NAME when
# make_seeds.py wrote some for it, else the plain archives of
# BUILD_DIR/seeds/common. The format's signatures come from zip.dict.
# Inputs that crash are written to BUILD_DIR/artifacts/; the fuzzer's log is
# BUILD_DIR/NAME.log, and its last lines are printed when the target fails.
set -euo pipefail
fuzzer=$1
build=$2
name=$(basename "$fuzzer")
seconds=${ZA_FUZZ_SECONDS:-60}
corpus=$build/corpus/$name
seeds=$build/seeds/$name
[[ -d $seeds ]] || seeds=$build/seeds/common
mkdir -p "$corpus" "$build/artifacts"
status=0
"$fuzzer" "$corpus" "$seeds" -dict="$(dirname "$0")/zip.dict" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" 2>"$build/$name.log" || status=$?
if [[ $status -ne 0 ]]; then
    tail -n 60 "$build/$name.log" >&2
    echo "fuzz target $name failed (exit $status); inputs in $build/artifacts/" >&2
    exit "$status"
fi
grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$name.log" || true
