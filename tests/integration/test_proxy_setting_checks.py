"""The proxy addresses set_setting takes and refuses, from the table the page's own check is
tested against (tests/contract/proxy_settings.json): the page refuses before saving exactly what
the console refuses here."""
import json
import os
import re
import unittest

from brisel import ROOT, Console, Home

CASES = os.path.join(ROOT, "tests", "contract", "proxy_settings.json")
NAMES = {"proxyHttp": "HTTP", "proxyHttps": "HTTPS", "proxySocks": "SOCKS"}


class ProxySettingChecks(unittest.TestCase):
    def test_each_address_is_taken_or_refused_as_the_table_says(self):
        home = Home()
        self.addCleanup(home.cleanup)
        c = Console(home)
        self.addCleanup(c.close)
        with open(CASES, encoding="utf-8") as f:
            cases = json.load(f)
        for case in cases:
            with self.subTest(field=case["field"], value=case["value"], case=case["case"]):
                line = c.call("set_setting", {"key": case["field"], "value": case["value"]})
                if case["accepted"]:
                    self.assertIn("ok", line)
                else:
                    prefix = f"验证错误: Invalid {NAMES[case['field']]} proxy URL: "
                    self.assertRegex(line.get("err", ""), "^" + re.escape(prefix))
        # A refused address leaves the one stored before in place.
        c.ok("set_setting", {"key": "proxyHttp", "value": "127.0.0.1:3128"})
        c.err("set_setting", {"key": "proxyHttp", "value": "http://127.0.0.1:3128\\@127.0.0.3"})
        self.assertEqual(c.ok("get_setting", {"key": "proxyHttp"}), "127.0.0.1:3128")


if __name__ == "__main__":
    unittest.main()
