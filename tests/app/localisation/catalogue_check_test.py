#!/usr/bin/env python3
"""The catalogue check must catch a tr/trf literal without an entry, a lost or added placeholder and a
stale generated catalogue, and must not be fooled by comments."""

import copy
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tools" / "catalogue"))

import catalogue as cat  # noqa: E402
import check  # noqa: E402


def keys_of(source):
    return [(use.function, use.key, use.line) for use in check.uses_in(Path("x.cc"), source)]


class FindsLiterals(unittest.TestCase):
    def test_calls_comments_and_concatenation(self):
        source = "\n".join([
            'auto a = tr("Xoá");',
            '// tr("Trong chú thích")',
            '/* trf("Cũng trong chú thích {n}",',
            '   {}) */ auto b = plimo::tr("Nối " "chuỗi");',
            'auto c = trf(',
            '    "Đã chọn {n}", {{"n", 3}});',
            'auto d = str("không phải tr"); auto e = ptr("x");',
            'auto f = tr("Có \\"ngoặc\\" bên trong");',
            'auto g = tr(someVariable);',
            'auto h = "tr(\\"trong chuỗi\\")";',
        ])
        self.assertEqual(keys_of(source), [
            ("tr", "Xoá", 1),
            ("tr", "Nối chuỗi", 4),
            ("trf", "Đã chọn {n}", 5),
            ("tr", 'Có "ngoặc" bên trong', 8),
        ])


class ChecksTheTree(unittest.TestCase):
    def setUp(self):
        self.text_table = cat.load_json(REPO / "tools" / "catalogue" / "text_table.json")
        self.english = cat.load_json(REPO / "tools" / "catalogue" / "english.json")
        self.generated = (REPO / "app" / "localisation" / "text_catalogue.cc").read_text(encoding="utf-8")
        self.folder = tempfile.TemporaryDirectory()
        self.root = Path(self.folder.name)
        (self.root / "app" / "screens").mkdir(parents=True)
        (self.root / "tests").mkdir()

    def tearDown(self):
        self.folder.cleanup()

    def write(self, relative, text):
        (self.root / relative).write_text(text, encoding="utf-8")

    def run_check(self, text_table=None, english=None, generated=None):
        text_table = text_table or self.text_table
        english = english or self.english
        if generated is None:
            generated = cat.render_cc(cat.build(text_table, english))
        return check.check(self.root, text_table, english, generated)

    def test_the_committed_tree_passes(self):
        problems, _ = check.check(REPO, self.text_table, self.english, self.generated)
        self.assertEqual(problems, [])

    def test_a_literal_without_entry_fails_and_is_named(self):
        self.write("app/screens/a.cc", 'void f() {\n  tr("Xoá");\n  trf("Đã chọn {n}", {});\n  tr("Không có đâu");\n}\n')
        self.write("tests/t.cc", 'tr("Chỉ trong kiểm thử");\n')
        problems, checked = self.run_check()
        self.assertEqual(checked, 3)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("app/screens/a.cc:4", problems[0])
        self.assertIn("Không có đâu", problems[0])

    def test_an_added_text_satisfies_the_check(self):
        self.write("app/screens/a.cc", 'tr("Không có đâu");\n')
        english = copy.deepcopy(self.english)
        english["added"]["Không có đâu"] = "Not there"
        problems, _ = self.run_check(english=english)
        self.assertEqual(problems, [])

    def test_a_dropped_placeholder_fails(self):
        text_table = copy.deepcopy(self.text_table)
        rows = text_table["tables"][0]["rows"]
        row = next(r for r in rows if r[0] == "{n} người")
        row[1] = "people"
        problems, _ = self.run_check(text_table=text_table)
        self.assertTrue(any("'{n} người'" in p and "drops {n}" in p for p in problems), problems)

    def test_an_added_placeholder_fails(self):
        english = copy.deepcopy(self.english)
        english["tables"]["1"]["Chuyển"] = "Switch {x}"
        problems, _ = self.run_check(english=english)
        self.assertTrue(any("adds {x}" in p for p in problems), problems)

    def test_an_added_text_with_another_placeholder_fails(self):
        english = copy.deepcopy(self.english)
        english["added"]["Còn {n} việc"] = "{count} tasks left"
        problems, _ = self.run_check(english=english)
        self.assertTrue(any("drops {n}" in p and "adds {count}" in p for p in problems), problems)

    def test_a_stale_generated_catalogue_fails(self):
        problems, _ = self.run_check(generated=self.generated.replace('"Clear pick"', '"Deselect"'))
        self.assertTrue(any("out of date" in p for p in problems), problems)

    def test_a_missing_english_text_fails(self):
        english = copy.deepcopy(self.english)
        del english["tables"]["1"]["Chuyển"]
        problems, _ = self.run_check(english=english, generated=self.generated)
        self.assertTrue(any("no English text" in p and "Chuyển" in p for p in problems), problems)


if __name__ == "__main__":
    unittest.main()
