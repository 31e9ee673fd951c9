#!/usr/bin/env python3
"""Generates app/localisation/text_catalogue.cc, the English text catalogue built into the program.

  generate.py --extract TEXT_TABLE.md   reads the text table (the Markdown document that lists the
                                         fourteen tables) into tools/catalogue/text_table.json, then builds
  generate.py                            builds from text_table.json and english.json only

Building runs the self-check (the figures the text table states about itself, duplicates, context
marks, placeholders) and writes the C++ source only when it passes.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import catalogue as cat  # noqa: E402

def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--extract", metavar="TEXT_TABLE.md", help="the text table to read first")
    parser.add_argument("--title", default="Text catalogue", help="how the text table's section heading ends")
    parser.add_argument("--output", default=str(cat.CATALOGUE_CC), help="the C++ source to write")
    parser.add_argument("--quiet", action="store_true", help="print only problems")
    args = parser.parse_args()

    try:
        if args.extract:
            document = Path(args.extract).read_text(encoding="utf-8")
            extracted = cat.extract(document, args.title)
            with open(cat.TEXT_TABLE_JSON, "w", encoding="utf-8") as f:
                json.dump(extracted, f, ensure_ascii=False, indent=1)
                f.write("\n")
        text_table = cat.load_json(cat.TEXT_TABLE_JSON)
        english = cat.load_json(cat.ENGLISH_JSON)
        catalogue = cat.build(text_table, english)
    except cat.CatalogueError as e:
        print(f"catalogue: {e}", file=sys.stderr)
        return 1

    report, problems = cat.self_check(text_table, catalogue)
    if not args.quiet:
        for line in report:
            print(line)
    if problems:
        for problem in problems:
            print(f"catalogue: {problem}", file=sys.stderr)
        return 1

    source = cat.render_cc(catalogue)
    output = Path(args.output)
    if not output.exists() or output.read_text(encoding="utf-8") != source:
        temporary = output.with_name(output.name + ".new")
        temporary.write_text(source, encoding="utf-8")
        temporary.replace(output)
        if not args.quiet:
            print(f"wrote {output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
