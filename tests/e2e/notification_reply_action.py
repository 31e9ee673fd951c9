# The "Trả lời" action of a desktop notification in the real application. A notification service
# with a reply field ("inline-reply") gets the action as that field, and the words typed into it go
# to the chat as one message of the signed-in user, after which the chat's notification is withdrawn;
# the chat is not opened for it. A service without one gets the plain "reply" action, which opens
# the message's chat, as a click on the notification does, and sends nothing.
# Usage: notification_reply_action.py <build dir> [screenshot folder]

import sys
import time

from desktop_notifications import app_behind_another_window, opened_chat
from e2e_kit import account_id, control, fail, get_control, person_chat, screenshot, wait_until

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "notification_reply_action"
MINH = "Trần Văn Minh"
TEXT = "Mai họp lúc mấy giờ?"
REPLY = "Chín giờ sáng nhé"


def message_notice(notices, origin):
    """Minh's message delivered by the double, and the Notify call it became: (the chat row, the call)."""
    me, minh = account_id(origin, "demo"), account_id(origin, "minh")
    chat = person_chat(origin, me, minh)
    control(origin, "/_control/messages", {"chat": chat["id"], "from": minh, "text": TEXT})
    call = notices.next_call("the message from %s" % MINH)
    if call["call"] != "Notify" or call["summary"] != MINH:
        fail(NAME, "the notification server got %r" % call)
    # One notification for the one message; meanwhile the application has taken the answer to its
    # call, as it has long before a person acts on the notification.
    notices.no_call(1)
    return chat, call


def own_replies(origin, chat, me):
    messages = get_control(origin, "/_control/chats/%d/messages" % chat["id"])["messages"]
    return [m for m in messages if m["from"] == me and m["text"] == REPLY]


def typed_reply():
    with app_behind_another_window(BUILD, NAME, inline_reply=True) as (run, notices):
        app, origin = run.app, run.origin
        me = account_id(origin, "demo")
        chat, call = message_notice(notices, origin)
        if call["actions"][2:] != ["inline-reply", "Trả lời"]:
            fail(NAME, "the notification offers %r, not the reply field" % call["actions"])

        notices.send("reply %d %s" % (call["id"], REPLY))
        wait_until(NAME, "the reply typed into the notification did not reach the chat",
                   lambda: own_replies(origin, chat, me), app)
        closed = notices.next_call("the withdrawal of the answered notification")
        if closed != {"call": "CloseNotification", "id": call["id"]}:
            fail(NAME, "after the reply the notification server got %r" % closed)
        # Sent once, and the window stayed where it was.
        time.sleep(1)
        if len(own_replies(origin, chat, me)) != 1:
            fail(NAME, "the reply reached the chat %d times" % len(own_replies(origin, chat, me)))
        if opened_chat(chat["seen_as"]) is not None:
            fail(NAME, "the reply opened the chat")


def reply_opens_chat():
    with app_behind_another_window(BUILD, NAME) as (run, notices):
        app, origin = run.app, run.origin
        me = account_id(origin, "demo")
        chat, call = message_notice(notices, origin)
        if call["actions"][2:] != ["reply", "Trả lời"]:
            fail(NAME, "the notification offers %r, not the reply action" % call["actions"])
        if opened_chat(chat["seen_as"]) is not None:
            fail(NAME, "the chat is open before the reply action")

        notices.send("invoke %d reply" % call["id"])
        wait_until(NAME, "the notification's reply action did not open the chat",
                   lambda: opened_chat(chat["seen_as"]), app)
        screenshot(SHOTS, "notification_reply_action.png")
        if own_replies(origin, chat, me):
            fail(NAME, "the reply action sent a message")


def main():
    typed_reply()
    reply_opens_chat()
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
