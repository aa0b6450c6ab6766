#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine's main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
"$root/build/qv_example" "$@"
