#!/usr/bin/env bash
# Starts ktLocalUserManager from a fresh program folder under Xvfb, types
# the admin password into the prompt through real X input, and saves a
# screenshot of the prompt and of the account window.
#   xvfb_smoke.sh <ktLocalUserManager> <ktdatagen> <ktxdriver> <work-folder>
# The program folder <work-folder>/dist gets a ktSys.db made by ktdatagen
# plus two sample accounts (one locked, one bound to a cloud account).
# Passes when the window appears after the sign-in and the sign-in of
# "admin" was counted in the database.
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

# shellcheck disable=SC2016
xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb bash -c '
  "$1" & app=$!
  trap "kill $app 2>/dev/null || true" EXIT
  "$2" wait "Admin Login" 30 || { echo "no admin prompt"; exit 3; }
  sleep 0.5
  "$2" shot "$3/prompt.png"
  "$2" type "Admin Login" "$4"
  "$2" wait "Local User Manager" 30 || { echo "no account window"; exit 4; }
  sleep 1
  "$2" shot "$3/accounts.png"
' _ "$DIST/ktLocalUserManager" "$XDRIVER" "$WORK" "$PW"

count=$(sqlite3 "$DB" "SELECT LoginCount FROM Sys_LocalUsers WHERE Name = 'admin'")
[ "$count" = "1" ] || { echo "admin sign-in not counted (LoginCount=$count)"; exit 5; }
echo "screenshots: $WORK/prompt.png $WORK/accounts.png"
