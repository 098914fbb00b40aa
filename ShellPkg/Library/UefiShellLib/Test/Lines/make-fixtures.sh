#!/bin/sh
# Makes the line-reader fixtures from one text: 8-bit (Latin-1) and UCS-2 with and without a
# byte-order mark, each with LF and with CRLF line ends; the last line has no line feed.
set -e
cd "$(dirname "$0")"
printf 'alpha\nbeta  \n\ncaf\303\251\nlast' > text.utf8
iconv -f UTF-8 -t LATIN1 text.utf8 > latin1-lf.txt
unix2dos -q -n latin1-lf.txt latin1-crlf.txt
iconv -f UTF-8 -t UTF-16LE text.utf8 > utf16-nobom-lf.txt
{ printf '\377\376'; cat utf16-nobom-lf.txt; } > utf16-bom-lf.txt
unix2dos -q -u -n utf16-bom-lf.txt utf16-bom-crlf.txt
# A 300-character line, then a short one.
{ head -c 300 /dev/zero | tr '\0' x; printf '\nnext\n'; } > overlong-lf.txt
rm text.utf8
