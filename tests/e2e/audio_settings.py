# The audio devices section of the real application's settings, over a private PulseAudio whose test
# microphone hears an espeak-ng recording: the microphone picker lists the test microphone, and
# choosing it is saved on this computer; the meter lights while the microphone hears speech; the
# output picker chooses the second sink, and the test sound plays on it; when that sink goes away, a
# notice says the default speaker took over. The reading voice row opens the picker, whose sample plays
# from the server and whose row press saves the voice to the account.
# Usage: audio_settings.py <build dir> [screenshot folder]

import json
import os
import sys
import tempfile
import time

import e2e_kit as kit

NAME = "audio_settings"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None


def lit(app):
    meter = kit.find_id("set-audio-meter")
    if meter is None:
        return 0
    return int(meter.description.split(" / ")[0] or 0)


def main():
    with tempfile.TemporaryDirectory(prefix="plimo-audio-") as work, kit.private_pulse() as pulse:
        pulse.feed_microphone("testmic", kit.speech_wav(os.path.join(work, "speech.wav")))
        with kit.signed_in_app(BUILD, NAME) as run:
            app, home, origin = run.app, run.home, run.origin
            kit.press(NAME, app, "account-menu")
            kit.press(NAME, app, "menu-settings")
            kit.wait_shown(NAME, app, "settings-close")
            kit.bring_into_view(NAME, app, "set-audio-in")
            kit.press(NAME, app, "set-audio-in")
            kit.wait_shown(NAME, app, "set-audio-in-testmic")
            kit.screenshot(SHOTS, "audio_settings_inputs.png")
            kit.press(NAME, app, "set-audio-in-testmic")
            saved = kit.key_file(os.path.join(home, "config", "plimochat"), "plimochat.audio_in")
            kit.wait_until(NAME, "the microphone choice was not saved",
                           lambda: os.path.exists(saved) and "testmic" in open(saved).read(), app)
            # The test button lies below the meter: focusing it scrolls both into view.
            kit.bring_into_view(NAME, app, "set-audio-test")
            kit.wait_until(NAME, "the meter stayed dark while the microphone heard speech", lambda: lit(app) > 0, app)
            kit.screenshot(SHOTS, "audio_settings_meter.png")

            kit.bring_into_view(NAME, app, "set-audio-out")
            kit.press(NAME, app, "set-audio-out")
            kit.wait_shown(NAME, app, "set-audio-out-default")
            kit.press(NAME, app, "set-audio-out-pulse/beta")
            saved_out = kit.key_file(os.path.join(home, "config", "plimochat"), "plimochat.audio_out")
            kit.wait_until(NAME, "the output choice was not saved",
                           lambda: os.path.exists(saved_out) and "beta" in open(saved_out).read(), app)
            kit.press(NAME, app, "set-audio-test")
            deadline = time.monotonic() + 10
            while "beta" not in pulse.sink_inputs():
                if time.monotonic() > deadline:
                    kit.screenshot(SHOTS, "audio_settings_test_failed.png")
                    kit.fail(NAME, "the test sound did not play on the chosen output: %r" % pulse.sink_inputs())
                time.sleep(0.02)

            # The reading voice: the row opens the picker, a sample plays from the server, a row press
            # saves the voice to the account.
            kit.bring_into_view(NAME, app, "set-voice")
            kit.press(NAME, app, "set-voice")
            kit.wait_shown(NAME, app, "voice-row-nela_pim")
            kit.press(NAME, app, "voice-sample-nela_pim")
            kit.wait_until(NAME, "no sample was asked for",
                           lambda: kit.requests(origin, "/api/v1/voices/nela_pim/sample"), app)
            kit.screenshot(SHOTS, "audio_settings_voice_picker.png")
            kit.press(NAME, app, "voice-row-nela_pim")

            def voice_saved():
                for r in kit.requests(origin, "/api/v1/prefs/settings"):
                    if r["method"] == "PUT" and json.loads(r["body"] or "{}").get("tts_voice") == "nela_pim":
                        return True
                return None
            kit.wait_until(NAME, "the double never got the chosen voice", voice_saved, app)
            kit.wait_shown(NAME, app, "voice-picked-nela_pim")
            kit.press(NAME, app, "voices-back")
            kit.wait_shown(NAME, app, "settings-close")

            # The chosen speaker goes away: the home screen says the default took its place.
            for line in pulse.pactl("list", "short", "modules").splitlines():
                fields = line.split("\t")
                if len(fields) > 2 and "sink_name=beta " in fields[2] + " ":
                    pulse.pactl("unload-module", fields[0])
            kit.wait_until(NAME, "no notice told that the default speaker took over",
                           lambda: any(kit.showing(n) for n in kit.find_all(
                               lambda n: (n.name or "").startswith("Đã chuyển về loa mặc định"))), app)
            kit.screenshot(SHOTS, "audio_settings_output_gone.png")
    print(NAME + ": passed")


main()
