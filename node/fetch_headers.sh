#!/usr/bin/env bash
# Puts the Node-API headers that node/package-lock.json pins into
# node/node_modules (npm ci from the registry, without running the package's
# own install script), unless that version is there already.
set -euo pipefail
cd "$(dirname "$0")"
want=$(node -p 'require("./package-lock.json").packages["node_modules/node-api-headers"].version')
have=$(node -p 'try { require("./node_modules/node-api-headers/package.json").version } catch { "" }')
if [ "$have" != "$want" ]; then
  npm ci --ignore-scripts --no-audit --no-fund --silent
fi
