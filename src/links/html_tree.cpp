/*
 * Follows as much of an HTML parser's tree construction as decides how the tokenizer must read
 * what comes next and whether a start tag's element lands in the document; it keeps only the open
 * elements, never the tree. start_tag and end_tag map a name to a Tag through a compile-time probe
 * table, then run it through per-mode rules (start_in, end_in and their helpers) or the
 * foreign-content rules, handling the token again whenever a rule changes mode and asks for it.
 * The shared state is a bounded stack of open elements, each with a serial that the list of active
 * formatting elements refers to (serial 0 is a marker), plus the insertion mode, a stack of
 * template modes, and flags such as head_, form_, frameset_ok_ and quirks_. start_tag returns
 * where the element went, whether it is foreign, and how its content must be tokenized. text() and
 * doctype() feed the rest, and these three refresh wants_text_; merge() tells whether an html or
 * body attribute is new.
 */
#include "links/html_tree.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>

namespace skarvel {

// The element names the tree rules name, in the order of their bytes.
#define SKARVEL_HTML_TAGS(X)         \
  X(A, "a")                          \
  X(Address, "address")              \
  X(AnnotationXml, "annotation-xml") \
  X(Applet, "applet")                \
  X(Area, "area")                    \
  X(Article, "article")              \
  X(Aside, "aside")                  \
  X(B, "b")                          \
  X(Base, "base")                    \
  X(Basefont, "basefont")            \
  X(Bgsound, "bgsound")              \
  X(Big, "big")                      \
  X(Blockquote, "blockquote")        \
  X(Body, "body")                    \
  X(Br, "br")                        \
  X(Button, "button")                \
  X(Caption, "caption")              \
  X(Center, "center")                \
  X(Code, "code")                    \
  X(Col, "col")                      \
  X(Colgroup, "colgroup")            \
  X(Dd, "dd")                        \
  X(Desc, "desc")                    \
  X(Details, "details")              \
  X(Dialog, "dialog")                \
  X(Dir, "dir")                      \
  X(Div, "div")                      \
  X(Dl, "dl")                        \
  X(Dt, "dt")                        \
  X(Em, "em")                        \
  X(Embed, "embed")                  \
  X(Fieldset, "fieldset")            \
  X(Figcaption, "figcaption")        \
  X(Figure, "figure")                \
  X(Font, "font")                    \
  X(Footer, "footer")                \
  X(ForeignObject, "foreignobject")  \
  X(Form, "form")                    \
  X(Frame, "frame")                  \
  X(Frameset, "frameset")            \
  X(H1, "h1")                        \
  X(H2, "h2")                        \
  X(H3, "h3")                        \
  X(H4, "h4")                        \
  X(H5, "h5")                        \
  X(H6, "h6")                        \
  X(Head, "head")                    \
  X(Header, "header")                \
  X(Hgroup, "hgroup")                \
  X(Hr, "hr")                        \
  X(Html, "html")                    \
  X(I, "i")                          \
  X(Iframe, "iframe")                \
  X(Image, "image")                  \
  X(Img, "img")                      \
  X(Input, "input")                  \
  X(Keygen, "keygen")                \
  X(Li, "li")                        \
  X(Link, "link")                    \
  X(Listing, "listing")              \
  X(Main, "main")                    \
  X(Malignmark, "malignmark")        \
  X(Marquee, "marquee")              \
  X(Math, "math")                    \
  X(Menu, "menu")                    \
  X(Meta, "meta")                    \
  X(Mglyph, "mglyph")                \
  X(Mi, "mi")                        \
  X(Mn, "mn")                        \
  X(Mo, "mo")                        \
  X(Ms, "ms")                        \
  X(Mtext, "mtext")                  \
  X(Nav, "nav")                      \
  X(Nobr, "nobr")                    \
  X(Noembed, "noembed")              \
  X(Noframes, "noframes")            \
  X(Noscript, "noscript")            \
  X(Object, "object")                \
  X(Ol, "ol")                        \
  X(Optgroup, "optgroup")            \
  X(Option, "option")                \
  X(P, "p")                          \
  X(Param, "param")                  \
  X(Plaintext, "plaintext")          \
  X(Pre, "pre")                      \
  X(Rb, "rb")                        \
  X(Rp, "rp")                        \
  X(Rt, "rt")                        \
  X(Rtc, "rtc")                      \
  X(Ruby, "ruby")                    \
  X(S, "s")                          \
  X(Script, "script")                \
  X(Search, "search")                \
  X(Section, "section")              \
  X(Select, "select")                \
  X(Small, "small")                  \
  X(Source, "source")                \
  X(Span, "span")                    \
  X(Strike, "strike")                \
  X(Strong, "strong")                \
  X(Style, "style")                  \
  X(Sub, "sub")                      \
  X(Summary, "summary")              \
  X(Sup, "sup")                      \
  X(Svg, "svg")                      \
  X(Table, "table")                  \
  X(Tbody, "tbody")                  \
  X(Td, "td")                        \
  X(Template, "template")            \
  X(Textarea, "textarea")            \
  X(Tfoot, "tfoot")                  \
  X(Th, "th")                        \
  X(Thead, "thead")                  \
  X(Title, "title")                  \
  X(Tr, "tr")                        \
  X(Track, "track")                  \
  X(Tt, "tt")                        \
  X(U, "u")                          \
  X(Ul, "ul")                        \
  X(Var, "var")                      \
  X(Wbr, "wbr")                      \
  X(Xmp, "xmp")

// Other, value 0, stands for every name the table does not know. The known tags follow from 1 in
// the list's order, so tag n's name is tag_names[n - 1]; name_table and tag_of rely on this.
enum class HtmlTree::Tag : std::uint8_t {
  Other,
#define SKARVEL_TAG_ENUM(tag, name) tag,
  SKARVEL_HTML_TAGS(SKARVEL_TAG_ENUM)
#undef SKARVEL_TAG_ENUM
};

// The tree builder's insertion modes. mode_ holds the current one, original_mode_ the one a raw
// text element returns to, and template_modes_ one per open template.
enum class HtmlTree::Mode : std::uint8_t {
  Initial,
  BeforeHtml,
  BeforeHead,
  InHead,
  InHeadNoscript,
  AfterHead,
  InBody,
  Text,
  InTable,
  InCaption,
  InColumnGroup,
  InTableBody,
  InRow,
  InCell,
  InSelect,
  InSelectInTable,
  InTemplate,
  AfterBody,
  InFrameset,
  AfterFrameset,
  AfterAfterBody,
  AfterAfterFrameset,
};

// hash is set only for an Other tag, so that its end tag can match it. The three flags come from
// the scanner's HtmlStartTag: a font with color, face or size; an annotation-xml whose encoding
// makes it hold HTML; and an input marked hidden, which keeps frameset_ok_ and, in a table, stays
// in it.
struct HtmlTree::Token {
  Tag tag;
  std::uint32_t hash;
  bool self_closing;
  bool font_breakout;
  bool html_encoding;
  bool hidden;
};

namespace {

using Tag = HtmlTree::Tag;
using Mode = HtmlTree::Mode;
using Ns = HtmlTree::Ns;

// Names indexed from 0 in the macro's order, one behind their Tag values.
constexpr std::string_view tag_names[] = {
#define SKARVEL_TAG_NAME(tag, name) name,
    SKARVEL_HTML_TAGS(SKARVEL_TAG_NAME)
#undef SKARVEL_TAG_NAME
};

// Mixes each byte into a 32-bit value by xor, then multiplication, wrapping on overflow. An
// unknown end tag closes the element whose stored hash matches, so two unknown names with equal
// hashes count as one.
std::uint32_t hash_of(std::string_view name) {
  std::uint32_t hash = 2166136261U;
  for (const char c : name)
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  return hash;
}

// Where a name goes in the table of known names: its length and three of its bytes tell the
// known names apart well enough.
constexpr std::size_t name_slots = 512;
// The start slot for a name: its length and its first, last and middle bytes, weighted and taken
// mod 512. For "a": 1*131 + 97*31 + 97*7 + 97 = 3914, and 3914 mod 512 = 330. The name must not be
// empty.
constexpr std::size_t slot_of(std::string_view name) {
  const auto at = [&](std::size_t i) { return static_cast<std::size_t>(name[i]); };
  return (name.size() * 131 + at(0) * 31 + at(name.size() - 1) * 7 + at(name.size() / 2)) %
         name_slots;
}

// An open-addressed table: each slot holds a tag's number, from 1 to 122, so it fits a byte.
struct NameTable {
  std::array<std::uint8_t, name_slots> tags{};  // the tag's number, 0 for none
};

// Linear probing: a taken slot sends the name on to the next one, wrapping at the end. The 122
// names leave most of the 512 slots empty, so every lookup's probe reaches an empty slot.
constexpr NameTable make_name_table() {
  NameTable table;
  for (std::size_t i = 0; i < std::size(tag_names); ++i) {
    std::size_t slot = slot_of(tag_names[i]);
    while (table.tags[slot] != 0)
      slot = (slot + 1) % name_slots;
    table.tags[slot] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}

// Built at compile time, so lookups need no start-up work.
constexpr NameTable name_table = make_name_table();

// The tag of `name`; for a name the table does not know, its hash in `hash`, which tells its
// end tag.
Tag tag_of(std::string_view name, std::uint32_t& hash) {
  // The longest known name, annotation-xml, has 14 bytes, so an empty or longer name skips the
  // probe. Names must come lower-cased, as the table's are; that is how "foreignObject" matches
  // foreignobject.
  if (!name.empty() && name.size() <= 14) {
    for (std::size_t slot = slot_of(name);; slot = (slot + 1) % name_slots) {
      const std::uint8_t tag = name_table.tags[slot];
      // An empty slot ends the probe chain: the name is unknown.
      if (tag == 0) break;
      const std::string_view known = tag_names[tag - 1];
      if (known.size() == name.size() && std::equal(known.begin(), known.end(), name.begin())) {
        return static_cast<Tag>(tag);
      }
    }
  }
  // For known tags, hash keeps the 0 the callers start it at.
  hash = hash_of(name);
  return Tag::Other;
}

// True when value equals any of the rest; the fold stops at the first match.
template <typename T, typename... Ts>
constexpr bool one_of(T value, Ts... values) {
  return ((value == values) || ...);
}

// What the rules ask of an HTML element by its name, one bit each.
enum Kind : std::uint16_t {
  Heading = 1 << 0,
  Formatting = 1 << 1,
  HeadElement = 1 << 2,  // head's, which the modes after head hand to the rules of head
  Implied = 1 << 3,      // closed without a word by a tag that needs them gone
  Thoroughly = 1 << 4,   // the same at a template's end
  Block = 1 << 5,        // its start tag in body closes an open p first
  ClosesBlock = 1 << 6,  // its end tag in body closes it and whatever it holds
  BreaksOut = 1 << 7,    // its start tag leaves svg and math content
  // The elements the rules call special. A special element stops any_other_end's search and the
  // li, dd and dt walk, and it marks the furthest block in adoption_agency.
  Special = 1 << 8,
  ScopeEnd = 1 << 9,  // an element is not in scope past it
};

// One entry for each known tag, plus Other at index 0, which keeps no bits.
constexpr std::size_t tag_count = std::size(tag_names) + 1;

constexpr std::array<std::uint16_t, tag_count> make_kinds() {
  std::array<std::uint16_t, tag_count> kinds{};
  const auto mark = [&](std::uint16_t kind, std::initializer_list<Tag> tags) {
    for (const Tag tag : tags)
      kinds[static_cast<std::size_t>(tag)] =
          static_cast<std::uint16_t>(kinds[static_cast<std::size_t>(tag)] | kind);
  };
  mark(Heading, {Tag::H1, Tag::H2, Tag::H3, Tag::H4, Tag::H5, Tag::H6});
  mark(Formatting, {Tag::A, Tag::B, Tag::Big, Tag::Code, Tag::Em, Tag::Font, Tag::I, Tag::Nobr,
                    Tag::S, Tag::Small, Tag::Strike, Tag::Strong, Tag::Tt, Tag::U});
  mark(HeadElement, {Tag::Base, Tag::Basefont, Tag::Bgsound, Tag::Link, Tag::Meta, Tag::Noframes,
                     Tag::Script, Tag::Style, Tag::Template, Tag::Title});
  mark(Implied | Thoroughly, {Tag::Dd, Tag::Dt, Tag::Li, Tag::Optgroup, Tag::Option, Tag::P,
                              Tag::Rb, Tag::Rp, Tag::Rt, Tag::Rtc});
  mark(Thoroughly, {Tag::Caption, Tag::Colgroup, Tag::Tbody, Tag::Td, Tag::Tfoot, Tag::Th,
                    Tag::Thead, Tag::Tr});
  mark(Block, {Tag::Address,  Tag::Article,    Tag::Aside,   Tag::Blockquote, Tag::Center,
               Tag::Details,  Tag::Dialog,     Tag::Dir,     Tag::Div,        Tag::Dl,
               Tag::Fieldset, Tag::Figcaption, Tag::Figure,  Tag::Footer,     Tag::Header,
               Tag::Hgroup,   Tag::Main,       Tag::Menu,    Tag::Nav,        Tag::Ol,
               Tag::P,        Tag::Search,     Tag::Section, Tag::Summary,    Tag::Ul});
  // Every block's end tag closes it the same way except p's, which in_body_end handles on its own:
  // a lone </p> makes an empty p.
  for (std::size_t tag = 0; tag < tag_count; ++tag) {
    if ((kinds[tag] & Block) != 0 && tag != static_cast<std::size_t>(Tag::P)) {
      kinds[tag] = static_cast<std::uint16_t>(kinds[tag] | ClosesBlock);
    }
  }
  // These three start tags have their own rules, but their end tags close like a block's.
  mark(ClosesBlock, {Tag::Button, Tag::Listing, Tag::Pre});
  mark(BreaksOut,
       {Tag::B,      Tag::Big,    Tag::Blockquote, Tag::Body,    Tag::Br,    Tag::Center, Tag::Code,
        Tag::Dd,     Tag::Div,    Tag::Dl,         Tag::Dt,      Tag::Em,    Tag::Embed,  Tag::H1,
        Tag::H2,     Tag::H3,     Tag::H4,         Tag::H5,      Tag::H6,    Tag::Head,   Tag::Hr,
        Tag::I,      Tag::Img,    Tag::Li,         Tag::Listing, Tag::Menu,  Tag::Meta,   Tag::Nobr,
        Tag::Ol,     Tag::P,      Tag::Pre,        Tag::Ruby,    Tag::S,     Tag::Small,  Tag::Span,
        Tag::Strong, Tag::Strike, Tag::Sub,        Tag::Sup,     Tag::Table, Tag::Tt,     Tag::U,
        Tag::Ul,     Tag::Var});
  mark(Special,
       {Tag::Address,    Tag::Applet,   Tag::Area,       Tag::Article,  Tag::Aside,   Tag::Base,
        Tag::Basefont,   Tag::Bgsound,  Tag::Blockquote, Tag::Body,     Tag::Br,      Tag::Button,
        Tag::Caption,    Tag::Center,   Tag::Col,        Tag::Colgroup, Tag::Dd,      Tag::Details,
        Tag::Dir,        Tag::Div,      Tag::Dl,         Tag::Dt,       Tag::Embed,   Tag::Fieldset,
        Tag::Figcaption, Tag::Figure,   Tag::Footer,     Tag::Form,     Tag::Frame,   Tag::Frameset,
        Tag::H1,         Tag::H2,       Tag::H3,         Tag::H4,       Tag::H5,      Tag::H6,
        Tag::Head,       Tag::Header,   Tag::Hgroup,     Tag::Hr,       Tag::Html,    Tag::Iframe,
        Tag::Img,        Tag::Input,    Tag::Keygen,     Tag::Li,       Tag::Link,    Tag::Listing,
        Tag::Main,       Tag::Marquee,  Tag::Menu,       Tag::Meta,     Tag::Nav,     Tag::Noembed,
        Tag::Noframes,   Tag::Noscript, Tag::Object,     Tag::Ol,       Tag::P,       Tag::Param,
        Tag::Plaintext,  Tag::Pre,      Tag::Script,     Tag::Search,   Tag::Section, Tag::Select,
        Tag::Source,     Tag::Style,    Tag::Summary,    Tag::Table,    Tag::Tbody,   Tag::Td,
        Tag::Template,   Tag::Textarea, Tag::Tfoot,      Tag::Th,       Tag::Thead,   Tag::Title,
        Tag::Tr,         Tag::Track,    Tag::Ul,         Tag::Wbr,      Tag::Xmp});
  mark(ScopeEnd, {Tag::Applet, Tag::Caption, Tag::Html, Tag::Table, Tag::Td, Tag::Th, Tag::Marquee,
                  Tag::Object, Tag::Template});
  return kinds;
}

// Computed at compile time and indexed by a Tag's value.
constexpr std::array<std::uint16_t, tag_count> kinds = make_kinds();

constexpr bool is(Tag tag, std::uint16_t kind) {
  return (kinds[static_cast<std::size_t>(tag)] & kind) != 0;
}

bool is_heading(Tag tag) {
  return is(tag, Heading);
}
bool is_cell(Tag tag) {
  return one_of(tag, Tag::Td, Tag::Th);
}
bool is_section(Tag tag) {
  return one_of(tag, Tag::Tbody, Tag::Tfoot, Tag::Thead);
}
bool is_formatting(Tag tag) {
  return is(tag, Formatting);
}
bool is_head_element(Tag tag) {
  return is(tag, HeadElement);
}
// thoroughly picks the wider set used when a template ends, which adds the table parts to the
// implied ones.
bool is_implied(Tag tag, bool thoroughly) {
  return is(tag, thoroughly ? Thoroughly : Implied);
}
// Inside these MathML elements, text and start tags other than mglyph and malignmark follow the
// HTML rules.
bool is_mathml_text_point(Ns ns, Tag tag) {
  return ns == Ns::MathMl && one_of(tag, Tag::Mi, Tag::Mo, Tag::Mn, Tag::Ms, Tag::Mtext);
}
// svg's foreignObject, desc and title hold HTML: start tags and text inside them follow the HTML
// rules.
bool is_svg_html_point(Ns ns, Tag tag) {
  return ns == Ns::Svg && one_of(tag, Tag::ForeignObject, Tag::Desc, Tag::Title);
}
bool breaks_out(Tag tag) {
  return is(tag, BreaksOut);
}
bool is_block(Tag tag) {
  return is(tag, Block);
}
bool closes_block(Tag tag) {
  return is(tag, ClosesBlock);
}

// Which elements end an in_scope search; ends_scope gives each set.
enum Scope { Default, ListItem, Button, Table, Select };

}  // namespace

namespace {

// In svg and MathML only the integration points, with MathML's annotation-xml, are special; HTML
// elements go by the Special bit.
bool is_special(Ns ns, Tag tag) {
  if (ns == Ns::MathMl) return is_mathml_text_point(ns, tag) || tag == Tag::AnnotationXml;
  if (ns == Ns::Svg) return is_svg_html_point(ns, tag);
  return is(tag, Special);
}

// Table scope stops only at html, table and template. Select scope stops at everything but
// optgroup and option. The others stop at MathML's special elements, svg's HTML points and the
// ScopeEnd set; list item scope adds ol and ul, and button scope adds button. Example: from the
// top of "<p><table><tr><td>", in_scope(P, Default) stops at td and returns false.
bool ends_scope(Ns ns, Tag tag, int scope) {
  if (scope == Table) return ns == Ns::Html && one_of(tag, Tag::Html, Tag::Table, Tag::Template);
  if (scope == Select) return !(ns == Ns::Html && one_of(tag, Tag::Optgroup, Tag::Option));
  if (ns == Ns::MathMl) return is_special(ns, tag);
  if (ns == Ns::Svg) return is_svg_html_point(ns, tag);
  if (is(tag, ScopeEnd)) return true;
  if (scope == ListItem) return one_of(tag, Tag::Ol, Tag::Ul);
  return scope == Button && tag == Tag::Button;
}

}  // namespace

// Reserves 64 stack entries up front, then starts as reset() leaves a new page.
HtmlTree::HtmlTree() {
  stack_.reserve(64);
  reset();
}

// Called between pages. quirks_ starts true, so a page without a doctype is read in quirks mode.
// frameset_ok_ starts true, which keeps wants_text_ true until something clears it.
void HtmlTree::reset() {
  stack_.clear();
  beyond_ = 0;
  formatting_.clear();
  template_modes_.clear();
  templates_ = 0;
  mode_ = Mode::Initial;
  original_mode_ = Mode::Initial;
  head_ = false;
  form_ = false;
  frameset_ok_ = true;
  quirks_ = true;
  html_attributes_ = 0;
  body_attributes_ = 0;
  wants_text_ = true;
}

// The stack

void HtmlTree::push(const Node& node) {
  // Past max_depth an element is only counted in beyond_. pop() takes from that count first, so
  // the deepest elements, which are not kept, are the first to close. templates_ counts only the
  // templates actually on the stack.
  if (stack_.size() >= max_depth) {
    ++beyond_;
    return;
  }
  if (node.ns == Ns::Html && node.tag == Tag::Template) ++templates_;
  stack_.push_back(node);
}

void HtmlTree::pop() {
  if (beyond_ > 0) {
    --beyond_;
    return;
  }
  if (stack_.empty()) return;
  if (stack_.back().ns == Ns::Html && stack_.back().tag == Tag::Template) --templates_;
  stack_.pop_back();
}

void HtmlTree::insert(Token& token, Ns ns) {
  // The first element inserted while a start tag is handled is that tag's own, so it decides where
  // the tag went: into a template's contents if a template is open, into the document otherwise.
  if (place_ == HtmlPlace::Dropped) {
    place_ = templates_ > 0 ? HtmlPlace::Template : HtmlPlace::Document;
    placed_foreign_ = ns != Ns::Html;
  }
  // html_point marks a MathML annotation-xml whose encoding makes it hold HTML. hash is kept only
  // for Other, for end tags to match. Each element gets the next serial.
  push({token.tag, ns, ns == Ns::MathMl && token.tag == Tag::AnnotationXml && token.html_encoding,
        token.tag == Tag::Other ? token.hash : 0, next_serial_++});
}

void HtmlTree::insert_implied(Tag tag) {
  // A made-up html or body carries no attributes, so its attribute bits start empty and the
  // attributes of a later html or body tag all count as new. A made-up head still sets head_,
  // which reset_mode reads.
  if (tag == Tag::Html) html_attributes_ = 0;
  if (tag == Tag::Body) body_attributes_ = 0;
  if (tag == Tag::Head) head_ = true;
  push({tag, Ns::Html, false, 0, next_serial_++});
}

bool HtmlTree::current_is(Tag tag) const {
  const Node* node = current();
  return node != nullptr && node->ns == Ns::Html && node->tag == tag;
}

bool HtmlTree::has(Tag tag) const {
  return std::any_of(stack_.begin(), stack_.end(),
                     [&](const Node& n) { return n.ns == Ns::Html && n.tag == tag; });
}

// Nothing happens when no HTML element of that tag is open; otherwise pops through the nearest
// one.
void HtmlTree::pop_until(Tag tag) {
  if (!has(tag)) return;
  while (!current_is(tag))
    pop();
  pop();
}

// As pop_until, for any HTML element the predicate accepts.
void HtmlTree::pop_until_any(bool (*match)(Tag)) {
  if (std::none_of(stack_.begin(), stack_.end(),
                   [&](const Node& n) { return n.ns == Ns::Html && match(n.tag); })) {
    return;
  }
  while (!(current()->ns == Ns::Html && match(current()->tag)))
    pop();
  pop();
}

// Searches from the current node down: true at the first HTML element of that tag, false at the
// first element that ends the scope or at the bottom.
bool HtmlTree::in_scope(Tag tag, int scope) const {
  for (auto node = stack_.rbegin(); node != stack_.rend(); ++node) {
    if (node->ns == Ns::Html && node->tag == tag) return true;
    if (ends_scope(node->ns, node->tag, scope)) return false;
  }
  return false;
}

bool HtmlTree::in_scope_any(bool (*match)(Tag), int scope) const {
  for (auto node = stack_.rbegin(); node != stack_.rend(); ++node) {
    if (node->ns == Ns::Html && match(node->tag)) return true;
    if (ends_scope(node->ns, node->tag, scope)) return false;
  }
  return false;
}

// Pops elements whose end tags are implied, stopping at a non-HTML node, at except, or at an
// element with no implied end. Example: with p, li and option open and except p, option and li go
// and p stays.
void HtmlTree::generate_implied(Tag except, bool thoroughly) {
  while (current() != nullptr && current()->ns == Ns::Html && current()->tag != except &&
         is_implied(current()->tag, thoroughly)) {
    pop();
  }
}

// Only called when a p is in button scope, so pop_until finds one.
void HtmlTree::close_p() {
  generate_implied(Tag::P);
  pop_until(Tag::P);
}

// A cell pushes a marker when it opens, so clearing to the marker drops the formatting entries
// made inside the cell.
void HtmlTree::close_cell() {
  generate_implied(Tag::Other);
  pop_until_any(is_cell);
  clear_to_marker();
  mode_ = Mode::InRow;
}

// Pops to the nearest HTML element the predicate accepts. The three contexts below all accept
// html, so the root stops the loop.
void HtmlTree::clear_to_context(bool (*stop)(Tag)) {
  while (current() != nullptr && !(current()->ns == Ns::Html && stop(current()->tag)))
    pop();
}

// Picks the mode from the open elements, walking from the current node down and skipping svg and
// MathML nodes.
void HtmlTree::reset_mode() {
  for (std::size_t i = stack_.size(); i-- > 0;) {
    const Node& node = stack_[i];
    if (node.ns != Ns::Html) continue;
    const bool last = i == 0;
    switch (node.tag) {
      // A select with a table below it, and no template between them, is in select-in-table mode.
      case Tag::Select:
        for (std::size_t j = i; j-- > 0;) {
          if (stack_[j].ns != Ns::Html) continue;
          if (stack_[j].tag == Tag::Template) break;
          if (stack_[j].tag == Tag::Table) {
            mode_ = Mode::InSelectInTable;
            return;
          }
        }
        mode_ = Mode::InSelect;
        return;
      case Tag::Td:
      case Tag::Th:
        // A cell or head at the very bottom of the stack does not set its mode; the walk goes on
        // and ends in body.
        if (last) break;
        mode_ = Mode::InCell;
        return;
      case Tag::Tr:
        mode_ = Mode::InRow;
        return;
      case Tag::Tbody:
      case Tag::Thead:
      case Tag::Tfoot:
        mode_ = Mode::InTableBody;
        return;
      case Tag::Caption:
        mode_ = Mode::InCaption;
        return;
      case Tag::Colgroup:
        mode_ = Mode::InColumnGroup;
        return;
      case Tag::Table:
        mode_ = Mode::InTable;
        return;
      case Tag::Template:
        mode_ = template_modes_.empty() ? Mode::InBody : template_modes_.back();
        return;
      case Tag::Head:
        if (last) break;
        mode_ = Mode::InHead;
        return;
      case Tag::Body:
        mode_ = Mode::InBody;
        return;
      case Tag::Frameset:
        mode_ = Mode::InFrameset;
        return;
      case Tag::Html:
        // The html root gives after-head once a head has been made, before-head otherwise.
        mode_ = head_ ? Mode::AfterHead : Mode::BeforeHead;
        return;
      default:
        break;
    }
  }
  mode_ = Mode::InBody;
}

// The formatting elements

int HtmlTree::formatting_index(std::uint32_t serial) const {
  // Searches from the newest entry; -1 when the serial is not there. Markers have serial 0.
  for (std::size_t i = formatting_.size(); i-- > 0;) {
    if (formatting_[i].serial == serial) return static_cast<int>(i);
  }
  return -1;
}

int HtmlTree::stack_index(std::uint32_t serial) const {
  for (std::size_t i = stack_.size(); i-- > 0;) {
    if (stack_[i].serial == serial) return static_cast<int>(i);
  }
  return -1;
}

void HtmlTree::push_marker() {
  // Past the bound the oldest entry goes, a marker too: the rules then guess.
  if (formatting_.size() >= max_depth) formatting_.erase(formatting_.begin());
  formatting_.push_back({0, Tag::Other});
}

void HtmlTree::push_formatting(std::uint32_t serial, Tag tag) {
  // When the list is full, the oldest entry that is not a marker makes room. When every entry is a
  // marker, the new entry is not recorded.
  if (formatting_.size() >= max_formatting) {
    const auto oldest = std::find_if(formatting_.begin(), formatting_.end(),
                                     [](const Formatting& f) { return f.serial != 0; });
    if (oldest == formatting_.end()) return;
    formatting_.erase(oldest);
  }
  formatting_.push_back({serial, tag});
}

// Removes entries back through the newest marker, or all of them when there is none.
void HtmlTree::clear_to_marker() {
  while (!formatting_.empty()) {
    const bool marker = formatting_.back().serial == 0;
    formatting_.pop_back();
    if (marker) return;
  }
}

// Reopens formatting elements that closed while their entries stayed in the list. From the newest
// entry it goes back to the first entry after a marker or after an open element, and from there
// forward each entry gets a new element on the stack and a new serial. Example: after
// "<p><b><i></p>" the list holds b and i, neither open, so the next text reopens both, b first.
void HtmlTree::reconstruct() {
  if (formatting_.empty()) return;
  std::size_t i = formatting_.size() - 1;
  if (formatting_[i].serial == 0 || stack_index(formatting_[i].serial) >= 0) return;
  while (i > 0 && formatting_[i - 1].serial != 0 && stack_index(formatting_[i - 1].serial) < 0)
    --i;
  for (; i < formatting_.size(); ++i) {
    formatting_[i].serial = next_serial_;
    push({formatting_[i].tag, Ns::Html, false, 0, next_serial_++});
  }
}

// Handles the end tag of a formatting element. It returns false when no entry of that tag follows
// the last marker, and the caller then falls back to any_other_end. Only the stack and the list
// are kept, so moving elements between parents shows as reordering the stack. Example: in
// "<a><div>x</a>", a is the formatting element and div the furthest block; the old a leaves both
// lists, and a new a goes on the stack right above div and into a's place in the list.
bool HtmlTree::adoption_agency(Tag tag) {
  // The current node has that tag and no entry: it just closes.
  if (current_is(tag) && formatting_index(current()->serial) < 0) {
    pop();
    return true;
  }
  // At most eight rounds; each round finds the entry anew.
  for (int outer = 0; outer < 8; ++outer) {
    int element = -1;
    for (std::size_t i = formatting_.size(); i-- > 0;) {
      if (formatting_[i].serial == 0) break;
      if (formatting_[i].tag == tag) {
        element = static_cast<int>(i);
        break;
      }
    }
    if (element < 0) return false;
    const std::uint32_t serial = formatting_[static_cast<std::size_t>(element)].serial;
    const int at = stack_index(serial);
    // Its element has already closed: only the entry goes.
    if (at < 0) {
      formatting_.erase(formatting_.begin() + element);
      return true;
    }
    // The element itself in scope.
    for (std::size_t i = stack_.size(); i-- > 0;) {
      if (stack_[i].serial == serial) break;
      // An element that ends the scope lies above it: the end tag is ignored and both lists stay
      // as they are.
      if (ends_scope(stack_[i].ns, stack_[i].tag, Default)) return true;
    }
    // The furthest block is the first special element above the formatting element. Index 0 cannot
    // be one, since the formatting element lies below it, so 0 means none.
    std::size_t furthest = 0;
    for (std::size_t i = static_cast<std::size_t>(at) + 1; i < stack_.size(); ++i) {
      if (is_special(stack_[i].ns, stack_[i].tag)) {
        furthest = i;
        break;
      }
    }
    // No special element above: pop through the formatting element and drop its entry, as a plain
    // end tag would.
    if (furthest == 0) {
      while (stack_.size() > static_cast<std::size_t>(at))
        pop();
      formatting_.erase(formatting_.begin() + element);
      return true;
    }
    const std::uint32_t furthest_serial = stack_[furthest].serial;
    std::size_t bookmark = static_cast<std::size_t>(element);
    std::size_t node = furthest;
    bool last_is_furthest = true;
    // Walks down from the furthest block to the formatting element. After the third step a node
    // loses its entry. A node without an entry leaves the stack, and the next step looks at the
    // one below it. A node with an entry gets a fresh serial in both lists, which stands for a new
    // element in the same place.
    for (int inner = 1;; ++inner) {
      --node;
      if (stack_[node].serial == serial) break;
      int entry = formatting_index(stack_[node].serial);
      if (inner > 3 && entry >= 0) {
        formatting_.erase(formatting_.begin() + entry);
        if (static_cast<std::size_t>(entry) < bookmark) --bookmark;
        entry = -1;
      }
      if (entry < 0) {
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(node));
        continue;
      }
      // A new element for the node's token, in the node's place on both lists.
      stack_[node].serial = next_serial_;
      formatting_[static_cast<std::size_t>(entry)].serial = next_serial_++;
      // For the first node kept, the bookmark moves just after its entry.
      if (last_is_furthest) bookmark = static_cast<std::size_t>(entry) + 1;
      last_is_furthest = false;
    }
    // The formatting element's new element goes below the furthest block, at the bookmark.
    const Node made{tag, Ns::Html, false, 0, next_serial_++};
    formatting_.insert(formatting_.begin() + static_cast<std::ptrdiff_t>(bookmark),
                       {made.serial, tag});
    const int old_entry = formatting_index(serial);
    if (old_entry >= 0) formatting_.erase(formatting_.begin() + old_entry);
    stack_.erase(stack_.begin() + stack_index(serial));
    // Looked up by serial again, since the erasing shifted indexes; the new element goes right
    // above the furthest block.
    stack_.insert(stack_.begin() + stack_index(furthest_serial) + 1, made);
  }
  return true;
}

// Closes the nearest open HTML element of the tag (for Other, with the same hash) after its
// implied ends. A special element above it makes the tag ignored instead.
void HtmlTree::any_other_end(const Token& token) {
  for (std::size_t i = stack_.size(); i-- > 0;) {
    const Node& node = stack_[i];
    if (node.ns == Ns::Html && node.tag == token.tag &&
        (token.tag != Tag::Other || node.hash == token.hash)) {
      generate_implied(token.tag);
      while (stack_.size() > i)
        pop();
      return;
    }
    if (is_special(node.ns, node.tag)) return;
  }
}

// Start tags

HtmlPlacement HtmlTree::start_tag(const HtmlStartTag& tag) {
  // Each start tag begins as dropped, HTML and read as tags. The rules overwrite these when they
  // insert the element, make it the root or the body, or open raw text.
  Token token{Tag::Other, 0, tag.self_closing, tag.font_breakout, tag.html_encoding, tag.hidden};
  token.tag = tag_of(tag.name, token.hash);
  place_ = HtmlPlace::Dropped;
  placed_foreign_ = false;
  text_ = HtmlText::Tags;
  process_start(token);
  update_wants_text();
  return {place_, placed_foreign_, text_};
}

// Each turn handles the token with the HTML rules or the foreign ones, depending on the current
// node. A rule returns true to have the token handled again after it changed the mode or the
// stack. A first p start tag takes six turns: initial, before html (html made), before head (head
// made), in head (head popped), after head (body made), and in body (p inserted). Handling stops
// after 16 turns.
void HtmlTree::process_start(Token& token) {
  for (int turn = 0; turn < 16; ++turn) {
    const Node* node = current();
    // The HTML rules apply when there is no current node, when it is HTML, or at an integration
    // point: MathML's text points for tags other than mglyph and malignmark, annotation-xml for an
    // svg tag or when it holds HTML, and svg's foreignObject, desc and title.
    const bool html =
        node == nullptr || node->ns == Ns::Html ||
        (is_mathml_text_point(node->ns, node->tag) && token.tag != Tag::Mglyph &&
         token.tag != Tag::Malignmark) ||
        (node->ns == Ns::MathMl && node->tag == Tag::AnnotationXml && token.tag == Tag::Svg) ||
        node->html_point || is_svg_html_point(node->ns, node->tag);
    const bool again = html ? start_in(mode_, token) : foreign_start(token);
    if (!again) return;
  }
}

// A tag that leaves foreign content pops svg and MathML nodes down to HTML or an integration
// point, and is handled again there. Any other tag joins the current node's namespace, and a
// self-closing one closes at once.
bool HtmlTree::foreign_start(Token& token) {
  if (breaks_out(token.tag) || (token.tag == Tag::Font && token.font_breakout)) {
    while (current() != nullptr && current()->ns != Ns::Html &&
           !is_mathml_text_point(current()->ns, current()->tag) && !current()->html_point &&
           !is_svg_html_point(current()->ns, current()->tag)) {
      pop();
    }
    return true;
  }
  insert(token, current()->ns);
  if (token.self_closing) pop();
  return false;
}

// Start tag rules for each mode. A rule that returns false without inserting anything drops the
// tag, which keeps place_ at Dropped.
bool HtmlTree::start_in(Mode mode, Token& token) {
  const Tag tag = token.tag;
  switch (mode) {
    // No doctype came first: go on to before-html, with quirks_ as reset left it.
    case Mode::Initial:
      mode_ = Mode::BeforeHtml;
      return true;
    // A real html tag becomes the root, with all its attributes new; anything else gets an implied
    // root and is handled again.
    case Mode::BeforeHtml:
      if (tag == Tag::Html) {
        insert(token, Ns::Html);
        html_attributes_ = 0;
        place_ = HtmlPlace::Html;
        mode_ = Mode::BeforeHead;
        return false;
      }
      insert_implied(Tag::Html);
      mode_ = Mode::BeforeHead;
      return true;
    case Mode::BeforeHead:
      // A second html tag goes to body's rules, which merge its attributes into the root.
      if (tag == Tag::Html) return start_in(Mode::InBody, token);
      if (tag == Tag::Head) {
        insert(token, Ns::Html);
        head_ = true;
        mode_ = Mode::InHead;
        return false;
      }
      insert_implied(Tag::Head);
      mode_ = Mode::InHead;
      return true;
    case Mode::InHead:
      if (tag == Tag::Html) return start_in(Mode::InBody, token);
      if (is_head_element(tag) || one_of(tag, Tag::Noscript, Tag::Head))
        return in_head_start(token);
      // Any other tag closes the head and is handled after it.
      pop();
      mode_ = Mode::AfterHead;
      return true;
    case Mode::InHeadNoscript:
      if (tag == Tag::Html) return start_in(Mode::InBody, token);
      if (one_of(tag, Tag::Basefont, Tag::Bgsound, Tag::Link, Tag::Meta, Tag::Noframes,
                 Tag::Style)) {
        return in_head_start(token);
      }
      // A nested head or noscript is dropped.
      if (one_of(tag, Tag::Head, Tag::Noscript)) return false;
      pop();
      mode_ = Mode::InHead;
      return true;
    case Mode::AfterHead:
      if (tag == Tag::Html) return start_in(Mode::InBody, token);
      if (tag == Tag::Body) {
        insert(token, Ns::Html);
        body_attributes_ = 0;
        place_ = HtmlPlace::Body;
        frameset_ok_ = false;
        mode_ = Mode::InBody;
        return false;
      }
      if (tag == Tag::Frameset) {
        insert(token, Ns::Html);
        mode_ = Mode::InFrameset;
        return false;
      }
      if (is_head_element(tag)) {
        // The head goes back on the stack for the tag, and leaves it after.
        insert_implied(Tag::Head);
        // Taken by serial, because a script, style or title stays open above the head, so the head
        // is removed from the middle of the stack rather than popped.
        const std::uint32_t head = stack_.back().serial;
        const bool again = in_head_start(token);
        if (const int at = stack_index(head); at >= 0) {
          stack_.erase(stack_.begin() + at);
        }
        return again;
      }
      // A late head tag is dropped.
      if (tag == Tag::Head) return false;
      insert_implied(Tag::Body);
      mode_ = Mode::InBody;
      return true;
    case Mode::InBody:
      return in_body_start(token);
    case Mode::Text:
      return false;
    case Mode::InTable:
    case Mode::InTableBody:
    case Mode::InRow:
      return table_start(token);
    case Mode::InCaption:
      if (one_of(tag, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Td, Tag::Tfoot,
                 Tag::Th, Tag::Thead, Tag::Tr)) {
        // A caption or table part inside a caption closes the caption, if one is in table scope,
        // and is handled again in the table.
        if (!in_scope(Tag::Caption, Table)) return false;
        generate_implied(Tag::Other);
        pop_until(Tag::Caption);
        clear_to_marker();
        mode_ = Mode::InTable;
        return true;
      }
      return start_in(Mode::InBody, token);
    case Mode::InColumnGroup:
      if (tag == Tag::Html) return start_in(Mode::InBody, token);
      if (tag == Tag::Col) {
        insert(token, Ns::Html);
        pop();
        return false;
      }
      if (tag == Tag::Template) return in_head_start(token);
      // Any other tag closes the colgroup and goes to the table; when the colgroup is not current,
      // the tag is dropped.
      if (!current_is(Tag::Colgroup)) return false;
      pop();
      mode_ = Mode::InTable;
      return true;
    case Mode::InCell:
      if (one_of(tag, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Td, Tag::Tfoot,
                 Tag::Th, Tag::Thead, Tag::Tr)) {
        if (!in_scope_any(is_cell, Table)) return false;
        close_cell();
        return true;
      }
      return start_in(Mode::InBody, token);
    case Mode::InSelect:
    case Mode::InSelectInTable:
      // A table tag in a select inside a table closes the select and is handled again.
      if (mode == Mode::InSelectInTable &&
          one_of(tag, Tag::Caption, Tag::Table, Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Tr,
                 Tag::Td, Tag::Th)) {
        pop_until(Tag::Select);
        reset_mode();
        return true;
      }
      if (tag == Tag::Html) return start_in(Mode::InBody, token);
      // An open option closes first; optgroup and hr close an optgroup too, and hr is void.
      if (one_of(tag, Tag::Option, Tag::Optgroup, Tag::Hr)) {
        if (current_is(Tag::Option)) pop();
        if (tag != Tag::Option && current_is(Tag::Optgroup)) pop();
        insert(token, Ns::Html);
        if (tag == Tag::Hr) pop();
        return false;
      }
      // A select tag only closes the select; input, keygen and textarea close it and are then
      // handled again.
      if (one_of(tag, Tag::Select, Tag::Input, Tag::Keygen, Tag::Textarea)) {
        if (!in_scope(Tag::Select, Select)) return false;
        pop_until(Tag::Select);
        reset_mode();
        return tag != Tag::Select;
      }
      if (one_of(tag, Tag::Script, Tag::Template)) return in_head_start(token);
      // Every other tag inside a select is dropped, so its place stays Dropped.
      return false;
    // The first tag in a template's contents fixes the template's mode by its kind: table for
    // table parts, column group for col, table body for tr, row for cells, body for the rest. The
    // tag is then handled in that mode.
    case Mode::InTemplate: {
      if (is_head_element(tag)) return in_head_start(token);
      Mode next = Mode::InBody;
      if (one_of(tag, Tag::Caption, Tag::Colgroup, Tag::Tbody, Tag::Tfoot, Tag::Thead)) {
        next = Mode::InTable;
      } else if (tag == Tag::Col) {
        next = Mode::InColumnGroup;
      } else if (tag == Tag::Tr) {
        next = Mode::InTableBody;
      } else if (is_cell(tag)) {
        next = Mode::InRow;
      }
      // Past max_depth the deepest templates share the last entry, so that entry is the one set.
      if (!template_modes_.empty()) template_modes_.back() = next;
      mode_ = next;
      return true;
    }
    case Mode::AfterBody:
    case Mode::AfterAfterBody:
      if (tag == Tag::Html) return start_in(Mode::InBody, token);
      mode_ = Mode::InBody;
      return true;
    case Mode::InFrameset:
    case Mode::AfterFrameset:
    case Mode::AfterAfterFrameset:
      if (tag == Tag::Html) return start_in(Mode::InBody, token);
      if (tag == Tag::Noframes) return in_head_start(token);
      // Besides html and noframes, only frameset and frame are inserted, and only in frameset
      // mode; frame is void.
      if (mode == Mode::InFrameset && one_of(tag, Tag::Frameset, Tag::Frame)) {
        insert(token, Ns::Html);
        if (tag == Tag::Frame) pop();
      }
      return false;
  }
  return false;
}

// The head's rules for the elements that belong there, also reached from other modes. Void ones
// are inserted and closed at once.
bool HtmlTree::in_head_start(Token& token) {
  const Tag tag = token.tag;
  // The element opens, text_ tells the scanner how to read its content, and text mode lasts until
  // the end tag brings original_mode_ back.
  const auto raw = [&](HtmlText text) {
    insert(token, Ns::Html);
    text_ = text;
    original_mode_ = mode_;
    mode_ = Mode::Text;
  };
  switch (tag) {
    case Tag::Base:
    case Tag::Basefont:
    case Tag::Bgsound:
    case Tag::Link:
    case Tag::Meta:
      insert(token, Ns::Html);
      pop();
      return false;
    case Tag::Title:
      raw(HtmlText::Rcdata);
      return false;
    case Tag::Noframes:
    case Tag::Style:
      raw(HtmlText::RawText);
      return false;
    case Tag::Script:
      raw(HtmlText::Script);
      return false;
    case Tag::Noscript:
      // Scripting is off: what a browser without scripts shows is read as tags.
      insert(token, Ns::Html);
      mode_ = Mode::InHeadNoscript;
      return false;
    // A template opens a formatting marker and its own entry in template_modes_; in_head_end
    // undoes both and pops it.
    case Tag::Template:
      insert(token, Ns::Html);
      push_marker();
      frameset_ok_ = false;
      mode_ = Mode::InTemplate;
      // Past the stack's bound the deepest templates share one mode.
      if (template_modes_.size() < max_depth) template_modes_.push_back(Mode::InTemplate);
      return false;
    default:
      return false;  // a second head
  }
}

// Body's rules for a start tag, also reached from the table, caption, cell and template modes and
// for html tags in other modes.
bool HtmlTree::in_body_start(Token& token) {
  const Tag tag = token.tag;
  // An open p in button scope closes before a block, heading, list item or the like opens.
  const auto close_open_p = [&] {
    if (in_scope(Tag::P, Button)) close_p();
  };
  const auto raw = [&](HtmlText text) {
    insert(token, Ns::Html);
    text_ = text;
    original_mode_ = mode_;
    mode_ = Mode::Text;
  };
  if (is_head_element(tag)) return in_head_start(token);
  if (is_block(tag)) {
    close_open_p();
    insert(token, Ns::Html);
    return false;
  }
  if (is_heading(tag)) {
    close_open_p();
    if (current() != nullptr && current()->ns == Ns::Html && is_heading(current()->tag)) pop();
    insert(token, Ns::Html);
    return false;
  }
  // Formatting elements other than a and nobr: closed ones are reopened first, then this one is
  // recorded in the list by its serial.
  if (is_formatting(tag) && tag != Tag::A && tag != Tag::Nobr) {
    reconstruct();
    insert(token, Ns::Html);
    push_formatting(stack_.empty() ? 0 : stack_.back().serial, tag);
    return false;
  }
  switch (tag) {
    // A second html tag outside a template gives its attributes to the root, and merge() tells
    // which of them are new.
    case Tag::Html:
      if (templates_ == 0) place_ = HtmlPlace::Html;
      return false;
    // A body tag, with a body as the second element and no template open, gives its attributes to
    // that body and rules out a frameset.
    case Tag::Body:
      if (stack_.size() < 2 || stack_[1].ns != Ns::Html || stack_[1].tag != Tag::Body ||
          templates_ > 0) {
        return false;
      }
      frameset_ok_ = false;
      place_ = HtmlPlace::Body;
      return false;
    // A frameset replaces the body only while frameset_ok_ holds.
    case Tag::Frameset:
      if (stack_.size() < 2 || stack_[1].ns != Ns::Html || stack_[1].tag != Tag::Body ||
          !frameset_ok_) {
        return false;
      }
      // The body leaves the document for the frameset.
      while (stack_.size() > 1)
        pop();
      insert(token, Ns::Html);
      mode_ = Mode::InFrameset;
      return false;
    case Tag::Pre:
    case Tag::Listing:
      close_open_p();
      insert(token, Ns::Html);
      frameset_ok_ = false;
      return false;
    // With a form open outside templates, another form is dropped; form_ tracks the open form only
    // outside templates.
    case Tag::Form:
      if (form_ && templates_ == 0) return false;
      close_open_p();
      insert(token, Ns::Html);
      if (templates_ == 0) form_ = true;
      return false;
    case Tag::Li:
    case Tag::Dd:
    case Tag::Dt:
      frameset_ok_ = false;
      // Closes the nearest open item of the same kind (li for li, dd or dt for either), but the
      // search stops at a special element other than address, div or p.
      for (std::size_t i = stack_.size(); i-- > 0;) {
        const Node& node = stack_[i];
        const bool item =
            node.ns == Ns::Html &&
            (tag == Tag::Li ? node.tag == Tag::Li : one_of(node.tag, Tag::Dd, Tag::Dt));
        if (item) {
          const Tag found = node.tag;
          generate_implied(found);
          pop_until(found);
          break;
        }
        if (is_special(node.ns, node.tag) &&
            !(node.ns == Ns::Html && one_of(node.tag, Tag::Address, Tag::Div, Tag::P))) {
          break;
        }
      }
      close_open_p();
      insert(token, Ns::Html);
      return false;
    case Tag::Plaintext:
      close_open_p();
      insert(token, Ns::Html);
      // Nothing after a plaintext is ever a tag, so no mode change is needed.
      text_ = HtmlText::Plaintext;
      return false;
    case Tag::Button:
      if (in_scope(Tag::Button, Default)) {
        generate_implied(Tag::Other);
        pop_until(Tag::Button);
      }
      reconstruct();
      insert(token, Ns::Html);
      frameset_ok_ = false;
      return false;
    // An a still active after the last marker is closed through adoption_agency first, then
    // removed from both lists if it is still there, so a new a never nests in an old one.
    case Tag::A: {
      for (std::size_t i = formatting_.size(); i-- > 0;) {
        if (formatting_[i].serial == 0) break;
        if (formatting_[i].tag != Tag::A) continue;
        const std::uint32_t open = formatting_[i].serial;
        adoption_agency(Tag::A);
        if (const int entry = formatting_index(open); entry >= 0) {
          formatting_.erase(formatting_.begin() + entry);
        }
        if (const int at = stack_index(open); at >= 0) {
          stack_.erase(stack_.begin() + at);
        }
        break;
      }
      reconstruct();
      insert(token, Ns::Html);
      push_formatting(stack_.empty() ? 0 : stack_.back().serial, tag);
      return false;
    }
    case Tag::Nobr:
      // An open nobr in scope is closed the same way before the new one opens.
      reconstruct();
      if (in_scope(Tag::Nobr, Default)) {
        adoption_agency(Tag::Nobr);
        reconstruct();
      }
      insert(token, Ns::Html);
      push_formatting(stack_.empty() ? 0 : stack_.back().serial, tag);
      return false;
    // These open a formatting marker, so formatting elements from outside are not reopened inside
    // them.
    case Tag::Applet:
    case Tag::Marquee:
    case Tag::Object:
      reconstruct();
      insert(token, Ns::Html);
      push_marker();
      frameset_ok_ = false;
      return false;
    case Tag::Table:
      // In quirks mode a table may sit inside an open p.
      if (!quirks_) close_open_p();
      insert(token, Ns::Html);
      frameset_ok_ = false;
      mode_ = Mode::InTable;
      return false;
    case Tag::Area:
    case Tag::Br:
    case Tag::Embed:
    case Tag::Img:
    case Tag::Keygen:
    case Tag::Wbr:
    case Tag::Input:
      reconstruct();
      insert(token, Ns::Html);
      pop();
      // A hidden input is the one element here that leaves frameset_ok_ set.
      if (tag != Tag::Input || !token.hidden) frameset_ok_ = false;
      return false;
    case Tag::Param:
    case Tag::Source:
    case Tag::Track:
      insert(token, Ns::Html);
      pop();
      return false;
    case Tag::Hr:
      close_open_p();
      insert(token, Ns::Html);
      pop();
      frameset_ok_ = false;
      return false;
    // image is read as img and handled again.
    case Tag::Image:
      token.tag = Tag::Img;
      return true;
    case Tag::Textarea:
      raw(HtmlText::Rcdata);
      frameset_ok_ = false;
      return false;
    case Tag::Xmp:
      close_open_p();
      reconstruct();
      frameset_ok_ = false;
      raw(HtmlText::RawText);
      return false;
    case Tag::Iframe:
      frameset_ok_ = false;
      raw(HtmlText::RawText);
      return false;
    case Tag::Noembed:
      raw(HtmlText::RawText);
      return false;
    case Tag::Select:
      reconstruct();
      insert(token, Ns::Html);
      frameset_ok_ = false;
      // The select's mode depends on whether it opened within one of the table modes.
      mode_ = one_of(mode_, Mode::InTable, Mode::InCaption, Mode::InTableBody, Mode::InRow,
                     Mode::InCell)
                  ? Mode::InSelectInTable
                  : Mode::InSelect;
      return false;
    case Tag::Optgroup:
    case Tag::Option:
      // An open option closes before a new option or optgroup.
      if (current_is(Tag::Option)) pop();
      reconstruct();
      insert(token, Ns::Html);
      return false;
    case Tag::Rb:
    case Tag::Rtc:
    case Tag::Rp:
    case Tag::Rt:
      // Inside a ruby, ruby parts close the implied ends; rp and rt keep an open rtc.
      if (in_scope(Tag::Ruby, Default)) {
        generate_implied(one_of(tag, Tag::Rp, Tag::Rt) ? Tag::Rtc : Tag::Other);
      }
      insert(token, Ns::Html);
      return false;
    // svg and math open foreign content in their own namespace; later tags inside them go to
    // foreign_start.
    case Tag::Math:
    case Tag::Svg:
      reconstruct();
      insert(token, tag == Tag::Math ? Ns::MathMl : Ns::Svg);
      if (token.self_closing) pop();
      return false;
    // Table parts, frame and head are dropped in body.
    case Tag::Caption:
    case Tag::Col:
    case Tag::Colgroup:
    case Tag::Frame:
    case Tag::Head:
    case Tag::Tbody:
    case Tag::Td:
    case Tag::Tfoot:
    case Tag::Th:
    case Tag::Thead:
    case Tag::Tr:
      return false;
    default:
      reconstruct();
      insert(token, Ns::Html);
      return false;
  }
}

namespace {

// Where clearing the stack stops for a table, a table section and a row; template and html stop it
// too.
bool is_table_context(Tag tag) {
  return one_of(tag, Tag::Table, Tag::Template, Tag::Html);
}
bool is_body_context(Tag tag) {
  return one_of(tag, Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Template, Tag::Html);
}
bool is_row_context(Tag tag) {
  return one_of(tag, Tag::Tr, Tag::Template, Tag::Html);
}

}  // namespace

// Start tag rules for the table, table body and row modes: the row's and the section's rules
// first, then the table's, and the rest as body content.
bool HtmlTree::table_start(Token& token) {
  const Tag tag = token.tag;
  if (mode_ == Mode::InRow) {
    if (is_cell(tag)) {
      // A cell opens in the row, with a marker that close_cell clears.
      clear_to_context(is_row_context);
      insert(token, Ns::Html);
      mode_ = Mode::InCell;
      push_marker();
      return false;
    }
    if (one_of(tag, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Tfoot, Tag::Thead,
               Tag::Tr)) {
      // Other table parts end the row, if one is in table scope, and are handled again in the
      // table body.
      if (!in_scope(Tag::Tr, Table)) return false;
      clear_to_context(is_row_context);
      pop();
      mode_ = Mode::InTableBody;
      return true;
    }
  } else if (mode_ == Mode::InTableBody) {
    if (tag == Tag::Tr) {
      clear_to_context(is_body_context);
      insert(token, Ns::Html);
      mode_ = Mode::InRow;
      return false;
    }
    if (is_cell(tag)) {
      clear_to_context(is_body_context);
      // A cell with no row gets an implied tr and is handled again inside it.
      insert_implied(Tag::Tr);
      mode_ = Mode::InRow;
      return true;
    }
    if (one_of(tag, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Tbody, Tag::Tfoot, Tag::Thead)) {
      if (!in_scope_any(is_section, Table)) return false;
      clear_to_context(is_body_context);
      pop();
      mode_ = Mode::InTable;
      return true;
    }
  }
  switch (tag) {
    case Tag::Caption:
      clear_to_context(is_table_context);
      push_marker();
      insert(token, Ns::Html);
      mode_ = Mode::InCaption;
      return false;
    case Tag::Colgroup:
      clear_to_context(is_table_context);
      insert(token, Ns::Html);
      mode_ = Mode::InColumnGroup;
      return false;
    case Tag::Col:
      clear_to_context(is_table_context);
      // A col with no colgroup gets an implied one.
      insert_implied(Tag::Colgroup);
      mode_ = Mode::InColumnGroup;
      return true;
    case Tag::Tbody:
    case Tag::Tfoot:
    case Tag::Thead:
      clear_to_context(is_table_context);
      insert(token, Ns::Html);
      mode_ = Mode::InTableBody;
      return false;
    case Tag::Td:
    case Tag::Th:
    case Tag::Tr:
      clear_to_context(is_table_context);
      // A row or cell with no section gets an implied tbody.
      insert_implied(Tag::Tbody);
      mode_ = Mode::InTableBody;
      return true;
    case Tag::Table:
      // A table inside a table closes the open one and is handled again, which opens the second
      // after it.
      if (!in_scope(Tag::Table, Table)) return false;
      pop_until(Tag::Table);
      reset_mode();
      return true;
    case Tag::Style:
    case Tag::Script:
    case Tag::Template:
      return in_head_start(token);
    case Tag::Input:
      // Only a hidden input stays in the table; other inputs go to the body rules.
      if (!token.hidden) break;
      insert(token, Ns::Html);
      pop();
      return false;
    case Tag::Form:
      // A form in a table, outside templates and with none open, is inserted and closed at once,
      // yet it still sets form_.
      if (templates_ > 0 || form_) return false;
      insert(token, Ns::Html);
      form_ = true;
      pop();
      return false;
    default:
      break;
  }
  // Into the body's rules, the element put before the table.
  return in_body_start(token);
}

// End tags

void HtmlTree::end_tag(std::string_view name) {
  // Builds the token as start_tag does; an end tag carries no flags.
  Token token{Tag::Other, 0, false, false, false, false};
  token.tag = tag_of(name, token.hash);
  // Past the bound, an end tag is taken to close the deepest element, which is not kept.
  if (beyond_ > 0) {
    --beyond_;
    return;
  }
  // As in process_start, but only an HTML current node (or none) sends the tag to the HTML rules;
  // integration points take the foreign rules. At most 16 turns.
  for (int turn = 0; turn < 16; ++turn) {
    const Node* node = current();
    const bool again =
        node == nullptr || node->ns == Ns::Html ? end_in(mode_, token) : foreign_end(token);
    if (!again) return;
  }
}

// </br> and </p> leave foreign content first. Any other tag closes the nearest open element of
// that name, whatever its namespace; once the element below is HTML, the tag goes to the current
// mode's HTML rules instead.
bool HtmlTree::foreign_end(Token& token) {
  if (one_of(token.tag, Tag::Br, Tag::P)) {
    // They leave svg and math content, as the start tags that break out do.
    while (current() != nullptr && current()->ns != Ns::Html &&
           !is_mathml_text_point(current()->ns, current()->tag) && !current()->html_point &&
           !is_svg_html_point(current()->ns, current()->tag)) {
      pop();
    }
    return end_in(mode_, token);
  }
  for (std::size_t i = stack_.size(); i-- > 0;) {
    const Node& node = stack_[i];
    // The bottom of the stack is never matched: the tag is ignored.
    if (i == 0) return false;
    if (node.tag == token.tag && (token.tag != Tag::Other || node.hash == token.hash)) {
      while (stack_.size() > i)
        pop();
      return false;
    }
    if (stack_[i - 1].ns == Ns::Html) return end_in(mode_, token);
  }
  return false;
}

bool HtmlTree::end_in(Mode mode, Token& token) {
  const Tag tag = token.tag;
  // The end tags that make the early modes build implied elements; any other end tag is dropped
  // there.
  const bool structural = one_of(tag, Tag::Head, Tag::Body, Tag::Html, Tag::Br);
  switch (mode) {
    case Mode::Initial:
      mode_ = Mode::BeforeHtml;
      return true;
    case Mode::BeforeHtml:
      if (!structural) return false;
      insert_implied(Tag::Html);
      mode_ = Mode::BeforeHead;
      return true;
    case Mode::BeforeHead:
      if (!structural) return false;
      insert_implied(Tag::Head);
      mode_ = Mode::InHead;
      return true;
    case Mode::InHead:
      if (tag == Tag::Head) {
        pop();
        mode_ = Mode::AfterHead;
        return false;
      }
      if (one_of(tag, Tag::Body, Tag::Html, Tag::Br)) {
        pop();
        mode_ = Mode::AfterHead;
        return true;
      }
      return in_head_end(token);
    case Mode::InHeadNoscript:
      if (tag == Tag::Noscript) {
        pop();
        mode_ = Mode::InHead;
        return false;
      }
      if (tag != Tag::Br) return false;
      pop();
      mode_ = Mode::InHead;
      return true;
    case Mode::AfterHead:
      if (tag == Tag::Template) return in_head_end(token);
      if (!one_of(tag, Tag::Body, Tag::Html, Tag::Br)) return false;
      insert_implied(Tag::Body);
      mode_ = Mode::InBody;
      return true;
    case Mode::InBody:
      return in_body_end(token);
    // Any end tag in text mode closes the raw text element and restores the mode saved when it
    // opened.
    case Mode::Text:
      pop();
      mode_ = original_mode_;
      return false;
    case Mode::InTable:
    case Mode::InTableBody:
    case Mode::InRow:
      return table_end(token);
    case Mode::InCaption:
      if (tag == Tag::Caption || tag == Tag::Table) {
        if (!in_scope(Tag::Caption, Table)) return false;
        generate_implied(Tag::Other);
        pop_until(Tag::Caption);
        clear_to_marker();
        mode_ = Mode::InTable;
        // </table> in a caption is handled again in the table once the caption has closed.
        return tag == Tag::Table;
      }
      if (one_of(tag, Tag::Body, Tag::Col, Tag::Colgroup, Tag::Html, Tag::Tbody, Tag::Td,
                 Tag::Tfoot, Tag::Th, Tag::Thead, Tag::Tr)) {
        return false;
      }
      return in_body_end(token);
    case Mode::InColumnGroup:
      if (tag == Tag::Col) return false;
      if (tag == Tag::Template) return in_head_end(token);
      if (!current_is(Tag::Colgroup)) return false;
      pop();
      mode_ = Mode::InTable;
      // </colgroup> is used up by the closing; any other tag that closes the colgroup is handled
      // again.
      return tag != Tag::Colgroup;
    case Mode::InCell:
      // A cell end tag in table scope closes the cell and its formatting back to the marker.
      if (is_cell(tag)) {
        if (!in_scope(tag, Table)) return false;
        generate_implied(Tag::Other);
        pop_until(tag);
        clear_to_marker();
        mode_ = Mode::InRow;
        return false;
      }
      if (one_of(tag, Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html)) return false;
      // A table part's end tag closes the cell first and is handled again in the row.
      if (one_of(tag, Tag::Table, Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Tr)) {
        if (!in_scope(tag, Table)) return false;
        close_cell();
        return true;
      }
      return in_body_end(token);
    case Mode::InSelect:
    case Mode::InSelectInTable:
      if (mode == Mode::InSelectInTable &&
          one_of(tag, Tag::Caption, Tag::Table, Tag::Tbody, Tag::Tfoot, Tag::Thead, Tag::Tr,
                 Tag::Td, Tag::Th)) {
        if (!in_scope(tag, Table)) return false;
        pop_until(Tag::Select);
        reset_mode();
        return true;
      }
      // </optgroup> also closes an option that sits directly inside the optgroup.
      if (tag == Tag::Optgroup) {
        if (current_is(Tag::Option) && stack_.size() >= 2 &&
            stack_[stack_.size() - 2].ns == Ns::Html &&
            stack_[stack_.size() - 2].tag == Tag::Optgroup) {
          pop();
        }
        if (current_is(Tag::Optgroup)) pop();
        return false;
      }
      if (tag == Tag::Option) {
        if (current_is(Tag::Option)) pop();
        return false;
      }
      if (tag == Tag::Select) {
        if (!in_scope(Tag::Select, Select)) return false;
        pop_until(Tag::Select);
        reset_mode();
        return false;
      }
      if (tag == Tag::Template) return in_head_end(token);
      return false;
    case Mode::InTemplate:
      if (tag == Tag::Template) return in_head_end(token);
      return false;
    case Mode::AfterBody:
      if (tag == Tag::Html) {
        mode_ = Mode::AfterAfterBody;
        return false;
      }
      mode_ = Mode::InBody;
      return true;
    case Mode::InFrameset:
      // Ignored with only the root open; after a pop, if no frameset is current, the mode becomes
      // after-frameset.
      if (tag != Tag::Frameset || stack_.size() <= 1) return false;
      pop();
      if (!current_is(Tag::Frameset)) mode_ = Mode::AfterFrameset;
      return false;
    case Mode::AfterFrameset:
      if (tag == Tag::Html) mode_ = Mode::AfterAfterFrameset;
      return false;
    case Mode::AfterAfterBody:
      mode_ = Mode::InBody;
      return true;
    case Mode::AfterAfterFrameset:
      return false;
  }
  return false;
}

// Only </template> with a template open does anything: implied ends close thoroughly, the stack
// pops through the template, formatting clears to its marker, its mode is dropped, and the mode is
// picked from the stack.
bool HtmlTree::in_head_end(Token& token) {
  if (token.tag != Tag::Template || templates_ == 0) return false;
  generate_implied(Tag::Other, true);
  pop_until(Tag::Template);
  clear_to_marker();
  if (!template_modes_.empty()) template_modes_.pop_back();
  reset_mode();
  return false;
}

// Body's rules for an end tag, also reached from the caption, cell and table modes.
bool HtmlTree::in_body_end(Token& token) {
  const Tag tag = token.tag;
  // Block-like end tags close their element and what it holds, if it is in scope.
  if (closes_block(tag)) {
    if (!in_scope(tag, Default)) return false;
    generate_implied(Tag::Other);
    pop_until(tag);
    return false;
  }
  if (is_heading(tag)) {
    // Any heading end tag closes whichever heading is open: </h2> closes an open h1.
    if (!in_scope_any(is_heading, Default)) return false;
    generate_implied(Tag::Other);
    pop_until_any(is_heading);
    return false;
  }
  if (is_formatting(tag)) {
    if (!adoption_agency(tag)) any_other_end(token);
    return false;
  }
  switch (tag) {
    case Tag::Template:
      return in_head_end(token);
    case Tag::Body:
    case Tag::Html:
      if (!in_scope(Tag::Body, Default)) return false;
      mode_ = Mode::AfterBody;
      return tag == Tag::Html;
    case Tag::Form:
      // Outside templates the form is removed from wherever it sits on the stack, which leaves
      // what it holds open, and form_ clears even when nothing closes.
      if (templates_ == 0) {
        const bool open = form_;
        form_ = false;
        if (!open || !in_scope(Tag::Form, Default)) return false;
        generate_implied(Tag::Other);
        for (std::size_t i = stack_.size(); i-- > 0;) {
          if (stack_[i].ns == Ns::Html && stack_[i].tag == Tag::Form) {
            stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
        return false;
      }
      if (!in_scope(Tag::Form, Default)) return false;
      generate_implied(Tag::Other);
      pop_until(Tag::Form);
      return false;
    case Tag::P:
      // </p> without an open p makes an empty one, then closes it.
      if (!in_scope(Tag::P, Button)) insert_implied(Tag::P);
      close_p();
      return false;
    case Tag::Li:
      // li closes only in list item scope, so an ol or ul between them stops it.
      if (!in_scope(Tag::Li, ListItem)) return false;
      generate_implied(Tag::Li);
      pop_until(Tag::Li);
      return false;
    case Tag::Dd:
    case Tag::Dt:
      if (!in_scope(tag, Default)) return false;
      generate_implied(tag);
      pop_until(tag);
      return false;
    case Tag::Applet:
    case Tag::Marquee:
    case Tag::Object:
      if (!in_scope(tag, Default)) return false;
      generate_implied(Tag::Other);
      pop_until(tag);
      clear_to_marker();
      return false;
    case Tag::Br:
      // Read as a br start tag without attributes.
      reconstruct();
      // Pushed and popped at once: the br itself needs no entry, but reconstruct() and
      // frameset_ok_ still apply.
      push({Tag::Br, Ns::Html, false, 0, next_serial_++});
      pop();
      frameset_ok_ = false;
      return false;
    default:
      any_other_end(token);
      return false;
  }
}

// End tag rules for the table modes: the row's and the section's first, then the table's.
bool HtmlTree::table_end(Token& token) {
  const Tag tag = token.tag;
  if (mode_ == Mode::InRow) {
    if (tag == Tag::Tr || tag == Tag::Table || is_section(tag)) {
      // A section's end tag needs its own section in table scope as well as a row.
      if (is_section(tag) && !in_scope(tag, Table)) return false;
      if (!in_scope(Tag::Tr, Table)) return false;
      clear_to_context(is_row_context);
      pop();
      mode_ = Mode::InTableBody;
      // </table> or a section's end tag closes the row and is handled again in the table body.
      return tag != Tag::Tr;
    }
    if (one_of(tag, Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html, Tag::Td,
               Tag::Th)) {
      return false;
    }
  } else if (mode_ == Mode::InTableBody) {
    if (is_section(tag)) {
      if (!in_scope(tag, Table)) return false;
      clear_to_context(is_body_context);
      pop();
      mode_ = Mode::InTable;
      return false;
    }
    // </table> closes the open section and is handled again in the table.
    if (tag == Tag::Table) {
      if (!in_scope_any(is_section, Table)) return false;
      clear_to_context(is_body_context);
      pop();
      mode_ = Mode::InTable;
      return true;
    }
    if (one_of(tag, Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html, Tag::Td, Tag::Th,
               Tag::Tr)) {
      return false;
    }
  }
  // In the table, </table> closes it and resets the mode, other table part end tags are ignored,
  // and the rest go as in body.
  if (tag == Tag::Table) {
    if (!in_scope(Tag::Table, Table)) return false;
    pop_until(Tag::Table);
    reset_mode();
    return false;
  }
  if (one_of(tag, Tag::Body, Tag::Caption, Tag::Col, Tag::Colgroup, Tag::Html, Tag::Tbody, Tag::Td,
             Tag::Tfoot, Tag::Th, Tag::Thead, Tag::Tr)) {
    return false;
  }
  if (tag == Tag::Template) return in_head_end(token);
  return in_body_end(token);
}

// Text, doctype, what the tokenizer asks

void HtmlTree::doctype(bool quirks) {
  // A doctype counts only before any tag. quirks decides, among other things, whether a table
  // closes an open p.
  if (mode_ != Mode::Initial) return;
  quirks_ = quirks;
  mode_ = Mode::BeforeHtml;
  update_wants_text();
}

// wants_text_ is false only when text between tags could change nothing the tree keeps:
// frameset_ok_ is already cleared, the mode is one where text makes no implied elements and
// switches no mode, and no formatting entry is waiting for reconstruct(). Text then need not be
// passed to text().
void HtmlTree::update_wants_text() {
  wants_text_ = true;
  if (frameset_ok_) return;
  switch (mode_) {
    case Mode::Initial:
    case Mode::BeforeHtml:
    case Mode::BeforeHead:
    case Mode::InHead:
    case Mode::InHeadNoscript:
    case Mode::AfterHead:
    case Mode::InColumnGroup:
    case Mode::AfterBody:
    case Mode::AfterAfterBody:
      return;
    default:
      break;
  }
  // reconstruct() has work only when the newest entry is no marker and its element is closed.
  wants_text_ = !formatting_.empty() && formatting_.back().serial != 0 &&
                stack_index(formatting_.back().serial) < 0;
}

// non_space tells whether the text holds anything but spaces.
void HtmlTree::text(bool non_space) {
  text_in(non_space);
  update_wants_text();
}

void HtmlTree::text_in(bool non_space) {
  const Node* node = current();
  // In foreign content, text only clears frameset_ok_.
  if (node != nullptr && node->ns != Ns::Html && !is_mathml_text_point(node->ns, node->tag) &&
      !node->html_point && !is_svg_html_point(node->ns, node->tag)) {
    if (non_space) frameset_ok_ = false;
    return;
  }
  // Non-space text walks the early modes as a tag would, making html, head and body; spaces there
  // are ignored. From initial it takes six turns to reach body.
  for (int turn = 0; turn < 8; ++turn) {
    switch (mode_) {
      case Mode::Initial:
        if (!non_space) return;
        mode_ = Mode::BeforeHtml;
        continue;
      case Mode::BeforeHtml:
        if (!non_space) return;
        insert_implied(Tag::Html);
        mode_ = Mode::BeforeHead;
        continue;
      case Mode::BeforeHead:
        if (!non_space) return;
        insert_implied(Tag::Head);
        mode_ = Mode::InHead;
        continue;
      case Mode::InHead:
      case Mode::InHeadNoscript:
        if (!non_space) return;
        pop();
        // Non-space text ends the head, or the noscript inside the head.
        mode_ = mode_ == Mode::InHead ? Mode::AfterHead : Mode::InHead;
        continue;
      case Mode::AfterHead:
        if (!non_space) return;
        insert_implied(Tag::Body);
        mode_ = Mode::InBody;
        continue;
      case Mode::InColumnGroup:
        // Non-space text closes a current colgroup and is handled again in the table; otherwise it
        // is ignored.
        if (!non_space || !current_is(Tag::Colgroup)) return;
        pop();
        mode_ = Mode::InTable;
        continue;
      case Mode::InTable:
      case Mode::InTableBody:
      case Mode::InRow:
        // Spaces stay in the table; other text goes before it, as the body's.
        if (!non_space && current() != nullptr && current()->ns == Ns::Html &&
            one_of(current()->tag, Tag::Table, Tag::Tbody, Tag::Template, Tag::Tfoot, Tag::Thead,
                   Tag::Tr)) {
          return;
        }
        break;
      case Mode::AfterBody:
      case Mode::AfterAfterBody:
        if (non_space) mode_ = Mode::InBody;
        break;
      case Mode::InBody:
      case Mode::InCaption:
      case Mode::InCell:
      case Mode::InTemplate:
        break;
      // Text, select and frameset modes: the text changes nothing the tree tracks.
      default:
        return;
    }
    // Text in the body-like modes reopens closed formatting elements, and non-space text rules out
    // a frameset.
    reconstruct();
    if (non_space) frameset_ok_ = false;
    return;
  }
}

// True when the current node is svg or MathML, integration points included.
bool HtmlTree::foreign() const {
  return !stack_.empty() && stack_.back().ns != Ns::Html;
}

// Records that the html element (for any other place, the body) now has attribute number
// attribute, which must be below 8 for its bit to fit the byte, and returns whether that bit was
// new. After the first html tag gives id, a second html tag giving id again gets false, while an
// attribute not given before gets true.
bool HtmlTree::merge(HtmlPlace place, unsigned attribute) {
  std::uint8_t& have = place == HtmlPlace::Html ? html_attributes_ : body_attributes_;
  const auto bit = static_cast<std::uint8_t>(1U << attribute);
  const bool added = (have & bit) == 0;
  have = static_cast<std::uint8_t>(have | bit);
  return added;
}

}  // namespace skarvel
