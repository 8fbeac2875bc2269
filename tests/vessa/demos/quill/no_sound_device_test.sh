#!/bin/sh
# no_sound_device_test.sh <quill>
# Without a sound device quill ends at once with exit code 1, "audio: cannot open." and on
# the next line what to do, naming the device that audiodevice= asked for. Standard error
# holds quill's own log and nothing else: the sound libraries' probing stays out of it.
set -u
quill=$1
conf="$TEST_TMPDIR/no-device.conf"
printf 'pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n' > "$conf"
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$conf"
unset PULSE_SERVER
log="$TEST_TMPDIR/quill.log"
way_out='give "nosound" to play without sound, or start the show with `make run`, which brings its own sound server.'
status=0

expect() {  # expect ADVICE [arguments of quill...]
    advice=$1
    shift
    "$quill" nonet "$@" 2>"$log"
    code=$?
    echo "--- quill nonet $*"
    cat "$log"
    fail() { echo "FAILED: $1"; status=1; }
    [ $code -eq 1 ] || fail "exit code $code"
    grep -qx "ERROR   vessa/demos/system/main_loop.cpp:[0-9]*: audio: cannot open\." "$log" ||
        fail "no ERROR line \"audio: cannot open.\""
    next=$(grep -A1 -x "ERROR .*: audio: cannot open\." "$log" | sed -n 2p)
    case "$next" in
        "ERROR   vessa/demos/system/audio_output.cpp:"*": $advice") ;;
        *) fail "the next line is not \"$advice\"" ;;
    esac
    if grep -qv -E '^[A-Z]+ +[^ ]+:[0-9]+: ' "$log"; then
        fail "lines that are not quill's log:"
        grep -v -E '^[A-Z]+ +[^ ]+:[0-9]+: ' "$log"
    fi
}

expect "audio: no sound device plays here: $way_out"
expect "audio: the default sound device does not play, and audiodevice=studio-42 chooses no other (quill always plays on the default one): $way_out" audiodevice=studio-42
exit $status
