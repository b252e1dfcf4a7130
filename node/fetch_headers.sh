#!/usr/bin/env bash
# Puts the packages that node/package-lock.json pins into node/node_modules
# (npm ci from the registry, without running the package's own install
# script), unless those versions are there already: the Node-API headers,
# which the addon is compiled against and the package bundles, and the
# development ones, TypeScript and Node.js's types, with which the tests
# type-check the package's declarations.
set -euo pipefail
cd "$(dirname "$0")"
# One at a time: the test command's checks run side by side, and two npm ci
# in one folder would undo each other's work.
exec 9<fetch_headers.sh
flock 9
missing=$(node -e '
  const locked = require("./package-lock.json").packages;
  for (const [where, { version }] of Object.entries(locked)) {
    if (!where) continue;
    let have = "";
    try { have = require(`./${where}/package.json`).version; } catch {}
    if (have !== version) console.log(where);
  }')
if [ -n "$missing" ]; then
  npm ci --ignore-scripts --no-audit --no-fund --silent
fi
