#!/usr/bin/env python3
"""The JIS X 0208 characters for veldo_detect_short, by Python's codecs.

Prints each character that Python's shift_jis codec decodes from a code of
two bytes, a line each: its Shift JIS, EUC-JP and UTF-8 bytes in hex.
With --check, instead counts with the codecs alone what the detector's
rules give for short Shift JIS texts, to set beside veldo_detect_short.
"""
import sys


def characters():
    leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xF0))
    trails = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))
    for lead in leads:
        for trail in trails:
            code = bytes([lead, trail])
            try:
                ch = code.decode("shift_jis")
            except UnicodeDecodeError:
                continue
            yield code, ch.encode("euc_jp"), ch.encode("utf-8")


def utf8_with_long_sequence(text):
    """Valid UTF-8 holding a character of three or four bytes."""
    try:
        decoded = text.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return any(ord(c) >= 0x800 for c in decoded)


def euc_jp_pairs(text):
    """The EUC-JP pairs (JIS X 0212's codes of three bytes counted as one,
    half-width katakana not) of text, or 0 when it is not EUC-JP."""
    pairs = 0
    i = 0
    while i < len(text):
        b = text[i]
        if b < 0x80:
            i += 1
            continue
        if b == 0x8E:
            rest, top = 1, 0xDF
        elif b == 0x8F:
            rest, top = 2, 0xFE
        elif 0xA1 <= b <= 0xFE:
            rest, top = 1, 0xFE
        else:
            return 0
        tail = text[i + 1:i + 1 + rest]
        if len(tail) < rest or any(not 0xA1 <= c <= top for c in tail):
            return 0
        pairs += b != 0x8E
        i += 1 + rest
    return pairs


def main():
    chars = list(characters())
    if "--check" not in sys.argv:
        for s, e, u in chars:
            print(s.hex(), e.hex(), u.hex())
        return
    codes = [s for s, _, _ in chars]
    one = sum(utf8_with_long_sequence(a) for a in codes)
    # A text of two is valid UTF-8 only if its first character starts a
    # sequence of three: count its first bytes' readings once, then pair.
    two = 0
    for a in codes:
        if not 0xE0 <= a[0] <= 0xEF:
            continue
        for b in codes:
            two += utf8_with_long_sequence(a + b)
    print(f"{len(codes)} characters; taken for UTF-8: one {one}, two {two} "
          f"of {len(codes) ** 2}")
    # One character and the lead of a second: how many are taken for
    # UTF-8, and how many are EUC-JP of one pair or of two, which CP932
    # cannot be (the lead has no trail).
    leads = sorted({a[0] for a in codes})
    cut_utf8 = 0
    cut_euc = {1: 0, 2: 0}
    for a in codes:
        for lead in leads:
            text = a + bytes([lead])
            cut_utf8 += utf8_with_long_sequence(text)
            pairs = euc_jp_pairs(text)
            if pairs:
                cut_euc[pairs] += 1
    print(f"one and a lead, {len(codes) * len(leads)} texts: UTF-8 {cut_utf8}, "
          f"EUC-JP of one pair {cut_euc[1]}, of two {cut_euc[2]}")


main()
