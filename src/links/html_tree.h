#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace skarvel {

// Where a start tag's element goes in the document a browser builds.
enum class HtmlPlace : std::uint8_t {
  Document,
  Template,  // into a template's contents, which are no part of the document until a script
             // clones them
  Dropped,   // nowhere: the tag is ignored where it stands
  Html,      // its attributes go to the html element, where it does not have them yet
  Body,      // likewise to the body element
};

// How the tokenizer reads what follows a start tag.
enum class HtmlText : std::uint8_t { Tags, RawText, Rcdata, Script, Plaintext };

// A start tag as the tree needs it.
struct HtmlStartTag {
  std::string_view name;  // as the tokenizer gives it: ASCII lower-cased
  bool self_closing = false;
  bool font_breakout = false;  // a font tag with a color, face or size attribute
  bool html_encoding = false;  // an encoding of "text/html" or "application/xhtml+xml"
  bool hidden = false;         // a type of "hidden"
};

struct HtmlPlacement {
  HtmlPlace place = HtmlPlace::Document;
  bool foreign = false;  // an svg or MathML element, whatever its name
  HtmlText text = HtmlText::Tags;
};

// The part of the document a browser builds from a page's tags that decides what its tags mean:
// the open elements and their namespaces, the insertion mode, the formatting elements, the
// templates; no node is kept. It follows the HTML standard's tree rules with scripting off (so
// noscript holds tags). Memory is bounded: past max_depth open elements, or max_formatting
// formatting elements, the deepest are counted, not kept, and the rules then guess.
class HtmlTree {
 public:
  static constexpr std::size_t max_depth = 512;
  static constexpr std::size_t max_formatting = 64;

  HtmlTree();

  HtmlPlacement start_tag(const HtmlStartTag& tag);
  void end_tag(std::string_view name);
  // "<!DOCTYPE": a document with no doctype, or another than html's, is in quirks mode.
  void doctype(bool quirks);
  // Whether text between tags changes what the tree does, so that the scanner must tell.
  bool wants_text() const { return wants_text_; }
  // Text between two tags; `non_space` when it holds more than spaces, tabs and line ends.
  void text(bool non_space);
  // Whether the adjusted current node is an svg or MathML element: then "<![CDATA[" starts a
  // CDATA section.
  bool foreign() const;
  // For a tag placed in Html or Body: whether that element did not have the attribute numbered
  // `attribute` (0 to 7) yet; it has it from now on.
  bool merge(HtmlPlace place, unsigned attribute);
  // A new page.
  void reset();

  enum class Tag : std::uint8_t;
  enum class Mode : std::uint8_t;
  enum class Ns : std::uint8_t { Html, Svg, MathMl };

 private:
  struct Node {
    Tag tag;
    Ns ns;
    bool html_point;       // an HTML integration point (annotation-xml by its encoding)
    std::uint32_t hash;    // of the name, for names the tree does not know
    std::uint32_t serial;  // which element, for the formatting elements
  };
  struct Formatting {
    std::uint32_t serial;  // 0 for a marker
    Tag tag;
  };
  struct Token;

  // Each returns true where the token is to be processed again, in the mode it has set.
  void process_start(Token& token);
  bool start_in(Mode mode, Token& token);
  bool end_in(Mode mode, Token& token);
  bool in_head_start(Token& token);
  bool in_head_end(Token& token);
  bool in_body_start(Token& token);
  bool in_body_end(Token& token);
  bool table_start(Token& token);
  bool table_end(Token& token);
  bool foreign_start(Token& token);
  bool foreign_end(Token& token);

  void insert(Token& token, Ns ns);
  void insert_implied(Tag tag);
  void push(const Node& node);
  void pop();
  void pop_until(Tag tag);
  void pop_until_any(bool (*match)(Tag));
  const Node* current() const { return stack_.empty() ? nullptr : &stack_.back(); }
  bool current_is(Tag tag) const;
  bool has(Tag tag) const;  // on the stack, as an HTML element
  bool in_scope(Tag tag, int scope) const;
  bool in_scope_any(bool (*match)(Tag), int scope) const;
  void generate_implied(Tag except, bool thoroughly = false);
  void close_p();
  void close_cell();
  void clear_to_context(bool (*stop)(Tag));
  void reset_mode();
  void reconstruct();
  void clear_to_marker();
  void push_formatting(std::uint32_t serial, Tag tag);
  void push_marker();
  int formatting_index(std::uint32_t serial) const;
  int stack_index(std::uint32_t serial) const;
  // Returns false where the token is to be read as any other end tag.
  bool adoption_agency(Tag tag);
  void any_other_end(const Token& token);
  void update_wants_text();
  void text_in(bool non_space);

  std::vector<Node> stack_;
  std::size_t beyond_ = 0;  // open elements past max_depth
  std::vector<Formatting> formatting_;
  std::vector<Mode> template_modes_;
  std::size_t templates_ = 0;  // template elements on the stack
  Mode mode_;
  Mode original_mode_;
  std::uint32_t next_serial_ = 1;
  bool head_ = false;  // the head element pointer is set
  bool form_ = false;  // the form element pointer is set
  bool frameset_ok_ = true;
  bool quirks_ = true;
  bool wants_text_ = true;
  std::uint8_t html_attributes_ = 0;
  std::uint8_t body_attributes_ = 0;
  // What the tag being processed came to.
  HtmlPlace place_ = HtmlPlace::Dropped;
  bool placed_foreign_ = false;
  HtmlText text_ = HtmlText::Tags;
};

}  // namespace skarvel
