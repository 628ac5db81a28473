#!/usr/bin/env bash
# Installs what the app needs, builds it, and starts it against the local parts
# API with a generated demo library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh app
bash scripts/build.sh build
exec bash scripts/demo.sh build
