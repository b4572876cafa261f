#!/usr/bin/env bash
# Starts ktLocalUserManager from a fresh program folder under Xvfb, in
# English and in Chinese, types the admin password into the prompt through
# real X input and works the account window by keyboard, saving screenshots:
#   prompt-<lang>.png    the admin prompt
#   accounts-<lang>.png  the account grid
#   edit-<lang>.png      Enter on a row: the edit dialog, empty password fields
#   delete-<lang>.png    Delete on a row: the question naming the account
#                        (answered with Alt+N, so nothing is deleted)
#   add-<lang>.png       Alt+A: the add dialog
#   missing-<lang>.png   the error of a folder without its database
#   xvfb_smoke.sh <ktLocalUserManager> <ktdatagen> <ktxdriver> <work-folder>
# The program folder <work-folder>/dist gets a ktSys.db made by ktdatagen
# plus two sample accounts (one locked, one bound to a cloud account).
# Passes when every window appears, the sign-ins of "admin" were counted in
# the database and the account asked about is still there.
set -euo pipefail
PROGRAM=$1 DATAGEN=$2 XDRIVER=$3 WORK=$4
PW=SmokeAdmin1
DIST="$WORK/dist"
rm -rf "$DIST"
mkdir -p "$DIST/appdata" "$DIST/userdata"
cp "$PROGRAM" "$DIST/ktLocalUserManager"
DB="$DIST/appdata/ktSys.db"
printf '%s\n' "$PW" | "$DATAGEN" sysdb "$DB" >/dev/null
sqlite3 "$DB" "INSERT INTO Sys_LocalUsers (Name, Password, Type, IsLocked, CreateTime, LoginCount)
               VALUES ('zhang_san', '', 1, 0, '2024-5-6 7:08:09', 3), ('li_si', '', 1, 1, '2024-5-7', 0);
               INSERT INTO Sys_CloudUsers (Account, LocalUserID, Password, CloudType, BindingTime)
               VALUES ('zhang@nimbra', 2, '', 0, '2024-5-8');"

language() {
  cat >"$DIST/appdata/ktCommonSettings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ktContactsSettings><ktGeneralSections>
<section name="Lang" value="$1"/>
</ktGeneralSections></ktContactsSettings>
XML
}

# lang, then the window titles in that language: prompt, main, question, edit, add
run() {
  language "$1"
  # shellcheck disable=SC2016
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb bash -c '
    set -e
    "$1" & app=$!
    trap "kill $app 2>/dev/null || true" EXIT
    X=$2 L=$5
    "$X" wait "$6" 30 || { echo "no admin prompt"; exit 3; }
    "$X" shot "$3/prompt-$L.png"
    "$X" type "$6" "$4"
    "$X" wait "$7" 30 || { echo "no account window"; exit 4; }
    "$X" shot "$3/accounts-$L.png"
    # The second row (zhang_san): a click selects it and gives the grid the focus.
    "$X" click "$7" 60 96
    "$X" key "$7" Return
    "$X" wait "$9" 10 || { echo "Enter did not open the edit dialog"; exit 5; }
    "$X" shot "$3/edit-$L.png"
    "$X" key "$9" Escape
    "$X" gone "$9" 10 || { echo "Escape did not close the edit dialog"; exit 5; }
    "$X" key "$7" Delete
    "$X" wait "$8" 10 || { echo "Delete did not ask"; exit 6; }
    "$X" shot "$3/delete-$L.png"
    "$X" key "$8" n alt
    "$X" gone "$8" 10 || { echo "Alt+N did not answer the question"; exit 6; }
    "$X" key "$7" a alt
    "$X" wait "${10}" 10 || { echo "Alt+A did not open the add dialog"; exit 7; }
    "$X" shot "$3/add-$L.png"
    "$X" key "${10}" Escape
  ' _ "$DIST/ktLocalUserManager" "$XDRIVER" "$WORK" "$PW" "$1" "$2" "$3" "$4" "$5" "$6"
}

run en "Admin Login" "Local User Manager" "Confirm" "Edit Account" "Add Account"
run zh "管理员登录" "本地用户管理器" "确认" "编辑账号" "添加账号"

count=$(sqlite3 "$DB" "SELECT LoginCount FROM Sys_LocalUsers WHERE Name = 'admin'")
[ "$count" = "2" ] || { echo "admin sign-ins not counted (LoginCount=$count)"; exit 8; }
kept=$(sqlite3 "$DB" "SELECT COUNT(*) FROM Sys_LocalUsers WHERE Name = 'zhang_san'")
[ "$kept" = "1" ] || { echo "Alt+N deleted the account"; exit 9; }

# A folder without its database: the error says how to prepare it.
for lang in en zh; do
  EMPTY="$WORK/empty-$lang"
  rm -rf "$EMPTY"
  mkdir -p "$EMPTY/appdata"
  cp "$PROGRAM" "$EMPTY/ktLocalUserManager"
  DIST=$EMPTY language "$lang"
  # shellcheck disable=SC2016
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb bash -c '
    "$1" & app=$!
    trap "kill $app 2>/dev/null || true" EXIT
    "$2" wait "$4" 30 || { echo "no error box"; exit 3; }
    "$2" shot "$3"
    "$2" key "$4" Return
    for _ in $(seq 50); do kill -0 $app 2>/dev/null || exit 0; sleep 0.1; done
    echo "the program did not end after the error"; exit 4
  ' _ "$EMPTY/ktLocalUserManager" "$XDRIVER" "$WORK/missing-$lang.png" "$( [ "$lang" = en ] && echo Error || echo 错误 )"
  [ ! -e "$EMPTY/appdata/ktSys.db" ] || { echo "a database was created"; exit 10; }
done
echo "screenshots: $WORK/{prompt,accounts,edit,delete,add,missing}-{en,zh}.png"
