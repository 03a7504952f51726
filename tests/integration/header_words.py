#!/usr/bin/env python3
"""Prints what a delivered message says in words a reader sees: the decoded
Subject, the sender's display name, each attachment's file name and its
text, so that a test can compare them with what was typed.

    header_words.py MESSAGE_FILE
"""
import email
import email.policy
import sys


def readable(value):
    # A header that carries raw UTF-8 (no encoded words) comes back with its
    # bytes escaped; take them as the UTF-8 they are.
    return str(value).encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def main():
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    print("Subject: " + readable(message["Subject"]))
    print("From: " + readable(message["From"].addresses[0].display_name))
    for part in message.iter_attachments():
        print("attachment: " + readable(part.get_filename()))
        sys.stdout.write(part.get_payload(decode=True).decode("utf-8", "replace"))


if __name__ == "__main__":
    main()
