#!/bin/sh
# cppcheck and clang-tidy over the native build's compile database; any finding fails.
# Usage: tools/static_analysis.sh BUILD_DIR (the host preset's, with compile_commands.json).
# The suppressions, each with its reason: tools/cppcheck-suppressions.txt, .clang-tidy files.
set -u
build=${1:?usage: static_analysis.sh BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
status=0

cd "$here" || exit 2
database="$build/compile_commands.json"
[ -f "$database" ] || { echo "static analysis: no $database (configure the host preset first)"; exit 2; }

# Only the project's own lines: suppressions for the project's code, none for others'.
cppcheck_out=$(cppcheck --project="$database" --library=googletest --std=c++20 \
    --enable=warning,style,performance,portability --inline-suppr --error-exitcode=1 \
    --suppressions-list=tools/cppcheck-suppressions.txt -i "$build" -j "$jobs" --quiet \
    --template='{file}:{line}: cppcheck {severity}/{id}: {message}' 2>&1) || status=1
[ -n "$cppcheck_out" ] && { echo "$cppcheck_out"; status=1; }

# run-clang-tidy prints each finding with its source line; its own chatter is dropped. The
# build's -Werror would turn clang's own warnings into errors that no check list can filter.
tidy_out=$(run-clang-tidy -p "$build" -j "$jobs" -quiet -extra-arg=-Wno-error "$here/(firmware|vboard|host|emu|sim|tests|bench)/" 2>&1) ||
    status=1
findings=$(echo "$tidy_out" | sed 's/\x1b\[[0-9;]*m//g' | grep -E "(warning|error):" | sort -u)
[ -n "$findings" ] && { echo "$findings"; status=1; }

if [ "$status" -eq 0 ]; then
    echo "static analysis: cppcheck and clang-tidy found nothing"
else
    echo "static analysis: findings above"
fi
exit $status
