"""The English text catalogue: reading the text table, building the tables, writing the C++ data.

The catalogue has fourteen tables from a Vietnamese key to its English text, consulted in order; the
first table that holds a key wins. Two reviewable data files in this folder feed it:

  text_table.json  the text table as extracted by `generate.py --extract`: every table with its rows
                   in order (key, and the English text where the table shows one), the English texts of
                   the keys that stand in two tables, and the figures the table states about itself.
  english.json     the English texts written for the rows that show none, per table, and the texts of
                   the program that the text table does not list ("added", consulted as part of table 1).

Everything here is plain Python 3 without third-party modules: CI runs it without network access.
"""

from __future__ import annotations

import json
import re
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
TEXT_TABLE_JSON = HERE / "text_table.json"
ENGLISH_JSON = HERE / "english.json"
CATALOGUE_CC = REPO / "app" / "localisation" / "text_catalogue.cc"

TABLE_COUNT = 14
PLACEHOLDER = re.compile(r"\{([A-Za-z_][A-Za-z0-9_]*)\}")
ARROW = '" \u2192 "'  # '" → "' between a key and its English text


class CatalogueError(Exception):
    pass


# ---------------------------------------------------------------------------------------------------
# Extraction from the text table (a Markdown document).


def _unescape_row_text(text: str) -> str:
    # The table writes a line break inside a key as the two characters "\n".
    return text.replace("\\n", "\n")


def parse_row(line: str) -> tuple[str, str | None]:
    """One row '- "key"' or '- "key" → "English"'. Quotes inside a key belong to it."""
    if not line.startswith('- "') or not line.endswith('"'):
        raise CatalogueError(f"not a catalogue row: {line!r}")
    body = line[2:]
    arrows = body.count(ARROW)
    if arrows > 1:
        raise CatalogueError(f"row with more than one arrow: {line!r}")
    if arrows == 1:
        at = body.index(ARROW)
        key, english = body[1:at], body[at + len(ARROW):-1]
        return _unescape_row_text(key), _unescape_row_text(english)
    return _unescape_row_text(body[1:-1]), None


_TABLE_HEADING = re.compile(r"^Table (\d+) \((\d[\d,]*) entries\): (.*)$")
_DUPLICATE_ROW = re.compile(r'^\| "(.*)" \| (\d+), "(.*)" \| (\d+), "(.*)" \|$')


def _number(text: str) -> int:
    return int(text.replace(",", ""))


def _stated_figures(section: str) -> dict:
    """The figures the text table states about itself, for the self-check."""
    stated: dict = {}
    sizes = re.search(r"Sizes: (.*?)(?:\n|$)", section)
    if not sizes:
        raise CatalogueError("the text table states no sizes")
    line = sizes.group(1)
    per_table = {}
    for m in re.finditer(r"Table (\d+)(?: holds)? (\d[\d,]*)", line):
        per_table[m.group(1)] = _number(m.group(2))
    stated["table_sizes"] = per_table
    totals = re.search(r"(\d[\d,]*) entries and (\d[\d,]*) different keys, since (\d+) keys stand in two tables",
                       line)
    if not totals:
        raise CatalogueError("the text table states no totals")
    stated["entries"], stated["distinct_keys"], stated["duplicates"] = (_number(g) for g in totals.groups())
    marks = re.search(r"There are (\d+) such keys", section)
    stated["context_marks"] = _number(marks.group(1)) if marks else None
    placeholders = re.search(r"(\d[\d,]*) keys hold placeholders", section)
    stated["placeholder_keys"] = _number(placeholders.group(1)) if placeholders else None
    names = {}
    for m in re.finditer(r'"\{(\w+)\}" \((?:[^()]*?, )?(\d+)(?: keys)?\)', section):
        names[m.group(1)] = int(m.group(2))
    stated["placeholder_names"] = names
    breaks = re.search(r"(\w+) keys hold a line break", section)
    stated["line_break_keys"] = _word_number(breaks.group(1)) if breaks else None
    return stated


def _word_number(word: str) -> int:
    words = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6}
    return words[word.lower()] if word.lower() in words else int(word)


def extract(document: str, title: str = "Text catalogue") -> dict:
    """Reads the section whose level-one heading ends with `title`, up to the next level-one heading."""
    lines = document.split("\n")
    try:
        start = next(i for i, line in enumerate(lines)
                     if line.startswith("# ") and line.rstrip().endswith(title))
    except StopIteration:
        raise CatalogueError(f"no section titled {title!r}") from None
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("# ")), len(lines))
    section_lines = lines[start:end]
    section = "\n".join(section_lines)

    tables: list[dict] = []
    duplicates: list[dict] = []
    current = None
    for line in section_lines:
        heading_match = _TABLE_HEADING.match(line)
        if heading_match:
            current = {
                "number": int(heading_match.group(1)),
                "stated_size": _number(heading_match.group(2)),
                "about": heading_match.group(3),
                "rows": [],
            }
            tables.append(current)
            continue
        dup = _DUPLICATE_ROW.match(line)
        if dup and current is None:
            duplicates.append({
                "key": dup.group(1),
                "first": [int(dup.group(2)), dup.group(3)],
                "later": [int(dup.group(4)), dup.group(5)],
            })
            continue
        if line.startswith('- "'):
            if current is None:
                continue  # rows of the prose above the tables, if any
            key, english = parse_row(line)
            current["rows"].append([key, english])
        elif line.startswith("**") and current is not None:
            current = None  # the table lists end at the next bold heading

    if [t["number"] for t in tables] != list(range(1, TABLE_COUNT + 1)):
        raise CatalogueError(f"expected tables 1 to {TABLE_COUNT}, found {[t['number'] for t in tables]}")
    return {"tables": tables, "duplicates": duplicates, "stated": _stated_figures(section)}


# ---------------------------------------------------------------------------------------------------
# Building the tables.


@dataclass
class Table:
    number: int
    about: str
    entries: list[tuple[str, str]] = field(default_factory=list)
    added: list[tuple[str, str]] = field(default_factory=list)  # table 1 only


@dataclass
class Catalogue:
    tables: list[Table]

    def all_entries(self):
        for table in self.tables:
            for key, english in table.entries + table.added:
                yield table.number, key, english

    def lookup(self) -> dict[str, str]:
        """Key to English as the lookup sees it: the earlier table wins."""
        result: dict[str, str] = {}
        for _, key, english in self.all_entries():
            result.setdefault(key, english)
        return result


def load_json(path: Path) -> dict:
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def build(text_table: dict, english: dict) -> Catalogue:
    """Combines the extracted text table with the written English texts. Every row gets exactly one
    English text: the one the table shows, else the duplicate table's, else english.json's."""
    written = english.get("tables", {})
    duplicate_english: dict[tuple[int, str], str] = {}
    for dup in text_table.get("duplicates", []):
        for number, text in (dup["first"], dup["later"]):
            duplicate_english[(number, dup["key"])] = text

    problems: list[str] = []
    used_written: set[tuple[str, str]] = set()
    tables: list[Table] = []
    for t in text_table["tables"]:
        number = t["number"]
        table = Table(number=number, about=t["about"])
        own = written.get(str(number), {})
        seen: set[str] = set()
        for key, shown in t["rows"]:
            if key in seen:
                problems.append(f"table {number}: key listed twice: {key!r}")
                continue
            seen.add(key)
            text = shown
            if text is None:
                text = duplicate_english.get((number, key))
            if text is None:
                text = own.get(key)
                if text is None:
                    problems.append(f"table {number}: no English text for {key!r}")
                    continue
                used_written.add((str(number), key))
            elif key in own:
                problems.append(f"table {number}: english.json repeats an English text the table shows: {key!r}")
            table.entries.append((key, text))
        tables.append(table)

    for number, texts in written.items():
        for key in texts:
            if (number, key) not in used_written and not any(
                    key == k for k, _ in tables[int(number) - 1].entries):
                problems.append(f"english.json table {number}: key not in the text table: {key!r}")

    known = {key for table in tables for key, _ in table.entries}
    for key, text in english.get("added", {}).items():
        if key in known:
            problems.append(f"english.json added: key already in a table: {key!r}")
            continue
        tables[0].added.append((key, text))

    if problems:
        raise CatalogueError("\n".join(problems))
    return Catalogue(tables)


# ---------------------------------------------------------------------------------------------------
# Checks.


def placeholders(text: str) -> set[str]:
    return set(PLACEHOLDER.findall(text))


def placeholder_problems(catalogue: Catalogue) -> list[str]:
    """An English text must name exactly the placeholders of its key (each at least once)."""
    problems = []
    for number, key, english in catalogue.all_entries():
        want, got = placeholders(key), placeholders(english)
        if want != got:
            missing = sorted(want - got)
            extra = sorted(got - want)
            detail = "; ".join(
                part for part in (f"drops {{{'}, {'.join(missing)}}}" if missing else "",
                                  f"adds {{{'}, {'.join(extra)}}}" if extra else "") if part)
            problems.append(f"table {number}: {key!r} -> {english!r}: {detail}")
        if key.count("\n") != english.count("\n"):
            problems.append(f"table {number}: {key!r} -> {english!r}: line breaks differ")
        if not english.strip():
            problems.append(f"table {number}: {key!r}: empty English text")
    return problems


def self_check(text_table: dict, catalogue: Catalogue) -> tuple[list[str], list[str]]:
    """Compares the tables with the figures the text table states. Returns (report lines, problems)."""
    stated = text_table["stated"]
    report, problems = [], []

    def compare(what: str, found, expected):
        report.append(f"{what}: {found}" + ("" if expected is None else f" (stated {expected})"))
        if expected is not None and found != expected:
            problems.append(f"{what}: found {found}, the text table states {expected}")

    rows = [(t["number"], key) for t in text_table["tables"] for key, _ in t["rows"]]
    for t in text_table["tables"]:
        compare(f"table {t['number']} entries", len(t["rows"]), t["stated_size"])
        stated_size = stated["table_sizes"].get(str(t["number"]))
        if stated_size is not None and stated_size != t["stated_size"]:
            problems.append(f"table {t['number']}: heading says {t['stated_size']}, sizes say {stated_size}")
    compare("entries", len(rows), stated["entries"])
    keys = [key for _, key in rows]
    distinct = set(keys)
    compare("distinct keys", len(distinct), stated["distinct_keys"])
    counts = Counter(keys)
    dup_keys = sorted(k for k, c in counts.items() if c > 1)
    compare("keys in two tables", len(dup_keys), stated["duplicates"])
    listed = {d["key"] for d in text_table["duplicates"]}
    if set(dup_keys) != listed:
        problems.append(f"keys in two tables differ from the list: {sorted(set(dup_keys) ^ listed)}")
    lookup = catalogue.lookup()
    for dup in text_table["duplicates"]:
        first_table, first_text = dup["first"]
        if lookup.get(dup["key"]) != first_text:
            problems.append(f"{dup['key']!r} looks up as {lookup.get(dup['key'])!r}, not {first_text!r}")
        tables_holding = sorted(n for n, key in rows if key == dup["key"])
        if tables_holding != sorted([first_table, dup["later"][0]]):
            problems.append(f"{dup['key']!r} stands in tables {tables_holding}")
    compare("context marks", sum(1 for k in distinct if "|" in k), stated["context_marks"])
    compare("keys with placeholders", sum(1 for k in distinct if placeholders(k)), stated["placeholder_keys"])
    name_counts = Counter(name for k in distinct for name in placeholders(k))
    for name, expected in stated["placeholder_names"].items():
        compare(f"keys with {{{name}}}", name_counts[name], expected)
    compare("keys with a line break", sum(1 for k in distinct if "\n" in k), stated["line_break_keys"])
    report.append(f"keys beginning with a blank: {sum(1 for k in distinct if k[:1] == ' ')}")
    report.append(f"keys ending with a blank: {sum(1 for k in distinct if k[-1:] == ' ')}")
    report.append(f"keys with a double blank: {sum(1 for k in distinct if '  ' in k)}")
    added = len(catalogue.tables[0].added)
    report.append(f"texts of the program added to table 1: {added}")
    report.append(f"English of \"Bỏ chọn\": {lookup.get('Bỏ chọn')!r}")
    if lookup.get("Bỏ chọn") != "Clear pick":
        problems.append("\"Bỏ chọn\" must read \"Clear pick\"")
    problems.extend(placeholder_problems(catalogue))
    return report, problems


# ---------------------------------------------------------------------------------------------------
# The C++ data.


def cpp_literal(text: str) -> str:
    out = ['"']
    for ch in text:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append(f'\\{ord(ch):03o}')
        elif ch == "?":
            out.append("?")  # no trigraphs in C++17 and later
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def render_cc(catalogue: Catalogue) -> str:
    lines = [
        "// Generated by tools/catalogue/generate.py from tools/catalogue/text_table.json and",
        "// tools/catalogue/english.json. Do not edit: change the data files and run the generator.",
        "",
        '#include "app/localisation/text_catalogue.h"',
        "",
        "#include <array>",
        "",
        "namespace plimo::catalogue {",
        "namespace {",
        "",
    ]
    for table in catalogue.tables:
        lines.append(f"// Table {table.number}: {table.about}")
        lines.append(f"constexpr Entry kTable{table.number}[] = {{")
        for key, english in table.entries:
            lines.append(f"    {{{cpp_literal(key)}, {cpp_literal(english)}}},")
        if table.added:
            lines.append("    // Texts of the program that the text table does not list.")
            for key, english in table.added:
                lines.append(f"    {{{cpp_literal(key)}, {cpp_literal(english)}}},")
        lines.append("};")
        lines.append("")

    # The index: every distinct key once, sorted by its UTF-8 bytes (the order of std::string_view),
    # pointing at the entry of the first table that holds it.
    first: dict[str, tuple[int, int]] = {}
    for t_index, table in enumerate(catalogue.tables):
        for e_index, (key, _) in enumerate(table.entries + table.added):
            first.setdefault(key, (t_index, e_index))
    ordered = sorted(first.items(), key=lambda item: item[0].encode("utf-8"))
    lines.append("// Each key once, in byte order, with the first table that holds it.")
    lines.append("constexpr IndexEntry kIndex[] = {")
    row = []
    for _, (t_index, e_index) in ordered:
        row.append(f"{{{t_index}, {e_index}}}")
        if len(row) == 8:
            lines.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        lines.append("    " + ", ".join(row) + ",")
    lines.append("};")
    lines.append("")
    lines.append("}  // namespace")
    lines.append("")
    lines.append(f"const std::array<std::span<const Entry>, {TABLE_COUNT}>& tables() {{")
    lines.append(f"  static constexpr std::array<std::span<const Entry>, {TABLE_COUNT}> kTables = {{")
    for table in catalogue.tables:
        lines.append(f"      std::span<const Entry>(kTable{table.number}),")
    lines.append("  };")
    lines.append("  return kTables;")
    lines.append("}")
    lines.append("")
    lines.append("std::span<const IndexEntry> index() { return kIndex; }")
    lines.append("")
    lines.append("}  // namespace plimo::catalogue")
    lines.append("")
    return "\n".join(lines)


def parse_cc_entries(source: str) -> list[tuple[str, str]]:
    """The (key, English) pairs of a generated catalogue source, in order (used by the tree check)."""
    literal = r'"((?:[^"\\\n]|\\.)*)"'
    pairs = []
    for m in re.finditer(r"^\s*\{" + literal + r", " + literal + r"\},$", source, re.M):
        pairs.append((unescape_cpp(m.group(1)), unescape_cpp(m.group(2))))
    return pairs


_SIMPLE_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'", "?": "?", "r": "\r", "0": "\0"}


def unescape_cpp(body: str) -> str:
    out, i = [], 0
    while i < len(body):
        ch = body[i]
        if ch != "\\":
            out.append(ch)
            i += 1
            continue
        nxt = body[i + 1] if i + 1 < len(body) else ""
        if nxt in "01234567" and nxt:
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(chr(int(body[i + 1:j], 8)))
            i = j
        elif nxt == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(chr(int(body[i + 2:j], 16)))
            i = j
        elif nxt in _SIMPLE_ESCAPES:
            out.append(_SIMPLE_ESCAPES[nxt])
            i += 2
        else:
            out.append(nxt)
            i += 2
    return "".join(out)
