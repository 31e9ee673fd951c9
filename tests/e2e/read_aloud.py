# Reading a bot's message aloud in the real application against the double's demo world, over a private
# PulseAudio: in the echo bot's chat the pointer over the bot's latest message shows its speaker button beside
# it; a press starts the reading (the progress ring shows and the double serves the speech segments),
# and a second press pauses it ("Nghe tiếp").
# Usage: read_aloud.py <build dir> [screenshot folder]

import json
import sys
import urllib.request

import e2e_kit as kit

NAME = "read_aloud"
BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None


def bot_answer(origin, chat, bot):
    """The bot's latest message with a text, else None."""
    listed = kit.get_control(origin, "/_control/chats/%d/messages" % chat)["messages"]
    answers = [m for m in listed if m["from"] == bot and (m.get("text") or "").strip()]
    return answers[-1] if answers else None


def speaker_of(message_id):
    """The showing hover speaker button of the message, else None."""
    suffix = "-%d" % message_id
    found = kit.find_all(lambda n: (n.get_accessible_id() or "").startswith("hover-speaker-")
                         and (n.get_accessible_id() or "").endswith(suffix) and kit.showing(n))
    return found[0] if found else None


def segment_requests(origin):
    """The speech segment requests the double logged."""
    with urllib.request.urlopen(origin + "/_control/log", timeout=5) as answer:
        log = json.load(answer)["requests"]
    return [r for r in log if r.get("method", "GET") == "GET" and "/speech/" in r["path"]]


def main():
    with kit.private_pulse():
        with kit.signed_in_app(BUILD, NAME) as run:
            app, origin = run.app, run.origin
            _, bot, chat = kit.open_echo_bot_chat(NAME, app, origin)
            # A reading of several segments of 10 s (one for every 200 bytes): it goes on through both
            # clicks, each of which waits for the button to hold still and the pointer to rest on it.
            # Short lines keep the bubble narrow, its speaker slot beside it in view.
            kit.control(origin, "/_control/messages", {"chat": chat["id"], "from": bot,
                                                       "text": "\n".join(["Dòng %d của tin đọc to." % n for n in range(50)])})
            answer = kit.wait_until(NAME, "the bot's chat holds no text of the bot",
                                    lambda: bot_answer(origin, chat["id"], bot), app)
            message_id = answer["id"]
            kit.control(origin, "/_control/voice_bot", {"segment_ms": 10000})

            # The pointer over the answer shows its speaker button beside it.
            def answer_label():
                found = [n for n in kit.chat_readings(answer["text"])]
                return found[-1] if found else None
            label = kit.wait_until(NAME, "the answer does not show", answer_label, app)
            kit.hover_node(app, label)
            speaker = kit.wait_until(NAME, "no speaker button beside the hovered answer",
                                     lambda: speaker_of(message_id), app)
            kit.screenshot(SHOTS, "read_aloud_hover.png")
            before = len(segment_requests(origin))
            kit.click_node(NAME, app, speaker)
            kit.wait_until(NAME, "the double served no speech segment",
                           lambda: len(segment_requests(origin)) > before, app)
            # Reading: the button offers to pause and tells the progress of its ring, which shows.
            def reading():
                node = speaker_of(message_id)
                return node is not None and node.name == "Tạm dừng" and (node.description or "").endswith("%")
            kit.wait_until(NAME, "the button does not show the reading", reading, app)
            kit.screenshot(SHOTS, "read_aloud_reading.png")
            # A second press pauses the reading.
            kit.click_node(NAME, app, speaker_of(message_id))
            kit.wait_until(NAME, "the reading did not pause", lambda: speaker_of(message_id) is not None
                           and speaker_of(message_id).name == "Nghe tiếp", app)
            kit.screenshot(SHOTS, "read_aloud_paused.png")
    print(NAME + ": passed")


main()
