#!/usr/bin/env python3
# Adds one interface text to every section of the language table (gui/resources/LANGUAGES.txt):
# the line "TEXT = TEXT" goes into each of the sections, after the line of the key given with
# --after (in every section), or at the end of each section. The English text stands in for the
# translation until a translator replaces it; the file keeps its CR LF line ends and its order.
# Usage: add-language-key.py "English text" [--after "Existing key"] [--table PATH]
import argparse
import os
import sys

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
parser = argparse.ArgumentParser(description='Adds a text key to every section of the language table.')
parser.add_argument('text', help='the English text, as the code writes it')
parser.add_argument('--after', help='the key after whose line the new one goes in every section')
parser.add_argument('--table', default=os.path.join(root, 'gui/resources/LANGUAGES.txt'))
args = parser.parse_args()

text = args.text.strip()
if not text or text != args.text or '=' in text or '\n' in text or '\r' in text or text.startswith((';', '[')):
    sys.exit('add-language-key: a key is one line of text without "=", not starting with ";" or "[",\n'
             'and without spaces at either end')
with open(args.table, 'rb') as f:
    lines = f.read().decode('utf-8').split('\r\n')


def key_of(line):
    return line.split('=', 1)[0].strip() if '=' in line and not line.startswith(';') else None


starts = [i for i, line in enumerate(lines) if line.startswith('[') and line.rstrip().endswith(']')]
if not starts:
    sys.exit(f'add-language-key: {args.table} has no sections')
if any(key_of(line) == text for line in lines):
    sys.exit(f'add-language-key: "{text}" is in the table already')
inserts = []
for n, start in enumerate(starts):
    end = starts[n + 1] if n + 1 < len(starts) else len(lines)
    if args.after:
        at = [i for i in range(start + 1, end) if key_of(lines[i]) == args.after]
        if not at:
            sys.exit(f'add-language-key: {lines[start]} has no key "{args.after}"')
        inserts.append(at[0] + 1)
    else:
        last = end - 1
        while last > start and not lines[last].strip():
            last -= 1
        inserts.append(last + 1)
for at in reversed(inserts):
    lines.insert(at, f'{text} = {text}')
with open(args.table + '.tmp', 'wb') as f:
    f.write('\r\n'.join(lines).encode('utf-8'))
os.replace(args.table + '.tmp', args.table)
print(f'add-language-key: "{text}" added to {len(starts)} sections; translate it in each')
