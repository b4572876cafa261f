#!/usr/bin/env bash
# Signed updates for a local nimbra-server: creates the publisher key pair
# once (kept outside the program folder), gives the upgrade folder empty
# application lists when it has none, signs every list, and puts the public
# key into the program folder so ktUpgrade trusts only lists signed by it.
#   ./scripts/publisher-keys.sh <program-folder> <key-folder> <upgrade-folder>
# Run it again after every change of the upgrade folder (it signs again).
set -euo pipefail
DIST=$1 KEYS=$2 UPGRADE=$3
SERVER="$DIST/nimbra-server"
mkdir -p "$KEYS" "$UPGRADE" "$DIST/appdata"
chmod 700 "$KEYS"
if [ ! -f "$KEYS/publisher.key" ]; then
  "$SERVER" create-key "$KEYS/publisher.key" >"$KEYS/publisher.pub" 2>/dev/null
  echo "publisher key created: $KEYS/publisher.key (keep it safe; without it no update can be signed)"
fi
for suffix in "" _zh _tw; do
  list="$UPGRADE/ktUpgradeAppList$suffix.xml"
  [ -f "$list" ] || printf '<?xml version="1.0" encoding="UTF-8"?>\n<ktUpgradeAppList><ktAppList/></ktUpgradeAppList>\n' >"$list"
done
"$SERVER" sign-lists "$KEYS/publisher.key" "$UPGRADE" >/dev/null
pub=$("$SERVER" public-key "$KEYS/publisher.key")
keys="$DIST/appdata/ktPublisherKeys.txt"
if ! grep -qxF "$pub" "$keys" 2>/dev/null; then
  { [ -s "$keys" ] || echo "# Publisher keys: ktUpgrade installs only lists signed by one of them."
    echo "$pub"; } >>"$keys"
fi
