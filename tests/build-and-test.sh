#!/usr/bin/env bash
# The test command: installs what is missing, builds everything and runs every
# test (unit tests and the end-to-end tests against real servers on loopback).
# BUILD_DIR picks the build directory (default: build).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash tests/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR"
cmake --build "$BUILD_DIR" -j "$(nproc)"
ctest --test-dir "$BUILD_DIR" --output-on-failure
