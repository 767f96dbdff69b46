# Sourced: sets up the wine environment the tests and the product run in.
# One prefix per build folder, prepared once (wineboot) and reused.
: "${BUILD_DIR:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
export WINEPREFIX=${WINEPREFIX:-$BUILD_DIR/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win64

# The font settings below carry a version: a prefix prepared with earlier
# ones gets these the next time it is used.
WINE_FONT_SETTINGS=2
CJK_FONT_FILE=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
CJK_FONT_FAMILY="WenQuanYi Micro Hei"
# Wine draws the caption buttons of native windows (close, minimise,
# maximise) with this symbol font, and letters without it. Wine looks for
# it in the prefix's font folder only; just this one of Wine's fonts goes
# there, as the faces of the system's windows are mapped to the CJK font.
SYMBOL_FONT_FILE=/usr/share/wine/fonts/marlett.ttf

# Chinese texts in every window: the skins' fonts, the faces the system's
# own windows use (dialogs, captions, menus, message boxes) and the fonts of
# Wine's window metrics all draw with the installed CJK font. Wine has none
# of these faces here; without them it picks whatever the code page suggests,
# which under code page 1252 has no Chinese. The file is UTF-16, so that the
# Chinese face names reach the registry whatever the locale regedit runs in.
map_cjk_fonts() {
  python3 - "$WINEPREFIX/fonts.reg" "$CJK_FONT_FAMILY" <<'PY'
import struct, sys
path, family = sys.argv[1], sys.argv[2]
faces = ["微软雅黑", "Microsoft YaHei", "宋体", "SimSun", "黑体", "SimHei",
         "Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif"]
def logfont(weight):
    # LOGFONTW: 9 points at 96 dpi, the default character set, the CJK face.
    name = family.encode("utf-16-le").ljust(64, b"\0")
    data = struct.pack("<5l8B", -12, 0, 0, 0, weight, 0, 0, 0, 1, 0, 0, 0, 0) + name
    return "hex:" + ",".join("%02x" % b for b in data)
lines = ["Windows Registry Editor Version 5.00", "",
         r"[-HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]", "",
         r"[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]"]
lines += ['"%s"="%s"' % (face, family) for face in faces]
lines += ["", r"[HKEY_CURRENT_USER\Control Panel\Desktop\WindowMetrics]"]
for value, weight in [("CaptionFont", 700), ("SmCaptionFont", 400), ("MenuFont", 400),
                      ("StatusFont", 400), ("MessageFont", 400), ("IconFont", 400)]:
    lines.append('"%s"=%s' % (value, logfont(weight)))
with open(path, "wb") as f:
    f.write("\r\n".join(lines + [""]).encode("utf-16"))
PY
  wine regedit "$WINEPREFIX/fonts.reg" >/dev/null 2>&1 || true
  wineserver -w
}

prepare_wine_prefix() {
  if [ ! -f "$WINEPREFIX/.prepared" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    touch "$WINEPREFIX/.prepared"
  fi
  if [ ! -f "$WINEPREFIX/.fonts-$WINE_FONT_SETTINGS" ] && [ -f "$CJK_FONT_FILE" ]; then
    map_cjk_fonts
    rm -f "$WINEPREFIX"/.fonts-*
    touch "$WINEPREFIX/.fonts-$WINE_FONT_SETTINGS"
  fi
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ ! -f "$fonts/marlett.ttf" ] && [ -f "$SYMBOL_FONT_FILE" ]; then
    mkdir -p "$fonts"
    cp "$SYMBOL_FONT_FILE" "$fonts/"
  fi
  # No window manager runs under Xvfb: unmanaged windows spare every
  # closed window Wine's two-second wait for a manager to withdraw it.
  if [ ! -f "$WINEPREFIX/.unmanaged" ]; then
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\n"Managed"="N"\n' > "$WINEPREFIX/x11.reg"
    wine regedit "$WINEPREFIX/x11.reg" >/dev/null 2>&1 || true
    wineserver -w
    touch "$WINEPREFIX/.unmanaged"
  fi
}
