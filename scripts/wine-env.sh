# Sourced: sets up the wine environment the tests and the product run in.
# One prefix per build folder, prepared once (wineboot) and reused.
: "${BUILD_DIR:=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}"
export WINEPREFIX=${WINEPREFIX:-$BUILD_DIR/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
export WINEARCH=win64

prepare_wine_prefix() {
  if [ ! -f "$WINEPREFIX/.prepared" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    # Chinese texts of the skins: map their fonts to an installed CJK font.
    local font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
    if [ -f "$font" ]; then
      cat > "$WINEPREFIX/fonts.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"微软雅黑"="WenQuanYi Micro Hei"
"Microsoft YaHei"="WenQuanYi Micro Hei"
"宋体"="WenQuanYi Micro Hei"
"SimSun"="WenQuanYi Micro Hei"
"黑体"="WenQuanYi Micro Hei"
"SimHei"="WenQuanYi Micro Hei"
REG
      wine regedit "$WINEPREFIX/fonts.reg" >/dev/null 2>&1 || true
      wineserver -w
    fi
    touch "$WINEPREFIX/.prepared"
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
