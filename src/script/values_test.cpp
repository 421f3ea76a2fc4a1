#include "script/values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "memory_file_system.h"
#include "test_run.h"

namespace skarvel {
namespace {

using testing::TestRun;

TEST(Values, RootClimbsOncePerFolder) {
  struct Case {
    std::string_view page;
    std::optional<std::string_view> root;
  };
  const Case cases[] = {
      {"a.htm", ""},
      {"blog/a.htm", "../"},
      {"blog/2026/post.htm", "../../"},
      {"a/b/c/d.htm", "../../../"},
      {"./a/./b.htm", "../"},
      {"a//b.htm", "../"},
      {"a\\b.htm", "../"},
      {"a/../b/c.htm", "../"},
      {"a/b/../../c.htm", ""},
      {"../x.htm", std::nullopt},
      {"a/../../x.htm", std::nullopt},
      {"/x.htm", std::nullopt},
      {"C:x.htm", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(root_of(c.page), c.root) << c.page;
  }
}

// What a sink is told, as one string: literals as they stand, references as [name] or
// [name-default], an unclosed ${ as !.
struct Recorder {
  std::string seen;
  void literal(std::string_view text) { seen += text; }
  void reference(std::string_view name, std::optional<std::string_view> fallback) {
    seen += '[';
    seen += name;
    if (fallback.has_value()) {
      seen += '-';
      seen += *fallback;
    }
    seen += ']';
  }
  void unclosed() { seen += '!'; }
};

std::string read_in_pieces(std::string_view text, std::size_t piece) {
  Recorder recorder;
  ValueText reader;
  for (std::size_t at = 0; at < text.size(); at += piece)
    reader.feed(text.substr(at, piece), recorder);
  reader.end(recorder);
  return recorder.seen;
}

// Every reference is found whole, whichever read cuts it.
TEST(Values, TextReadsTheSameInPiecesOfAnySize) {
  struct Case {
    std::string_view text;
    std::string_view seen;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"$a.$bc_1 x", "[a].[bc_1] x"},
      {"$$a $ $5 end$", "$a $ $5 end$"},
      {"${a}${b-}${c-x y$z}", "[a][b-][c-x y$z]"},
      {"${}${ a}${1}${a b}", "${}${ a}${1}${a b}"},
      {"${a-never closed $b", "!${a-never closed $b"},
      {"x${abc", "x!${abc"},
      {"$a", "[a]"},
  };
  for (const Case& c : cases) {
    for (std::size_t piece = 1; piece <= c.text.size(); ++piece) {
      EXPECT_EQ(read_in_pieces(c.text, piece), c.seen) << c.text << " in pieces of " << piece;
    }
  }
}

// A name past the longest a value can have is named cut, and set for no page; a default past
// the bound of a value is written as it stands, with what follows it.
TEST(Values, NamesAndDefaultsStayBounded) {
  const std::string name(200, 'n');
  EXPECT_EQ(read_in_pieces("$" + name + "!", 7), "[" + std::string(max_value_name + 1, 'n') + "]!");
  const std::string long_default = "${a-" + std::string(max_value_size + 100, 'd') + "}$b";
  for (const std::size_t piece : {std::size_t{4096}, long_default.size()}) {
    EXPECT_EQ(read_in_pieces(long_default, piece),
              "!" + long_default.substr(0, long_default.size() - 2) + "[b]");
  }
  const std::string longest = "${a-" + std::string(max_value_size, 'd') + "}";
  EXPECT_EQ(read_in_pieces(longest, longest.size()),
            "[a-" + std::string(max_value_size, 'd') + "]");
}

// A line's value is set for all its pages or, past the bound of all values, for none; a value
// set again gives its room back.
TEST(Values, TableSetsAllOrNone) {
  ValueTable table;
  const std::string big(max_value_size, 'x');
  std::size_t names = 0;
  while (table.set("n" + std::to_string(names), {{std::nullopt, big}}))
    ++names;
  ASSERT_GT(names, 10U);
  ASSERT_LT(names, max_values_size / max_value_size + 1);
  // Room for one more small value, not for two pages of a big one.
  EXPECT_FALSE(table.set("a", {{1, "small"}, {2, big}}));
  EXPECT_EQ(table.find("a"), nullptr);
  EXPECT_TRUE(table.set("a", {{1, "small"}}));
  ASSERT_NE(table.find("a"), nullptr);
  EXPECT_EQ(*table.find("a")->for_page(1), "small");
  EXPECT_EQ(table.find("a")->for_page(2), nullptr);
  // A big value set again, smaller, makes room.
  EXPECT_TRUE(table.set("n0", {{std::nullopt, "y"}}));
  EXPECT_TRUE(table.set("a", {{2, big}}));
  EXPECT_EQ(*table.find("a")->for_page(2), big);
  table.clear_page(2);
  EXPECT_EQ(table.find("a")->for_page(2), nullptr);
}

// A page named outside the folder the pages are written in has no way up: root is empty, and
// the warning names it. Reads of one byte cut every reference.
TEST(Values, RootOfAPageOutsideTheFolderIsEmptyAndWarned) {
  TestRun run;
  run.fs.chunk = 1;
  EXPECT_EQ(run.build("d1 ../a.htm\r\nd2 b/c.htm\r\nE <a href=\"${root}x.htm\">$page</a>\r\n"), 0);
  EXPECT_EQ(run.file("../a.htm"), "<a href=\"x.htm\">../a.htm</a>\r\n</font>\r\n");
  EXPECT_EQ(run.file("b/c.htm"), "<a href=\"../x.htm\">b/c.htm</a>\r\n</font>\r\n");
  EXPECT_EQ(run.errors.bytes,
            "script.txt:3: warning: value 'root' is empty for page 1 (../a.htm): its name leads "
            "out of the folder the pages are written in\n");
}

}  // namespace
}  // namespace skarvel
