#!/bin/sh
# Usage: run_node_check.sh JS_CASES CHECK_SCRIPTS_JS WORK_DIR
set -eu
cases=$1 check=$2 dir=$3

node=$(command -v node || command -v nodejs || true)
if [ -z "$node" ]; then
    echo "node is not installed (Debian package nodejs); it is needed to run the generated scripts" >&2
    exit 1
fi

rm -rf "$dir"
mkdir -p "$dir"
"$cases" "$dir"
"$node" "$check" "$dir"
