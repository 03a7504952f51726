#!/usr/bin/env python3
"""Reads one delivered message with Python's email package, as a mail
reader would, and checks that it holds what velomar was given.

  mime_check.py MESSAGE [--text FILE] [--charset NAME] [--attachment FILE]
                [--subject TEXT] [--from-name TEXT] [--from-address ADDR]
                [--content TEXT] [--attachment-type TYPE]

With --attachment the message must be multipart/mixed with exactly two
parts: the text (its charset, and its bytes those of --text) and the file
(its name and bytes those of --attachment). Without it, a single text part.
--content is the text a mail reader shows for the text part, decoded by its
charset.
Any defect the parser reports fails the check. Prints what differs and
exits 1 on a failure, 0 otherwise.
"""
import argparse
import email
import email.policy
import os
import sys


def fail(why):
    print(f"mime_check: {why}")
    sys.exit(1)


def expect(what, got, want):
    if got != want:
        fail(f"{what}: got {got!r}, want {want!r}")


def check_defects(part, where):
    if part.defects:
        fail(f"{where}: parser defects {[type(d).__name__ for d in part.defects]}")


def check_text(part, args):
    expect("text part type", part.get_content_type(), "text/plain")
    if args.charset:
        expect("text part charset", part.get_content_charset(), args.charset.lower())
    if args.text:
        with open(args.text, "rb") as f:
            want = f.read()
        expect("text part bytes", part.get_payload(decode=True), want)
    if args.content is not None:
        expect("text part as read", part.get_content(), args.content)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("message")
    parser.add_argument("--text")
    parser.add_argument("--charset")
    parser.add_argument("--attachment")
    parser.add_argument("--subject")
    parser.add_argument("--from-name")
    parser.add_argument("--content")
    parser.add_argument("--from-address")
    parser.add_argument("--attachment-type")
    args = parser.parse_args()

    with open(args.message, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    check_defects(message, "message")
    if args.subject is not None:
        expect("subject", str(message["subject"]), args.subject)
    if args.from_name is not None:
        expect("sender name", message["from"].addresses[0].display_name, args.from_name)
    if args.from_address is not None:
        expect("sender addresses", [a.addr_spec for a in message["from"].addresses], [args.from_address])

    if not args.attachment:
        check_text(message, args)
        return
    expect("message type", message.get_content_type(), "multipart/mixed")
    parts = message.get_payload()
    expect("number of parts", len(parts), 2)
    for i, part in enumerate(parts):
        check_defects(part, f"part {i + 1}")
    check_text(parts[0], args)
    attached = parts[1]
    expect("attachment name", attached.get_filename(), os.path.basename(args.attachment))
    # Readers that know only the Content-Type's name= show that one.
    expect("attachment name in Content-Type", attached["content-type"].params.get("name"),
           os.path.basename(args.attachment))
    if args.attachment_type:
        expect("attachment type", attached.get_content_type(), args.attachment_type)
    with open(args.attachment, "rb") as f:
        want = f.read()
    got = attached.get_payload(decode=True)
    if got != want:
        fail(f"attachment bytes differ: {len(got)} bytes, want {len(want)}")


if __name__ == "__main__":
    main()
