#!/bin/sh
# Writes common/codepage_tables.h: the upper half (80 to FF hex) of each DOS
# code page the compilers convert UTF-8 to, as the C library's iconv maps it.
# The test run checks the tables against iconv again where it is installed.
#
#   gen_codepages.sh > common/codepage_tables.h
set -eu
pages="437 850 852 857 860 861 863 865 866"
echo "// The upper half (80 to FF hex) of each DOS code page, as the C library's"
echo "// iconv maps it to Unicode (tests/gen_codepages.sh wrote this file)."
echo "#pragma once"
echo ""
echo "#include <cstdint>"
echo ""
echo "struct CodePageTable {"
echo "  int number;"
echo "  char32_t upper[128];"
echo "};"
echo ""
echo "inline constexpr CodePageTable kCodePageTables[] = {"
for cp in $pages; do
  printf '    {%s,\n     {' "$cp"
  i=128
  while [ $i -lt 256 ]; do
    hex=$(printf '%02x' $i)
    u=$(printf "\\$(printf '%03o' $i)" | iconv -f "CP$cp" -t UTF-32BE | od -An -tx1 | tr -d ' \n')
    printf '0x%s' "$(echo "$u" | sed 's/^0*//;s/^$/0/')"
    [ $i -lt 255 ] && printf ','
    [ $(( (i - 127) % 8 )) -eq 0 ] && [ $i -lt 255 ] && printf '\n      '
    i=$((i + 1))
  done
  printf '}},\n'
done
echo "};"
