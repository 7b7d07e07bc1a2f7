#!/bin/bash
# Checks the worker's Lua scripts with luacheck under tools/worker/.luacheckrc.
#   lint_scripts.sh SCRIPT...
set -euo pipefail
if ! command -v luacheck > /dev/null; then
  echo "luacheck is not installed (Debian: lua-check)"
  exit 77
fi
config="$(dirname "$0")/../../tools/worker/.luacheckrc"
luacheck --no-color --config "$config" "$@"
