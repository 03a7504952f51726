#!/usr/bin/env python3
"""The cluster road's reading of telvo's operator lines: records of either
form (result running to the end of the line, or key=value with quoted
values and backslash escapes), wherever the web server puts the record in
its own line."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cluster_reconcile import log_fields  # noqa: E402

TO = "12125550003@fax.test"


class LogFieldsTest(unittest.TestCase):
    def test_records(self):
        cases = [
            (f"telvo: request=1-2 client=10.255.2.1 document=faxback type=FAXBACK to={TO} "
             "result=sent: 250 2.0.0 Ok: queued as DC1BFA72555",
             "faxback", "sent: 250 2.0.0 Ok: queued as DC1BFA72555"),
            (f'telvo: request=1-2 client=10.255.2.1 document=faxgram type=FAXGRAM to={TO} '
             'result="not sent: mailer exit 3: server said \\"no\\" \\\\ twice"',
             "faxgram", 'not sent: mailer exit 3: server said "no" \\ twice'),
            (f'telvo: request=1-2 client=10.255.2.1 document="price list" type=FAXDOC to={TO} '
             'result="unknown: time limit"',
             "price list", "unknown: time limit"),
            (f'2026/12/12 19:13:06 [error] 1067#1067: *6 FastCGI sent in stderr: "telvo: request=1-2 '
             f'client=192.0.2.7 document=price%20list type=FAXDOC to={TO} result="sent: 100%25 queued" '
             'while reading response header from upstream, client: 192.0.2.7',
             "price list", "sent: 100% queued"),
            (f'2026/12/12 19:13:06 [error] 1067#1067: *6 FastCGI sent in stderr: "telvo: request=1-2 '
             f'client=192.0.2.7 document=faxback type=FAXBACK to={TO} result=sent',
             "faxback", "sent"),
        ]
        for line, document, result in cases:
            with self.subTest(line=line):
                fields = log_fields(line)
                self.assertEqual(fields["document"], document)
                self.assertEqual(fields["to"], TO)
                self.assertEqual(fields["result"], result)

    def test_notes_and_other_lines(self):
        self.assertEqual(log_fields('telvo: request=1-2 client=x note="LogFile: cannot open"')["note"],
                         "LogFile: cannot open")
        self.assertIsNone(log_fields("lighttpd: something else"))


if __name__ == "__main__":
    unittest.main()
