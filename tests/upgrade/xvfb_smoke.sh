#!/usr/bin/env bash
# Runs ktUpgrade from a fresh program folder under Xvfb against a real
# nimbra-server on loopback, in English and in Chinese, presses its keys
# through real X input and saves screenshots of each step:
#   list-<lang>.png      the rows with their headings
#   progress-<lang>.png  the progress window while a slow package arrives
#   summary-<lang>.png   the summary at the end
#   busy-<lang>.png      the window while a slow server sends the list
#   failed-<lang>.png    the window when the list cannot be fetched
# The lists are signed as scripts/publisher-keys.sh sets it up, so the
# packages arrive only when the signature check passes.
#   xvfb_smoke.sh <ktUpgrade> <nimbra-server> <ktxdriver> <work-folder>
set -euo pipefail
PROGRAM=$1 SERVER=$2 XDRIVER=$3 WORK=$4
SCRIPTS=$(cd "$(dirname "$0")/../../scripts" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK/upgrade/packages" "$WORK/data"
export WORK

# The service, on a free loopback port.
"$SERVER" --data "$WORK/data" --port 0 --upgrade-dir "$WORK/upgrade" >"$WORK/server.out" 2>&1 &
server=$!
# A package source that sends its bytes slowly, so the progress window can be seen.
python3 - "$WORK/slow.port" <<'PY' &
import http.server, socketserver, sys, time
class Slow(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = open(self.server.body, "rb").read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for i in range(0, len(body), 4096):
            self.wfile.write(body[i:i + 4096]); self.wfile.flush(); time.sleep(0.05)
    def log_message(self, *a): pass
srv = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Slow)
srv.body = sys.argv[1].replace("slow.port", "upgrade/packages/ktBig.zip")
open(sys.argv[1], "w").write(str(srv.server_address[1]))
srv.serve_forever()
PY
slow=$!
trap 'kill $server $slow 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^listening on' "$WORK/server.out" 2>/dev/null && [ -s "$WORK/slow.port" ] && break
  sleep 0.1
done
PORT=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$WORK/server.out")
SLOWPORT=$(cat "$WORK/slow.port")
[ -n "$PORT" ] && [ -n "$SLOWPORT" ] || { echo "no server"; exit 2; }

# Packages and the lists in both languages.
python3 - "$WORK/upgrade" "$PORT" "$SLOWPORT" <<'PY'
import hashlib, os, sys, zipfile
root, port, slow = sys.argv[1], sys.argv[2], sys.argv[3]
def pack(name, files):
    path = os.path.join(root, "packages", name + ".zip")
    with zipfile.ZipFile(path, "w") as z:
        for n, data in files.items():
            z.writestr(n, data)
    data = open(path, "rb").read()
    return len(data), hashlib.sha256(data).hexdigest()
big = pack("ktBig", {"plugin/big.bin": os.urandom(400 * 1024)})
notes = pack("ktNotes", {"plugin/notes.txt": "notes"})
base = "http://127.0.0.1:%s/korvanta/Update/Win32/packages/" % port
entries = {
    "en": [("ktBig", "Phone Location Database", "2.4.1", big, "http://127.0.0.1:%s/ktBig.zip" % slow,
            "Numbers of 2024||Faster lookups"),
           ("ktNotes", "Notes Plugin", "1.0.12", notes, base + "ktNotes.zip", "Notes beside contacts"),
           ("ktGone", "Removed Tool", "3.0", (2500000, "0" * 64), base + "ktGone.zip", "Not published")],
    "zh": [("ktBig", "手机归属地数据库", "2.4.1", big, "http://127.0.0.1:%s/ktBig.zip" % slow, "2024 年号段||查询更快"),
           ("ktNotes", "备注插件", "1.0.12", notes, base + "ktNotes.zip", "联系人旁的备注"),
           ("ktGone", "已移除的工具", "3.0", (2500000, "0" * 64), base + "ktGone.zip", "未发布")],
}
from xml.sax.saxutils import quoteattr
for lang, rows in entries.items():
    name = "ktUpgradeAppList.xml" if lang == "en" else "ktUpgradeAppList_%s.xml" % lang
    with open(os.path.join(root, name), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<ktUpgradeAppList><ktAppList>\n')
        for n, title, ver, (size, sha), url, detail in rows:
            f.write('<app name=%s title=%s version=%s upgradedate="2024-06-01" size="%d" url=%s sha256="%s" '
                    'upgradedetail=%s/>\n' % (quoteattr(n), quoteattr(title), quoteattr(ver), size, quoteattr(url),
                                              sha, quoteattr(detail)))
        f.write('</ktAppList></ktUpgradeAppList>\n')
PY

settings() {
  mkdir -p "$1/appdata"
  cat >"$1/appdata/ktCommonSettings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<ktContactsSettings><ktGeneralSections>
<section name="Lang" value="en"/>
<section name="NimbraHost" value="$2"/>
</ktGeneralSections></ktContactsSettings>
XML
}

# One run per language: list, Enter, progress, the two notices, summary, Escape.
run() {
  local lang=$1 title=$2 progress=$3 info=$4 warn=$5
  local dist="$WORK/dist-$lang"
  mkdir -p "$dist"
  cp "$PROGRAM" "$dist/ktUpgrade"
  cp "$SERVER" "$dist/nimbra-server"
  "$SCRIPTS/publisher-keys.sh" "$dist" "$WORK/keys" "$WORK/upgrade" >/dev/null
  "$SCRIPTS/publisher-keys.sh" "$dist" "$WORK/keys" "$WORK/upgrade" >/dev/null # again: nothing doubles
  [ "$(grep -vc '^#' "$dist/appdata/ktPublisherKeys.txt")" = 1 ] || { echo "key file doubled"; exit 9; }
  settings "$dist" "http://127.0.0.1:$PORT"
  # shellcheck disable=SC2016
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb bash -c '
    set -e
    "$1/ktUpgrade" "-L:$3" & app=$!
    trap "kill $app 2>/dev/null || true" EXIT
    X=$2
    "$X" wait "$4" 30 || { echo "no window"; exit 3; }
    "$X" shot "$WORK/list-$3.png"
    "$X" key "$4" Return
    "$X" wait "$5" 10 || { echo "no progress window"; exit 4; }
    "$X" shot "$WORK/progress-$3.png"
    for i in 1 2; do
      "$X" wait "$6" 30 || { echo "no notice $i"; exit 5; }
      "$X" settle
      "$X" key "$6" Return
      "$X" settle
    done
    "$X" wait "$7" 30 || { echo "no summary"; exit 6; }
    "$X" shot "$WORK/summary-$3.png"
    "$X" key "$7" Return
    "$X" gone "$7" 10 || { echo "Enter did not close the summary"; exit 6; }
    "$X" key "$4" Escape
    for _ in $(seq 50); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
    if kill -0 $app 2>/dev/null; then echo "Escape did not close the window"; exit 7; fi
  ' _ "$dist" "$XDRIVER" "$lang" "$title" "$progress" "$info" "$warn"
  [ -f "$dist/plugin/notes.txt" ] || { echo "$lang: package not installed"; exit 8; }
  [ -f "$dist/plugin/big.bin" ] || { echo "$lang: slow package not installed"; exit 8; }

  # A slow list: the window is up at once, busy; Enter (Close) ends it.
  # Then no server at all: nothing listens on the port any more.
  local closed
  closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  local step host
  for step in busy failed; do
    if [ "$step" = busy ]; then host="http://127.0.0.1:$SLOWPORT/list"; else host="http://127.0.0.1:$closed"; fi
    settings "$dist" "$host"
    # shellcheck disable=SC2016
    xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb bash -c '
      "$1/ktUpgrade" "-L:$3" & app=$!
      trap "kill $app 2>/dev/null || true" EXIT
      "$2" wait "$4" 30 || { echo "no window"; exit 3; }
      "$2" shot "$WORK/$5-$3.png"
      "$2" key "$4" Return
      for _ in $(seq 50); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
      if kill -0 $app 2>/dev/null; then echo "Enter did not close the window ($5)"; exit 7; fi
    ' _ "$dist" "$XDRIVER" "$lang" "$title" "$step"
  done
}

run en "Korvanta Upgrade Program" "Progress" "Information" "Warning"
run zh "Korvanta 升级程序" "进度" "信息" "警告"
echo "screenshots: $WORK/{list,progress,summary,busy,failed}-{en,zh}.png"
