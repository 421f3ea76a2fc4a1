/*
 * Checks the link state machine on one selected page at a time. A table of steps, padded with
 * letters that must change nothing, is run against a fresh page table, and each step's new state,
 * the untouched unselected pages and the console output are compared. A second test follows three
 * selected pages through several lines, where each page reports on its own.
 */
#include "script/link_pairing.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "console/error_catalogue.h"
#include "memory_file_system.h"

namespace skarvel {
namespace {

using State = LinkState;

// One step on one selected page; `letter` 0 stands for check_link_text.
struct Transition {
  char letter;
  State before;
  std::optional<ErrorCode> report;
  State after;
};

TEST(LinkPairing, TransitionsOfASelectedPage) {
  const Transition table[] = {
      {0, State::None, ErrorCode::LinkTextWithoutAddress, State::None},
      {0, State::AddressPending, std::nullopt, State::TextGiven},
      {'L', State::None, std::nullopt, State::None},
      {'L', State::AddressPending, ErrorCode::AddressWithoutLinkText, State::AddressPending},
      {'L', State::TextGiven, std::nullopt, State::None},
      {'H', State::None, std::nullopt, State::AddressPending},
      {'F', State::None, std::nullopt, State::AddressPending},
      {'M', State::None, std::nullopt, State::AddressPending},
      {'H', State::AddressPending, ErrorCode::AddressWithoutLinkText, State::AddressPending},
      {'F', State::AddressPending, ErrorCode::AddressWithoutLinkText, State::AddressPending},
      {'M', State::AddressPending, ErrorCode::AddressWithoutLinkText, State::AddressPending},
  };
  // Letters that update_link_states passes over, a CR byte among them, so each must keep every
  // state as it was.
  const char others[] = {'S', 'T', 'I', ';', '\r'};
  std::vector<Transition> all(std::begin(table), std::end(table));
  for (char letter : others) {
    for (State s : {State::None, State::AddressPending, State::TextGiven})
      all.push_back({letter, s, std::nullopt, s});
  }

  for (const Transition& t : all) {
    SCOPED_TRACE(::testing::Message() << "letter " << static_cast<int>(t.letter) << ", before "
                                      << static_cast<int>(t.before));
    testing::StringSink out;
    IoStatus io;
    Console console(out, io, false);
    PageTable pages(io);
    // Page 3 takes part; pages 2 and 7, in every state but not selected, must not.
    pages.select_only(1U << 3);
    pages.set_link_state(3, t.before);
    pages.set_link_state(2, State::AddressPending);
    pages.set_link_state(7, State::None);

    // check_link_text takes its default here, so every text step writes.
    if (t.letter == 0) {
      check_link_text(pages, console, 7);
    } else {
      update_link_states(pages, console, 7, t.letter);
    }
    console.flush();

    EXPECT_EQ(pages[3].link_state, t.after);
    EXPECT_EQ(pages[2].link_state, State::AddressPending);
    EXPECT_EQ(pages[7].link_state, State::None);
    // A report is one line: the line number 7, then the catalogue text straight after it.
    const std::string expected =
        t.report ? "ERROR! Line 7" + std::string(message_text(*t.report)) + "\n" : "";
    EXPECT_EQ(out.bytes, expected);
    EXPECT_EQ(console.error_count(), t.report ? 1 : 0);
  }
}

TEST(LinkPairing, EverySelectedPageReportsOnItsOwn) {
  testing::StringSink out;
  IoStatus io;
  Console console(out, io, false);
  PageTable pages(io);
  // Pages 0, 4 and 9 are selected; only page 4 has an address waiting.
  pages.select_only(1U << 0 | 1U << 4 | 1U << 9);
  pages.set_link_state(4, State::AddressPending);

  check_link_text(pages, console, 3);  // pages 0 and 9 have no address
  EXPECT_EQ(console.error_count(), 2);
  // L finds page 4 in TextGiven and returns it to None; pages 0 and 9 stay None.
  update_link_states(pages, console, 3, 'L');
  EXPECT_EQ(console.error_count(), 2);
  // H makes all three pages wait, with no report, since none was waiting before.
  update_link_states(pages, console, 4, 'H');
  EXPECT_EQ(console.error_count(), 2);
  update_link_states(pages, console, 5, 'M');  // all three still wait
  EXPECT_EQ(console.error_count(), 5);
  for (std::size_t p : {0u, 4u, 9u})
    EXPECT_EQ(pages[p].link_state, State::AddressPending) << "page " << p;
}

}  // namespace
}  // namespace skarvel
