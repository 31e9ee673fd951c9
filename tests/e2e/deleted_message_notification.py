# The desktop notification of a message its sender deleted, in the real application: while another
# program's window has the focus, a message from another person becomes a notification; when its
# sender takes it back for everyone, the notification is closed, so the deleted words stay on
# screen nowhere. A message whose notification has already been replaced by a newer one of the same
# chat closes nothing when it is deleted: the next call the notification server gets is another
# person's message sent after that deletion.
# Usage: deleted_message_notification.py <build dir> [screenshot folder]

import sys

from desktop_notifications import app_behind_another_window
from e2e_kit import account_id, control, fail, person_chat, screenshot

BUILD = sys.argv[1]
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
NAME = "deleted_message_notification"
MINH = "Trần Văn Minh"


def notified(notices, origin, chat, minh, text):
    """Minh's message `text`, sent by the double, and the Notify call it brought."""
    message = control(origin, "/_control/messages", {"chat": chat, "from": minh, "text": text})["id"]
    call = notices.next_call("the message %r" % text)
    if call["call"] != "Notify" or call["summary"] != MINH or call["body"] != text:
        fail(NAME, "the notification server got %r for %r" % (call, text))
    return message, call


def main():
    with app_behind_another_window(BUILD, NAME) as (run, notices):
        origin = run.origin
        me, minh = account_id(origin, "demo"), account_id(origin, "minh")
        chat = person_chat(origin, me, minh)["id"]

        first, _ = notified(notices, origin, chat, minh, "Mật khẩu wifi là 12345678")
        second, shown = notified(notices, origin, chat, minh, "À nhầm, đừng để ý tin trên")

        # The chat's notification tells the second message now: deleting the first leaves it. Lan's
        # message comes after the deletion, so its notification is the next call the server gets.
        control(origin, "/_control/messages/delete", {"id": first})
        lan = account_id(origin, "lan")
        control(origin, "/_control/messages", {"chat": person_chat(origin, me, lan)["id"], "from": lan,
                                               "text": "Tối nay gặp nhé"})
        call = notices.next_call("Lan's message")
        if call["call"] != "Notify" or call["body"] != "Tối nay gặp nhé":
            fail(NAME, "deleting a message no notification tells brought %r" % call)

        control(origin, "/_control/messages/delete", {"id": second})
        call = notices.next_call("the deletion of the message the notification tells")
        if call != {"call": "CloseNotification", "id": shown["id"]}:
            fail(NAME, "the deletion brought %r, not the close of notification %d" % (call, shown["id"]))
        screenshot(SHOTS, "deleted_message_notification.png")
    print(NAME + ": passed")


if __name__ == "__main__":
    main()
