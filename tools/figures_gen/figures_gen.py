#!/usr/bin/python3
# Makes the tabular-figures companion of the bundled text font: from assets/fonts/Inter-<style>.otf
# it writes assets/fonts/ZeltavoFigures-<style>.otf, a font of the family "Zeltavo Figures" that
# holds only the digits, drawn as Inter's tabular figures (its "tnum" forms, mapped to the digits'
# own code points), and "+". Qt 6.4 cannot switch a font feature on, so labels whose digits must
# line up put this family before Inter: the digits come from here, everything else from Inter.
#
# Run by hand when the bundled font changes; its output is committed (licence: assets/fonts/LICENSE).
# Needs python3-fonttools from Debian's archive. Usage: tools/figures_gen/figures_gen.py [assets dir]

import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

FAMILY = "Zeltavo Figures"
POSTSCRIPT_FAMILY = "ZeltavoFigures"
# The styles the tabular labels use: the head-count field (400) and the unread badge (500).
STYLES = ("Regular", "Medium")
DIGITS = "0123456789"
# What those labels show: digits, and the "+" of "99+".
CHARACTERS = DIGITS + "+"


def tabular_forms(font):
    """Glyph name -> its tabular form, from the font's "tnum" single substitutions."""
    gsub = font["GSUB"].table
    forms = {}
    for record in gsub.FeatureList.FeatureRecord:
        if record.FeatureTag != "tnum":
            continue
        for index in record.Feature.LookupListIndex:
            lookup = gsub.LookupList.Lookup[index]
            if lookup.LookupType != 1:
                sys.exit("the tnum lookup is not a single substitution")
            for table in lookup.SubTable:
                forms.update(table.mapping)
    return forms


def make(source, target, style):
    # The source's time stamps are kept, so that a run on the same font writes the same bytes.
    font = TTFont(source, recalcTimestamp=False)
    cmap = font.getBestCmap()
    forms = tabular_forms(font)
    glyphs = {}
    for character in CHARACTERS:
        name = cmap.get(ord(character))
        if name is None:
            sys.exit(f"{source} has no glyph for {character!r}")
        if character in DIGITS:
            if name not in forms:
                sys.exit(f"{source} has no tabular form of {character!r}")
            name = forms[name]
        glyphs[character] = name
    widths = {font["hmtx"][glyphs[d]][0] for d in DIGITS}
    # Inter's tabular forms differ by a few units at most (0.1 % of the em).
    if max(widths) - min(widths) > font["head"].unitsPerEm // 500:
        sys.exit(f"{source}: the tabular digits are not of one width: {sorted(widths)}")
    version = font["name"].getDebugName(5)

    for table in font["cmap"].tables:
        if table.isUnicode():
            for character, name in glyphs.items():
                table.cmap[ord(character)] = name

    options = subset.Options()
    # No substitution and no kerning: each figure keeps its cell.
    options.layout_features = []
    options.drop_tables += ["GSUB", "GPOS", "GDEF"]
    # The copyright and the licence stay; the names are this font's own (below).
    options.name_IDs = [0, 13, 14]
    options.name_languages = [0x409]
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[ord(c) for c in CHARACTERS])
    subsetter.subset(font)

    regular = style == "Regular"
    legacy_family = FAMILY if regular else f"{FAMILY} {style}"
    full_name = f"{FAMILY} {style}"
    postscript = f"{POSTSCRIPT_FAMILY}-{style}"
    names = {
        1: legacy_family,
        2: "Regular",
        3: f"{postscript};{version}",
        4: full_name,
        5: version,
        6: postscript,
        10: "The digits of Inter as its tabular figures, and the plus sign.",
    }
    if not regular:
        names[16] = FAMILY
        names[17] = style
    for name_id, text in names.items():
        font["name"].setName(text, name_id, 3, 1, 0x409)
        font["name"].setName(text, name_id, 1, 0, 0)

    cff = font["CFF "].cff
    top = cff[cff.fontNames[0]]
    cff.fontNames = [postscript]
    top.FamilyName = FAMILY
    top.FullName = full_name
    font.save(target)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    assets = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "assets")
    fonts = os.path.join(assets, "fonts")
    for style in STYLES:
        make(os.path.join(fonts, f"Inter-{style}.otf"), os.path.join(fonts, f"{POSTSCRIPT_FAMILY}-{style}.otf"),
             style)


if __name__ == "__main__":
    main()
