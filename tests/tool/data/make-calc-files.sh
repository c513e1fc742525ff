#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes the files here that LibreOffice Calc wrote, from names of our own:
#   calc-edited.ods, calc-edited.xlsx: the names of mangled.csv exported by
#     qor-tool, "1/2" typed into the name cell of U1.G1 (C2) in Calc, saved
#     by Calc in the same format;
#   calc-converted.ods, calc-converted.xlsx: the same exports, unedited,
#     saved by Calc in the other format;
#   calc-typed.ods, calc-typed.xlsx: typed.fods (name cells typed as numbers,
#     dates, times and a formula) saved by Calc.
# Usage: make-calc-files.sh PATH/TO/qor-tool   (needs soffice and python3-uno)
set -eu
tool=${1:?usage: make-calc-files.sh PATH/TO/qor-tool}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"
"$tool" new "$work/names.kx"
"$tool" import "$work/names.kx" "$here/mangled.csv"
"$tool" export "$work/names.kx" "$work/names.ods"
"$tool" export "$work/names.kx" "$work/names.xlsx"
/usr/bin/python3 "$here/calc-edit.py" "$work/names.ods" "$here/calc-edited.ods" C2 1/2 \
    "$work/names.xlsx" "$here/calc-edited.xlsx" C2 1/2
mkdir "$work/calc"
soffice --headless --convert-to xlsx --outdir "$work/calc" "$work/names.ods" >/dev/null
soffice --headless --convert-to ods --outdir "$work/calc" "$work/names.xlsx" >/dev/null
soffice --headless --convert-to ods --outdir "$work/calc" "$here/typed.fods" >/dev/null
soffice --headless --convert-to xlsx --outdir "$work/calc" "$here/typed.fods" >/dev/null
cp "$work/calc/names.xlsx" "$here/calc-converted.xlsx"
cp "$work/calc/names.ods" "$here/calc-converted.ods"
cp "$work/calc/typed.ods" "$here/calc-typed.ods"
cp "$work/calc/typed.xlsx" "$here/calc-typed.xlsx"
