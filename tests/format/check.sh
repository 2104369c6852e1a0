#!/usr/bin/env bash
# Fails, naming the places, when a C++ file of the tree is not as .clang-format lays it out.
set -euo pipefail
cd "$(dirname "$0")/../.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp')
else
  files=$(find cmd internal platform tests fuzz bench -name '*.cpp' -o -name '*.hpp')
fi
# shellcheck disable=SC2086
echo "$files" | xargs clang-format --dry-run --Werror
