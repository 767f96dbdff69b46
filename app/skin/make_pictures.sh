#!/usr/bin/env bash
# Draws the skin's pictures with ImageMagick into <out>/skin.
# Usage: make_pictures.sh <out folder>
set -euo pipefail
out=$1/skin
mkdir -p "$out"
IM=${IM:-/usr/bin/convert}
blue='#3D7FFF'; blue2='#487CE4'; grey='#9AA3B2'; dark='#333333'

pic() { local name=$1; shift; "$IM" "$@" "png32:$out/$name"; }
canvas() { echo -size "$1" xc:none; }

# window background and frame buttons
pic maif_frame_bg.png -size 64x64 gradient:'#F3F7FF-#FFFFFF'
for state in normal hover; do
  bg=none; [ $state = hover ] && bg='#FFFFFF33'
  pic sys_close_$state.png -size 32x32 xc:"$bg" -stroke white -strokewidth 2 -draw 'line 10,10 22,22' -draw 'line 22,10 10,22'
  pic sys_min_$state.png -size 32x32 xc:"$bg" -stroke white -strokewidth 2 -draw 'line 10,16 22,16'
  pic sys_max_$state.png -size 32x32 xc:"$bg" -stroke white -strokewidth 2 -fill none -draw 'rectangle 10,10 22,22'
  pic sys_menu_$state.png -size 32x32 xc:"$bg" -stroke white -strokewidth 2 -draw 'line 9,11 23,11' -draw 'line 9,16 23,16' -draw 'line 9,21 23,21'
  pic sys_kefu_$state.png -size 32x32 xc:"$bg" -stroke white -strokewidth 2 -fill none -draw 'arc 8,8 24,24 180,360' -draw 'line 8,16 8,21' -draw 'line 24,16 24,21'
  pic dlg_close_$state.png -size 24x24 xc:none -stroke "$([ $state = hover ] && echo $blue || echo $grey)" -strokewidth 2 -draw 'line 7,7 17,17' -draw 'line 17,7 7,17'
done

# message box icons
pic tc-warning.png $(canvas 48x48) -fill '#FF9F2E' -draw 'circle 24,24 24,3' -fill white -draw 'roundrectangle 21,11 27,29 3,3' -draw 'circle 24,35 24,32'
pic tc-error.png $(canvas 48x48) -fill '#F25353' -draw 'circle 24,24 24,3' -stroke white -strokewidth 5 -draw 'line 16,16 32,32' -draw 'line 32,16 16,32'
pic udisk.ico.png $(canvas 48x48) -fill "$blue" -draw 'roundrectangle 12,16 36,44 4,4' -fill '#9DBBFF' -draw 'rectangle 17,4 31,16' -fill white -draw 'rectangle 20,8 23,12' -draw 'rectangle 25,8 28,12'

# buttons
pic btn_cc_normal.png $(canvas 100x36) -fill white -stroke '#C9CDD4' -strokewidth 1 -draw 'roundrectangle 0.5,0.5 99.5,35.5 8,8'
pic btn_cc_hover.png $(canvas 100x36) -fill '#F0F5FF' -stroke "$blue" -strokewidth 1 -draw 'roundrectangle 0.5,0.5 99.5,35.5 8,8'

# password eye
eye() { pic "$1" $(canvas 20x20) -fill none -stroke "$2" -strokewidth 1.5 -draw 'ellipse 10,10 8,5 0,360' "${@:3}"; }
eye eye-open.png "$grey" -fill "$grey" -draw 'circle 10,10 10,7.5'
eye eye-open-hover.png "$blue" -fill "$blue" -draw 'circle 10,10 10,7.5'
eye eye_close_normal.png "$grey" -draw 'line 3,17 17,3'
eye eye_close_hover.png "$blue" -draw 'line 3,17 17,3'

# radio and check boxes
pic index-radio.png $(canvas 20x20) -fill white -stroke "$grey" -strokewidth 1.5 -draw 'circle 10,10 10,2'
pic index-radio-sel.png $(canvas 20x20) -fill white -stroke "$blue" -strokewidth 1.5 -draw 'circle 10,10 10,2' -fill "$blue" -stroke none -draw 'circle 10,10 10,6'
pic unchecked.png $(canvas 16x16) -fill white -stroke "$grey" -draw 'roundrectangle 1.5,1.5 14.5,14.5 2,2'
pic checked.png $(canvas 16x16) -fill "$blue" -stroke "$blue" -draw 'roundrectangle 1.5,1.5 14.5,14.5 2,2' -stroke white -strokewidth 2 -fill none -draw 'polyline 4,8 7,11 12,5'
pic half_checked.png $(canvas 16x16) -fill white -stroke "$blue" -draw 'roundrectangle 1.5,1.5 14.5,14.5 2,2' -fill "$blue" -stroke none -draw 'rectangle 4,4 11,11'

# tree expanders: two 16x16 frames (normal, hot); a collapsed and b expanded
pic treeview_a.png $(canvas 32x16) -fill "$grey" -draw 'polygon 6,4 11,8 6,12' -fill "$blue" -draw 'polygon 22,4 27,8 22,12'
pic treeview_b.png $(canvas 32x16) -fill "$grey" -draw 'polygon 4,6 12,6 8,11' -fill "$blue" -draw 'polygon 20,6 28,6 24,11'

# sort arrows of the list's header: up sorts largest first, down smallest first
arrow() { pic "$1" $(canvas 10x6) -fill "$2" -draw "polygon $3"; }
arrow sort_up.png "$grey" '0,5.5 5,0.5 10,5.5'; arrow sort_up_hot.png "$blue" '0,5.5 5,0.5 10,5.5'
arrow sort_down.png "$grey" '0,0.5 5,5.5 10,0.5'; arrow sort_down_hot.png "$blue" '0,0.5 5,5.5 10,0.5'

# view switches
listicon() { pic "$1" $(canvas 24x24) -stroke "$2" -strokewidth 2 -draw 'line 4,6 20,6' -draw 'line 4,12 20,12' -draw 'line 4,18 20,18'; }
listicon listMode.png "$grey"; listicon listMode-sel.png "$blue"
gridicon() { pic "$1" $(canvas 24x24) -fill "$2" -draw 'rectangle 3,3 10,10' -draw 'rectangle 14,3 21,10' -draw 'rectangle 3,14 10,21' -draw 'rectangle 14,14 21,21'; }
gridicon previewMode.png "$grey"; gridicon previewMode-sel.png "$blue"

# disks and files
disk() { pic "$1" $(canvas 64x64) -fill "$2" -draw 'roundrectangle 6,18 58,46 6,6' -fill white -draw 'rectangle 12,36 40,39' -fill '#5BD66F' -draw 'circle 50,37 50,34'; }
disk hardDiskPartition.png '#7F8C9D'; disk hardDiskPartitionsel.png "$blue"
fileicon() { pic "$1" $(canvas 24x24) -fill "$2" -draw 'polygon 5,2 15,2 20,7 20,22 5,22' -fill '#FFFFFF88' -draw 'polygon 15,2 20,7 15,7' "${@:3}"; }
fileicon fileType-file.png '#4A90E2'
fileicon fileType-pho.png '#2BB673' -fill white -draw 'polygon 7,19 11,13 14,17 16,15 18,19'
fileicon fileType-video.png '#9B59B6' -fill white -draw 'polygon 10,11 16,14.5 10,18'
fileicon fileType-audio.png '#F39C12' -fill white -draw 'circle 11,17 11,15' -draw 'rectangle 12,9 13,17'
fileicon fileType-zip.png '#8E6E53' -fill white -draw 'rectangle 11,4 13,6' -draw 'rectangle 11,8 13,10' -draw 'rectangle 11,12 13,14'
fileicon fileType-others.png '#95A5A6'
fileicon fileType-ico.png '#4A90E2'
fileicon unknownFile.png '#B0B7C3'
# Tiles centre their type icon at 64x64: the pictures they show are drawn at
# that size. Folders look the same everywhere: tiles name floder.png, list
# rows and tree nodes file-ico.png.
folder() { pic "$1" $(canvas 64x64) -draw "scale 2.6667,2.6667 fill '#F5C04A' polygon 2,5 9,5 11,7 22,7 22,20 2,20 fill '#FFD66E' polygon 2,9 22,9 22,20 2,20"; }
folder floder.png
folder file-ico.png
pic unknownFile2.png $(canvas 64x64) -draw "scale 2.6667,2.6667 fill '#C8CDD6' polygon 5,2 15,2 20,7 20,22 5,22 fill '#FFFFFF88' polygon 15,2 20,7 15,7"
"$IM" -size 64x64 xc:'#2BB673' -fill white -draw 'scale 1.3333,1.3333 polygon 8,38 20,22 28,32 32,27 40,38 circle 34,14 34,10' "bmp3:$out/bmp.bmp"

# filter buttons
for w in 80 90 100; do
  pic fliterbtn_$w.png $(canvas ${w}x30) -fill white -stroke '#C9CDD4' -draw "roundrectangle 0.5,0.5 $((w-1)).5,29.5 6,6"
  pic fliterbtn_$w.hover.png $(canvas ${w}x30) -fill '#F0F5FF' -stroke "$blue" -draw "roundrectangle 0.5,0.5 $((w-1)).5,29.5 6,6"
done
for w in 90 100; do
  pic fliterbtn_$w.sel.png $(canvas ${w}x30) -fill "$blue" -stroke "$blue" -draw "roundrectangle 0.5,0.5 $((w-1)).5,29.5 6,6"
done
pic fliterbtn_select.png $(canvas 16x16) -stroke "$blue" -strokewidth 2 -fill none -draw 'polyline 3,8 7,12 13,4'
