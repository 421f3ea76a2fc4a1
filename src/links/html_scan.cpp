/*
 * Scans HTML bytes fed in pieces, following the standard's tokenizer only far enough to tell tags
 * from text, and reports the href, src, id and name values of start tags, plus the elements whose
 * content is read as text. feed() drives a state machine whose state, offsets and partly built tag
 * live in members, so a tag, value, reference or comment may be split across calls. at_ counts the
 * bytes fed so far, and tag_at_ holds the stream offset of the current '<'. Each finished start
 * tag goes to tree_ first; its placement decides whether each value reaches the document, and only
 * then does each value go to sink_ as an item. Text runs, end tags and doctypes go to tree_ too,
 * and finish() readies the scanner for the next page, with offsets again from zero.
 */
#include "links/html_scan.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "links/char_refs.h"

namespace skarvel {

using namespace std::string_view_literals;

// The tokenizer's states that can tell a tag from text, after the HTML standard's. Those that
// differ only in what text they make are one state here: RCDATA and RAWTEXT are Text, and
// "<!DOCTYPE" is read as a bogus comment, since both end at the first '>'. A character
// reference is decoded only in the values that are reported.
enum class HtmlScanner::State : std::uint8_t {
  Data,
  // Any state added between TagOpen and MarkupMatch counts as inside a tag for pending_from(),
  // which tests only these two ends; a state added anywhere else does not.
  TagOpen,
  EndTagOpen,
  TagName,
  BeforeAttrName,
  AttrName,
  AfterAttrName,
  BeforeValue,
  ValueDq,
  ValueSq,
  ValueUnquoted,
  AfterValue,
  SelfClosing,
  CharRef,
  NamedRef,
  NumberStart,
  HexStart,
  Decimal,
  Hex,
  MarkupOpen,
  MarkupMatch,
  CommentStart,
  CommentStartDash,
  Comment,
  CommentEndDash,
  CommentEnd,
  CommentEndBang,
  Doctype,
  BogusComment,
  Cdata,
  CdataBracket,
  CdataEnd,
  Text,
  TextLt,
  RawEndOpen,
  RawEndName,
  Script,
  ScriptLt,
  ScriptEscapeStart,
  ScriptEscapeStartDash,
  Escaped,
  EscapedDash,
  EscapedDashDash,
  EscapedLt,
  DoubleEscapeStart,
  DoubleEscaped,
  DoubleEscapedDash,
  DoubleEscapedDashDash,
  DoubleEscapedLt,
  DoubleEscapeEnd,
  Plaintext,
};

namespace {

// Slot numbers index this array and the code relies on its order: slots 0 and 1 are reported as
// links, 2 and 3 as anchors, and slot 3 is taken only on an `a` tag. Slot `reported` holds no
// reported value but the one value the tree needs of an input or annotation-xml tag.
constexpr std::string_view slot_names[] = {"href", "src", "id", "name"};
constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

constexpr bool is_space(char c) {
  // A CR is read as an LF.
  return c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
}
// The bytes that end a tag's or an attribute's name, or that a name takes in a changed form.
constexpr bool ends_name(char c) {
  return is_space(c) || c == '/' || c == '>' || c == '\0';
}
constexpr bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_alnum(char c) {
  return is_alpha(c) || is_digit(c);
}
constexpr bool is_hex(char c) {
  // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f', so one range test covers both cases, and no other
  // byte lands in 'a' to 'f' by it.
  return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
constexpr char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c;
}
// Meant only for a byte that is_digit or is_hex accepts: 'B' gives (0x62 - 0x61) + 10 = 11.
constexpr std::uint32_t digit_value(char c) {
  return static_cast<std::uint32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
}

// What the numbers 0x80 to 0x9F of a numeric reference stand for: the windows-1252 letters that
// pages meant by them; 0 where the number stays as it is.
constexpr std::uint16_t c1_letters[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Writes the UTF-8 form of `code` into `out`, which needs room for four bytes, and returns how
// many it wrote; end_number() passes at most 0x10FFFF. For 0xE9 the two-byte branch gives 0xC0 | 3
// = 0xC3, then 0x80 | 0x29 = 0xA9.
std::size_t utf8(std::uint32_t code, char* out) {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// Whether `name` is one of the elements whose start tag says how what follows is read: as text
// only, or as tags all the same.
bool is_text_element(std::string_view name) {
  // Most tags are none of these, and their length alone tells.
  switch (name.size()) {
    case 3:
      return name == "xmp";
    case 5:
      return name == "style" || name == "title";
    case 6:
      return name == "script" || name == "iframe";
    case 7:
      return name == "noembed";
    case 8:
      return name == "noscript" || name == "textarea" || name == "noframes";
    case 9:
      return name == "plaintext";
    default:
      return false;
  }
}

// `lower_case` must already be in lower case, as only `text` is folded: "HIDDEN" equals "hidden",
// but no text equals "Hidden".
bool equal_in_any_case(std::string_view text, std::string_view lower_case) {
  if (text.size() != lower_case.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_case[i]) return false;
  }
  return true;
}

// Quirks mode by a doctype's bytes after "<!DOCTYPE" (cut short at 1 KiB, or by the page's end):
// no name, another name than html, a broken identifier, or an identifier of the old standards.
bool quirks_by(std::string_view doctype) {
  // `i` walks the doctype once; skip_spaces, keyword and quoted all move it forward, never back.
  std::size_t i = 0;
  const auto skip_spaces = [&] {
    while (i < doctype.size() && is_space(doctype[i]))
      ++i;
  };
  skip_spaces();
  // The name runs to the first space and is lowered byte by byte, so "HTML" passes; an empty
  // doctype gives an empty name, and so quirks mode.
  std::string name;
  while (i < doctype.size() && !is_space(doctype[i]))
    name += lower(doctype[i++]);
  if (name != "html") return true;
  skip_spaces();
  // `<!DOCTYPE html>` ends here, with nothing after its name: no quirks mode.
  if (i == doctype.size()) return false;
  std::optional<std::string> public_id;
  std::optional<std::string> system_id;
  const auto keyword = [&](std::string_view word) {
    // substr() shortens the slice at the doctype's end, so a rest too short for the word fails the
    // size test instead of reading past it.
    if (!equal_in_any_case(doctype.substr(i, word.size()), word)) return false;
    i += word.size();
    return true;
  };
  const auto quoted = [&](std::optional<std::string>& id) {
    skip_spaces();
    if (i == doctype.size() || (doctype[i] != '"' && doctype[i] != '\'')) return false;
    // The closing quote is the same byte as the opening one, so a single-quoted id may hold '"',
    // and the other way round.
    const std::size_t end = doctype.find(doctype[i], i + 1);
    if (end == std::string_view::npos) return false;  // cut by the '>'
    // emplace() marks the id as given even when it is empty: "" counts as a present id in the
    // tests below.
    id.emplace();
    for (std::size_t k = i + 1; k < end; ++k)
      *id += lower(doctype[k]);
    i = end + 1;
    return true;
  };
  // After PUBLIC a quoted public id must follow, and anything left after it must be a quoted
  // system id; after SYSTEM only a system id is read. Any other word after the name, or a missing
  // quote, means quirks mode.
  if (keyword("public")) {
    if (!quoted(public_id)) return true;
    skip_spaces();
    if (i < doctype.size() && !quoted(system_id)) return true;
  } else if (keyword("system")) {
    if (!quoted(system_id)) return true;
  } else {
    return true;
  }
  if (system_id == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") return true;
  // With no public id, the system id test above has already decided, and the page is not in quirks
  // mode.
  if (!public_id.has_value()) return false;
  const std::string& id = *public_id;
  // These three must match whole, unlike the prefixes that follow.
  if (id == "-//w3o//dtd w3 html strict 3.0//en//" || id == "-/w3c/dtd html 4.0 transitional/en" ||
      id == "html") {
    return true;
  }
  static constexpr std::string_view old_standards[] = {
      "+//silmaril//dtd html pro v0r11 19970101//",
      "-//as//dtd html 3.0 aswedit + extensions//",
      "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
      "-//ietf//dtd html 2.0 level 1//",
      "-//ietf//dtd html 2.0 level 2//",
      "-//ietf//dtd html 2.0 strict level 1//",
      "-//ietf//dtd html 2.0 strict level 2//",
      "-//ietf//dtd html 2.0 strict//",
      "-//ietf//dtd html 2.0//",
      "-//ietf//dtd html 2.1e//",
      "-//ietf//dtd html 3.0//",
      "-//ietf//dtd html 3.2 final//",
      "-//ietf//dtd html 3.2//",
      "-//ietf//dtd html 3//",
      "-//ietf//dtd html level 0//",
      "-//ietf//dtd html level 1//",
      "-//ietf//dtd html level 2//",
      "-//ietf//dtd html level 3//",
      "-//ietf//dtd html strict level 0//",
      "-//ietf//dtd html strict level 1//",
      "-//ietf//dtd html strict level 2//",
      "-//ietf//dtd html strict level 3//",
      "-//ietf//dtd html strict//",
      "-//ietf//dtd html//",
      "-//metrius//dtd metrius presentational//",
      "-//microsoft//dtd internet explorer 2.0 html strict//",
      "-//microsoft//dtd internet explorer 2.0 html//",
      "-//microsoft//dtd internet explorer 2.0 tables//",
      "-//microsoft//dtd internet explorer 3.0 html strict//",
      "-//microsoft//dtd internet explorer 3.0 html//",
      "-//microsoft//dtd internet explorer 3.0 tables//",
      "-//netscape comm. corp.//dtd html//",
      "-//netscape comm. corp.//dtd strict html//",
      "-//o'reilly and associates//dtd html 2.0//",
      "-//o'reilly and associates//dtd html extended 1.0//",
      "-//o'reilly and associates//dtd html extended relaxed 1.0//",
      "-//sq//dtd html 2.0 hotmetal + extensions//",
      "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
      "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
      "-//spyglass//dtd html 2.0 extended//",
      "-//sun microsystems corp.//dtd hotjava html//",
      "-//sun microsystems corp.//dtd hotjava strict html//",
      "-//w3c//dtd html 3 1995-03-24//",
      "-//w3c//dtd html 3.2 draft//",
      "-//w3c//dtd html 3.2 final//",
      "-//w3c//dtd html 3.2//",
      "-//w3c//dtd html 3.2s draft//",
      "-//w3c//dtd html 4.0 frameset//",
      "-//w3c//dtd html 4.0 transitional//",
      "-//w3c//dtd html experimental 19960712//",
      "-//w3c//dtd html experimental 970421//",
      "-//w3c//dtd w3 html//",
      "-//w3o//dtd w3 html 3.0//",
      "-//webtechs//dtd mozilla html 2.0//",
      "-//webtechs//dtd mozilla html//",
  };
  // Each entry is a prefix: a public id that merely begins with one, whatever follows, means
  // quirks mode.
  for (const std::string_view prefix : old_standards) {
    if (id.starts_with(prefix)) return true;
  }
  // These two prefixes mean quirks mode only when no system id follows. Traced for `<!DOCTYPE HTML
  // public 'x'>`: name "html", keyword "public", public id "x", no system id; "x" matches nothing,
  // so no quirks mode.
  return !system_id.has_value() && (id.starts_with("-//w3c//dtd html 4.01 frameset//") ||
                                    id.starts_with("-//w3c//dtd html 4.01 transitional//"));
}

}  // namespace

// Resets the per-tag fields for a new start or end tag whose name begins with `first`, already
// known to be an ASCII letter. values_[reported] is cleared here, not where its attribute is
// found, so that emit_start_tag() reads it empty when the tag had no such attribute.
void HtmlScanner::start_tag(char first, bool end_tag) {
  tag_name_.assign(1, lower(first));
  name_cut_ = false;
  end_tag_ = end_tag;
  self_closing_ = false;
  taken_ = 0;
  tree_value_taken_ = false;
  font_breakout_ = false;
  values_[reported].clear();
  slot_ = -1;
}

// A zero byte adds the three-byte U+FFFD. Once a piece would pass max_name the name stops growing
// for good and name_cut_ is set, which each item of the tag then carries; a longer name keeps its
// first part.
void HtmlScanner::add_to_tag_name(char c) {
  const std::string_view piece = c == '\0' ? replacement : std::string_view(&c, 1);
  if (name_cut_ || tag_name_.size() + piece.size() > max_name) {
    name_cut_ = true;
  } else if (c == '\0') {
    tag_name_ += replacement;
  } else {
    tag_name_ += lower(c);
  }
}

// A run from the TagName state holds no zero byte, since ends_name() stops it there. When it fits
// whole it is appended and lowered in place; otherwise each byte goes through add_to_tag_name(),
// which keeps what fits and sets name_cut_.
void HtmlScanner::add_run_to_tag_name(std::string_view run) {
  if (name_cut_ || tag_name_.size() + run.size() > max_name) {
    for (const char c : run)
      add_to_tag_name(c);
    return;
  }
  const std::size_t from = tag_name_.size();
  tag_name_.append(run);
  for (std::size_t i = from; i < tag_name_.size(); ++i)
    tag_name_[i] = lower(tag_name_[i]);
}

// attr_name_ is a fixed array. Bytes past its size are not stored, but attr_name_size_ still
// reaches size + 1 once and stays there, which end_attribute_name() reads as a name too long to be
// any slot's.
void HtmlScanner::add_to_attribute_name(char c) {
  // A zero byte is U+FFFD, which no reported name holds.
  if (attr_name_size_ < attr_name_.size()) attr_name_[attr_name_size_] = c == '\0' ? '?' : lower(c);
  if (attr_name_size_ <= attr_name_.size()) ++attr_name_size_;
}

// Chooses where the value of the attribute just named goes: slot_ becomes a slot index, `reported`
// for the tree's value, or stays -1 for a value that is skipped. End tags keep no attribute. An
// attribute with no '=' still takes its slot here, so `<a href>` reports href with an empty value.
void HtmlScanner::end_attribute_name() {
  slot_ = -1;
  if (end_tag_ || attr_name_size_ > attr_name_.size()) return;
  const std::string_view name(attr_name_.data(), attr_name_size_);
  for (std::size_t slot = 0; slot < reported; ++slot) {
    if (name != slot_names[slot]) continue;
    // "name" counts only on an `a` tag; on any other tag its value is skipped.
    if (slot == 3 && tag_name_ != "a"sv) return;
    for (std::size_t i = 0; i < taken_; ++i) {
      if (order_[i] == slot) return;  // the first of a repeated attribute counts
    }
    // order_ keeps the slots in the order their attributes appear, which is the order
    // emit_start_tag() reports them in.
    order_[taken_++] = static_cast<std::uint8_t>(slot);
    values_[slot].clear();
    value_cut_[slot] = false;
    slot_ = static_cast<int>(slot);
    return;
  }
  // What the tree needs of a few elements.
  if (tag_name_ == "font"sv) {
    // Any one of these three on a font tag is enough; the flag then stays set for the rest of the
    // tag.
    font_breakout_ = font_breakout_ || name == "color"sv || name == "face"sv || name == "size"sv;
  } else if ((tag_name_ == "input"sv && name == "type"sv) ||
             (tag_name_ == "annotation-xml"sv && name == "encoding"sv)) {
    // As with a slot, only the first of these attributes counts.
    if (tree_value_taken_) return;
    tree_value_taken_ = true;
    slot_ = static_cast<int>(reported);
  }
}

// Needs slot_ at 0 or above. A value never grows past max_value: the part that would go past is
// dropped and value_cut_ set, so `room` never goes below zero.
void HtmlScanner::append_value(std::string_view bytes) {
  std::string& value = values_[static_cast<std::size_t>(slot_)];
  const std::size_t room = max_value - value.size();
  if (bytes.size() > room) {
    bytes = bytes.substr(0, room);
    value_cut_[static_cast<std::size_t>(slot_)] = true;
  }
  value.append(bytes);
}

// ref_ holds the letters and digits after '&', with the ';' when one ended them; otherwise `next`
// is the byte that ended them, which is read again in the value's state afterwards.
void HtmlScanner::end_named_ref(char next) {
  std::string_view decoded;
  const std::size_t size = longest_char_ref(ref_, decoded);
  if (size > 0) {
    // The byte after the matched name lies in ref_ when the match is shorter than ref_, else it is
    // `next`: for "&copyx" it is the 'x' inside ref_, for "&copy=2" the '=' passed as `next`.
    const char after = size < ref_.size() ? ref_[size] : next;
    // A name without its ';' followed by a letter, a digit or '=' is left as it stands in a
    // value, so that query strings such as "?a=1&copy=2" keep their meaning.
    if (ref_[size - 1] == ';' || !(is_alnum(after) || after == '=')) {
      append_value(decoded);
      append_value(std::string_view(ref_).substr(size));
      return;
    }
  }
  // No name matched, or one matched but must stay as written: the '&' and every byte of ref_ go in
  // unchanged.
  append_value("&");
  append_value(ref_);
}

// Zero, numbers past 0x10FFFF and surrogate halves become U+FFFD; a number from 0x80 to 0x9F takes
// its c1_letters entry where that is not 0, so "&#128;" becomes c1_letters[0]. "&#x41;" gives
// 0x41, the single byte 'A'.
void HtmlScanner::end_number() {
  std::uint32_t code = number_;
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    code = 0xFFFD;
  } else if (code >= 0x80 && code <= 0x9F && c1_letters[code - 0x80] != 0) {
    code = c1_letters[code - 0x80];
  }
  char bytes[4];
  append_value(std::string_view(bytes, utf8(code, bytes)));
}

// `name` must be in lower case, as only `c` is lowered. A byte past the end of `name` never
// matches, so a longer word fails.
bool HtmlScanner::match_letter(char c, std::string_view name) {
  if (matched_ < name.size() && lower(c) == name[matched_]) {
    ++matched_;
    return true;
  }
  return false;
}

// Setting Data first matters: emit_start_tag() may replace it with a text state for an element
// whose content is not read as tags.
void HtmlScanner::emit_tag() {
  state_ = State::Data;
  if (end_tag_) {
    tree_.end_tag(tag_name_);
    return;
  }
  emit_start_tag();
}

// The tree places the tag before any attribute is reported, since where the tag lands decides
// whether each value reaches the document.
void HtmlScanner::emit_start_tag() {
  const std::string& tree_value = values_[reported];
  // html_encoding and hidden start false and are set just below, for the only two tags whose
  // values the tree needs.
  HtmlStartTag tag{tag_name_, self_closing_, font_breakout_, false, false};
  if (tag_name_ == "annotation-xml"sv) {
    tag.html_encoding = equal_in_any_case(tree_value, "text/html") ||
                        equal_in_any_case(tree_value, "application/xhtml+xml");
  } else if (tag_name_ == "input"sv) {
    tag.hidden = equal_in_any_case(tree_value, "hidden");
  }
  const HtmlPlacement placement = tree_.start_tag(tag);
  for (std::size_t i = 0; i < taken_; ++i) {
    const std::size_t slot = order_[i];
    bool in_document = false;
    switch (placement.place) {
      case HtmlPlace::Document:
        // In the document every reported value counts, except a name attribute on an `a` tag in
        // foreign content.
        in_document = slot != 3 || !placement.foreign;
        break;
      case HtmlPlace::Html:
      case HtmlPlace::Body:
        // A start tag that lands on html or body adds its attributes to that element;
        // tree_.merge() tells whether this one takes effect there.
        in_document = tree_.merge(placement.place, static_cast<unsigned>(slot));
        break;
      case HtmlPlace::Template:
      case HtmlPlace::Dropped:
        break;
    }
    // A value is flagged cut when it or the tag name was shortened.
    sink_.take({slot < 2 ? HtmlItemKind::Link : HtmlItemKind::Anchor, tag_at_, tag_name_,
                slot_names[slot], values_[slot], value_cut_[slot] || name_cut_, in_document});
  }
  // Only the elements is_text_element() names are reported as such; their item carries no
  // attribute or value, and counts as in the document unless the tree dropped the tag.
  if (!is_text_element(tag_name_)) return;
  const HtmlItemKind kind =
      placement.text == HtmlText::Tags ? HtmlItemKind::TagsInside : HtmlItemKind::TextOnly;
  sink_.take({kind, tag_at_, tag_name_, {}, {}, name_cut_, placement.place != HtmlPlace::Dropped});
  // Tags leaves the scanner in Data, as emit_tag() set it; the other kinds switch to a state that
  // reads up to the element's end tag, or, for Plaintext, to the end of the page.
  switch (placement.text) {
    case HtmlText::Tags:
      return;
    case HtmlText::Script:
      state_ = State::Script;
      break;
    case HtmlText::RawText:
    case HtmlText::Rcdata:
      state_ = State::Text;
      break;
    case HtmlText::Plaintext:
      state_ = State::Plaintext;
      break;
  }
  // raw_name_ is the lowered name the end tag must match; tag_name_ itself is overwritten by the
  // next tag.
  raw_name_ = tag_name_;
}

// Tells the tree only whether the run from `from` to `to` holds a byte that is neither space nor
// zero, stopping at the first such byte. A run split across feed() calls reaches the tree in
// several parts.
void HtmlScanner::text(const char* from, const char* to) {
  if (from == to || !tree_.wants_text()) return;
  bool non_space = false;
  for (const char* p = from; p < to && !non_space; ++p)
    non_space = !is_space(*p) && *p != '\0';
  tree_.text(non_space);
}

// Each case ends with break, which moves past `c` at the loop's foot, or with continue, which
// reads the same byte again in the new state or has moved p itself. States that search with memchr
// leave p on the byte found and break, so the found byte counts as read.
void HtmlScanner::feed(std::string_view bytes) {
  const char* const begin = bytes.data();
  const char* const end = begin + bytes.size();
  const char* p = begin;
  while (p < end) {
    const char c = *p;
    switch (state_) {
      case State::Data: {
        const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
        if (lt == nullptr) {
          text(p, end);
          p = end;
          continue;
        }
        text(p, static_cast<const char*>(lt));
        p = static_cast<const char*>(lt);
        // Offsets are of the whole stream: at_ is where this piece starts, so tag_at_ stays right
        // when the tag ends in a later piece.
        tag_at_ = at_ + static_cast<std::uint64_t>(p - begin);
        ++p;
        state_ = State::TagOpen;
        continue;
      }
      case State::TagOpen:
        if (c == '!') {
          state_ = State::MarkupOpen;
        } else if (c == '/') {
          state_ = State::EndTagOpen;
        } else if (is_alpha(c)) {
          start_tag(c, false);
          state_ = State::TagName;
        } else if (c == '?') {
          state_ = State::BogusComment;
        } else {
          // The '<' is text.
          if (tree_.wants_text()) tree_.text(true);
          state_ = State::Data;
          continue;
        }
        break;
      case State::EndTagOpen:
        if (is_alpha(c)) {
          start_tag(c, true);
          state_ = State::TagName;
        } else if (c == '>') {
          state_ = State::Data;
        } else {
          state_ = State::BogusComment;
          continue;
        }
        break;
      case State::TagName: {
        // A name is read as a run of its bytes, not one byte per turn of the loop.
        const char* run = p;
        while (run < end && !ends_name(*run))
          ++run;
        // The run stops at a space, '/', '>' or zero byte, which is read on the next turn by the
        // tests below.
        if (run > p) {
          add_run_to_tag_name(std::string_view(p, static_cast<std::size_t>(run - p)));
          p = run;
          continue;
        }
        if (is_space(c)) {
          state_ = State::BeforeAttrName;
        } else if (c == '/') {
          state_ = State::SelfClosing;
        } else if (c == '>') {
          emit_tag();
        } else {
          // Only a zero byte gets here, as the other bytes that end a run are handled above.
          add_to_tag_name(c);
        }
        break;
      }
      case State::BeforeAttrName:
        if (is_space(c)) break;
        // These are read again in AfterAttrName, which closes the tag or starts the self-closing
        // test.
        if (c == '/' || c == '>') {
          state_ = State::AfterAttrName;
          continue;
        }
        // An '=' here starts the name, as the standard has: `<a =x>` names an attribute "=x".
        attr_name_size_ = 0;
        add_to_attribute_name(c);
        state_ = State::AttrName;
        break;
      case State::AttrName: {
        const char* run = p;
        // Unlike a tag name, each byte of the run is added alone, since add_to_attribute_name()
        // stores into a fixed array and counts past its end.
        while (run < end && !ends_name(*run) && *run != '=')
          ++run;
        if (run > p) {
          for (; p < run; ++p)
            add_to_attribute_name(*p);
          continue;
        }
        // A name ends before any value is seen, so end_attribute_name() has chosen slot_ by the
        // time a value starts.
        if (is_space(c) || c == '/' || c == '>') {
          end_attribute_name();
          state_ = State::AfterAttrName;
          continue;
        }
        if (c == '=') {
          end_attribute_name();
          state_ = State::BeforeValue;
        } else {
          add_to_attribute_name(c);
        }
        break;
      }
      case State::AfterAttrName:
        if (is_space(c)) break;
        if (c == '/') {
          state_ = State::SelfClosing;
        } else if (c == '=') {
          state_ = State::BeforeValue;
        } else if (c == '>') {
          emit_tag();
        } else {
          // Another attribute follows one that had no value; that one already has its slot, with
          // an empty value.
          attr_name_size_ = 0;
          state_ = State::AttrName;
          continue;
        }
        break;
      case State::BeforeValue:
        if (is_space(c)) break;
        if (c == '"') {
          state_ = State::ValueDq;
          // value_cr_ carries a CR from one byte to the next, across feed() calls too, so the LF
          // of a CR LF is dropped even when the two arrive in different pieces.
          value_cr_ = false;
        } else if (c == '\'') {
          state_ = State::ValueSq;
          value_cr_ = false;
        } else if (c == '>') {
          emit_tag();
        } else {
          state_ = State::ValueUnquoted;
          continue;
        }
        break;
      case State::ValueDq:
      case State::ValueSq: {
        const char quote = state_ == State::ValueDq ? '"' : '\'';
        // A value no slot takes is skipped to its closing quote, references and all.
        if (slot_ < 0) {
          const void* found = std::memchr(p, quote, static_cast<std::size_t>(end - p));
          if (found == nullptr) {
            p = end;
            continue;
          }
          p = static_cast<const char*>(found);
          state_ = State::AfterValue;
          break;
        }
        // The LF of a CR LF: the CR already put one LF into the value.
        if (c == '\n' && value_cr_) {
          value_cr_ = false;
          break;
        }
        value_cr_ = false;
        const char* run = p;
        while (run < end && *run != quote && *run != '&' && *run != '\0' && *run != '\r')
          ++run;
        if (run > p) {
          append_value(std::string_view(p, static_cast<std::size_t>(run - p)));
          p = run;
          continue;
        }
        if (c == quote) {
          state_ = State::AfterValue;
        } else if (c == '&') {
          return_state_ = state_;
          state_ = State::CharRef;
        } else if (c == '\0') {
          append_value(replacement);
        } else {  // a CR, read as an LF, as is the LF of a CR LF
          append_value("\n");
          value_cr_ = true;
        }
        break;
      }
      case State::ValueUnquoted: {
        const char* run = p;
        while (run < end && !is_space(*run) && *run != '>' && *run != '&' && *run != '\0')
          ++run;
        if (run > p) {
          // A skipped value's bytes are passed over; its '&' and zero bytes are passed over below,
          // one at a time.
          if (slot_ >= 0) append_value(std::string_view(p, static_cast<std::size_t>(run - p)));
          p = run;
          continue;
        }
        if (is_space(c)) {
          state_ = State::BeforeAttrName;
        } else if (c == '>') {
          emit_tag();
        } else if (slot_ < 0) {
          // Neither a zero byte nor a reference can end the value.
        } else if (c == '&') {
          return_state_ = state_;
          state_ = State::CharRef;
        } else {
          append_value(replacement);
        }
        break;
      }
      case State::AfterValue:
        if (is_space(c)) {
          state_ = State::BeforeAttrName;
        } else if (c == '/') {
          state_ = State::SelfClosing;
        } else if (c == '>') {
          emit_tag();
        } else {
          // No space between a quoted value and the next attribute: the byte is read again as a
          // name's first.
          state_ = State::BeforeAttrName;
          continue;
        }
        break;
      case State::SelfClosing:
        if (c == '>') {
          self_closing_ = true;
          emit_tag();
          break;
        }
        // A '/' not followed by '>' is dropped, and the byte after it is read as if it started an
        // attribute.
        state_ = State::BeforeAttrName;
        continue;

      // Reached only while slot_ is 0 or more, since both value states skip references in values
      // they do not keep, so append_value() here always has a slot to write to.
      case State::CharRef:
        if (is_alnum(c)) {
          ref_.clear();
          state_ = State::NamedRef;
          continue;
        }
        if (c == '#') {
          state_ = State::NumberStart;
          break;
        }
        // A '&' followed by anything else stays as written; that byte is read again in the value's
        // state.
        append_value("&");
        state_ = return_state_;
        continue;
      case State::NamedRef:
        // ref_ may grow one past the longest name, enough to show that no name matches; the next
        // letter or digit then ends it and, read again in the value's state, goes into the value
        // as written after ref_, so no byte is lost.
        if (is_alnum(c) && ref_.size() <= max_char_ref_name) {
          ref_ += c;
          break;
        }
        if (c == ';') {
          // The ';' belongs to the name and is taken here, not read again.
          ref_ += c;
          end_named_ref(c);
          state_ = return_state_;
          break;
        }
        // Any other byte ends the name and is read again in the value's state once ref_ is decoded
        // or kept.
        end_named_ref(c);
        state_ = return_state_;
        continue;
      case State::NumberStart:
        number_ = 0;
        if (c == 'x' || c == 'X') {
          // ref_ keeps the 'x' in the case it was written, so "&#X" with no hex digit after it
          // goes back unchanged.
          ref_.assign(1, c);
          state_ = State::HexStart;
          break;
        }
        if (is_digit(c)) {
          state_ = State::Decimal;
          continue;
        }
        // "&#" with neither a digit nor an 'x' after it stays as written.
        append_value("&#");
        state_ = return_state_;
        continue;
      case State::HexStart:
        if (is_hex(c)) {
          state_ = State::Hex;
          continue;
        }
        append_value("&#");
        append_value(ref_);
        state_ = return_state_;
        continue;
      case State::Decimal:
      case State::Hex: {
        const bool hex = state_ == State::Hex;
        // With "&#99999999;" number_ reaches 9999999, above 0x10FFFF, after the seventh digit; the
        // eighth is not added, and end_number() writes U+FFFD.
        if (hex ? is_hex(c) : is_digit(c)) {
          // Past the last code point the number only has to stay too big.
          if (number_ <= 0x10FFFF) number_ = number_ * (hex ? 16 : 10) + digit_value(c);
          break;
        }
        // Any other byte ends the number, even with no ';': a ';' is taken here, anything else is
        // read again in the value's state.
        end_number();
        state_ = return_state_;
        if (c == ';') break;
        continue;
      }

      case State::MarkupOpen:
        // matched_ counts the bytes of markup_ already matched. "<![" looks for CDATA only where
        // tree_ reports foreign content; elsewhere it is a bogus comment.
        matched_ = 0;
        if (c == '-') {
          markup_ = "-";
        } else if (c == '[' && tree_.foreign()) {
          markup_ = "CDATA[";
        } else if (c == 'd' || c == 'D') {
          markup_ = "doctype";
        } else {
          state_ = State::BogusComment;
          continue;
        }
        state_ = State::MarkupMatch;
        break;
      case State::MarkupMatch:
        if (markup_[0] == 'd' ? lower(c) != markup_[matched_] : c != markup_[matched_]) {
          // A byte that breaks the word turns the rest, up to the next '>', into a bogus comment.
          state_ = State::BogusComment;
          continue;
        }
        if (++matched_ < markup_.size()) break;
        if (markup_[0] == '-') {
          state_ = State::CommentStart;
        } else if (markup_[0] == 'd') {
          doctype_.clear();
          state_ = State::Doctype;
        } else {
          // A CDATA section is reported at its "<!" as soon as its opening is complete; its
          // content is then skipped to "]]>".
          sink_.take({HtmlItemKind::Cdata, tag_at_, {}, {}, {}, false});
          state_ = State::Cdata;
        }
        break;
      case State::CommentStart:
      case State::CommentStartDash:
        if (c == '-') {
          // "<!--" followed by '-' counts toward the comment's end, so "<!---->" closes at once.
          state_ = state_ == State::CommentStart ? State::CommentStartDash : State::CommentEnd;
        } else if (c == '>') {
          state_ = State::Data;  // "<!-->" and "<!--->" are whole comments
        } else {
          state_ = State::Comment;
          continue;
        }
        break;
      case State::Comment: {
        // Only a '-' can begin the end of a comment, so the body is skipped to the next one.
        const void* dash = std::memchr(p, '-', static_cast<std::size_t>(end - p));
        if (dash == nullptr) {
          p = end;
          continue;
        }
        p = static_cast<const char*>(dash);
        state_ = State::CommentEndDash;
        break;
      }
      case State::CommentEndDash:
        if (c == '-') {
          state_ = State::CommentEnd;
          break;
        }
        state_ = State::Comment;
        continue;
      case State::CommentEnd:
        if (c == '>') {
          state_ = State::Data;
        } else if (c == '!') {
          state_ = State::CommentEndBang;
        } else if (c != '-') {
          state_ = State::Comment;
          continue;
        }
        break;
      case State::CommentEndBang:
        if (c == '-') {
          state_ = State::CommentEndDash;
        } else if (c == '>') {
          state_ = State::Data;
        } else {
          state_ = State::Comment;
          continue;
        }
        break;
      case State::Doctype: {
        // Read as a bogus comment is, up to its '>'; its head tells quirks mode.
        const void* gt = std::memchr(p, '>', static_cast<std::size_t>(end - p));
        const char* stop = gt == nullptr ? end : static_cast<const char*>(gt);
        // doctype_ never holds more than 1024 bytes, so `room` does not wrap; bytes past that are
        // skipped, and a doctype spread over several pieces is gathered here until its '>'.
        const std::size_t room = 1024 - doctype_.size();
        doctype_.append(p, std::min(room, static_cast<std::size_t>(stop - p)));
        p = stop;
        if (gt == nullptr) continue;
        // The tree hears of a doctype only at its '>'; one the page never closes does not reach
        // it.
        tree_.doctype(quirks_by(doctype_));
        state_ = State::Data;
        break;
      }
      case State::BogusComment: {
        const void* gt = std::memchr(p, '>', static_cast<std::size_t>(end - p));
        if (gt == nullptr) {
          p = end;
          continue;
        }
        p = static_cast<const char*>(gt);
        state_ = State::Data;
        break;
      }
      case State::Cdata: {
        const void* bracket = std::memchr(p, ']', static_cast<std::size_t>(end - p));
        if (bracket == nullptr) {
          p = end;
          continue;
        }
        p = static_cast<const char*>(bracket);
        state_ = State::CdataBracket;
        break;
      }
      case State::CdataBracket:
        if (c == ']') {
          state_ = State::CdataEnd;
          break;
        }
        state_ = State::Cdata;
        continue;
      case State::CdataEnd:
        if (c == '>') {
          state_ = State::Data;
        } else if (c != ']') {
          state_ = State::Cdata;
          continue;
        }
        break;

      case State::Text:
      case State::Script: {
        // Text and script bodies are skipped to each '<', the only byte that can begin their end
        // tag or, in a script, an escape.
        const void* lt = std::memchr(p, '<', static_cast<std::size_t>(end - p));
        if (lt == nullptr) {
          p = end;
          continue;
        }
        p = static_cast<const char*>(lt);
        state_ = state_ == State::Text ? State::TextLt : State::ScriptLt;
        break;
      }
      case State::TextLt:
        if (c == '/') {
          // return_state_ is where a '<' that turns out not to begin the end tag goes back to.
          return_state_ = State::Text;
          state_ = State::RawEndOpen;
          break;
        }
        state_ = State::Text;
        continue;
      case State::RawEndOpen:
        // The letter is read again in RawEndName; any other byte goes back as text.
        if (is_alpha(c)) {
          matched_ = 0;
          state_ = State::RawEndName;
        } else {
          state_ = return_state_;
        }
        continue;
      case State::RawEndName:
        if (is_alpha(c)) {
          if (match_letter(c, raw_name_)) break;
          state_ = return_state_;
          continue;
        }
        // The whole name matched and a byte that can end a tag name follows: `</SCRIPT >` ends a
        // script, `</scripts>` does not.
        if (matched_ == raw_name_.size() && (is_space(c) || c == '/' || c == '>')) {
          // The element's end tag, whose attributes are read like any tag's.
          start_tag(raw_name_[0], true);
          // The name is copied whole, as start_tag() set only its first letter.
          tag_name_ = raw_name_;
          state_ = State::TagName;
          continue;
        }
        state_ = return_state_;
        continue;
      case State::ScriptLt:
        if (c == '/') {
          return_state_ = State::Script;
          state_ = State::RawEndOpen;
        } else if (c == '!') {
          state_ = State::ScriptEscapeStart;
        } else {
          state_ = State::Script;
          continue;
        }
        break;
      case State::ScriptEscapeStart:
      case State::ScriptEscapeStartDash:
        if (c == '-') {
          // The second dash moves straight to EscapedDashDash, so "<!-->" ends the escape at once
          // and returns to Script.
          state_ = state_ == State::ScriptEscapeStart ? State::ScriptEscapeStartDash
                                                      : State::EscapedDashDash;
          break;
        }
        state_ = State::Script;
        continue;
      case State::Escaped:
      case State::DoubleEscaped: {
        const char* stop = p;
        // Escaped text is skipped to the next '-' or '<', the only bytes that change state here.
        while (stop < end && *stop != '-' && *stop != '<')
          ++stop;
        if (stop == end) {
          p = end;
          continue;
        }
        p = stop;
        const bool twice = state_ == State::DoubleEscaped;
        if (*p == '-') {
          state_ = twice ? State::DoubleEscapedDash : State::EscapedDash;
        } else {
          state_ = twice ? State::DoubleEscapedLt : State::EscapedLt;
        }
        break;
      }
      case State::EscapedDash:
      case State::EscapedDashDash:
      case State::DoubleEscapedDash:
      case State::DoubleEscapedDashDash: {
        const bool twice =
            state_ == State::DoubleEscapedDash || state_ == State::DoubleEscapedDashDash;
        const bool dash_dash =
            state_ == State::EscapedDashDash || state_ == State::DoubleEscapedDashDash;
        if (c == '-') {
          state_ = twice ? State::DoubleEscapedDashDash : State::EscapedDashDash;
        } else if (c == '<') {
          state_ = twice ? State::DoubleEscapedLt : State::EscapedLt;
        } else if (c == '>' && dash_dash) {
          state_ = State::Script;
        } else {
          state_ = twice ? State::DoubleEscaped : State::Escaped;
        }
        break;
      }
      case State::EscapedLt:
        if (c == '/') {
          return_state_ = State::Escaped;
          state_ = State::RawEndOpen;
          break;
        }
        matched_ = 0;
        // A letter after '<' may begin "script"; matched_ is cleared so match_letter() starts at
        // 's'.
        state_ = is_alpha(c) ? State::DoubleEscapeStart : State::Escaped;
        continue;
      case State::DoubleEscapedLt:
        // Inside the double-escaped part, "</script" followed by a space, '/' or '>' returns to
        // Escaped, where the next "</script" can end the element.
        if (c == '/') {
          matched_ = 0;
          state_ = State::DoubleEscapeEnd;
          break;
        }
        state_ = State::DoubleEscaped;
        continue;
      case State::DoubleEscapeStart:
      case State::DoubleEscapeEnd: {
        // "<script" in escaped script text starts a part where "</script" does not end the
        // element, and "</script" ends that part.
        const bool starting = state_ == State::DoubleEscapeStart;
        const State matched_state = starting ? State::DoubleEscaped : State::Escaped;
        const State other_state = starting ? State::Escaped : State::DoubleEscaped;
        if (is_alpha(c)) {
          if (match_letter(c, "script")) break;
          state_ = other_state;
          continue;
        }
        if (is_space(c) || c == '/' || c == '>') {
          // matched_ at 6 means all of "script" matched with no letter after it, since a seventh
          // letter fails match_letter() and leaves above.
          state_ = matched_ == 6 ? matched_state : other_state;
          break;
        }
        state_ = other_state;
        continue;
      }
      case State::Plaintext:
        // After a plaintext start tag the rest of the page is text: each piece is passed over
        // whole, and only finish() leaves this state.
        p = end;
        continue;
    }
    ++p;
  }
  // at_ moves on only once the whole piece is read, so the offsets computed inside it add to where
  // it began.
  at_ += bytes.size();
}

std::uint64_t HtmlScanner::pending_from() const {
  // The states from a tag's '<' to its '>', a character reference in a value and the "<!" of a
  // CDATA section among them, lie in one stretch of the list.
  const bool in_tag = state_ >= State::TagOpen && state_ <= State::MarkupMatch;
  // For a piece that ends with "ab<a hr", the offset of that '<' is returned; after a closed tag
  // or in text, the count of all bytes fed.
  return in_tag ? tag_at_ : at_;
}

// Ends a page: the next feed() starts a new stream at offset 0, in Data, with a reset tree. The
// other fields are set again where a tag, value or reference next begins.
void HtmlScanner::finish() {
  state_ = State::Data;
  at_ = 0;
  tree_.reset();
  taken_ = 0;
  slot_ = -1;
}

}  // namespace skarvel
