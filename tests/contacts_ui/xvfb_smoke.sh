#!/usr/bin/env bash
# Starts ktContacts from a fresh program folder under Xvfb, signs in as
# "admin" through real X input and saves screenshots of the sign-in dialog
# and of the main window.
#   xvfb_smoke.sh <ktContacts> <ktdatagen> <ktxdriver> <images-folder> <work-folder> [<bench_ui>]
# Passes when the main window appears after the sign-in, the sign-in was
# counted in ktSys.db and the user's contact database was created.
# With the window benchmark's folder maker it goes on with a user of 300
# contacts: a search typed into the search box (Ctrl+F), a tag chosen in the
# tag tree and a sort by update time, each with a screenshot that must
# differ from the one before (the window answered).
# Before that, in Chinese, a vCard file goes in through the import wizard
# and out again through the export wizard.
set -euo pipefail
PROGRAM=$1 DATAGEN=$2 XDRIVER=$3 IMAGES=$4 WORK=$5 BENCH=${6:-}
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

# The exchange wizards in Chinese: a vCard file imported through the real
# import wizard (file dialog, question, Finish) and all contacts exported
# again through the export wizard; the options dialog is opened and closed.
# Coordinates: in the 1000 x 720 window the tool row's Import and Export
# and the Options button; in the wizards (centred, fixed size) Select, Next,
# Finish and the vCard format button.
IN="$WORK/smoke_in.vcf" OUT="$WORK/smoke_out.vcf"
rm -f "$OUT"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Smoke Alpha\r\nTEL;TYPE=CELL:13800000001\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Smoke Beta\r\nEMAIL;TYPE=INTERNET:beta@example.org\r\nEND:VCARD\r\n' >"$IN"
cat >"$DIST/userdata/1/ktContactsSettings.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ktContactsSettings><ktGeneralSections>
<section name="Lang" value="zh"/>
</ktGeneralSections></ktContactsSettings>
XML
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb bash -c '
  "$1" & app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  D=$2 W=$3 IN=$5 OUT=$6
  "$D" wait "Login" 30 || { echo "no sign-in dialog"; exit 3; }
  "$D" type "Login" "$(printf "admin\t%s" "$4")"
  "$D" wait "Korvanta" 30 || { echo "no main window"; exit 4; }
  sleep 1
  "$D" click "Korvanta" 230 102
  "$D" wait "导入联系人" 10 || { echo "no import wizard"; exit 9; }
  "$D" click "导入联系人" 496 104
  "$D" wait "选择" 10 || { echo "no open-file dialog"; exit 9; }
  sleep 0.5; "$D" type "选择" "$IN"
  sleep 0.5; "$D" shot "$W/import_wizard_zh.png"
  "$D" click "导入联系人" 421 419
  sleep 0.3; "$D" click "导入联系人" 421 419
  "$D" wait "确认" 10 || { echo "no start question"; exit 9; }
  sleep 0.3; "$D" type "确认" "$(printf "\t")"
  sleep 1.5; "$D" shot "$W/import_done_zh.png"
  "$D" click "导入联系人" 507 419
  sleep 1
  "$D" click "Korvanta" 295 102
  "$D" wait "导出联系人" 10 || { echo "no export wizard"; exit 10; }
  "$D" click "导出联系人" 31 103
  "$D" click "导出联系人" 381 379
  sleep 0.5; "$D" shot "$W/export_wizard_zh.png"
  "$D" click "导出联系人" 381 379
  "$D" wait "保存" 10 || { echo "no save dialog"; exit 10; }
  sleep 0.5; "$D" type "保存" "$OUT"
  sleep 1.5; "$D" shot "$W/export_done_zh.png"
  "$D" click "导出联系人" 467 379
  sleep 0.5
  "$D" click "Korvanta" 895 46
  "$D" wait "选项" 10 || { echo "no options dialog"; exit 11; }
  sleep 0.5; "$D" shot "$W/options_zh.png"
' _ "$DIST/ktContacts" "$XDRIVER" "$WORK" "$PW" "$IN" "$OUT"
n=$(sqlite3 "$DIST/userdata/1/ktContacts.db" "SELECT COUNT(DISTINCT ContactID) FROM AB_Contacts")
[ "$n" = "2" ] || { echo "the import wizard stored $n contacts, not 2"; exit 12; }
[ -s "$OUT" ] || { echo "the export wizard wrote no file"; exit 13; }
[ "$(grep -c '^BEGIN:VCARD' "$OUT")" = "2" ] && grep -q '^FN:Smoke Alpha' "$OUT" && grep -q '^FN:Smoke Beta' "$OUT" ||
  { echo "the exported file does not hold the two imported contacts"; exit 14; }
echo "screenshots: $WORK/import_wizard_zh.png $WORK/import_done_zh.png $WORK/export_wizard_zh.png $WORK/export_done_zh.png $WORK/options_zh.png"

[ -n "$BENCH" ] && [ -x "$BENCH" ] || exit 0
BIG="$WORK/dist300"
rm -rf "$BIG"
"$BENCH" --prepare "$BIG" 300 >/dev/null
cp "$PROGRAM" "$BIG/ktContacts"
for tag in Work Friends; do
  sqlite3 "$BIG/userdata/1/ktContacts.db" "INSERT INTO AB_UserTags (Name, [Order], ParentID, UserID) VALUES ('$tag', 0, 0, 1)"
done
TITLE="Korvanta Nimbra Contacts"
# Coordinates in the 1000 x 720 window: the second row of the tag tree
# (the first tag), the Sort button of the tool row and the second item of
# its menu ("Sort by Update Time").
# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb bash -c '
  "$1" & app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  D=$2 W=$3 T=$4
  "$D" wait "Login" 30 || { echo "no sign-in dialog"; exit 3; }
  "$D" type "Login" "$(printf "admin\tBenchAdmin1")"
  "$D" wait "$T" 30 || { echo "no main window"; exit 4; }
  sleep 1; "$D" shot "$W/list.png"
  "$D" ctrl "$T" f && "$D" type "$T" "Anna"
  sleep 1; "$D" shot "$W/search.png"
  "$D" click "$T" 60 140
  sleep 1; "$D" shot "$W/tag.png"
  "$D" click "$T" 515 100 && "$D" click "$T" 570 145
  sleep 1; "$D" shot "$W/sort.png"
' _ "$BIG/ktContacts" "$XDRIVER" "$WORK" "$TITLE"
prev=""
for shot in list search tag sort; do
  [ -s "$WORK/$shot.png" ] || { echo "no screenshot $shot"; exit 7; }
  if [ -n "$prev" ] && cmp -s "$WORK/$prev.png" "$WORK/$shot.png"; then
    echo "the window did not change after: $shot"; exit 8
  fi
  prev=$shot
done
echo "screenshots: $WORK/list.png $WORK/search.png $WORK/tag.png $WORK/sort.png"
