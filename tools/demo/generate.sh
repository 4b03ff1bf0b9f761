#!/usr/bin/env bash
# Makes the demo catalogue's media from Debian tools: speech from espeak-ng's
# Mandarin voice, video and pictures from ffmpeg's test sources with the
# titles drawn in a CJK font. Nothing is downloaded.
#
#   bash tools/demo/generate.sh [DATA_DIR] [--force]
#
# DATA_DIR defaults to demo-data/ at the top of the repository (git-ignored).
# A file that is already there is kept, so a second run costs nothing; a
# changed catalogue.txt, or --force, makes everything again.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
data="$here/../../demo-data"
force=0
for arg in "$@"; do
  case "$arg" in
    --force) force=1 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "generate: unknown option $arg" >&2; exit 2 ;;
    *) data="$arg" ;;
  esac
done
mkdir -p "$data"
data=$(cd "$data" && pwd)
catalogue="$here/catalogue.txt"
stamp="$data/catalogue.txt"   # copied last: its presence means the content is complete
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

entries() { grep -v '^#' "$catalogue" | grep -v '^[[:space:]]*$'; }

missing_files() {
  local list id number year title speaker attribution license media thumb
  while IFS='|' read -r list id number year title speaker attribution license media thumb; do
    [ "$list" = live ] && continue
    [ -f "$data/$media" ] || echo "$media"
    [ -z "$thumb" ] || [ -f "$data/$thumb" ] || echo "$thumb"
  done < <(entries)
}

if ((force == 0)) && [ -f "$stamp" ] && cmp -s "$catalogue" "$stamp" && [ -z "$(missing_files)" ]; then
  echo "generate: demo content is present in $data"
  exit 0
fi

for tool in espeak-ng ffmpeg; do
  command -v "$tool" >/dev/null || { echo "generate: $tool is missing; run bash tools/setup.sh" >&2; exit 1; }
done
[ -f "$font" ] || { echo "generate: $font is missing; run bash tools/setup.sh" >&2; exit 1; }

# Stale files of another catalogue would be served under the new titles.
if ((force)) || { [ -f "$stamp" ] && ! cmp -s "$catalogue" "$stamp"; }; then
  rm -rf "$data/media" "$data/thumbs"
fi
rm -f "$stamp"
mkdir -p "$data/media" "$data/thumbs" "$data/live"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
started=$(date +%s%N)

# Sermon-like paragraphs, so the audio is minutes of real speech, not a beep.
bodies=(
  "弟兄姊妹平安。今天我们一起来思想神的话语。愿我们安静下来，打开心门，让真理光照我们的生命，使我们在每天的生活中活出信心、盼望和爱。"
  "我们常常在忙碌中忘记停下来。经文提醒我们，要先求神的国和神的义。当我们把重担交托出去，心里就得着真正的平安和安息。"
  "信心不是一时的感觉，而是一步一步的顺服。就像农夫撒种，需要耐心等候。今天让我们彼此鼓励，在困难中仍然坚持走前面的路。"
  "感谢大家收听这篇信息。愿你在这一周里，常常记得今天所听见的话，在家庭、工作和学习中，成为别人的祝福。我们下次再见。"
)

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }

# drawtext reads CJK text from a file, which spares us its escaping rules.
text_file() { printf '%s' "$2" > "$work/$1.txt"; echo "$work/$1.txt"; }

make_thumbnail() {  # id title speaker year number out
  local id=$1 title=$2 speaker=$3 year=$4 number=$5 out=$6
  local t1 t2 line2="$speaker · $year"
  [ -z "$number" ] || line2="第${number}篇 · $line2"
  t1=$(text_file title "$title")
  t2=$(text_file sub "$line2")
  local tmp="$work/thumb.${out##*.}"
  ff -f lavfi -i "gradients=s=480x270:seed=$id:type=linear:nb_colors=3" \
     -vf "drawbox=y=ih*0.62:w=iw:h=ih*0.38:color=black@0.45:t=fill,\
drawtext=fontfile=$font:textfile=$t1:fontsize=36:fontcolor=white:x=24:y=h*0.66,\
drawtext=fontfile=$font:textfile=$t2:fontsize=22:fontcolor=white@0.85:x=24:y=h*0.86" \
     -frames:v 1 -q:v 4 "$tmp"
  mv "$tmp" "$data/$out"
}

speak() {  # text wav
  espeak-ng -v cmn -s 160 -w "$2" "$1"
}

make_audio() {  # id title speaker out
  local id=$1 title=$2 speaker=$3 out=$4
  speak "${title}。${speaker}。${bodies[id % ${#bodies[@]}]}" "$work/speech.wav"
  local codec
  case "$out" in
    *.mp3) codec=(-c:a libmp3lame -b:a 64k -ar 44100) ;;
    *.m4a) codec=(-c:a aac -b:a 64k -ar 44100 -movflags +faststart) ;;
    *.opus) codec=(-c:a libopus -b:a 32k -ar 48000) ;;
    *) echo "generate: no audio format for $out" >&2; exit 1 ;;
  esac
  local tmp="$work/audio.${out##*.}"
  ff -i "$work/speech.wav" -ac 1 "${codec[@]}" -metadata title="$title" -metadata artist="$speaker" "$tmp"
  mv "$tmp" "$data/$out"
}

make_video() {  # id title speaker out
  local id=$1 title=$2 speaker=$3 out=$4
  speak "${title}。${speaker}。欢迎观看本篇信息。" "$work/speech.wav"
  local t1 t2
  t1=$(text_file title "$title")
  t2=$(text_file sub "$speaker")
  local tmp="$work/video.mp4"
  ff -f lavfi -i "testsrc2=s=640x360:r=25" -i "$work/speech.wav" -map 0:v -map 1:a -shortest \
     -vf "drawbox=y=ih*0.64:w=iw:h=ih*0.36:color=black@0.55:t=fill,\
drawtext=fontfile=$font:textfile=$t1:fontsize=34:fontcolor=white:x=(w-tw)/2:y=h*0.68,\
drawtext=fontfile=$font:textfile=$t2:fontsize=22:fontcolor=white@0.85:x=(w-tw)/2:y=h*0.80" \
     -c:v libx264 -preset veryfast -crf 30 -pix_fmt yuv420p -g 50 \
     -c:a aac -b:a 64k -ar 44100 -ac 1 -movflags +faststart \
     -metadata title="$title" -metadata artist="$speaker" "$tmp"
  mv "$tmp" "$data/$out"
}

count=0
while IFS='|' read -r list id number year title speaker attribution license media thumb; do
  [ "$list" = live ] && continue
  if [ -n "$thumb" ] && [ ! -f "$data/$thumb" ]; then
    make_thumbnail "$id" "$title" "$speaker" "$year" "$number" "$thumb"
  fi
  if [ ! -f "$data/$media" ]; then
    case "$list" in
      audio) make_audio "$id" "$title" "$speaker" "$media" ;;
      video) make_video "$id" "$title" "$speaker" "$media" ;;
      *) echo "generate: unknown list '$list' for id $id" >&2; exit 1 ;;
    esac
    count=$((count + 1))
  fi
done < <(entries)

cp "$catalogue" "$stamp"
elapsed=$((($(date +%s%N) - started) / 1000000))
echo "generate: made $count media files in ${elapsed} ms; $(du -sh "$data" | cut -f1) in $data"
