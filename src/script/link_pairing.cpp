/*
 * Moves each selected page's link state between None, AddressPending and TextGiven as address
 * lines and link text lines come, and reports an address or a text that finds no partner.
 */
#include "script/link_pairing.h"

#include "console/error_catalogue.h"

namespace skarvel {

void check_link_text(PageTable& pages, Console& console, LineNumber line_number, bool writes) {
  for (std::size_t page = 0; page < page_count; ++page) {
    const PageSlot& slot = pages[page];
    if (!slot.selected) continue;
    if (slot.link_state == LinkState::None) {
      report_error(console, ErrorCode::LinkTextWithoutAddress, line_number);
    } else if (slot.link_state == LinkState::AddressPending) {
      pages.set_link_state(page, LinkState::TextGiven);
      // The open mark makes the next L step keep this page's address instead of forgetting it.
      if (!writes) pages.set_link_left_open(page, true);
    }
    // Any text that writes clears the open mark, even when it took no waiting address.
    if (writes && slot.link_left_open) pages.set_link_left_open(page, false);
  }
}

void update_link_states_of(PageTable& pages, Console& console, LineNumber line_number,
                           char letter) {
  // Here only L is a text letter; H, F and M each make pages wait for a text.
  const bool address = letter != 'L';
  for (std::size_t page = 0; page < page_count; ++page) {
    const PageSlot& slot = pages[page];
    if (!slot.selected) continue;
    if (slot.link_state == LinkState::AddressPending) {
      report_error(console, ErrorCode::AddressWithoutLinkText, line_number);
    } else if (address) {
      pages.set_link_state(page, LinkState::AddressPending);
    } else if (slot.link_state == LinkState::TextGiven) {
      pages.set_link_state(page, LinkState::None);
      // A link its text left open is still named at the end.
      if (!slot.link_left_open) pages.forget_address(page);
    }
  }
}

}  // namespace skarvel
