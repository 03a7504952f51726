#!/usr/bin/env python3
"""Reconciles a load run through the cluster (cluster_road.sh) three ways:
what each visitor was told, what each node's telvo wrote in its operator
log, and what reached the fax service's mailbox. Prints the tables and every
broken rule; exits 1 when a rule is broken.

    cluster_reconcile.py RESULTS MAILDIR KILLED NODE=LOG...

RESULTS holds one line per request (cluster_load.sh), MAILDIR the fax
service's Maildir, KILLED the node that was stopped hard ("-" for none),
and each NODE=LOG names a node and its telvo log.

The rules: every document the visitor was told sent arrives at least once;
a document that arrives more than once came through the node that died; a
document told or logged not sent arrives nowhere; every document logged
sent arrives; no document is logged by two nodes (a request sent twice);
nothing arrives that no request asked for; telvo logged nothing but the
load's documents (the health checks never run it). Unknown documents and
requests the load balancer answered (502, 503, 504, or no answer) are
listed with what became of each of their documents.
"""
import email
import email.policy
import os
import re
import sys
import urllib.parse
from collections import Counter, defaultdict

DOCUMENTS = ("faxback", "faxgram")
# The node a message came from, by the address of its link to the fax service.
NODE_OF_LINK = re.compile(r"\[10\.255\.1(\d)\.2\]")
NUMBER = re.compile(r"^1212555(\d{4})@fax\.test$")
FIELD = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)=("(?:[^"\\]|\\.)*"|\S*)')


def log_fields(line):
    """The key=value fields of one "telvo: " record, or None for another line.

    Values are bare or double-quoted with backslash escapes, and bytes
    that could be taken for something else are written as %XX; an unquoted
    result or note runs to the end of the line, as older records wrote it.
    Words a web server puts after the record end it.
    """
    start = line.find("telvo: ")
    if start < 0:
        return None
    rest = line[start + len("telvo: "):].rstrip("\n")
    fields = {}
    pos = 0
    while pos < len(rest):
        match = FIELD.match(rest, pos)
        if not match:
            return fields or None
        key, value = match.group(1), match.group(2)
        if value.startswith('"'):
            value = re.sub(r"\\(.)", r"\1", value[1:-1])
        elif key in ("result", "note"):
            fields[key] = rest[match.start(2):]
            return fields
        fields[key] = urllib.parse.unquote(value)
        pos = match.end()
        while pos < len(rest) and rest[pos] == " ":
            pos += 1
    return fields


def outcome(status, url):
    """What the visitor got, as one word."""
    if status == "303" and url.endswith("/sent.html"):
        return "sent"
    if status == "303" and "/error.html" in url:
        match = re.search(r"reason=([^&]*)", url)
        return "error:" + (match.group(1) if match else "?")
    if status == "000":
        return "no answer"
    if status in ("502", "503", "504"):
        return "load balancer " + status
    return "HTTP " + status


def read_results(path):
    told = {}
    for line in open(path, encoding="utf-8"):
        n, status, url, node, _seconds = line.split()
        told[int(n)] = (outcome(status, url), node)
    return told


def read_arrivals(maildir):
    """(request, document) -> the nodes each copy came through."""
    arrived = defaultdict(list)
    stray = []
    new = os.path.join(maildir, "new")
    for name in sorted(os.listdir(new)):
        with open(os.path.join(new, name), "rb") as f:
            message = email.message_from_binary_file(f, policy=email.policy.compat32)
        match = NUMBER.match(message.get("Delivered-To", ""))
        subject = message.get("Subject", "")
        document = "faxback" if subject.startswith("FAXBACK") else "faxgram" if subject == "FaxGram" else None
        if not match or not document:
            stray.append(name)
            continue
        links = NODE_OF_LINK.findall(" ".join(message.get_all("Received", [])))
        arrived[(int(match.group(1)), document)].append("node" + links[0] if links else "?")
    return arrived, stray


def read_logs(node_logs):
    """(request, document) -> [(node, result)] from every node's telvo log,
    and the lines that belong to no document of the load (a health check
    that ran the gateway would leave one)."""
    logged = defaultdict(list)
    foreign = []
    for node, path in node_logs:
        for line in open(path, encoding="utf-8", errors="replace"):
            fields = log_fields(line)
            if not fields:
                continue
            match = NUMBER.match(fields.get("to", ""))
            if match and "result" in fields and fields.get("document") in DOCUMENTS:
                logged[(int(match.group(1)), fields["document"])].append((node, fields["result"]))
            else:
                foreign.append(f"{node}: {line.strip()}")
    return logged, foreign


def fate(key, arrived, logged):
    copies = arrived.get(key, [])
    log = "; ".join(f"{node}: {result}" for node, result in logged.get(key, [])) or "no log line"
    return f"{key[1]} arrived {len(copies)}x {'via ' + ','.join(copies) if copies else ''} ({log})"


def main(argv):
    if len(argv) < 5:
        print(__doc__.strip().splitlines()[3], file=sys.stderr)
        return 2
    results, maildir, killed = argv[1], argv[2], argv[3]
    node_logs = [arg.split("=", 1) for arg in argv[4:]]
    told = read_results(results)
    arrived, stray = read_arrivals(maildir)
    logged, foreign = read_logs(node_logs)
    broken = ["a telvo line no request of the load explains: " + line for line in foreign]

    by_outcome = Counter(visitor for visitor, _node in told.values())
    print("| the visitor got | requests |")
    print("|---|---:|")
    for visitor, count in sorted(by_outcome.items()):
        print(f"| {visitor} | {count} |")

    keys = [(n, d) for n in sorted(told) for d in DOCUMENTS]
    copies = Counter(min(len(arrived.get(k, [])), 2) for k in keys)
    duplicates = {k: v for k, v in arrived.items() if len(v) > 1}
    print()
    print("| documents | count |")
    print("|---|---:|")
    print(f"| asked for | {len(keys)} |")
    print(f"| arrived once | {copies[1]} |")
    print(f"| arrived more than once | {copies[2]} |")
    print(f"| arrived nowhere | {copies[0]} |")
    print(f"| logged sent / not sent / unknown / no line | "
          f"{sum(1 for k in keys if any(r.startswith('sent') for _, r in logged.get(k, [])))} / "
          f"{sum(1 for k in keys if any(r.startswith('not sent') for _, r in logged.get(k, [])))} / "
          f"{sum(1 for k in keys if any(r.startswith('unknown') for _, r in logged.get(k, [])))} / "
          f"{sum(1 for k in keys if not logged.get(k))} |")
    print()

    for key, nodes in sorted(duplicates.items()):
        print(f"duplicate: request {key[0]} {key[1]} arrived {len(nodes)}x via {','.join(nodes)}")
        if set(nodes) != {killed}:
            broken.append(f"request {key[0]} {key[1]}: doubled, and not by the node that died")
    if len(duplicates) > 5:
        print(f"FINDING: {len(duplicates)} documents arrived more than once")

    for n in sorted(told):
        visitor, node = told[n]
        for document in DOCUMENTS:
            key = (n, document)
            count = len(arrived.get(key, []))
            results = [result for _node, result in logged.get(key, [])]
            if visitor == "sent" and count == 0:
                broken.append(f"request {n}: told sent, {fate(key, arrived, logged)}")
            if visitor == "error:not-sent" and count:
                broken.append(f"request {n}: told not sent, {fate(key, arrived, logged)}")
            if any(r.startswith("not sent") for r in results) and count:
                broken.append(f"request {n}: logged not sent, {fate(key, arrived, logged)}")
            if any(r.startswith("sent") for r in results) and count == 0:
                broken.append(f"request {n}: logged sent, {fate(key, arrived, logged)}")
            if visitor == "sent" and results and not all(r.startswith("sent") for r in results):
                broken.append(f"request {n}: told sent, {fate(key, arrived, logged)}")
            if len({node for node, _ in logged.get(key, [])}) > 1:
                broken.append(f"request {n}: handled by two nodes, {fate(key, arrived, logged)}")
            if any(r.startswith("unknown") for r in results):
                print(f"unknown: request {n} ({node}) {fate(key, arrived, logged)}")
        if visitor != "sent" and not visitor.startswith("error:"):
            print(f"{visitor}: request {n} ({node}): "
                  + " | ".join(fate((n, d), arrived, logged) for d in DOCUMENTS))
        elif visitor.startswith("error:") and visitor != "error:not-sent":
            print(f"{visitor}: request {n} ({node}): "
                  + " | ".join(fate((n, d), arrived, logged) for d in DOCUMENTS))

    unasked = sorted(k for k in arrived if k[0] not in told)
    for name in stray:
        broken.append(f"a message no request asked for arrived: {name}")
    for key in unasked:
        broken.append(f"request {key[0]} was never made, yet its {key[1]} arrived")

    for rule in broken:
        print("BROKEN: " + rule)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
