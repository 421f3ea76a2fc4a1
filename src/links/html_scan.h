#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "links/html_tree.h"

namespace skarvel {

enum class HtmlItemKind : std::uint8_t {
  Link,    // an href or src attribute, on any element
  Anchor,  // an id attribute on any element, or a name attribute on an a element
  // A start tag of script, style, title, textarea, xmp, iframe, noembed, noframes or plaintext
  // after which nothing is a tag until its end tag (or ever, after plaintext).
  TextOnly,
  // A start tag of those names, or of noscript, whose content is read as tags all the same: in
  // svg or math content, where they are foreign elements; where a browser ignores the tag (in a
  // select, a frameset); and noscript always (the content a browser without scripts shows,
  // whose links are real).
  TagsInside,
  Cdata,  // "<![CDATA[" in svg or math content, read as text up to "]]>"
};

// What the scanner found at one start tag. The views are valid during HtmlSink::take() only.
struct HtmlItem {
  HtmlItemKind kind;
  std::uint64_t offset;        // of the tag's '<' in the page's bytes
  std::string_view element;    // ASCII letters lower-cased, a zero byte as U+FFFD
  std::string_view attribute;  // likewise; empty for TextOnly, TagsInside and Cdata
  std::string_view value;      // character references decoded, CR LF and CR as LF, zero as U+FFFD
  bool cut;  // the value (or the element's name) was longer than the scanner keeps: its head
  // The document a browser builds holds the attribute: not when the browser drops the tag, nor
  // an attribute that a second html or body tag gives again, nor anything inside a template
  // (its contents are no part of the document until a script clones them); and a name is an
  // anchor only on an HTML a element, not on svg's.
  bool in_document = true;
};

class HtmlSink {
 public:
  virtual ~HtmlSink() = default;
  virtual void take(const HtmlItem& item) = 0;
};

// Reads a page's bytes, given in pieces of any size, as an HTML parser's tokenizer reads them
// while its tree builder tells it how (HtmlTree: svg and math content, the tags a browser
// ignores), and reports the links and anchors of each start tag once its '>' has come, in the
// order of the tag's attributes; for an attribute given twice, the first counts. A tag that the
// end of the page cuts short reports nothing. Memory is bounded: values longer than max_value
// bytes and names longer than max_name bytes are kept cut.
class HtmlScanner {
 public:
  static constexpr std::size_t max_value = 64 * 1024;
  static constexpr std::size_t max_name = 1024;

  explicit HtmlScanner(HtmlSink& sink) : sink_(sink) {}

  void feed(std::string_view bytes);
  // Ends the page; the scanner is then ready for another.
  void finish();
  // No item reported from now on lies before this offset: the '<' of a tag being read, or else
  // the end of the bytes fed.
  std::uint64_t pending_from() const;

 private:
  enum class State : std::uint8_t;  // the tokenizer's states, in html_scan.cpp
  // The attributes that are reported: href, src, id, and name (on a elements); then the one
  // value of a few elements that the tree needs (an input's type, annotation-xml's encoding).
  static constexpr std::size_t reported = 4;
  static constexpr std::size_t slots = 5;

  void start_tag(char first, bool end_tag);
  void add_to_tag_name(char c);
  // A run of bytes that neither end the name nor are zero.
  void add_run_to_tag_name(std::string_view run);
  void add_to_attribute_name(char c);
  // Decides whether the attribute whose name has just ended is one to report.
  void end_attribute_name();
  void emit_tag();
  void emit_start_tag();
  // Text between tags, for the tree where it asks.
  void text(const char* from, const char* to);
  void append_value(std::string_view bytes);
  // `next` is the byte after the reference's name, which may decide that it is no reference.
  void end_named_ref(char next);
  void end_number();
  // Whether the letter `c` goes on matching `name` at `matched_`; counts it when it does.
  bool match_letter(char c, std::string_view name);

  HtmlSink& sink_;
  State state_{};
  State return_state_{};  // where a character reference or a raw text end tag goes back to
  std::uint64_t at_ = 0;  // offset of the piece being read
  std::uint64_t tag_at_ = 0;
  bool end_tag_ = false;
  bool self_closing_ = false;
  bool name_cut_ = false;
  std::string tag_name_;
  // The attribute name being read: enough of it to tell the names that matter, and its length
  // up to one past that.
  std::array<char, 8> attr_name_{};
  std::size_t attr_name_size_ = 0;
  int slot_ = -1;  // the slot the value being read goes to, or -1
  std::array<std::string, slots> values_;
  std::array<bool, slots> value_cut_{};
  std::array<std::uint8_t, reported> order_{};  // slots in the order their attributes came
  std::size_t taken_ = 0;                       // how many of order_ are used
  bool tree_value_taken_ = false;
  bool font_breakout_ = false;  // a font tag's color, face or size
  bool value_cr_ = false;       // the value's last byte was a CR, which an LF then joins
  // A character reference being read: its name so far, or its number.
  std::string ref_;
  std::uint32_t number_ = 0;
  // The name a raw text element ends with, and how much of it an end tag has matched.
  std::string raw_name_;
  std::size_t matched_ = 0;
  std::string_view markup_;  // what "<!" must go on with: "-", "CDATA[" or "doctype"
  std::string doctype_;      // its bytes up to '>', as far as they tell quirks mode
  HtmlTree tree_;
};

}  // namespace skarvel
