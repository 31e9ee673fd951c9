#!/bin/sh
# Makes the cue sounds of the voice chat and of calls under assets/voice/: the sent and tick cues
# and the four call tones from sox tones, and the spoken waiting and rest prompts of every built-in
# voice folder in Vietnamese and English from espeak-ng. All are small Ogg Vorbis files (16 kHz
# mono, lowest quality setting). Run from anywhere; the output is deterministic for given tool
# versions, and the files are checked in, so the build never runs this.
#
#   tools/voice_cues/make_voice_cues.sh [output folder, default assets/voice]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../../assets/voice"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for tool in sox espeak-ng; do
  command -v "$tool" >/dev/null || { echo "make_voice_cues: $tool is missing" >&2; exit 1; }
done

mkdir -p "$out/call" "$out/cues"

# One note: length in seconds, frequencies (a chord when several), gain in dB; a short fade at both
# ends so that no note clicks.
note() { # file length gain freq...
  file=$1 len=$2 gain=$3
  shift 3
  set -- $(for f in "$@"; do printf 'sine %s ' "$f"; done)
  sox -n -r 16000 -c 1 -b 16 "$file" synth "$len" "$@" remix - gain -n "$gain" fade q 0.01 "$len" 0.03
}
rest() { sox -n -r 16000 -c 1 -b 16 "$1" trim 0 "$2"; }
ogg() { # output inputs...
  target=$1
  shift
  sox "$@" -r 16000 -c 1 -C -1 "$target"
}

note "$work/sent1.wav" 0.07 -14 880
note "$work/sent2.wav" 0.10 -14 1320
ogg "$out/sent.ogg" "$work/sent1.wav" "$work/sent2.wav"

note "$work/tick.wav" 0.05 -18 1600
ogg "$out/tick.ogg" "$work/tick.wav"

note "$work/ring.wav" 0.35 -12 659 831
rest "$work/gap.wav" 0.15
rest "$work/pause.wav" 1.0
ogg "$out/call/bright_ring.ogg" "$work/ring.wav" "$work/gap.wav" "$work/ring.wav" "$work/pause.wav"

note "$work/c1.wav" 0.09 -12 523
note "$work/c2.wav" 0.09 -12 659
note "$work/c3.wav" 0.16 -12 784 1047
ogg "$out/call/bright_connected_r2.ogg" "$work/c1.wav" "$work/c2.wav" "$work/c3.wav"

note "$work/in.wav" 0.20 -11 784 988
rest "$work/ingap.wav" 0.10
rest "$work/inpause.wav" 0.8
ogg "$out/call/bright_incoming.ogg" "$work/in.wav" "$work/ingap.wav" "$work/in.wav" "$work/ingap.wav" \
  "$work/in.wav" "$work/inpause.wav"

note "$work/e1.wav" 0.12 -12 784
note "$work/e2.wav" 0.12 -12 659
note "$work/e3.wav" 0.22 -12 523
ogg "$out/call/bright_ended_r2.ogg" "$work/e1.wav" "$work/e2.wav" "$work/e3.wav"

# The prompts. Each built-in voice folder gets its own espeak-ng variant of its gender; the voices
# of the south ("nam") speak with espeak-ng's southern Vietnamese.
waiting_vi="Bot đang suy nghĩ, bạn chờ một chút nhé."
waiting_en="The bot is thinking. Please wait a moment."
rest_vi="Phần còn lại có trong tin nhắn."
rest_en="The rest is in the chat."

speak() { # folder language voice text
  folder=$1 lang=$2 voice=$3 text=$4 name=$5
  espeak-ng -v "$voice" -s 160 -w "$work/speech.wav" "$text"
  sox "$work/speech.wav" -r 16000 -c 1 -C -1 "$out/cues/$folder/${name}_$lang.ogg" gain -n -3
}

while read -r folder vi en; do
  mkdir -p "$out/cues/$folder"
  speak "$folder" vi "$vi" "$waiting_vi" waiting
  speak "$folder" vi "$vi" "$rest_vi" rest
  speak "$folder" en "$en" "$waiting_en" waiting
  speak "$folder" en "$en" "$rest_en" rest
done <<VOICES
mira_sol vi+f1 en-us+f1
nela_pim vi+f2 en-gb+f2
kora_dep vi-vn-x-south+f3 en-us+f3
tavo_rin vi-vn-x-south+f4 en-gb+f4
beno_lak vi+m1 en-us+m1
saro_vel vi+m2 en-gb+m2
lumi_tok vi-vn-x-south+m3 en-us+m3
dari_wen vi-vn-x-south+m4 en-gb+m4
VOICES

echo "make_voice_cues: $(find "$out" -name '*.ogg' | wc -l) files in $out"
