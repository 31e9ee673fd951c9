#!/usr/bin/env python3
"""Checks the text catalogue against the source tree (run by ctest and CI).

Fails when:
  - a tr("...") or trf("...") literal in the program's sources has no catalogue entry;
  - an English text drops or adds a placeholder of its key, or changes its line breaks;
  - the catalogue's self-check fails (sizes, duplicates, context marks);
  - app/localisation/text_catalogue.cc is not what tools/catalogue/generate.py makes of the data files.

A key that the program uses and the text table does not list goes into english.json under "added";
then run tools/catalogue/generate.py.
"""

from __future__ import annotations

import argparse
import re
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import catalogue as cat  # noqa: E402

SOURCE_FOLDERS = ("app", "runner", "embed", "plugins")
SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".cc", ".cpp", ".cxx"}


@dataclass(frozen=True)
class Use:
    path: Path
    line: int
    function: str
    key: str


def _starts_raw_literal(source: str, at: int) -> bool:
    """Whether the R at `at` opens a raw string literal (R"...", u8R"...", LR"..."), not ends a name."""
    start = at
    for prefix in ("u8", "u", "U", "L"):
        if source[:at].endswith(prefix):
            start = at - len(prefix)
            break
    return start == 0 or not (source[start - 1].isalnum() or source[start - 1] == "_")


def blank_comments(source: str) -> str:
    """The source with every comment replaced by blanks (line breaks kept), literals untouched."""
    out: list[str] = []
    i, n = 0, len(source)
    while i < n:
        ch = source[i]
        if source.startswith("//", i):
            end = source.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join(c if c == "\n" else " " for c in source[i:end]))
            i = end
        elif source.startswith('R"', i) and _starts_raw_literal(source, i):
            open_paren = source.find("(", i + 2)
            if open_paren < 0:
                out.append(source[i:])
                break
            delimiter = source[i + 2:open_paren]
            end = source.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(source[i:end])
            i = end
        elif ch in "\"'":
            j = i + 1
            while j < n and source[j] != ch and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(source[i:j])
            i = j
        else:
            out.append(ch)
            i += 1
    return "".join(out)


_LITERAL = r'"(?:[^"\\\n]|\\.)*"'
_CALL = re.compile(r"\b(trf?)\s*\(\s*((?:" + _LITERAL + r"\s*)+)")
_ONE_LITERAL = re.compile(_LITERAL)


def uses_in(path: Path, source: str) -> list[Use]:
    text = blank_comments(source)
    found = []
    for m in _CALL.finditer(text):
        key = "".join(cat.unescape_cpp(lit[1:-1]) for lit in _ONE_LITERAL.findall(m.group(2)))
        line = text.count("\n", 0, m.start()) + 1
        found.append(Use(path, line, m.group(1), key))
    return found


def scan_tree(root: Path) -> list[Use]:
    uses = []
    for folder in SOURCE_FOLDERS:
        base = root / folder
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                try:
                    source = path.read_text(encoding="utf-8")
                except UnicodeDecodeError:
                    continue
                uses.extend(uses_in(path.relative_to(root), source))
    return uses


def check(root: Path, text_table: dict, english: dict, generated: str | None) -> tuple[list[str], int]:
    """Returns (problems, number of literals checked)."""
    try:
        catalogue = cat.build(text_table, english)
    except cat.CatalogueError as e:
        return [str(e)], 0
    _, problems = cat.self_check(text_table, catalogue)
    if generated is None:
        problems.append("app/localisation/text_catalogue.cc is missing: run tools/catalogue/generate.py")
    elif generated != cat.render_cc(catalogue):
        problems.append("app/localisation/text_catalogue.cc is out of date with the data files: run tools/catalogue/generate.py")
    lookup = catalogue.lookup()
    uses = scan_tree(root)
    for use in uses:
        if use.key not in lookup:
            problems.append(f'{use.path}:{use.line}: {use.function}("{use.key}") has no catalogue entry '
                            f'(add it to tools/catalogue/english.json "added")')
    return problems, len(uses)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=str(cat.REPO), help="the source tree")
    args = parser.parse_args()
    root = Path(args.root)
    data = root / "tools" / "catalogue"
    generated_path = root / "app" / "localisation" / "text_catalogue.cc"
    generated = generated_path.read_text(encoding="utf-8") if generated_path.exists() else None
    problems, checked = check(root, cat.load_json(data / "text_table.json"), cat.load_json(data / "english.json"),
                              generated)
    for problem in problems:
        print(f"catalogue check: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"catalogue check: {checked} literals found in the catalogue; every English text keeps its placeholders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
