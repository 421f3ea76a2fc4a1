#!/usr/bin/env python3
"""Writes Skarvel.tmLanguage, the grammar for Sublime Text, from skarvel.tmLanguage.json.

Sublime Text reads TextMate grammars only as property lists, and refuses a whole grammar whose
captures hold patterns, so the embedded HTML of the captures is left out: Sublime Text shows the
parameter of an s line in one scope instead. The injections go too: they act only within those
patterns.

Usage: python3 sublime_grammar.py [OUTPUT]   (default: Skarvel.tmLanguage beside this file)
"""

import json
import plistlib
import sys
from pathlib import Path


def without_capture_patterns(rule):
    if isinstance(rule, list):
        return [without_capture_patterns(item) for item in rule]
    if not isinstance(rule, dict):
        return rule
    result = {}
    for key, value in rule.items():
        if key in ('captures', 'beginCaptures', 'endCaptures', 'whileCaptures'):
            value = {group: {k: v for k, v in capture.items() if k != 'patterns'}
                     for group, capture in value.items()}
        result[key] = without_capture_patterns(value)
    return result


def main():
    here = Path(__file__).resolve().parent
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else here / 'Skarvel.tmLanguage'
    with open(here / 'skarvel.tmLanguage.json', encoding='utf-8') as source:
        grammar = without_capture_patterns(json.load(source))
    grammar.pop('injections', None)
    with open(output, 'wb') as target:
        plistlib.dump(grammar, target, sort_keys=False)


if __name__ == '__main__':
    main()
