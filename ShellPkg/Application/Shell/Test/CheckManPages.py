#!/usr/bin/env python3
"""Every man page the shell carries must pass groff -man -ww without a warning: the ".man"
files and the HII strings of the ".uni" files that begin with ".TH", under the folders named
on the command line.  Lines are given to groff as the help lookup reads them, without their
carriage returns.  The help command shows a page's lines as they stand, so a backslash in a
page is text (fs0:\> in an example), which groff is given as its escape for a backslash."""
import pathlib
import re
import subprocess
import sys

STRING = re.compile(r'#language\s+\S+\s+((?:"(?:[^"\\]|\\.)*"\s*)+)')
PART = re.compile(r'"((?:[^"\\]|\\.)*)"')
ESCAPES = {'n': '\n', 'r': '\r', 't': '\t', '"': '"', '\\': '\\'}


def unescape(text):
    return re.sub(r'\\(.)', lambda m: ESCAPES.get(m.group(1), m.group(0)), text)


def pages_of_uni(path):
    text = path.read_bytes().decode('utf-8-sig')
    for match in STRING.finditer(text):
        value = ''.join(unescape(part) for part in PART.findall(match.group(1)))
        if value.lstrip(' \t').startswith('.TH'):
            yield f'{path}:{text[:match.start()].count(chr(10)) + 1}', value


def page_of_man(path):
    data = path.read_bytes()
    return data[2:].decode('utf-16-le') if data[:2] == b'\xff\xfe' else data.decode('latin-1')


def main(folders):
    pages = []
    for folder in folders:
        for path in sorted(pathlib.Path(folder).rglob('*')):
            if path.suffix == '.uni':
                pages.extend(pages_of_uni(path))
            elif path.suffix == '.man':
                pages.append((str(path), page_of_man(path)))
    failed = 0
    for name, page in pages:
        lines = '\n'.join(line.rstrip('\r') for line in page.split('\n')).replace('\\', '\\\\')
        result = subprocess.run(['groff', '-man', '-ww', '-z'], input=lines.encode('latin-1', 'replace'),
                                capture_output=True)
        if result.returncode != 0 or result.stderr:
            failed += 1
            print(f'{name}: groff -man -ww:\n{result.stderr.decode(errors="replace")}', end='')
    print(f'{len(pages)} man pages checked, {failed} with warnings')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
