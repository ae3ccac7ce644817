#!/usr/bin/env python3
"""Writes platform/base/AsciiTextFilterTables.inc: the character classes of
AsciiTextFilter, from Python's Unicode database.

Run from the repository root after changing the symbol letters or the
exceptions below:  python3 scripts/gen_filter_tables.py

Every BMP character gets one class:
  a symbol letter   (one of SYMBOL_LETTERS, the letter whose symbol it gets)
  ' '               a separator
  '~'               ignored (soft hyphen, joiners, combining marks that do
                    not make a letter of its own)
  '^'               a combining mark that turns the previous symbol into
                    another (listed in the composition table)
  '*'               several symbols (listed in the expansion table)
"""
import unicodedata as ud

LATIN = "abcdefghijklmnopqrstuvwxyz"
LATIN_EXTRA = "äöüßéèêàçñáíóúãõåæøšžčłąęśżışă"
GREEK = "αβγδεζηθικλμνξοπρστυφχψω"
CYRILLIC = "абвгдежзийклмнопрстуфхцчшщъыьэюяіїєј"
DIGITS = "0123456789"
SYMBOL_LETTERS = LATIN + LATIN_EXTRA + GREEK + CYRILLIC + DIGITS
assert len(SYMBOL_LETTERS) == 126 and len(set(SYMBOL_LETTERS)) == 126

# Characters whose lower case or decomposition does not lead to their symbol.
OVERRIDES = {
    "ẞ": "ß", "İ": "i", "ſ": "s", "ș": "ş", "Ș": "ş",
    "đ": "d", "Đ": "d", "ð": "d", "Ð": "d", "ħ": "h", "Ħ": "h", "ŀ": "l", "Ŀ": "l",
    "ŧ": "t", "Ŧ": "t", "ŋ": "n", "Ŋ": "n", "ƒ": "f", "ƀ": "b", "ɨ": "i", "ʉ": "u",
    "ǥ": "g", "Ǥ": "g", "ȼ": "c", "Ȼ": "c", "ɇ": "e", "Ɇ": "e", "ƶ": "z", "Ƶ": "z",
    "ɍ": "r", "Ɍ": "r", "ɏ": "y", "Ɏ": "y", "ȥ": "z", "Ȥ": "z", "ɉ": "j", "Ɉ": "j",
    "þ": "th", "Þ": "th", "œ": "oe", "Œ": "oe", "ĳ": "ij", "Ĳ": "ij",
    "ǆ": "dž", "ǅ": "dž", "Ǆ": "dž", "ǉ": "lj", "ǈ": "lj", "Ǉ": "lj",
    "ǌ": "nj", "ǋ": "nj", "Ǌ": "nj",
    "ς": "σ", "ϐ": "β", "ϑ": "θ", "ϴ": "θ", "ϕ": "φ", "ϖ": "π", "ϰ": "κ", "ϱ": "ρ",
    "ϲ": "σ", "Ϲ": "σ", "ϵ": "ε", "ϳ": "ι", "µ": "μ",
    "ђ": "д", "Ђ": "д", "ћ": "ч", "Ћ": "ч", "ѕ": "з", "Ѕ": "з",
    "љ": "лј", "Љ": "лј", "њ": "нј", "Њ": "нј", "џ": "дж", "Џ": "дж",
    "ґ": "г", "Ґ": "г", "ғ": "г", "Ғ": "г", "қ": "к", "Қ": "к", "ң": "н", "Ң": "н",
    "ү": "у", "Ү": "у", "ұ": "у", "Ұ": "у", "һ": "х", "Һ": "х", "ә": "э", "Ә": "э",
    "ө": "о", "Ө": "о", "җ": "ж", "Җ": "ж", "ҳ": "х", "Ҳ": "х", "ҷ": "ч", "Ҷ": "ч",
    "ӏ": "і", "Ӏ": "і",
    "\u200b": " ",  # zero width space separates words
}
# The blocks of combining marks that go with Latin, Greek and Cyrillic
# letters. Marks of other scripts are separators like their letters.
COMBINING_BLOCKS = [(0x0300, 0x036F), (0x0483, 0x0489), (0x1AB0, 0x1AFF), (0x1DC0, 0x1DFF),
                    (0x20D0, 0x20FF), (0xFE20, 0xFE2F)]
# Blocks where compatibility forms (ligatures, full-width forms) are read as
# the letters they stand for. Elsewhere (superscripts, fractions, signs) a
# compatibility form stays a separator.
COMPAT_BLOCKS = [(0xFB00, 0xFB06), (0xFF10, 0xFF19), (0xFF21, 0xFF3A), (0xFF41, 0xFF5A)]


def letter_of(ch):
    """The symbol letters of ch ('' for none)."""
    if ch in OVERRIDES:
        return OVERRIDES[ch].strip()
    low = ch.lower()
    if len(low) != 1:
        low = ch
    if low in SYMBOL_LETTERS:
        return low
    cp = ord(ch)
    if any(a <= cp <= b for a, b in COMPAT_BLOCKS):
        s = "".join(letter_of(c) for c in ud.normalize("NFKD", ch))
        return s
    if not ud.category(ch).startswith("L"):
        return ""
    d = ud.normalize("NFD", low)
    if len(d) < 2:
        return ""
    base = d[0]
    if base not in SYMBOL_LETTERS:
        return ""
    # Apply the marks one by one while the result is a letter of its own.
    cur = base
    for m in d[1:]:
        cand = ud.normalize("NFC", cur + m)
        if len(cand) == 1 and cand in SYMBOL_LETTERS:
            cur = cand
    return cur


def main():
    classes = {}
    expansions = {}
    for cp in range(0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        ch = chr(cp)
        cat = ud.category(ch)
        if cat == "Cf" or (cat == "Mn" and any(a <= cp <= b for a, b in COMBINING_BLOCKS)):
            if ch in OVERRIDES:
                classes[cp] = " "
            else:
                classes[cp] = "~"
            continue
        s = letter_of(ch)
        if s == "":
            continue
        if len(s) == 1:
            classes[cp] = s
        else:
            assert len(s) <= 3, ch
            classes[cp] = "*"
            expansions[cp] = s
    # Compositions: a combining mark after a base letter that together make
    # a letter with its own symbol.
    compositions = []
    for cp in range(0x300, 0x370):
        m = chr(cp)
        for base in SYMBOL_LETTERS:
            c = ud.normalize("NFC", base + m)
            if len(c) == 1:
                r = letter_of(c)
                if len(r) == 1 and r != base:
                    compositions.append((cp, base, r))
    for cp, _, _ in compositions:
        classes[cp] = "^"
    # Emit blocks of 32 characters that hold anything.
    out = []
    out.append("// Generated by scripts/gen_filter_tables.py; do not edit by hand.\n")
    out.append("// Each row: the first code unit of 32, then one class per code unit:\n")
    out.append("// a symbol letter, ' ' separator, '~' ignored, '^' combining mark that\n")
    out.append("// composes, '*' several symbols (see kExpansions).\n")
    out.append("static constexpr char16_t kSymbolLetters[] =\n    u\"%s\";\n\n" % SYMBOL_LETTERS)
    out.append("static constexpr ClassRow kClassRows[] = {\n")
    for start in range(0, 0x10000, 32):
        row = "".join(classes.get(cp, " ") for cp in range(start, start + 32))
        if row.strip() == "":
            continue
        esc = row.replace("\\", "\\\\").replace('"', '\\"')
        out.append('    {0x%04X, u"%s"},\n' % (start, esc))
    out.append("};\n\n")
    out.append("static constexpr Expansion kExpansions[] = {\n")
    for cp in sorted(expansions):
        out.append('    {0x%04X, u"%s"},  // %s\n' % (cp, expansions[cp], chr(cp)))
    out.append("};\n\n")
    out.append("static constexpr Composition kCompositions[] = {\n")
    for cp, base, r in compositions:
        out.append("    {0x%04X, u'%s', u'%s'},\n" % (cp, base, r))
    out.append("};\n")
    with open("platform/base/AsciiTextFilterTables.inc", "w", encoding="utf-8") as f:
        f.write("".join(out))


main()
