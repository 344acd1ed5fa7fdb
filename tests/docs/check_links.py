#!/usr/bin/python3
"""Checks the relative links (files and #anchors) of Markdown files; prints each broken one and
fails when there is one."""
import os
import re
import sys

LINK = re.compile(r'(?<!!)\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')

def strip_code(text):
    text = re.sub(r'^```.*?^```', '', text, flags=re.S | re.M)
    text = re.sub(r'^(?: {4}|\t).*$', '', text, flags=re.M)   # indented code blocks
    return re.sub(r'`[^`\n]*`', '', text)

def slug(heading):
    s = heading.strip().lower()
    s = re.sub(r'`', '', s)
    s = re.sub(r'[^\w\- ]', '', s)
    return s.replace(' ', '-')

def anchors(path):
    seen, out = {}, set()
    in_code = False
    for line in open(path, encoding='utf-8'):
        if line.startswith('```'):
            in_code = not in_code
        m = None if in_code else re.match(r'^(#{1,6})\s+(.*?)\s*#*\s*$', line)
        if m:
            base = slug(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            out.add(base if n == 0 else f"{base}-{n}")
    return out

broken, count = [], 0
for md in sys.argv[1:]:
    text = strip_code(open(md, encoding='utf-8').read())
    for target in LINK.findall(text):
        if re.match(r'^[a-z][a-z0-9+.-]*:', target):
            continue  # an absolute address, not checked here
        count += 1
        file_part, _, anchor = target.partition('#')
        dest = os.path.normpath(os.path.join(os.path.dirname(md), file_part)) if file_part else md
        if not os.path.exists(dest):
            broken.append(f"{md}: {target}: no file {dest}")
        elif anchor and (not dest.endswith('.md') or anchor not in anchors(dest)):
            broken.append(f"{md}: {target}: no anchor #{anchor} in {dest}")
for b in broken:
    print(b)
print(f"{count} relative links, {len(broken)} broken")
sys.exit(1 if broken else 0)
