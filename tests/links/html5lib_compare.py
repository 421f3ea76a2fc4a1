#!/usr/bin/env python3
"""Compares the links and anchors that Skarvel's HTML scanner reports with those of html5lib, a
real HTML parser, on the same bytes.

    html5lib_compare.py DUMP WORK [--corpus DIR] [--generated N] [--tree-generated N] FILE...

DUMP is the html_scan_dump program; WORK a folder for generated pages; DIR a folder whose .htm
and .html files are all compared, links to files included; FILE the fixtures: hand-made pages
(one for each case of the tree rules that the scanner once read otherwise than a browser), and
inputs that fuzz_html_scan found (tests/links/fuzzed/, 300 of the smallest of a corpus merged
after some 370,000 runs). --generated makes pages out of the pieces where a tokenizer goes
wrong, --tree-generated out of those where the tree decides how tags are read (svg and math
content, select, table, template).

What is compared, for each page:
  - in order, every start tag that html5lib's tokenizer gives its parser while it parses the
    page (so that script, style, title and the like are read as the parser's tree construction
    has them read), with each href and src attribute (a link) and each id attribute, and name on
    an a element (an anchor): the tag's offset in bytes, the element, the attribute and the
    value as parsed; for start tags of script, style, title, textarea, xmp, iframe, noembed,
    noframes, plaintext and noscript, whether the text after them was read as text only, or as
    tags; each CDATA section (in svg or math). Where the two differ, the stretch that differs
    is found, and the comparison goes on after it.
  - both ways, the links and anchors of html5lib's finished document (not inside a template,
    and name only on an HTML a element) and those the scanner reports as in the document.
Each side finds the page's encoding: html5lib by its own byte order mark and meta prescan, the
scanner's dump as the link check reads a page on the disk; where a page declares none, both read
it in UTF-8 if its bytes are UTF-8 and in windows-1252 if not. The two must agree, and the text
is then given to html5lib with every byte that is no UTF-8 kept as itself. An element name or value is compared in its first 1021 or 65533 bytes, and the
scanner's mark of a longer one with html5lib's length.

html5lib is brought in line with the HTML standard where it departs from it (follow_the_standard)
and taught the template element, which it lacks (teach_templates). One difference is accepted,
counted and listed: the anchors of a body that a later frameset takes out of the document, which
the scanner has reported by then. Any other difference fails.
"""
import difflib
import os
import random
import re
import subprocess
import sys
import types

import html5lib
from html5lib import _inputstream, _tokenizer, constants, html5parser
from html5lib.treebuilders import base as treebuilder_base

START_TAG = constants.tokenTypes["StartTag"]
TEXT_ELEMENTS = {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes",
                 "plaintext", "noscript"}
TEXT_STATES = {"rcdataState", "rawtextState", "scriptDataState", "plaintextState"}
# html5lib's insertion modes that ignore a text element's start tag (in select, only script
# and template are not ignored; in a frameset only noframes).
IGNORING_MODES = {"InSelectPhase", "InSelectInTablePhase", "InFramesetPhase",
                  "AfterFramesetPhase", "AfterAfterFramesetPhase"}
MAX_NAME = 1024
MAX_VALUE = 64 * 1024


def item_kind(element, attribute):
    if attribute in ("href", "src"):
        return "link"
    if attribute == "id" or (attribute == "name" and element == "a"):
        return "anchor"
    return None


class RecordingTokenizer(_tokenizer.HTMLTokenizer):
    """The parser's own tokenizer, noting each start tag and CDATA section as it goes."""

    def __init__(self, stream, parser=None, **kwargs):
        super().__init__(stream, parser=parser, **kwargs)
        self.found = []  # (line and column after '<', kind, element, attribute, value)
        self.contexts = {}  # index in found -> where html5lib's parser stood at a text element
        self.tag_open = None

    def tagOpenState(self):
        self.tag_open = self.stream.position()
        return super().tagOpenState()

    def cdataSectionState(self):
        self.found.append((self.tag_open, "cdata", "", "", ""))
        return super().cdataSectionState()

    def parser_context(self):
        tree = self.parser.tree
        node = tree.openElements[-1] if tree.openElements else None
        if node is not None and node.namespace != tree.defaultNamespace:
            return "foreign content"
        return type(self.parser.phase).__name__

    def __iter__(self):
        for token in super().__iter__():
            if token["type"] != START_TAG:
                yield token
                continue
            at = self.tag_open
            element = token["name"]
            for attribute, value in token["data"].items():
                kind = item_kind(element, attribute)
                if kind is not None:
                    self.found.append((at, kind, element, attribute, value))
            context = self.parser_context()
            yield token
            # The parser has handled the tag: the tokenizer's state is what it made of it.
            if element in TEXT_ELEMENTS:
                text = self.state.__name__ in TEXT_STATES
                self.contexts[len(self.found)] = context
                self.found.append((at, "text-only" if text else "tags-inside", element, "", ""))


# The parser makes its tokenizer through this name alone; html5lib's own module keeps its class.
html5lib.html5parser._tokenizer = types.SimpleNamespace(HTMLTokenizer=RecordingTokenizer)


def escape(data):
    out = []
    for b in data:
        out.append("\\x%02x" % b if b < 0x20 or b == 0x7F or b == 0x5C else chr(b))
    return "".join(out).encode("latin-1")


def line(offset, kind, element, attribute, value):
    element = element.encode("utf-8", "surrogateescape")
    value = value.encode("utf-8", "surrogateescape")
    cut = len(element) > MAX_NAME or len(value) > MAX_VALUE
    return b"%d %s %s %s %s%s" % (offset, kind.encode(), escape(element[:MAX_NAME - 3]),
                                  attribute.encode(), escape(value[:MAX_VALUE - 3]),
                                  b" cut" if cut else b"")


def scanner_line(raw):
    """The scanner's line with its element and value kept to the lengths compared."""
    head, _, rest = raw.partition(b" ")
    fields = rest.split(b" ", 3)
    if len(fields) < 4:
        return raw
    kind, element, attribute, value = fields
    cut = value.endswith(b" cut")
    if cut:
        value = value[:-4]

    def unescape(text):
        return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text)

    element = escape(unescape(element)[:MAX_NAME - 3])
    value = escape(unescape(value)[:MAX_VALUE - 3])
    return b"%s %s %s %s %s%s" % (head, kind, element, attribute, value, b" cut" if cut else b"")


def without_cut(raw):
    """The line without its mark of a cut name or value, for the tree's items, which have no
    element name: the value alone is compared, in the first bytes that line() keeps."""
    return raw[:-4] if raw.endswith(b" cut") else raw


class Offsets:
    """Byte offsets of html5lib's (line, column) positions, which count characters of the page
    with its CR LF and CR read as LF."""

    def __init__(self, text):
        self.text = text
        self.line_starts = [0] + [m.end() for m in re.finditer("\r\n|\r|\n", text)]
        self.char = 0
        self.byte = 0

    def byte_offset(self, position):
        line_number, column = position
        char = self.line_starts[line_number - 1] + column - 1  # the '<' before the position
        if char < self.char:
            self.char, self.byte = 0, 0
        self.byte += len(self.text[self.char:char].encode("utf-8", "surrogateescape"))
        self.char = char
        return self.byte


def follow_the_standard(parser):
    """Brings html5lib's tree rules in line with the HTML standard where they depart from it.
    html5lib's phases are classes that its parsers share: they are changed once."""
    in_body = type(parser.phases["inBody"])
    if getattr(in_body, "follows_the_standard", False):
        return
    in_body.follows_the_standard = True
    html = parser.tree.defaultNamespace

    # An end tag in HTML content closes an HTML element of its name only: "</title>" in an svg
    # title that holds HTML is ignored.
    def end_tag_other(self, token):
        for node in self.tree.openElements[::-1]:
            if node.name == token["name"] and node.namespace == html:
                self.tree.generateImpliedEndTags(exclude=token["name"])
                while self.tree.openElements.pop() != node:
                    pass
                break
            if node.nameTuple in constants.specialElements:
                break

    in_body.__dict__["endTagHandler"].default = end_tag_other

    # "</p>" and "</br>" leave svg and math content, as the start tags that break out do.
    foreign = type(parser.phases["inForeignContent"])
    end_tag_foreign = foreign.processEndTag

    def end_tag_breaking_out(self, token):
        if token["name"] not in ("p", "br"):
            return end_tag_foreign(self, token)
        elements = self.tree.openElements
        while (elements[-1].namespace != html and
               not self.parser.isHTMLIntegrationPoint(elements[-1]) and
               not self.parser.isMathMLTextIntegrationPoint(elements[-1])):
            elements.pop()
        return self.parser.phase.processEndTag(token)

    foreign.processEndTag = end_tag_breaking_out

    # A select holds hr elements, as separators between its options.
    in_select = type(parser.phases["inSelect"])

    def start_tag_hr(self, token):
        for name in ("option", "optgroup"):
            if self.tree.openElements[-1].name == name:
                self.tree.openElements.pop()
        self.tree.insertElement(token)
        self.tree.openElements.pop()
        token["selfClosingAcknowledged"] = True

    in_select.__dict__["startTagHandler"]["hr"] = start_tag_hr


# The letters that windows-1252 puts at 0x80 to 0x9F, where the byte is no control.
WINDOWS_1252_HIGH = dict(zip(
    range(0x80, 0xA0),
    [0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
     0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013,
     0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178]))
READ = ("utf-8", "windows-1252", "utf-16le", "utf-16be")


def page_text(data):
    """The page as text, in the encoding html5lib finds for it (its byte order mark, else its
    meta), or, where it declares none, in UTF-8 if its bytes are UTF-8 and windows-1252 if not,
    as a browser reads a page from the disk; and that encoding's name, or "other" for one the
    scanner reads as its bytes stand."""
    stream = _inputstream.HTMLBinaryInputStream(data, useChardet=False)
    stream.rawStream.seek(0)
    found = stream.detectBOM()
    if found is None:
        found = stream.detectEncodingMeta()
    name = found.name if found is not None else None
    if name is None:
        try:
            data.decode("utf-8")
            name = "utf-8"
        except UnicodeDecodeError:
            name = "windows-1252"
    if name == "windows-1252":
        return "".join(chr(WINDOWS_1252_HIGH.get(b, b)) for b in data), name
    if name in ("utf-16le", "utf-16be"):
        return data[2:].decode(name, "replace"), name
    # A UTF-8 byte order mark stays, as the scanner's bytes keep it.
    return data.decode("utf-8", "surrogateescape"), name if name in READ else "other"


HTML = constants.namespaces["html"]
HEAD_TAGS = ("base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style",
             "template", "title")
# The elements that a template's end tag closes without a word.
THOROUGHLY = frozenset((HTML, name) for name in (
    "caption", "colgroup", "dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc",
    "tbody", "td", "tfoot", "th", "thead", "tr"))


def teach_templates(parser):
    """Gives html5lib the template element as the HTML standard has it: its start and end tags
    in every mode that hands them to head's rules, its own insertion mode, the modes it keeps, a
    boundary of scopes and table contexts, the html, body and form tags it keeps out."""
    phases = parser.phases
    parser.template_modes = []
    in_head = type(phases["inHead"])
    if getattr(in_head, "knows_templates", False):
        return
    in_head.knows_templates = True

    def open_template(tree):
        return any(node.nameTuple == (HTML, "template") for node in tree.openElements)

    # Scopes and table contexts end at a template.
    for variant in (None, "button", "list", "table"):
        elements, invert = treebuilder_base.listElementsMap[variant]
        treebuilder_base.listElementsMap[variant] = (elements | {(HTML, "template")}, invert)
    html5parser.specialElements = constants.specialElements | {(HTML, "template")}

    def start_template(self, token):
        self.tree.insertElement(token)
        self.tree.activeFormattingElements.append(treebuilder_base.Marker)
        self.parser.framesetOK = False
        self.parser.phase = self.parser.phases["inTemplate"]
        self.parser.template_modes.append("inTemplate")

    def end_template(self, token):
        if not open_template(self.tree):
            return None
        elements = self.tree.openElements
        while elements[-1].nameTuple in THOROUGHLY:
            elements.pop()
        while elements.pop().nameTuple != (HTML, "template"):
            pass
        self.tree.clearActiveFormattingElements()
        self.parser.template_modes.pop()
        self.parser.resetInsertionMode()
        return None

    in_head.__dict__["startTagHandler"]["template"] = start_template
    in_head.__dict__["endTagHandler"]["template"] = end_template

    def to_head(self, token):
        if token["type"] == constants.tokenTypes["StartTag"]:
            return self.parser.phases["inHead"].processStartTag(token)
        return self.parser.phases["inHead"].processEndTag(token)

    for name in ("inBody", "inTable", "inSelect", "inColumnGroup", "afterHead"):
        cls = type(phases[name])
        starts = cls.__dict__["startTagHandler"]
        starts["template"] = starts["script"] if name == "afterHead" else to_head
        cls.__dict__["endTagHandler"]["template"] = to_head

    # The html and body tags add nothing to their elements from inside a template.
    for cls in {type(phase) for phase in phases.values()}:
        for name in ("html", "body"):
            starts = cls.__dict__.get("startTagHandler")
            handler = starts.get(name) if starts is not None and name in starts else None
            if handler is None or (name == "body" and cls is not type(phases["inBody"])):
                continue

            def kept_out(self, token, handler=handler):
                if open_template(self.tree):
                    return None
                return handler(self, token)

            cls.__dict__["startTagHandler"][name] = kept_out

    in_body = type(phases["inBody"])
    start_form = in_body.__dict__["startTagHandler"]["form"]

    def start_form_in_body(self, token):
        if not open_template(self.tree):
            return start_form(self, token)
        if self.tree.elementInScope("p", variant="button"):
            self.endTagP(html5parser.impliedTagToken("p"))
        self.tree.insertElement(token)
        return None

    in_body.__dict__["startTagHandler"]["form"] = start_form_in_body
    end_form = in_body.__dict__["endTagHandler"]["form"]

    def end_form_in_body(self, token):
        if not open_template(self.tree):
            return end_form(self, token)
        if not self.tree.elementInScope("form"):
            return None
        self.tree.generateImpliedEndTags()
        while self.tree.openElements.pop().nameTuple != (HTML, "form"):
            pass
        return None

    in_body.__dict__["endTagHandler"]["form"] = end_form_in_body
    in_table = type(phases["inTable"])
    start_form_table = in_table.__dict__["startTagHandler"]["form"]

    def start_form_in_table(self, token):
        if open_template(self.tree):
            return None
        return start_form_table(self, token)

    in_table.__dict__["startTagHandler"]["form"] = start_form_in_table

    def clear_to(names):
        def clear(self):
            while (self.tree.openElements[-1].name not in names or
                   self.tree.openElements[-1].namespace != self.tree.defaultNamespace):
                self.tree.openElements.pop()
        return clear

    in_table.clearStackToTableContext = clear_to(("table", "template", "html"))
    type(phases["inTableBody"]).clearStackToTableBodyContext = clear_to(
        ("tbody", "tfoot", "thead", "template", "html"))
    type(phases["inRow"]).clearStackToTableRowContext = clear_to(("tr", "template", "html"))

    in_column_group = type(phases["inColumnGroup"])
    in_column_group.ignoreEndTagColgroup = (
        lambda self: self.tree.openElements[-1].name != "colgroup")

    base = type(phases["inBody"]).__mro__[1]

    class InTemplatePhase(base):
        __slots__ = tuple()

        def processCharacters(self, token):
            return self.parser.phases["inBody"].processCharacters(token)

        def processSpaceCharacters(self, token):
            return self.parser.phases["inBody"].processSpaceCharacters(token)

        def processStartTag(self, token):
            name = token["name"]
            if name in HEAD_TAGS:
                return self.parser.phases["inHead"].processStartTag(token)
            mode = {"caption": "inTable", "colgroup": "inTable", "tbody": "inTable",
                    "tfoot": "inTable", "thead": "inTable", "col": "inColumnGroup",
                    "tr": "inTableBody", "td": "inRow", "th": "inRow"}.get(name, "inBody")
            self.parser.template_modes[-1] = mode
            self.parser.phase = self.parser.phases[mode]
            return token

        def processEndTag(self, token):
            if token["name"] == "template":
                return self.parser.phases["inHead"].processEndTag(token)
            return None

        def processEOF(self):
            if not open_template(self.tree):
                return False
            while self.tree.openElements.pop().nameTuple != (HTML, "template"):
                pass
            self.tree.clearActiveFormattingElements()
            self.parser.template_modes.pop()
            self.parser.resetInsertionMode()
            return True

    parser_class = type(parser)

    def reset_insertion_mode(self):
        for i, node in reversed(list(enumerate(self.tree.openElements))):
            if node.namespace != self.tree.defaultNamespace:
                continue
            name = node.name
            mode = None
            if name == "select":
                mode = "inSelect"
                for ancestor in reversed(self.tree.openElements[:i]):
                    if ancestor.nameTuple == (HTML, "template"):
                        break
                    if ancestor.nameTuple == (HTML, "table"):
                        mode = "inSelectInTable"
                        break
            elif name in ("td", "th") and i > 0:
                mode = "inCell"
            elif name == "template":
                mode = self.template_modes[-1] if self.template_modes else "inBody"
            elif name == "head" and i > 0:
                mode = "inHead"
            elif name == "html":
                mode = "afterHead" if self.tree.headPointer is not None else "beforeHead"
            else:
                mode = {"tr": "inRow", "tbody": "inTableBody", "thead": "inTableBody",
                        "tfoot": "inTableBody", "caption": "inCaption",
                        "colgroup": "inColumnGroup", "table": "inTable", "body": "inBody",
                        "frameset": "inFrameset"}.get(name)
            if mode is not None:
                self.phase = self.phases[mode]
                return
        self.phase = self.phases["inBody"]

    parser_class.resetInsertionMode = reset_insertion_mode
    parser_class.template_phase = InTemplatePhase


def html5lib_view(data):
    text, encoding = page_text(data)
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree"),
                                 namespaceHTMLElements=False)
    follow_the_standard(parser)
    teach_templates(parser)
    parser.phases["inTemplate"] = type(parser).template_phase(parser, parser.tree)
    document = parser.parse(text)
    tokenizer = parser.tokenizer
    offsets = Offsets(text)
    lines = []
    contexts = {}
    for i, (position, kind, element, attribute, value) in enumerate(tokenizer.found):
        if i in tokenizer.contexts:
            contexts[len(lines)] = tokenizer.contexts[i]
        lines.append(line(offsets.byte_offset(position), kind, element, attribute, value))
    tree = set()

    def visit(node):
        namespace, _, element = node.tag.rpartition("}")
        html = not namespace
        for attribute, value in node.attrib.items():
            kind = item_kind(element if html else "", attribute)
            if kind is not None:
                tree.add(without_cut(line(0, kind, "", attribute, value)).split(b" ", 1)[1])
        # A template's contents are no part of the document.
        if html and element == "template":
            return
        for child in node:
            if isinstance(child.tag, str):  # not a comment
                visit(child)

    visit(document)
    # A frameset that takes the place of the body takes the body out of the document, after the
    # scanner has reported its anchors.
    frameset = any(isinstance(child.tag, str) and child.tag == "frameset" for child in document)
    return lines, frameset, tree, encoding


# The scanner reports an anchor when its tag ends; a frameset tag after the body's first tags, with
# no text before it, then takes the body and all it holds out of the document.
FRAMESET = "a frameset took the body out of the document after its anchors"


# The pieces of pages where the tree decides how tags are read: svg and math content, the tags
# that leave it and the places inside it that hold HTML, select, table and template.
TREE_PIECES = [
    b"<svg>", b"</svg>", b"<svg/>", b"<math>", b"</math>", b"<math/>", b"<foreignObject>",
    b"</foreignObject>", b"<desc id=d>", b"</desc>", b"<title>", b"</title>", b"<mi>", b"</mi>",
    b"<mo>", b"<mtext>", b"<mglyph>", b"<malignmark>", b"<annotation-xml encoding=text/html>",
    b"<annotation-xml encoding='Application/XHTML+XML'>", b"<annotation-xml>",
    b"</annotation-xml>", b"<font>", b"<font color=red>", b"<font face=x>", b"<font size=2>",
    b"</font>", b"<p>", b"</p>", b"</br>", b"<br>", b"<b>", b"</b>", b"<i>", b"</i>", b"<div>",
    b"</div>", b"<span>", b"<li>", b"<dd>", b"<h1>", b"<pre>", b"<table>", b"</table>",
    b"<caption>", b"<colgroup>", b"<col>", b"<tbody>", b"<tr>", b"</tr>", b"<td>", b"</td>",
    b"<th>", b"<select>", b"</select>", b"<option>", b"</option>", b"<optgroup>", b"<hr id=h>",
    b"<input>", b"<input type=hidden>", b"<keygen>", b"<textarea>", b"</textarea>",
    b"<template>", b"</template>", b"<style>", b"</style>", b"<script>", b"</script>",
    b"<plaintext>", b"<xmp>", b"</xmp>", b"<iframe>", b"</iframe>", b"<noscript>",
    b"</noscript>", b"<noframes>", b"</noframes>", b"<![CDATA[", b"]]>", b"<a href=x>",
    b"<a name=n>", b"<a id=i>", b"</a>", b"<p id=p>", b"<img src=i>", b"<image src=im>",
    b"<html id=h>", b"<body id=b>", b"<head id=hd>", b"<frameset>", b"<form id=f>", b"</form>",
    b"<object>", b"</object>", b"<button>", b"<nobr>", b"text", b" ", b"\n",
]


def generated_pages(count, work, pieces=None, name="generated", seed=20240521):
    """Pages put together at random, from a fixed seed, out of the pieces where a tokenizer
    goes wrong (or of `pieces`)."""
    pieces = pieces or [
        b"<a href=x>", b"<A HREF='Y'>", b'<a href="a&amp;b">', b"<p id=one>", b'<a name="n">',
        b"<img src=i.png>", b"<div id=d id=e>", b"<a href=1 HREF=2>", b"<a href", b" href=",
        b" src", b" id", b" name", b"=", b'="', b"='", b'"', b"'", b" ", b"\n", b"\r", b"\r\n",
        b"\t", b"\f", b"/", b">", b"/>", b"<", b"</", b"</ x>", b"<!", b"<?", b"<!-->",
        b"<!--->", b"<!--", b"-->", b"--!>", b"-", b"--", b"!", b"&", b"&amp;", b"&amp",
        b"&notin;", b"&not", b"&notit;", b"&copy=", b"&#x41;", b"&#65", b"&#x110000;", b"&#0;",
        b"&#128;", b"&#x9F;", b"&#xD800;", b"&#", b"&#x", b"&#X", b"&#;", b"&CounterClockwiseContourIntegral;",
        b"<script>", b"</script>", b"<script", b"</script", b"</SCRIPT>", b"<!--<script>",
        b"<style>", b"</style>", b"<title>", b"</title>", b"<textarea>", b"</textarea>",
        b"<xmp>", b"</xmp>", b"<iframe>", b"</iframe>", b"<noembed>", b"</noembed>",
        b"<noframes>", b"</noframes>", b"<noscript>", b"</noscript>", b"<plaintext>",
        b"<svg>", b"</svg>", b"<math>", b"</math>", b"<![CDATA[", b"]]>", b"]", b"<select>",
        b"</select>", b"<table>", b"<td>", b"<!DOCTYPE html>", b"<!doctype", b"<html id=h>",
        b"<body id=b>", b"<template>", b"</template>", b"<image src=im>", b"<b>", b"</b>",
        b"<br/>", b"\0", b"x", b"y z", b"\xc3\xa9", b"\xff", b"\xef\xbb\xbf", b"<a\0b id=n>",
        b"<A\nNAME=q>", b"`",
    ]
    rng = random.Random(seed)
    paths = []
    os.makedirs(work, exist_ok=True)
    for n in range(count):
        page = b"".join(rng.choice(pieces) for _ in range(rng.randint(1, 80)))
        path = os.path.join(work, "%s-%03d.html" % (name, n))
        with open(path, "wb") as f:
            f.write(page)
        paths.append(path)
    return paths


def corpus_pages(folder):
    pages, skipped, seen = [], [], set()
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(root, d))]):
            if not name.lower().endswith((".htm", ".html")):
                continue
            path = os.path.join(root, name)
            if not os.path.isfile(path):
                if not os.path.isdir(path):
                    skipped.append((path, "not a file (a dangling link?)"))
                continue
            if not os.access(path, os.R_OK):
                skipped.append((path, "not readable"))
                continue
            real = os.path.realpath(path)
            if real in seen:
                skipped.append((path, "a second name of a page compared"))
                continue
            seen.add(real)
            pages.append(path)
    return pages, skipped


def main():
    args = sys.argv[1:]
    dump, work = args[0], args[1]
    corpus_folder, generated_count, tree_count, fixtures = None, 0, 0, []
    i = 2
    while i < len(args):
        if args[i] == "--corpus":
            corpus_folder = args[i + 1]
            i += 2
        elif args[i] == "--generated":
            generated_count = int(args[i + 1])
            i += 2
        elif args[i] == "--tree-generated":
            tree_count = int(args[i + 1])
            i += 2
        else:
            fixtures.append(args[i])
            i += 1
    os.makedirs(work, exist_ok=True)
    groups = [("fixtures", fixtures), ("generated", generated_pages(generated_count, work)),
              ("tree", generated_pages(tree_count, work, TREE_PIECES, "tree", 20251214))]
    skipped = []
    if corpus_folder is not None:
        corpus, skipped = corpus_pages(corpus_folder)
        groups.append(("corpus", corpus))
    for path, why in skipped:
        print("skipped %s: %s" % (path, why))

    failures, accepted = 0, []
    summary = []
    for group, paths in groups:
        identical = 0
        for start in range(0, len(paths), 200):
            batch = paths[start:start + 200]
            out = subprocess.run([dump] + batch, check=True, stdout=subprocess.PIPE).stdout
            ours_by_page = [[]]
            encodings = []
            for raw in out.split(b"\n")[:-1]:
                if raw.startswith(b"== "):
                    ours_by_page.append([])
                    fields = raw.split(b" ")
                    encodings.append(fields[2] if len(fields) > 2 else None)
                else:
                    ours_by_page[-1].append(raw)
            ours_by_page = ours_by_page[1:]
            assert len(ours_by_page) == len(batch), "html_scan_dump left pages out"
            for path, ours, ours_encoding in zip(batch, ours_by_page, encodings):
                problems = []
                with open(path, "rb") as f:
                    page = f.read()
                theirs, frameset, tree, encoding = html5lib_view(page)
                if ours_encoding is not None and encoding.encode() != ours_encoding:
                    problems.append("read in %s, which html5lib reads in %s"
                                    % (ours_encoding.decode(), encoding))
                problems += [raw.decode("utf-8", "replace") for raw in ours if raw.startswith(b"!!")]
                ours = [raw for raw in ours if not raw.startswith(b"!!")]
                # What the document holds, by the scanner: its items not marked "out".
                have = set()
                for raw in ours:
                    if raw.endswith(b" out"):
                        continue
                    fields = without_cut(raw).split(b" ", 4)
                    if fields[1] in (b"link", b"anchor"):
                        fields[0], fields[2] = b"0", b""
                        have.add(b" ".join(fields[1:]))
                ours = [scanner_line(raw[:-4] if raw.endswith(b" out") else raw) for raw in ours]
                page_accepted = []
                # Every stretch that differs, not the first alone.
                matcher = difflib.SequenceMatcher(None, ours, theirs, autojunk=False)
                for op, a1, a2, b1, b2 in matcher.get_opcodes():
                    if op != "equal":
                        problems.append("difference at item %d:\n  scanner:  %r\n"
                                        "  html5lib: %r" % (a1, ours[a1:a2][:3], theirs[b1:b2][:3]))
                tree_problems = [
                    "the tree has %r, which the scanner did not report in it" % m
                    for m in sorted(tree - have)] + [
                    "the scanner reported %r in the document, which the tree does not have" % m
                    for m in sorted(have - tree)]
                if tree_problems and frameset and not tree - have:
                    page_accepted.extend((len(ours), FRAMESET) for _ in have - tree)
                else:
                    problems += tree_problems
                accepted.extend((path, k, why) for k, why in page_accepted)
                if not problems and not page_accepted:
                    identical += 1
                if problems:
                    failures += 1
                    print("FAILED %s" % path)
                    for problem in problems:
                        print("  " + problem)
        summary.append("%s: %d pages, %d identical" % (group, len(paths), identical))
        if group == "corpus" and not paths:
            print("FAILED: no .htm or .html file under %s" % corpus_folder)
            failures += 1
    for path, k, why in accepted:
        print("accepted at item %d of %s: %s" % (k, path, why))
    print("html5lib comparison: %s; %d divergences accepted, on %d pages; %d skipped"
          % ("; ".join(summary), len(accepted), len({path for path, _, _ in accepted}),
             len(skipped)))
    if failures:
        print("%d pages differ" % failures)
    return 1 if failures else 0


sys.exit(main())
