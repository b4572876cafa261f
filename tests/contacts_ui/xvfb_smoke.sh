#!/usr/bin/env bash
# Starts ktContacts from a fresh program folder under Xvfb, signs in as
# "admin" through real X input and saves screenshots of the sign-in dialog
# and of the main window.
#   xvfb_smoke.sh <ktContacts> <ktdatagen> <ktxdriver> <images-folder> <work-folder>
# Passes when the main window appears after the sign-in, the sign-in was
# counted in ktSys.db and the user's contact database was created.
set -euo pipefail
PROGRAM=$1 DATAGEN=$2 XDRIVER=$3 IMAGES=$4 WORK=$5
PW=SmokeAdmin1
DIST="$WORK/dist"
rm -rf "$DIST"
mkdir -p "$DIST/appdata" "$DIST/userdata" "$DIST/images"
cp "$PROGRAM" "$DIST/ktContacts"
cp "$IMAGES"/*.png "$DIST/images/" 2>/dev/null || true
"$DATAGEN" template "$DIST/appdata" >/dev/null
DB="$DIST/appdata/ktSys.db"
printf '%s\n' "$PW" | "$DATAGEN" sysdb "$DB" >/dev/null
# Not the first run: the sign-in dialog comes first, in English.
cat >"$DIST/appdata/ktCommonSettings.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ktContactsSettings><ktGeneralSections>
<section name="IsFirstTimeRunApp" value="0"/>
<section name="Lang" value="en"/>
<section name="NimbraHost" value="http://127.0.0.1:9"/>
</ktGeneralSections></ktContactsSettings>
XML

# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb bash -c '
  "$1" & app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  "$2" wait "Login" 30 || { echo "no sign-in dialog"; exit 3; }
  sleep 0.5
  "$2" shot "$3/login.png"
  "$2" type "Login" "$(printf "admin\t%s" "$4")"
  "$2" wait "Korvanta Nimbra Contacts" 30 || { echo "no main window"; exit 4; }
  sleep 1
  "$2" shot "$3/main.png"
' _ "$DIST/ktContacts" "$XDRIVER" "$WORK" "$PW"

count=$(sqlite3 "$DB" "SELECT LoginCount FROM Sys_LocalUsers WHERE Name = 'admin'")
[ "$count" = "1" ] || { echo "admin sign-in not counted (LoginCount=$count)"; exit 5; }
[ -s "$DIST/userdata/1/ktContacts.db" ] || { echo "no contact database for admin"; exit 6; }
echo "screenshots: $WORK/login.png $WORK/main.png"
