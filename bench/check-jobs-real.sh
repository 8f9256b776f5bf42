#!/usr/bin/env bash
# Runs folidex-cli split, merge and mix on real PDFs (Debian's
# texlive-pictures-doc manuals) with the examples and edge cases the jobs must
# meet, and prints for every output the source pages it holds, told apart by
# their text, next to the expected ones. Every output is also checked with
# qpdf --check and rendered with pdftoppm.
#
# Then the structure the jobs keep, on documents that have it: bookmarks,
# named destinations, links, page labels and a filled form with radio buttons
# (l3pdffield-radiobutton.pdf of texlive-latex-recommended-doc, given twice),
# bookmarks and labels of the LuaTeX manual (texlive-base), embedded files
# (d2tpstexamples.pdf of texlive-pictures-doc) and the document information,
# read back with pypdf (python3-pypdf) by bench/structure.py: every item that
# points into an output must reach one of its pages.
#
# A last section checks that tagged, layered and form documents keep their
# structure tree, layers and form resources.
#
# The script installs the packages it needs when missing.
#
#   bench/check-jobs-real.sh [--cli PATH]
set -euo pipefail
. "$(dirname "$0")/lib.sh"

here="$(cd "$(dirname "$0")/.." && pwd)"
cli="${here}/build/default/bin/folidex-cli"
[ "${1:-}" = --cli ] && cli="$2"
[ -x "$cli" ] || { echo "no folidex-cli at $cli" >&2; exit 1; }

need_packages texlive-pictures-doc texlive-latex-recommended-doc texlive-base python3-pypdf qpdf poppler-utils

docs=/usr/share/doc/texlive-doc
one="$docs/context/third/circuitikz/circuitikz-context.pdf" # 1 page
four="$docs/latex/coffeestains/coffeestains-en.pdf"         # 4 pages
seven="$docs/fonts/knitting/knitexamples.pdf"               # 7 pages
nine="$docs/latex/beamerswitch/beamerswitch-example.pdf"    # 9 pages
ten="$docs/bibtex/base/btxhak.pdf"                          # 10 pages
big="$docs/latex/curve2e/curve2e-manual.pdf"                # 25 pages
hundred="$docs/latex/pgfgantt/pgfgantt.pdf"                 # 103 pages

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# Fingerprints of every page of a PDF: the md5 of its text, one a line.
prints() {
    local n i
    n=$(qpdf --show-npages "$@" 2>/dev/null)
    for ((i = 1; i <= n; i++)); do pdftotext -q -f $i -l $i "$@" - | md5sum | cut -c1-12; done
}

declare -A pageOf
# Remembers the pages of source $1 under the prefix $2 (as "A3", "B1"...).
learn() {
    local i=0 p
    while read -r p; do
        i=$((i + 1))
        [ -n "${pageOf[$p]:-}" ] && pageOf[$p]="?" || pageOf[$p]="$2$i"
    done < <(prints "$1")
}

# The source pages an output holds, e.g. "A1 A2 B3".
pagesOf() {
    local p out=()
    while read -r p; do out+=("${pageOf[$p]:-unknown}"); done < <(prints "$@")
    echo "${out[*]}"
}

# check NAME EXPECTED DIR: compares "file=pages; ..." of the PDFs in DIR.
check() {
    local name="$1" expected="$2" dir="$3" got=() f
    for f in $(cd "$dir" && ls | LC_ALL=C sort); do
        qpdf --check "$dir/$f" >/dev/null 2>&1 || { echo "  qpdf --check failed on $f"; failures=$((failures + 1)); }
        pdftoppm -q -r 20 -f 1 -l 1 -png "$dir/$f" "$work/render" && [ -s "$(ls "$work"/render*.png | head -1)" ] \
            || { echo "  pdftoppm failed on $f"; failures=$((failures + 1)); }
        rm -f "$work"/render*.png
        got+=("${f%.pdf}=$(pagesOf "$dir/$f")")
    done
    local joined
    joined="$(IFS=';'; echo "${got[*]:-}")"
    if [ "$joined" = "$expected" ]; then
        echo "ok    $name: ${joined:-no file}"
    else
        echo "FAIL  $name"; echo "      expected: ${expected:-no file}"; echo "      got:      ${joined:-no file}"
        failures=$((failures + 1))
    fi
}

run() { # name expected cli-args...
    local name="$1" expected="$2"; shift 2
    rm -rf "$work/out" && mkdir "$work/out"
    "$cli" "$@" >/dev/null 2>"$work/err" || true
    check "$name" "$expected" "$work/out"
}

learn "$ten" P; learn "$big" P; learn "$seven" A; learn "$four" B; learn "$one" O
seq10() { local s=() i; for ((i = $1; i <= $2; i++)); do s+=("P$i"); done; echo "${s[*]}"; }

echo "== split, 10-page source ($(basename "$ten"))"
run "method 1, N=3" "x_01=$(seq10 1 3);x_02=$(seq10 4 6);x_03=$(seq10 7 9);x_04=P10" split "$ten" --every 3 --dest "$work/out" --base x_
run "method 3, N=3, M=2" "x_01=$(seq10 2 4);x_02=$(seq10 5 7);x_03=$(seq10 8 10)" split "$ten" --group 3 --start 2 --dest "$work/out" --base x_
run "method 4, N=3, M=1" "x_01=P3;x_02=P6;x_03=P9" split "$ten" --each 3 --start 1 --dest "$work/out" --base x_
run "method 4, N=1, M=4" "x_01=P4;x_02=P5;x_03=P6;x_04=P7;x_05=P8;x_06=P9;x_07=P10" split "$ten" --each 1 --start 4 --dest "$work/out" --base x_
run "method 1, N=0" "x_01=$(seq10 1 10)" split "$ten" --every 0 --dest "$work/out" --base x_
run "method 3, N=-1, M=8" "x_01=$(seq10 8 10)" split "$ten" --group -1 --start 8 --dest "$work/out" --base x_
run "method 4, N=0" "" split "$ten" --each 0 --dest "$work/out" --base x_
run "method 3, M beyond" "" split "$ten" --group 3 --start 11 --dest "$work/out" --base x_
run "empty base name" "01=$(seq10 1 5);02=$(seq10 6 10)" split "$ten" --every 5 --dest "$work/out" --base ""
run "one-page source" "x_1=O1" split "$one" --dest "$work/out" --base x_
rm -rf "$work/out" && mkdir "$work/out" && "$cli" split "$hundred" --every 40 --dest "$work/out" --base x_ >/dev/null
echo "      103 pages by 40: $(ls "$work/out" | tr '\n' ' ')"

echo "== page ranges"
run "hint example (25 pages)" "x_01=P1 P2 P3 P4 P6 P9 P10;x_02=P5 P6;x_03=P12;x_04=P20 P21 P23" split "$big" --ranges "1-4,6,9-10;5,6;12;20-21,23;" --dest "$work/out" --base x_
run ";;3;;" "x_01=P3" split "$ten" --ranges ";;3;;" --dest "$work/out" --base x_
run "2,1 and 1-3,2" "x_01=P2 P1;x_02=P1 P2 P3 P2" split "$ten" --ranges "2,1;1-3,2" --dest "$work/out" --base x_
run "+5, \$A, 0xA, blank before" "x_01=P5 P10 P10 P3" split "$ten" --ranges "+5,\$A,0xA, 3" --dest "$work/out" --base x_
run "9-12 and 12" "x_01=P9 P10" split "$ten" --ranges "9-12;12" --dest "$work/out" --base x_
run ";1;50;2" "x_01=P1;x_03=P2" split "$ten" --ranges ";1;50;2" --dest "$work/out" --base x_
run "7-3 then the rest" "x_01=P1;x_02=P4" split "$ten" --ranges "7-3,1;4" --dest "$work/out" --base x_
grep -q "The following page range is invalid and was skipped: 7-3" "$work/err" && echo "      notice: $(cat "$work/err")"
run "1 - 3 fails" "" split "$ten" --ranges "1 - 3" --dest "$work/out" --base x_
echo "      error: $(cat "$work/err")"
run "1-'4' fails" "" split "$ten" --ranges "1-'4'" --dest "$work/out" --base x_
echo "      error: $(cat "$work/err")"
run "empty range text" "" split "$ten" --ranges "" --dest "$work/out" --base x_
learn "$nine" N
run "9 pages, 12 groups" "x_1=N1;x_10=N1;x_11=N2;x_12=N3;x_2=N2;x_3=N3;x_4=N4;x_5=N5;x_6=N6;x_7=N7;x_8=N8;x_9=N9" split "$nine" --ranges "1;2;3;4;5;6;7;8;9;1;2;3" --dest "$work/out" --base x_

echo "== mix, 7 and 4 pages"
run "example" "r_1=A1 A2 A3 B1 B2 B3;r_2=A4 A5 A6 B4;r_3=A7 B1 B2 B3" mix "$seven" "$four" --dest "$work/out" --base r_
run "first start beyond" "" mix "$seven" "$four" --first-start 8 --dest "$work/out" --base r_
run "second start beyond" "r_1=A1 A2 A3;r_2=A4 A5 A6 B1 B2 B3;r_3=A7 B4" mix "$seven" "$four" --second-start 5 --dest "$work/out" --base r_
run "second of one page, group 1" "r_1=A1 A2 A3 O1;r_2=A4 A5 A6 O1;r_3=A7 O1" mix "$seven" "$one" --second-group 1 --dest "$work/out" --base r_
run "first group 0" "r_1=A1 A2 A3 A4 A5 A6 A7 B1 B2 B3" mix "$seven" "$four" --first-group 0 --dest "$work/out" --base r_
run "first each 0" "r_1=B1 B2 B3" mix "$seven" "$four" --first-each 0 --dest "$work/out" --base r_
run "second group 0" "r_1=A1 A2 A3;r_2=A4 A5 A6;r_3=A7" mix "$seven" "$four" --second-group 0 --dest "$work/out" --base r_
run "first each 2 from 2" "r_1=A3 B1 B2 B3;r_2=A5 B4;r_3=A7 B1 B2 B3" mix "$seven" "$four" --first-each 2 --first-start 2 --dest "$work/out" --base r_
run "empty base" "1=A1 A2 A3 B1 B2 B3;2=A4 A5 A6 B4;3=A7 B1 B2 B3" mix "$seven" "$four" --dest "$work/out" --base ""
rm -rf "$work/out" && mkdir "$work/out" && "$cli" mix "$hundred" "$four" --first-group 50 --dest "$work/out" --base r_ >/dev/null
echo "      103 pages by 50: $(ls "$work/out" | tr '\n' ' ')"

echo "== merge"
rm -rf "$work/out" && mkdir "$work/out"
"$cli" merge "$four" "$seven" -o "$work/out/out.pdf" >/dev/null
check "4 + 7 pages" "out=B1 B2 B3 B4 A1 A2 A3 A4 A5 A6 A7" "$work/out"
"$cli" merge "$four" "$four" -o "$work/out/out.pdf" --overwrite >/dev/null
check "the same file twice" "out=B1 B2 B3 B4 B1 B2 B3 B4" "$work/out"
cp "$seven" "$work/out/out.pdf"
"$cli" merge "$work/out/out.pdf" "$four" -o "$work/out/out.pdf" --overwrite >/dev/null
check "over its own first source" "out=A1 A2 A3 A4 A5 A6 A7 B1 B2 B3 B4" "$work/out"
before=$(md5sum < "$work/out/out.pdf")
"$cli" merge "$four" "$seven" -o "$work/out/out.pdf" >/dev/null 2>"$work/err" && failures=$((failures + 1))
[ "$(md5sum < "$work/out/out.pdf")" = "$before" ] && echo "ok    existing output kept without --overwrite: $(cat "$work/err")" \
    || { echo "FAIL  existing output changed"; failures=$((failures + 1)); }

echo "== protection"
printf 'out pw\n' > "$work/pw.txt"
rm -rf "$work/out" && mkdir "$work/out"
"$cli" merge "$four" "$seven" -o "$work/out/p.pdf" --output-password-file "$work/pw.txt" >/dev/null
if pdfinfo "$work/out/p.pdf" >/dev/null 2>&1; then echo "FAIL  protected output opens without a password"; failures=$((failures + 1)); fi
echo "      without password: $(pdfinfo "$work/out/p.pdf" 2>&1 | head -1)"
echo "      with password:    $(pdfinfo -upw 'out pw' "$work/out/p.pdf" | grep -E '^(Creator|Encrypted|Pages)' | tr -s ' ' | tr '\n' ' ')"
qpdf --check --password='out pw' "$work/out/p.pdf" >/dev/null && echo "ok    qpdf --check with the password"

echo "== failures leave no partial or temporary file"
rm -rf "$work/out" && mkdir "$work/out" "$work/out/x_02.pdf"
"$cli" split "$ten" --every 3 --dest "$work/out" --base x_ >/dev/null 2>"$work/err" && failures=$((failures + 1))
echo "      error: $(cat "$work/err")"
left="$(cd "$work/out" && ls -A | tr '\n' ' ')"
[ "$left" = "x_01.pdf x_02.pdf " ] && echo "ok    left behind: $left(x_02.pdf is the folder in the way)" \
    || { echo "FAIL  left behind: $left"; failures=$((failures + 1)); }

echo "== structure"
form="$docs/latex/pdfmanagement-testphase/l3pdffield-radiobutton.pdf" # 12 pages, radio buttons, 160 links
manual="$docs/latex/mathspic/mathsPICmanual.pdf"                      # 136 pages, bookmarks, labels
luatex="$docs/luatex/base/luatex.pdf"                                  # 324 pages, 520 bookmarks, labels
attached="$docs/latex/dot2texi/examples/d2tpstexamples.pdf"            # 1 page, an embedded file
structure() { /usr/bin/python3 "$here/bench/structure.py" "$@"; }
fact() { structure "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
# expect NAME FILE [--parts N,N...] -- key=value...: the file passes qpdf
# --check, renders, every bookmark, name and link in it reaches its pages,
# and its structure holds the values given.
expect() {
    local name="$1" file="$2" facts bad=() want
    shift 2
    local args=()
    while [ "$1" != -- ]; do args+=("$1"); shift; done
    shift
    qpdf --check "$file" >/dev/null 2>&1 || bad+=("qpdf --check failed")
    pdftoppm -q -r 20 -f 1 -l 1 -png "$file" "$work/render" && [ -s "$(ls "$work"/render*.png | head -1)" ] \
        || bad+=("pdftoppm failed")
    rm -f "$work"/render*.png
    facts=" $(structure "$file" "${args[@]}") "
    for k in outline names links widgets; do
        [ "$(echo "$facts" | tr ' ' '\n' | sed -n "s/^$k=//p")" = "$(echo "$facts" | tr ' ' '\n' | sed -n "s/^${k}ok=//p")" ] \
            || bad+=("not every $k reaches its page")
    done
    for want in "$@"; do [[ "$facts" == *" $want "* ]] || bad+=("want $want"); done
    if [ ${#bad[@]} -eq 0 ]; then
        echo "ok    $name:$facts"
    else
        echo "FAIL  $name: ${bad[*]}"; echo "      got:$facts"
        failures=$((failures + 1))
    fi
}
sum() { local t=0 f; for f in "${@:2}"; do t=$((t + $(fact "$f" "$1"))); done; echo "$t"; }

rm -rf "$work/out" && mkdir "$work/out"
"$cli" merge "$form" "$manual" "$form" -o "$work/out/m.pdf" >/dev/null 2>"$work/err"
expect "merge, the form twice" "$work/out/m.pdf" --parts 12,136,12 -- "outline=$(sum outline "$form" "$manual" "$form")" \
    "names=$(sum names "$form" "$manual" "$form")" "links=$(sum links "$form" "$manual" "$form")" \
    widgets=24 widgetsok=24 values=4 labels=yes crossing=0 title= author=
[ "$(structure "$work/out/m.pdf" --labels 1 160 | tail -1)" = "$(structure "$form" --labels | tail -1) $(structure "$manual" --labels | tail -1) $(structure "$form" --labels | tail -1)" ] \
    && echo "ok    merge: every page shows its source's label" || { echo "FAIL  merge: page labels"; failures=$((failures + 1)); }
"$cli" merge "$form" "$manual" "$form" -o "$work/out/m.pdf" --overwrite --bookmarks per-file >/dev/null
expect "merge --bookmarks per-file" "$work/out/m.pdf" -- "outline=$(( $(sum outline "$form" "$manual" "$form") + 3 ))"
"$cli" merge "$form" "$manual" -o "$work/out/m.pdf" --overwrite --bookmarks none >/dev/null
expect "merge --bookmarks none" "$work/out/m.pdf" -- outline=0

rm -rf "$work/out" && mkdir "$work/out"
"$cli" split "$luatex" --every 50 --dest "$work/out" --base l_ >/dev/null
n=0; names=0
for f in "$work/out"/l_*.pdf; do
    first=$((50 * n + 1)); last=$((first + 49)); [ "$last" -gt 324 ] && last=324
    expect "split luatex by 50, $(basename "$f")" "$f" -- title=luatex
    [ "$(structure "$f" --labels | tail -1)" = "$(structure "$luatex" --labels "$first" "$last" | tail -1)" ] \
        || { echo "FAIL  $(basename "$f"): page labels"; failures=$((failures + 1)); }
    [ "$(fact "$f" outline)" -gt 0 ] || { echo "FAIL  $(basename "$f"): no bookmarks"; failures=$((failures + 1)); }
    names=$((names + $(fact "$f" names))); n=$((n + 1))
done
[ "$names" = "$(fact "$luatex" namesok)" ] && echo "ok    every named destination is in the part of its page ($names)" \
    || { echo "FAIL  named destinations: $names of $(fact "$luatex" namesok)"; failures=$((failures + 1)); }

# pgfmanual in parts of 10 pages: every part keeps bookmarks and the names of
# its pages, all of which reach them.
pgf="$docs/generic/pgf/pgfmanual.pdf"
rm -rf "$work/out" && mkdir "$work/out"
"$cli" split "$pgf" --every 10 --dest "$work/out" --base p_ --threads 4 >/dev/null
bad=0; names=0; marks=0; parts=0
for f in "$work/out"/p_*.pdf; do
    facts=" $(structure "$f") "
    for k in outline names links; do
        [ "$(echo "$facts" | tr ' ' '\n' | sed -n "s/^$k=//p")" = "$(echo "$facts" | tr ' ' '\n' | sed -n "s/^${k}ok=//p")" ] \
            || { bad=$((bad + 1)); echo "      $(basename "$f"): not every $k reaches its page"; }
    done
    qpdf --check "$f" >/dev/null 2>&1 || { bad=$((bad + 1)); echo "      $(basename "$f"): qpdf --check failed"; }
    names=$((names + $(echo "$facts" | tr ' ' '\n' | sed -n 's/^names=//p')))
    marks=$((marks + $(echo "$facts" | tr ' ' '\n' | sed -n 's/^outline=//p')))
    parts=$((parts + 1))
done
if [ "$bad" -eq 0 ] && [ "$names" = "$(fact "$pgf" namesok)" ]; then
    echo "ok    split pgfmanual by 10: $parts parts, $marks bookmarks in all, $names of $(fact "$pgf" names) names, each in the part of its page"
else
    echo "FAIL  split pgfmanual by 10: $bad problems, $names of $(fact "$pgf" names) names"; failures=$((failures + 1))
fi

rm -rf "$work/out" && mkdir "$work/out"
"$cli" split "$form" --ranges "1;1,1;2-12" --dest "$work/out" --base f_ >/dev/null
expect "split the form: page 1" "$work/out/f_01.pdf" -- widgets=12 values=2 "title=$(fact "$form" title)"
expect "split the form: page 1 twice" "$work/out/f_02.pdf" -- widgets=24 values=4
expect "split the form: the rest" "$work/out/f_03.pdf" -- widgets=0

rm -rf "$work/out" && mkdir "$work/out"
"$cli" mix "$manual" "$luatex" --first-group 40 --second-group 10 --dest "$work/out" --base x_ >/dev/null
for f in "$work/out"/x_*.pdf; do
    expect "mix, $(basename "$f")" "$f" -- "title=$(fact "$manual" title)" "author=$(fact "$manual" author)"
done

rm -rf "$work/out" && mkdir "$work/out"
"$cli" merge "$attached" "$one" "$attached" -o "$work/out/a.pdf" >/dev/null
expect "merge keeps every embedded file" "$work/out/a.pdf" -- attachments=2
"$cli" split "$attached" --dest "$work/out" --base a_ >/dev/null
expect "a split part keeps its source's" "$work/out/a_1.pdf" -- attachments=1

echo "== structure: tagged, layered and form documents"
# Real files with a structure tree (sourcecode113.pdf, written by
# OpenOffice), layers (tikz-optics.pdf of texlive-pictures-doc; microtype.pdf
# of texlive-latex-recommended-doc) and forms whose default resources share
# the font name /Helv (pgfplotstable.pdf, choo.pdf of texlive-pictures-doc).
# jq reads qpdf's JSON.
need_packages texlive-pictures-doc texlive-latex-recommended-doc jq qpdf poppler-utils
tagged="$docs/latex/mathspic/sourcecode113.pdf"          # 82 pages, tagged
optics="$docs/latex/tikz-optics/tikz-optics.pdf"         # 39 pages, 1 layer
table="$docs/latex/pgfplots/pgfplotstable.pdf"           # 72 pages, form
microtype="$docs/latex/microtype/microtype.pdf"          # 37 pages, layers
choo="$docs/latex/tile-graphic/examples/choo/choo.pdf"   # 1 page, form

# One line of facts about a PDF's structure: its tree, how many pages and
# annotations carry structure keys, how many of those the parent tree does
# not hold, its layers and the layers pages use that it does not list, the
# form's fonts and the font names of default appearances missing from them.
facts() {
    qpdf --json=2 --json-key=qpdf --json-key=pages "$1" | jq -r '
      .pages as $pages | .qpdf[1] as $objs
      | def o($r): if ($r | type) == "string" then ($objs["obj:" + $r] | (.value // .stream.dict // {})) else ($r // {}) end;
        def nums($n; $d): o($n) as $x | if $d > 20 then [] else (($x["/Nums"] // []) as $a | [range(0; $a | length; 2) | $a[.]])
            + ([($x["/Kids"] // [])[] | nums(.; $d + 1)] | add // []) end;
        o($objs.trailer.value["/Root"]) as $root
      | o($root["/StructTreeRoot"]) as $st
      | (if $st["/ParentTree"] then nums($st["/ParentTree"]; 0) else [] end) as $keys
      | [$pages[] | o(.object)] as $ps
      | [$ps[] | select(has("/StructParents")) | .["/StructParents"]] as $pk
      | [$ps[] | (.["/Annots"] // [])[] | o(.) | select(has("/StructParent")) | .["/StructParent"]] as $ak
      | (o($root["/OCProperties"])["/OCGs"] // []) as $listed
      | [$ps[] | o(.["/Resources"]) as $r | ((o($r["/Properties"]) | to_entries[] | .value),
            (o($r["/XObject"]) | to_entries[] | .value | o(.)["/OC"] // empty)) | select(type == "string")
            | select(o(.)["/Type"] == "/OCG")] | unique as $used
      | (o(o(o($root["/AcroForm"])["/DR"])["/Font"]) | keys) as $fonts
      | [$objs | to_entries[] | .value.value? | objects | .["/DA"]? | strings
            | capture("(?<f>/[^ /]+) +[0-9.]+ +Tf") | .f] | unique as $daFonts
      | "tree=\($root | has("/StructTreeRoot")) keyed=\($pk | length) annots=\($ak | length) unresolved=\([($pk + $ak)[] | select(. as $k | $keys | index($k) | not)] | length) layers=\($listed | length) unlisted=\([$used[] | select(. as $u | $listed | index($u) | not)] | length) fonts=\($fonts | length) lostfonts=\([$daFonts[] | select(. as $f | $fonts | index($f) | not)] | length)"'
}
# The number of lines of text in the structure tree, as poppler reads it.
structText() { pdfinfo -struct-text "$1" 2>/dev/null | grep -c '"' || true; }

# keeps NAME DIR TEST...: every output in DIR passes qpdf --check,
# renders, and its facts pass each TEST, a shell condition on the variables
# tree, keyed, annots, unresolved, layers, unlisted, fonts, lostfonts and
# text.
keeps() {
    local name="$1" dir="$2" f ok=1 line t; shift 2
    for f in $(cd "$dir" && ls | LC_ALL=C sort); do
        qpdf --check "$dir/$f" >/dev/null 2>&1 || { echo "  qpdf --check failed on $f"; ok=0; }
        pdftoppm -q -r 20 -f 1 -l 1 -png "$dir/$f" "$work/render" && [ -s "$(ls "$work"/render*.png | head -1)" ] \
            || { echo "  pdftoppm failed on $f"; ok=0; }
        rm -f "$work"/render*.png
        line="$(facts "$dir/$f") text=$(structText "$dir/$f")"
        for t in "$@"; do
            (eval "$line"; eval "$t") \
                || { echo "  $f: not ($t): $line"; ok=0; }
        done
        echo "      ${f%.pdf}: $line"
    done
    if [ "$ok" -eq 1 ]; then echo "ok    $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}

whole=$(structText "$tagged")
rm -rf "$work/out" && mkdir "$work/out"
"$cli" split "$tagged" --ranges "1-3;40;80-82" --dest "$work/out" --base t_ >/dev/null
keeps "tagged split by ranges" "$work/out" '[ $tree = true ]' '[ $unresolved = 0 ]' '[ $keyed -gt 0 ]' '[ $text -gt 0 ]'
rm -rf "$work/out" && mkdir "$work/out"
"$cli" split "$tagged" --every 20 --dest "$work/out" --base t_ >/dev/null
keeps "tagged split by 20" "$work/out" '[ $tree = true ]' '[ $unresolved = 0 ]' '[ $keyed -gt 0 ]'
rm -rf "$work/out" && mkdir "$work/out"
"$cli" merge "$tagged" "$optics" "$tagged" "$microtype" -o "$work/out/m.pdf" >/dev/null
keeps "merge: tagged twice, two layered" "$work/out" '[ $tree = true ]' '[ $unresolved = 0 ]' '[ $keyed = 164 ]' \
    "[ \$text = $((2 * whole)) ]" '[ $layers -gt 1 ]' '[ $unlisted = 0 ]'
rm -rf "$work/out" && mkdir "$work/out"
"$cli" mix "$tagged" "$microtype" --first-group 10 --second-group 5 --dest "$work/out" --base x_ >/dev/null
keeps "mix of tagged and layered" "$work/out" '[ $tree = true ]' '[ $unresolved = 0 ]' '[ $unlisted = 0 ]' '[ $lostfonts = 0 ]'
rm -rf "$work/out" && mkdir "$work/out"
"$cli" split "$microtype" --every 10 --dest "$work/out" --base l_ >/dev/null
keeps "layered split by 10" "$work/out" '[ $unlisted = 0 ]'
rm -rf "$work/out" && mkdir "$work/out"
"$cli" merge "$table" "$choo" -o "$work/out/f.pdf" >/dev/null
keeps "merge of two forms with a shared font name" "$work/out" '[ $fonts = 4 ]' '[ $lostfonts = 0 ]' '[ $unlisted = 0 ]'

echo
[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures check(s) failed"; exit 1; }
