#!/usr/bin/python3
# Prints what a PDF's document structure holds and whether every item that
# points into the file reaches one of its pages, one "key=value" a word:
#   pages outline outlineok names namesok links linksok labels attachments
#   widgets widgetsok values title author
# Read with pypdf (Debian's python3-pypdf), independently of qpdf.
#
#   bench/structure.py FILE [--pages FIRST LAST]   (1-based page labels listed)
import sys

import pypdf
from pypdf.generic import ArrayObject, DictionaryObject, IndirectObject, NameObject, TextStringObject

path = sys.argv[1]
reader = pypdf.PdfReader(path)
root = reader.trailer["/Root"]
pages = {p.indirect_reference.idnum: i for i, p in enumerate(reader.pages)}


def obj(x):
    return x.get_object() if isinstance(x, IndirectObject) else x


def tree_items(node, key, seen):
    node = obj(node)
    if not isinstance(node, DictionaryObject) or id(node) in seen:
        return
    seen.add(id(node))
    items = obj(node.get(key))
    if isinstance(items, ArrayObject):
        for i in range(0, len(items) - 1, 2):
            yield obj(items[i]), items[i + 1]
    kids = obj(node.get("/Kids"))
    if isinstance(kids, ArrayObject):
        for kid in kids:
            yield from tree_items(kid, key, seen)


names_tree = {}
catalog_names = obj(root.get("/Names"))
if isinstance(catalog_names, DictionaryObject) and "/Dests" in catalog_names:
    for k, v in tree_items(catalog_names["/Dests"], "/Names", set()):
        names_tree[k] = v
dests_dict = obj(root.get("/Dests"))


def page_of(dest, depth=0):
    dest = obj(dest)
    if depth > 4 or dest is None:
        return None
    if isinstance(dest, DictionaryObject):
        return page_of(dest.get("/D"), depth + 1)
    if isinstance(dest, NameObject):
        return page_of(dests_dict.get(dest) if isinstance(dests_dict, DictionaryObject) else None, depth + 1)
    if isinstance(dest, (str, bytes)) and not isinstance(dest, NameObject):
        return page_of(names_tree.get(dest), depth + 1)
    if isinstance(dest, ArrayObject) and len(dest) > 0 and isinstance(dest[0], IndirectObject):
        return pages.get(dest[0].idnum)
    return None


def outline_counts(item, seen):
    total = ok = 0
    item = obj(item)
    while isinstance(item, DictionaryObject) and id(item) not in seen:
        seen.add(id(item))
        action = obj(item.get("/A"))
        dest = item.get("/Dest")
        if dest is None and isinstance(action, DictionaryObject) and action.get("/S") == "/GoTo":
            dest = action.get("/D")
        total += 1
        if dest is None or page_of(dest) is not None:
            ok += 1
        t, o = outline_counts(item.get("/First"), seen)
        total += t
        ok += o
        item = obj(item.get("/Next"))
    return total, ok


outlines = obj(root.get("/Outlines"))
outline, outline_ok = outline_counts(outlines.get("/First"), set()) if isinstance(outlines, DictionaryObject) else (0, 0)
names_ok = sum(1 for v in names_tree.values() if page_of(v) is not None)
if isinstance(dests_dict, DictionaryObject):
    names_ok += sum(1 for v in dests_dict.values() if page_of(v) is not None)
names = len(names_tree) + (len(dests_dict) if isinstance(dests_dict, DictionaryObject) else 0)

links = links_ok = widgets = 0
widget_ids = []
for page in reader.pages:
    for a in obj(page.get("/Annots")) or []:
        annot = obj(a)
        if not isinstance(annot, DictionaryObject):
            continue
        if annot.get("/Subtype") == "/Link":
            action = obj(annot.get("/A"))
            dest = annot.get("/Dest")
            if dest is None and isinstance(action, DictionaryObject) and action.get("/S") == "/GoTo":
                dest = action.get("/D")
            if dest is None:
                continue
            links += 1
            links_ok += page_of(dest) is not None
        elif annot.get("/Subtype") == "/Widget":
            widgets += 1
            widget_ids.append(a.idnum if isinstance(a, IndirectObject) else None)

reached = set()
values = 0
form = obj(root.get("/AcroForm"))
stack = list(obj(form.get("/Fields")) or []) if isinstance(form, DictionaryObject) else []
while stack:
    ref = stack.pop()
    if not isinstance(ref, IndirectObject) or ref.idnum in reached:
        continue
    reached.add(ref.idnum)
    field = obj(ref)
    if "/V" in field:
        values += 1
    stack.extend(obj(field.get("/Kids")) or [])
widgets_ok = sum(1 for w in widget_ids if w in reached)

labels = "yes" if "/PageLabels" in root else "no"
attachments = 0
if isinstance(catalog_names, DictionaryObject) and "/EmbeddedFiles" in catalog_names:
    attachments = sum(1 for _ in tree_items(catalog_names["/EmbeddedFiles"], "/Names", set()))
info = reader.metadata or {}


def word(value):
    return str(value or "").replace(" ", "_")


print(f"pages={len(reader.pages)} outline={outline} outlineok={outline_ok} names={names} namesok={names_ok} "
      f"links={links} linksok={links_ok} labels={labels} attachments={attachments} widgets={widgets} "
      f"widgetsok={widgets_ok} values={values} title={word(info.get('/Title'))} author={word(info.get('/Author'))}")
if len(sys.argv) > 3 and sys.argv[2] == "--pages":
    print(" ".join(reader.page_labels[int(sys.argv[3]) - 1:int(sys.argv[4])]))
