#!/usr/bin/env bash
# Starts ktContacts from a fresh program folder under Xvfb, signs in as
# "admin" through real X input and saves screenshots of the sign-in dialog
# and of the main window.
#   xvfb_smoke.sh <ktContacts> <ktdatagen> <ktxdriver> <images-folder> <work-folder> [<bench_ui>]
# Passes when the main window appears after the sign-in, the sign-in was
# counted in ktSys.db and the user's contact database was created; then a
# contact with a photo is added through the real windows (Ctrl+N, the name
# typed, "Contact Photo", "Select File", a picture's path typed into the
# file dialog, Save in the photo editor, Save in the editor), with
# screenshots of the photo editor and of the contact editor.
# With the window benchmark's folder maker it goes on with a user of 300
# contacts: a search typed into the search box (Ctrl+F), a tag chosen in the
# tag tree and a sort by update time, each with a screenshot that must
# differ from the one before (the window answered), and the duplicate
# finder's merge dialog (screenshot).
# Before that, in Chinese, a vCard file goes in through the import wizard
# and out again through the export wizard; a contact deleted with the
# Delete key comes back with Ctrl+Z, and deleted again it is shown in the
# trash (screenshot).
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

# A 400 x 300 picture for the contact photo: four coloured quadrants.
PICTURE="$WORK/smoke-photo.png"
python3 - "$PICTURE" <<'PY'
import struct, sys, zlib
w, h = 400, 300
rows = b"".join(b"\0" + b"".join(bytes((200, 40, 40) if x < w // 2 and y < h // 2 else
                                     (40, 160, 60) if y < h // 2 else
                                     (40, 80, 200) if x < w // 2 else (230, 200, 40))
                                     for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                             chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY

# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb bash -c '
  "$1" & app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  D=$2 W=$3 T="Korvanta Nimbra Contacts"
  "$D" wait "Login" 30 || { echo "no sign-in dialog"; exit 3; }
  "$D" shot "$W/login.png"
  "$D" type "Login" "$(printf "admin\t%s" "$4")"
  "$D" wait "$T" 30 || { echo "no main window"; exit 4; }
  "$D" shot "$W/main.png"
  # New contact: the name first (the editor opens on it), then the photo
  # button (below the photo at the top left of the 750 x 550 editor).
  "$D" ctrl "$T" n
  "$D" wait "Add Contact" 10 || { echo "no contact editor"; exit 10; }
  "$D" settle
  "$D" keys "Add Contact" "Smoke Photo"
  "$D" click "Add Contact" 90 102
  "$D" wait "Edit Contact Photo" 10 || { echo "no photo editor"; exit 11; }
  "$D" settle
  "$D" type "Edit Contact Photo" ""
  "$D" wait "Select File" 10 || { echo "no file dialog"; exit 12; }
  "$D" settle
  "$D" type "Select File" "$5"
  # A completion list may have taken the first Return.
  if ! "$D" gone "Select File" 3; then "$D" type "Select File" ""; fi
  "$D" gone "Select File" 10 || { echo "the file dialog stayed"; exit 12; }
  "$D" shot "$W/photo.png"
  "$D" type "Edit Contact Photo" ""
  "$D" gone "Edit Contact Photo" 10 || { echo "the photo editor stayed"; exit 11; }
  "$D" shot "$W/editor.png"
  "$D" type "Add Contact" ""
  "$D" gone "Add Contact" 10 || { echo "the contact editor stayed"; exit 10; }
  "$D" shot "$W/added.png"
  # A birthday typed as people write it and an anniversary picked in the
  # calendar of an extra date row (window coordinates of the editor: the
  # date, its "+", the extra row, its calendar arrow; in the calendar the
  # month arrows and a day of its third week; Save).
  "$D" ctrl "$T" n
  "$D" wait "Add Contact" 10 || { echo "no contact editor"; exit 18; }
  "$D" settle
  "$D" keys "Add Contact" "Smoke Dates"
  "$D" click "Add Contact" 408 206
  "$D" keys "Add Contact" "1988-5-20"
  "$D" click "Add Contact" 720 206
  "$D" settle
  "$D" click "Add Contact" 408 236
  "$D" key "Add Contact" Tab
  "$D" key "Add Contact" Down
  "$D" click "Add Contact" 573 236
  "$D" shot "$W/calendar.png"
  "$D" click "Add Contact" 275 260
  "$D" settle
  "$D" click "Add Contact" 523 260
  "$D" settle
  "$D" click "Add Contact" 382 334
  "$D" shot "$W/dates.png"
  "$D" click "Add Contact" 597 527
  "$D" gone "Add Contact" 10 || { echo "Save did not close the contact editor"; exit 18; }
' _ "$DIST/ktContacts" "$XDRIVER" "$WORK" "$PW" "$PICTURE"

count=$(sqlite3 "$DB" "SELECT LoginCount FROM Sys_LocalUsers WHERE Name = 'admin'")
[ "$count" = "1" ] || { echo "admin sign-in not counted (LoginCount=$count)"; exit 5; }
[ -s "$DIST/userdata/1/ktContacts.db" ] || { echo "no contact database for admin"; exit 6; }
echo "screenshots: $WORK/login.png $WORK/main.png"

# The contact and its 75 x 75 photo were stored.
CDB="$DIST/userdata/1/ktContacts.db"
id=$(sqlite3 "$CDB" "SELECT ContactID FROM AB_Contacts WHERE FieldID = 1 AND Content = 'Smoke Photo'")
[ -n "$id" ] || { echo "the new contact was not stored"; exit 13; }
photo="$DIST/userdata/1/1_${id}_75.png"
[ -s "$photo" ] || { echo "no photo file $photo"; exit 14; }
size=$(od -An -tu1 -j16 -N8 "$photo" | tr -s " ")
[ "$size" = " 0 0 0 75 0 0 0 75" ] || { echo "photo is not 75 x 75: $size"; exit 15; }
jobs=$(sqlite3 "$CDB" "SELECT COUNT(*) FROM AB_NimbraSyncQueue WHERE DealType = 0 AND DealContactID = $id")
[ "$jobs" = "1" ] || { echo "no upload job for the new contact"; exit 16; }
for shot in photo editor added calendar dates; do
  [ -s "$WORK/$shot.png" ] || { echo "no screenshot $shot"; exit 17; }
done
echo "screenshots: $WORK/photo.png $WORK/editor.png $WORK/added.png $WORK/calendar.png $WORK/dates.png"
# The typed birthday and the anniversary picked in this month's calendar.
dated=$(sqlite3 "$CDB" "SELECT ContactID FROM AB_Contacts WHERE FieldID = 1 AND Content = 'Smoke Dates'")
[ -n "$dated" ] || { echo "the contact with dates was not stored"; exit 19; }
dateOf() {
  sqlite3 "$CDB" "SELECT c.Content FROM AB_Contacts c JOIN AB_ContactFieldTypes t ON t.ID = c.FieldTypeID
                  WHERE c.ContactID = $dated AND t.Type = '$1'"
}
[ "$(dateOf Birthday)" = "1988-5-20" ] || { echo "birthday stored as '$(dateOf Birthday)'"; exit 20; }
case "$(dateOf Anniversary)" in
  "$(date +%Y)-$(date +%-m)-"*) ;;
  *) echo "anniversary stored as '$(dateOf Anniversary)'"; exit 21 ;;
esac

# The exchange wizards in Chinese: a vCard file imported through the real
# import wizard (file dialog, question, Finish) and all contacts exported
# again through the export wizard; the options dialog is opened and closed.
# Coordinates: in the 1000 x 720 window the tool row's Import and Export
# and the Options button; in the wizards (centred, fixed size) Select, Next,
# Finish and the vCard format button. The import wizard shows its preview
# of the records (screenshot) before the start question.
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
  "$D" settle
  "$D" click "Korvanta" 230 102
  "$D" wait "导入联系人" 10 || { echo "no import wizard"; exit 9; }
  "$D" click "导入联系人" 656 104
  "$D" wait "选择" 10 || { echo "no open-file dialog"; exit 9; }
  "$D" settle; "$D" type "选择" "$IN"
  "$D" gone "选择" 10 || { echo "the open-file dialog stayed"; exit 9; }
  "$D" shot "$W/import_wizard_zh.png"
  "$D" click "导入联系人" 581 459
  "$D" settle; "$D" click "导入联系人" 581 459
  "$D" settle; "$D" shot "$W/import_preview_zh.png"
  "$D" click "导入联系人" 581 459
  "$D" wait "确认" 10 || { echo "no start question"; exit 9; }
  "$D" settle; "$D" type "确认" "$(printf "\t")"
  "$D" gone "确认" 10 || { echo "the start question stayed"; exit 9; }
  # The import has ended when the two contacts are in the database.
  for _ in $(seq 100); do
    n=$(sqlite3 "$7" "SELECT COUNT(DISTINCT ContactID) FROM AB_Contacts" 2>/dev/null)
    [ "${n:-0}" -ge 4 ] && break
    sleep 0.1
  done
  "$D" shot "$W/import_done_zh.png"
  "$D" click "导入联系人" 667 459
  "$D" gone "导入联系人" 10 || { echo "Finish did not close the import wizard"; exit 9; }
  "$D" click "Korvanta" 295 102
  "$D" wait "导出联系人" 10 || { echo "no export wizard"; exit 10; }
  "$D" click "导出联系人" 31 103
  "$D" click "导出联系人" 381 379
  "$D" shot "$W/export_wizard_zh.png"
  "$D" click "导出联系人" 381 379
  "$D" wait "保存" 10 || { echo "no save dialog"; exit 10; }
  "$D" settle; "$D" type "保存" "$OUT"
  "$D" gone "保存" 10 || { echo "the save dialog stayed"; exit 10; }
  # The export has ended when the file holds the four contacts.
  for _ in $(seq 100); do
    [ "$(grep -c "^END:VCARD" "$OUT" 2>/dev/null)" = 4 ] && break
    sleep 0.1
  done
  "$D" shot "$W/export_done_zh.png"
  "$D" click "导出联系人" 467 379
  "$D" gone "导出联系人" 10 || { echo "Finish did not close the export wizard"; exit 10; }
  # The real Delete key on the selected contact, Yes, then Ctrl+Z brings it
  # back; deleted again, the trash node (the second row of the tag tree,
  # which holds no tag here) shows the trash in place of the list.
  CDB=$7
  live() { sqlite3 "$CDB" "SELECT COUNT(DISTINCT ContactID) FROM AB_Contacts" 2>/dev/null; }
  untilLive() { for _ in $(seq 100); do [ "$(live)" = "$1" ] && return 0; sleep 0.1; done; return 1; }
  "$D" click "Korvanta" 400 150
  "$D" key "Korvanta" Delete
  "$D" wait "确认" 10 || { echo "no delete question"; exit 26; }
  "$D" settle; "$D" type "确认" "$(printf "\t")"
  "$D" gone "确认" 10 || { echo "the delete question stayed"; exit 26; }
  untilLive 3 || { echo "Delete left $(live) contacts, not 3"; exit 26; }
  "$D" ctrl "Korvanta" z
  untilLive 4 || { echo "Ctrl+Z left $(live) contacts, not 4"; exit 27; }
  "$D" shot "$W/undo_delete_zh.png"
  "$D" click "Korvanta" 400 150
  "$D" key "Korvanta" Delete
  "$D" wait "确认" 10 || { echo "no second delete question"; exit 28; }
  "$D" settle; "$D" type "确认" "$(printf "\t")"
  "$D" gone "确认" 10 || { echo "the second delete question stayed"; exit 28; }
  untilLive 3 || { echo "the second Delete left $(live) contacts, not 3"; exit 28; }
  "$D" click "Korvanta" 60 140
  "$D" shot "$W/trash_zh.png" "$W/undo_delete_zh.png"
  "$D" click "Korvanta" 60 126
  "$D" click "Korvanta" 895 46
  "$D" wait "选项" 10 || { echo "no options dialog"; exit 11; }
  "$D" shot "$W/options_zh.png"
' _ "$DIST/ktContacts" "$XDRIVER" "$WORK" "$PW" "$IN" "$OUT" "$DIST/userdata/1/ktContacts.db"
# The two contacts added through the editor above and the two imported
# ones, one of them in the trash now.
trashed=$(sqlite3 "$DIST/userdata/1/ktContacts.db" "SELECT COUNT(*) FROM AB_ContactHistory WHERE Trashed = 1")
[ "$trashed" = "1" ] || { echo "the trash holds $trashed contacts, not 1"; exit 29; }
n=$(sqlite3 "$DIST/userdata/1/ktContacts.db" "SELECT COUNT(DISTINCT ContactID) FROM AB_Contacts")
n=$((n + trashed))
[ "$n" = "4" ] || { echo "the import wizard stored $((n - 2)) contacts, not 2"; exit 12; }
[ -s "$OUT" ] || { echo "the export wizard wrote no file"; exit 13; }
[ "$(grep -c '^BEGIN:VCARD' "$OUT")" = "4" ] && grep -q '^FN:Smoke Alpha' "$OUT" && grep -q '^FN:Smoke Beta' "$OUT" &&
  grep -q '^FN:Smoke Photo' "$OUT" || { echo "the exported file does not hold the four contacts"; exit 14; }
[ -s "$WORK/trash_zh.png" ] || { echo "no screenshot of the trash"; exit 29; }
echo "screenshots: $WORK/import_wizard_zh.png $WORK/import_done_zh.png $WORK/export_wizard_zh.png $WORK/export_done_zh.png $WORK/options_zh.png"
echo "screenshots: $WORK/undo_delete_zh.png $WORK/trash_zh.png"

[ -n "$BENCH" ] && [ -x "$BENCH" ] || exit 0
BIG="$WORK/dist1200"
rm -rf "$BIG"
"$BENCH" --prepare "$BIG" 1200 >/dev/null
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
  "$D" shot "$W/list.png"
  "$D" ctrl "$T" f && "$D" type "$T" "Anna"
  "$D" shot "$W/search.png" "$W/list.png"
  "$D" click "$T" 60 140
  "$D" shot "$W/tag.png" "$W/search.png"
  "$D" click "$T" 515 100 && "$D" click "$T" 570 145
  "$D" shot "$W/sort.png" "$W/tag.png"
  # The Duplicates button (the picture after Redo): the finder, then
  # "Review and merge..." on its first group opens the merge dialog;
  # Escape leaves both without a change.
  "$D" click "$T" 711 100
  "$D" wait "Find Duplicates" 10 || { echo "no duplicate finder"; exit 30; }
  "$D" settle; "$D" click "Find Duplicates" 389 451
  "$D" wait "Merge Contacts" 10 || { echo "no merge dialog"; exit 30; }
  "$D" settle; "$D" shot "$W/merge_dialog.png"
  "$D" key "Merge Contacts" Escape
  "$D" gone "Merge Contacts" 10 || { echo "the merge dialog stayed"; exit 30; }
  "$D" key "Find Duplicates" Escape
  "$D" gone "Find Duplicates" 10 || { echo "the duplicate finder stayed"; exit 30; }
  # A surname typed in lower case finds "Bob Miller"; all ticked (the
  # hidden ones too), Delete removes only the Millers the search shows.
  "$D" click "$T" 60 126
  "$D" ctrl "$T" f && "$D" type "$T" "miller"
  "$D" shot "$W/surname.png" "$W/sort.png"
  "$D" click "$T" 16 100
  "$D" click "$T" 184 100
  "$D" wait "Confirm" 10 || { echo "no delete question"; exit 22; }
  "$D" shot "$W/delete_question.png"
  "$D" key "Confirm" y alt
  "$D" gone "Confirm" 10 || { echo "the delete question stayed"; exit 22; }
  for _ in $(seq 100); do
    [ "$(sqlite3 "$5" "SELECT COUNT(*) FROM AB_Contacts WHERE FieldID = 1 AND Content LIKE '"'"'Bob Miller%'"'"'" 2>/dev/null)" = 0 ] && break
    sleep 0.1
  done
  millers=$(sqlite3 "$5" "SELECT COUNT(*) FROM AB_Contacts WHERE FieldID = 1 AND Content LIKE '"'"'Bob Miller%'"'"'")
  rest=$(sqlite3 "$5" "SELECT COUNT(DISTINCT ContactID) FROM AB_Contacts")
  [ "$millers" = 0 ] && [ "$rest" -gt 1000 ] || { echo "after deleting the Millers: $millers Millers, $rest contacts"; exit 25; }
  # The search box emptied shows the rest: more than 1,000 ticked, deleted.
  "$D" ctrl "$T" f && "$D" key "$T" BackSpace
  "$D" shot "$W/unfiltered.png" "$W/surname.png"
  "$D" click "$T" 16 100 && "$D" click "$T" 16 100
  "$D" click "$T" 184 100
  "$D" wait "Confirm" 10 || { echo "no delete question"; exit 23; }
  "$D" settle; "$D" key "Confirm" y alt
  "$D" gone "Confirm" 10 || { echo "the delete question stayed"; exit 23; }
  for _ in $(seq 300); do
    [ "$(sqlite3 "$5" "SELECT COUNT(*) FROM AB_Contacts" 2>/dev/null)" = 0 ] && break
    sleep 0.1
  done
  "$D" shot "$W/deleted.png"
' _ "$BIG/ktContacts" "$XDRIVER" "$WORK" "$TITLE" "$BIG/userdata/1/ktContacts.db"
prev=""
for shot in list search tag sort; do
  [ -s "$WORK/$shot.png" ] || { echo "no screenshot $shot"; exit 7; }
  if [ -n "$prev" ] && cmp -s "$WORK/$prev.png" "$WORK/$shot.png"; then
    echo "the window did not change after: $shot"; exit 8
  fi
  prev=$shot
done
echo "screenshots: $WORK/list.png $WORK/search.png $WORK/tag.png $WORK/sort.png"
echo "screenshots: $WORK/surname.png $WORK/delete_question.png $WORK/deleted.png"
[ -s "$WORK/merge_dialog.png" ] || { echo "no screenshot of the merge dialog"; exit 30; }
echo "screenshots: $WORK/merge_dialog.png"
left=$(sqlite3 "$BIG/userdata/1/ktContacts.db" "SELECT COUNT(DISTINCT ContactID) FROM AB_Contacts")
[ "$left" = "0" ] || { echo "$left contacts left after deleting all"; exit 24; }
