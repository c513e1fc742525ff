#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes the files here that LibreOffice Calc wrote, from names of our own:
#   calc-edited.xlsx, calc-edited.ods: the names of mangled.csv with U1.G1
#     renamed, exported by qor-tool and saved by Calc in the other format;
#   calc-typed.ods, calc-typed.xlsx: typed.fods (name cells typed as numbers,
#     dates, times and a formula) saved by Calc.
# Usage: make-calc-files.sh PATH/TO/qor-tool   (needs soffice)
set -eu
tool=${1:?usage: make-calc-files.sh PATH/TO/qor-tool}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work"
"$tool" new "$work/edited.kx"
"$tool" import "$work/edited.kx" "$here/mangled.csv"
"$tool" rename "$work/edited.kx" U1.G1 "Edited in Calc"
"$tool" export "$work/edited.kx" "$work/edited.ods"
"$tool" export "$work/edited.kx" "$work/edited.xlsx"
mkdir "$work/calc"
soffice --headless --convert-to xlsx --outdir "$work/calc" "$work/edited.ods" >/dev/null
soffice --headless --convert-to ods --outdir "$work/calc" "$work/edited.xlsx" >/dev/null
soffice --headless --convert-to ods --outdir "$work/calc" "$here/typed.fods" >/dev/null
soffice --headless --convert-to xlsx --outdir "$work/calc" "$here/typed.fods" >/dev/null
for name in edited.xlsx edited.ods typed.ods typed.xlsx; do
    cp "$work/calc/$name" "$here/calc-$name"
done
