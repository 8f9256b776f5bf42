#!/usr/bin/env bash
# Writes the seed inputs of fuzz_pdf into tests/fuzz/corpus/fuzz_pdf/: the
# program's test file as qpdf writes it in several ways (object streams,
# linearized, encrypted, uncompressed), a damaged copy, and hand-written
# files whose page trees and form fields take the engine's less common
# paths. The hand-written ones carry no cross-reference table: qpdf rebuilds
# it, as it does for many damaged files. Needs qpdf.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=tests/fuzz/corpus/fuzz_pdf
mkdir -p "$out"
src=data/testFile.pdf

cp "$src" "$out/plain.pdf"
qpdf --empty --pages "$src" "$src" "$src" -- "$out/three-pages.pdf"
qpdf --object-streams=generate "$out/three-pages.pdf" "$out/object-streams.pdf"
qpdf --linearize "$src" "$out/linearized.pdf"
qpdf --qdf --object-streams=disable "$src" "$out/uncompressed.pdf"
qpdf --encrypt "" owner 256 -- "$src" "$out/aes256-no-user-password.pdf"
qpdf --encrypt user owner 128 --use-aes=y -- "$src" "$out/aes128-password.pdf"
qpdf --allow-weak-crypto --encrypt "" owner 40 -- "$src" "$out/rc4-40.pdf"
# The last cross-reference offset points elsewhere.
awk '/^startxref$/ { print; getline; print "1"; next } { print }' "$src" > "$out/damaged-xref.pdf"

page() { # object number, parent, content object
    printf '%s 0 obj\n<< /Type /Page /Parent %s 0 R /MediaBox [0 0 200 200] /Contents %s 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>\nendobj\n' "$1" "$2" "$3"
}
content() { # object number, label
    local text="BT /F1 24 Tf 36 36 Td ($2) Tj ET"
    printf '%s 0 obj\n<< /Length %s >>\nstream\n%s\nendstream\nendobj\n' "$1" "${#text}" "$text"
}
trailer() { printf 'trailer\n<< /Root 1 0 R >>\n%%%%EOF\n'; }

# Two inner nodes; the root's /Count says 1.
{
    printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n'
    printf '2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1 >>\nendobj\n'
    printf '3 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /Rotate 90 >>\nendobj\n'
    printf '4 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 >>\nendobj\n'
    page 5 3 8; page 6 3 9; page 7 4 10
    content 8 T1; content 9 T2; content 10 T3
    trailer
} > "$out/tree-count-wrong.pdf"

# A tree that contains itself.
{
    printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n'
    printf '2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>\nendobj\n'
    printf '4 0 obj\n<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>\nendobj\n'
    page 3 2 5; content 5 L1
    trailer
} > "$out/tree-loop.pdf"

# A form field under two parent fields, with a link to the next page.
{
    printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> >>\nendobj\n'
    printf '2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>\nendobj\n'
    printf '3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Annots [9 0 R 10 0 R] >>\nendobj\n'
    page 4 2 6; content 5 F1; content 6 F2
    printf '7 0 obj\n<< /T (top) /Kids [8 0 R] >>\nendobj\n'
    printf '8 0 obj\n<< /T (mid) /Parent 7 0 R /Kids [9 0 R] >>\nendobj\n'
    printf '9 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Tx /T (w) /V (x) /Parent 8 0 R /Rect [10 10 90 30] /P 3 0 R >>\nendobj\n'
    printf '10 0 obj\n<< /Type /Annot /Subtype /Link /Rect [100 10 190 30] /Dest [4 0 R /Fit] >>\nendobj\n'
    trailer
} > "$out/form-and-link.pdf"
# Actions going to pages from a field (an action whose /Next leads back to
# itself), its widget, a page, a link, a bookmark and the open action; a
# widget outside the form named as its field; labels starting at 0.
{
    printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [7 0 R] >> /OpenAction [4 0 R /Fit] /Outlines 12 0 R /PageLabels << /Nums [0 << /S /D /St 0 >>] >> >>\nendobj\n'
    printf '2 0 obj\n<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>\nendobj\n'
    printf '3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R /Annots [8 0 R 10 0 R 11 0 R] /AA << /O 9 0 R >> >>\nendobj\n'
    page 4 2 6; content 5 A1; content 6 A2
    printf '7 0 obj\n<< /T (top) /FT /Tx /Kids [8 0 R] /AA << /K 9 0 R >> >>\nendobj\n'
    printf '8 0 obj\n<< /Type /Annot /Subtype /Widget /Parent 7 0 R /Rect [10 10 90 30] /P 3 0 R /AA << /U << /S /GoTo /D [3 0 R /Fit] /Next 9 0 R >> >> >>\nendobj\n'
    printf '9 0 obj\n<< /S /GoTo /D [4 0 R /Fit] /Next [9 0 R << /S /JavaScript /JS (1) >>] >>\nendobj\n'
    printf '10 0 obj\n<< /Type /Annot /Subtype /Link /Rect [100 10 190 30] /A << /S /GoTo /D [4 0 R /Fit] /Next [9 0 R] >> >>\nendobj\n'
    printf '11 0 obj\n<< /Type /Annot /Subtype /Widget /FT /Tx /T (top) /Rect [10 40 90 60] /P 3 0 R >>\nendobj\n'
    printf '12 0 obj\n<< /Type /Outlines /First 13 0 R /Last 13 0 R /Count 1 >>\nendobj\n'
    printf '13 0 obj\n<< /Title (b) /Parent 12 0 R /A 9 0 R >>\nendobj\n'
    trailer
} > "$out/actions.pdf"
ls -l "$out"
