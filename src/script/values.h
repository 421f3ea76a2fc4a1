#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pages/page_table.h"

namespace skarvel {

// What v lines may hold: names are short, and values bounded each and all together, so that a
// run's memory stays bounded whatever its script holds.
inline constexpr std::size_t max_value_name = 64;
inline constexpr std::size_t max_value_size = 64 * 1024;
inline constexpr std::size_t max_values_size = 1024 * 1024;

inline bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

// A name a v line may set: a letter or _, then letters, digits or _, at most max_value_name.
bool is_value_name(std::string_view name);

// The names every page has from its d line, which no v line sets.
inline bool is_built_in_value(std::string_view name) {
  return name == "page" || name == "root";
}

// The way from the folder of the page `file_name` up to the folder the pages are written in:
// empty, or "../" for each folder between; none for a name that leads out of that folder or
// starts at the top of the disk.
std::optional<std::string> root_of(std::string_view file_name);

// One name's values: the one of every page (v lines without page digits) and each page's own,
// which wins.
struct NamedValue {
  std::optional<std::string> common;
  std::array<std::optional<std::string>, page_count> own;

  const std::string* for_page(std::size_t page) const {
    if (own[page].has_value()) return &*own[page];
    return common.has_value() ? &*common : nullptr;
  }
};

// The values of a run, by name: a line that names a value looks it up once for all its pages.
// A page defined again starts with no values of its own.
class ValueTable {
 public:
  // Where a value is set: for one page, or for every page when there is none.
  using Setting = std::pair<std::optional<std::size_t>, std::string>;
  // Sets `name` as each of `settings` says, all or none: false, with nothing set, when the
  // values would take more than max_values_size together.
  bool set(std::string_view name, std::vector<Setting> settings);
  // The values of `name`, or null when no page has one.
  const NamedValue* find(std::string_view name) const {
    if (values_.empty()) return nullptr;
    const auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
  }
  void clear_page(std::size_t page);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // A name is counted with its entry's own size, each value with its bytes.
  static constexpr std::size_t entry_cost = sizeof(NamedValue) + 64;

  std::unordered_map<std::string, NamedValue, Hash, std::equal_to<>> values_;
  std::size_t total_ = 0;
};

// Reads the text of an e, E or v line, piece by piece as a long line comes, and hands its sink
// the bytes to write as they stand (`literal`) and the values named (`reference`, with the
// default of ${NAME-DEFAULT} or none). A reference cut by the end of a piece is held until its
// end comes; a ${ whose } does not come within the bounds of a name and a value is written as
// it stands (`unclosed` tells the sink).
class ValueText {
 public:
  template <typename Sink>
  void feed(std::string_view piece, Sink& sink);
  // The end of the line's text.
  template <typename Sink>
  void end(Sink& sink);

 private:
  enum class State : unsigned char { Text, Dollar, Name, BraceName, BraceDefault };
  static constexpr std::size_t max_held = max_value_name + max_value_size + 2;

  // A ${…} that lies whole at the start of `text` (just after its $), within the bounds that
  // hold for one cut by a read: handed to the sink, and how many bytes it took; else 0.
  template <typename Sink>
  static std::size_t whole_reference(std::string_view text, Sink& sink);

  State state_ = State::Text;
  // Of $NAME: the name, cut one byte past the longest a value has (so it is set for no page).
  std::string name_;
  // Of ${…}: what follows the $ so far.
  std::string held_;
  std::size_t dash_ = 0;  // where the - of ${NAME-DEFAULT} stands in held_
};

// Where the byte `c` first stands in `text` from `from` on, or text.size().
inline std::size_t find_byte(std::string_view text, std::size_t from, char c) {
  const void* found = std::memchr(text.data() + from, c, text.size() - from);
  return found == nullptr ? text.size()
                          : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

template <typename Sink>
void ValueText::feed(std::string_view piece, Sink& sink) {
  std::size_t i = 0;
  const std::size_t n = piece.size();
  while (i < n) {
    switch (state_) {
      case State::Text: {
        const std::size_t at = find_byte(piece, i, '$');
        if (at > i) sink.literal(piece.substr(i, at - i));
        if (at == n) return;
        i = at + 1;
        state_ = State::Dollar;
        break;
      }
      case State::Dollar: {
        const char c = piece[i];
        if (c == '$') {
          sink.literal("$");
          ++i;
          state_ = State::Text;
        } else if (c == '{') {
          // Most references lie whole in the piece: they are handed on from there.
          if (const std::size_t used = whole_reference(piece.substr(i), sink); used != 0) {
            i += used;
            state_ = State::Text;
            break;
          }
          held_ = "{";
          ++i;
          state_ = State::BraceName;
        } else if (is_name_start(c)) {
          std::size_t j = i + 1;
          while (j < n && is_name_char(piece[j]))
            ++j;
          const std::string_view name = piece.substr(i, std::min(j - i, max_value_name + 1));
          i = j;
          if (j < n) {
            sink.reference(name, std::nullopt);
            state_ = State::Text;
          } else {
            name_ = name;
            state_ = State::Name;
          }
        } else {
          sink.literal("$");
          state_ = State::Text;
        }
        break;
      }
      case State::Name: {
        std::size_t j = i;
        while (j < n && is_name_char(piece[j]))
          ++j;
        if (name_.size() <= max_value_name) {
          name_.append(piece.substr(i, std::min(j - i, max_value_name + 1 - name_.size())));
        }
        i = j;
        if (j < n) {
          sink.reference(name_, std::nullopt);
          state_ = State::Text;
        }
        break;
      }
      case State::BraceName: {
        const char c = piece[i];
        const bool first = held_.size() == 1;
        if (first ? is_name_start(c) : is_name_char(c)) {
          held_ += c;
          ++i;
        } else if (!first && c == '}') {
          sink.reference(std::string_view(held_).substr(1), std::nullopt);
          ++i;
          state_ = State::Text;
        } else if (!first && c == '-') {
          dash_ = held_.size();
          held_ += c;
          ++i;
          state_ = State::BraceDefault;
        } else {
          // Not a reference: the $ and what followed it are text, and the byte here is read
          // again as text.
          sink.literal("$");
          sink.literal(held_);
          state_ = State::Text;
        }
        if (state_ == State::BraceName && held_.size() > max_held) {
          sink.unclosed();
          sink.literal("$");
          sink.literal(held_);
          state_ = State::Text;
        }
        break;
      }
      case State::BraceDefault: {
        const std::size_t at = find_byte(piece, i, '}');
        // held_ is within its bound here: one byte more is what tells it was passed.
        const std::size_t take = std::min(at - i, max_held + 1 - held_.size());
        held_.append(piece.substr(i, take));
        i += take;
        if (held_.size() > max_held) {
          // What follows is read as text.
          sink.unclosed();
          sink.literal("$");
          sink.literal(held_);
          state_ = State::Text;
        } else if (i < n) {
          const std::string_view held(held_);
          sink.reference(held.substr(1, dash_ - 1), held.substr(dash_ + 1));
          ++i;
          state_ = State::Text;
        }
        break;
      }
    }
  }
}

template <typename Sink>
std::size_t ValueText::whole_reference(std::string_view text, Sink& sink) {
  if (text.size() < 3 || !is_name_start(text[1])) return 0;
  std::size_t j = 2;
  while (j < text.size() && is_name_char(text[j]))
    ++j;
  if (j >= text.size() || j > max_held) return 0;
  if (text[j] == '}') {
    sink.reference(text.substr(1, j - 1), std::nullopt);
    return j + 1;
  }
  if (text[j] != '-') return 0;
  const std::size_t close = text.find('}', j + 1);
  if (close == std::string_view::npos || close > max_held) return 0;
  sink.reference(text.substr(1, j - 1), text.substr(j + 1, close - j - 1));
  return close + 1;
}

template <typename Sink>
void ValueText::end(Sink& sink) {
  switch (state_) {
    case State::Text:
      break;
    case State::Dollar:
      sink.literal("$");
      break;
    case State::Name:
      sink.reference(name_, std::nullopt);
      break;
    case State::BraceName:
    case State::BraceDefault:
      sink.unclosed();
      sink.literal("$");
      sink.literal(held_);
      break;
  }
  state_ = State::Text;
}

}  // namespace skarvel
