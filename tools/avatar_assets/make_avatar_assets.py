#!/usr/bin/python3
"""Renders the bundled preset avatars: one 512 px PNG per preset id of the built-in catalogue.

Each picture is a Twemoji graphic (from the pinned npm package @twemoji/svg, unpacked by
scripts/install-deps) centred on a square of its set's colour, rendered with Debian's rsvg-convert.
The output depends only on those pinned inputs, so two runs give the same files.

usage: make_avatar_assets.py <twemoji svg folder> <output folder>
"""

import os
import subprocess
import sys
import tempfile

# Preset id -> (Twemoji file name without ".svg", background colour).
ANIMALS, ROBOTS, PEOPLE, NATURE, SHAPES = "#DDF4EE", "#E3E8FF", "#FDE9D9", "#E0F2FE", "#F3E8FF"
WORK, STUDY, FAMILY, HOBBY, TECH = "#D1FAE5", "#DBEAFE", "#FCE7F3", "#FEF3C7", "#E0E7FF"
HALLOWEEN, CHRISTMAS, TET, HOLIDAY = "#2E1065", "#14532D", "#FEE2E2", "#FFF1C1"

PRESETS = {
    # general / animals
    "fox": ("1f98a", ANIMALS), "cat": ("1f431", ANIMALS), "dog": ("1f436", ANIMALS),
    "bear": ("1f43b", ANIMALS), "panda": ("1f43c", ANIMALS), "bunny": ("1f430", ANIMALS),
    "owl": ("1f989", ANIMALS), "penguin": ("1f427", ANIMALS), "koala": ("1f428", ANIMALS),
    "lion": ("1f981", ANIMALS), "tiger": ("1f42f", ANIMALS), "frog": ("1f438", ANIMALS),
    "raccoon": ("1f99d", ANIMALS), "whale": ("1f433", ANIMALS), "chick": ("1f425", ANIMALS),
    "octopus": ("1f419", ANIMALS), "elephant": ("1f418", ANIMALS), "monkey": ("1f435", ANIMALS),
    "pig": ("1f437", ANIMALS), "cow": ("1f42e", ANIMALS), "hedgehog": ("1f994", ANIMALS),
    "turtle": ("1f422", ANIMALS), "unicorn": ("1f984", ANIMALS), "sloth": ("1f9a5", ANIMALS),
    # general / robots
    "robot-round": ("1f916", ROBOTS), "robot-box": ("1f4e6", ROBOTS), "robot-visor": ("1f97d", ROBOTS),
    "robot-cyclops": ("1f441", ROBOTS), "robot-tv": ("1f4fa", ROBOTS), "robot-bolt": ("26a1", ROBOTS),
    "robot-cat": ("1f63a", ROBOTS), "robot-dome": ("1f6f8", ROBOTS), "robot-ears": ("1f3a7", ROBOTS),
    "robot-chat": ("1f4ac", ROBOTS), "bot-antenna": ("1f4e1", ROBOTS), "bot-smile": ("1f60a", ROBOTS),
    "bot-bulb": ("1f4a1", ROBOTS), "bot-drone": ("1f681", ROBOTS), "bot-secretary": ("1f4cb", ROBOTS),
    "bot-guard": ("1f6e1", ROBOTS), "bot-pixel": ("1f47e", ROBOTS), "bot-drop": ("1f4a7", ROBOTS),
    "bot-moon": ("1f319", ROBOTS), "bot-gift": ("1f381", ROBOTS), "bot-star": ("2b50", ROBOTS),
    "bot-scientist": ("1f52c", ROBOTS),
    # general / people
    "boy": ("1f466", PEOPLE), "girl": ("1f467", PEOPLE), "bun": ("1f469", PEOPLE),
    "beard": ("1f9d4", PEOPLE), "hijab": ("1f9d5", PEOPLE), "curly": ("1f468-200d-1f9b1", PEOPLE),
    "grandpa": ("1f474", PEOPLE), "astronaut": ("1f9d1-200d-1f680", PEOPLE),
    "chef": ("1f9d1-200d-1f373", PEOPLE), "artist": ("1f9d1-200d-1f3a8", PEOPLE),
    "scholar": ("1f9d1-200d-1f393", PEOPLE), "grandma": ("1f475", PEOPLE), "ao-dai": ("1f458", PEOPLE),
    "specs": ("1f913", PEOPLE), "cap": ("1f9e2", PEOPLE), "braids": ("1f467-1f3fd", PEOPLE),
    "gamer": ("1f3ae", PEOPLE), "doctor": ("1f9d1-200d-2695-fe0f", PEOPLE),
    "engineer": ("1f9d1-200d-1f527", PEOPLE), "cook": ("1f468-200d-1f373", PEOPLE),
    "musician": ("1f9d1-200d-1f3a4", PEOPLE), "athlete": ("1f3c3", PEOPLE),
    # general / nature
    "planet": ("1fa90", NATURE), "moon": ("1f315", NATURE), "sun": ("2600", NATURE),
    "mountain": ("1f3d4", NATURE), "wave": ("1f30a", NATURE), "cactus": ("1f335", NATURE),
    "mushroom": ("1f344", NATURE), "rocket": ("1f680", NATURE),
    # general / shapes
    "bauhaus": ("1f7e5", SHAPES), "hex-bloom": ("1f4a0", SHAPES), "orbit": ("1f300", SHAPES),
    "prism": ("1f536", SHAPES), "petals": ("1f338", SHAPES), "arches": ("1f308", SHAPES),
    "checker": ("1f3c1", SHAPES), "sunburst": ("1f506", SHAPES), "zigzag": ("3030", SHAPES),
    "polka": ("1f7e3", SHAPES), "tile": ("1f7e6", SHAPES), "cube": ("1f9ca", SHAPES),
    "triangles": ("1f53a", SHAPES), "halfmoons": ("1f313", SHAPES),
    # group
    "g-team": ("1f465", WORK), "g-rocket": ("1f680", WORK), "g-chart": ("1f4c8", WORK),
    "g-briefcase": ("1f4bc", WORK), "g-board": ("1f4cc", WORK), "g-idea": ("1f4a1", WORK),
    "g-grad": ("1f393", STUDY), "g-books": ("1f4da", STUDY), "g-magnifier": ("1f50d", STUDY),
    "g-flask": ("2697", STUDY), "g-pencil": ("270f", STUDY), "g-globe": ("1f30f", STUDY),
    "g-home": ("1f3e0", FAMILY), "g-heart": ("2764", FAMILY), "g-coffee": ("2615", FAMILY),
    "g-cake": ("1f382", FAMILY), "g-campfire": ("1f525", FAMILY), "g-highfive": ("1f64c", FAMILY),
    "g-music": ("1f3b5", HOBBY), "g-gamepad": ("1f3ae", HOBBY), "g-football": ("26bd", HOBBY),
    "g-camera": ("1f4f7", HOBBY), "g-suitcase": ("1f9f3", HOBBY), "g-noodles": ("1f35c", HOBBY),
    "g-bots": ("1f916", TECH), "g-chat": ("1f4ac", TECH), "g-code": ("1f4bb", TECH),
    "g-spark": ("2728", TECH), "g-server": ("1f5c4", TECH), "g-cloud": ("2601", TECH),
    # halloween
    "hw-pumpkin": ("1f383", HALLOWEEN), "hw-ghost": ("1f47b", HALLOWEEN), "hw-cat": ("1f408-200d-2b1b", HALLOWEEN),
    "hw-hat": ("1f9d9", HALLOWEEN), "hw-bat": ("1f987", HALLOWEEN), "hw-skull": ("1f480", HALLOWEEN),
    "hw-cauldron": ("1f9ea", HALLOWEEN), "hw-vampire": ("1f9db", HALLOWEEN), "hw-mummy": ("1f9df", HALLOWEEN),
    "hw-candy": ("1f36c", HALLOWEEN),
    # christmas
    "xm-santa": ("1f385", CHRISTMAS), "xm-reindeer": ("1f98c", CHRISTMAS), "xm-tree": ("1f384", CHRISTMAS),
    "xm-snowman": ("26c4", CHRISTMAS), "xm-gift": ("1f381", CHRISTMAS), "xm-bells": ("1f514", CHRISTMAS),
    "xm-snowflake": ("2744", CHRISTMAS), "xm-ginger": ("1f36a", CHRISTMAS), "xm-penguin": ("1f427", CHRISTMAS),
    "xm-robot": ("1f916", CHRISTMAS),
    # tet
    "tet-envelope": ("1f9e7", TET), "tet-mai": ("1f33c", TET), "tet-dao": ("1f338", TET),
    "tet-banhchung": ("1f371", TET), "tet-lantern": ("1f3ee", TET), "tet-firework": ("1f386", TET),
    "tet-fruits": ("1f349", TET), "tet-goat": ("1f410", TET), "tet-cat": ("1f408", TET),
    "tet-robot": ("1f916", TET),
    # holiday
    "vn-flag": ("1f1fb-1f1f3", HOLIDAY), "vn-star": ("2b50", HOLIDAY), "vn-lotus": ("1fab7", HOLIDAY),
    "vn-fireworks": ("1f387", HOLIDAY), "vn-dove": ("1f54a", HOLIDAY), "vn-nonla": ("1f452", HOLIDAY),
    "vn-aodai": ("1f458", HOLIDAY), "vn-drum": ("1f941", HOLIDAY), "vn-ribbon": ("1f397", HOLIDAY),
    "vn-robot": ("1f916", HOLIDAY),
}

SIZE = 512
EMOJI = 340  # the graphic's side on the 512 px square; the rest is the set's colour


def inner_svg(path):
    """The graphic's own markup without its outer <svg> element, and its view box."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index(">", text.index("<svg")) + 1
    head = text[: start]
    box = "0 0 36 36"
    if 'viewBox="' in head:
        box = head.split('viewBox="', 1)[1].split('"', 1)[0]
    return text[start: text.rindex("</svg>")], box


def main():
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    offset = (SIZE - EMOJI) // 2
    with tempfile.TemporaryDirectory() as work:
        for preset, (name, colour) in sorted(PRESETS.items()):
            body, box = inner_svg(os.path.join(source, name + ".svg"))
            svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}">'
                   f'<rect width="{SIZE}" height="{SIZE}" fill="{colour}"/>'
                   f'<svg x="{offset}" y="{offset}" width="{EMOJI}" height="{EMOJI}" viewBox="{box}">{body}</svg></svg>')
            page = os.path.join(work, preset + ".svg")
            with open(page, "w", encoding="utf-8") as f:
                f.write(svg)
            subprocess.run(["rsvg-convert", "-w", str(SIZE), "-h", str(SIZE), "-o",
                            os.path.join(out, preset + ".png"), page], check=True)


if __name__ == "__main__":
    main()
