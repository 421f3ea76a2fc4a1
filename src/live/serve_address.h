#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skarvel {

inline constexpr std::uint16_t default_serve_port = 8080;

// Where the local server listens: an IPv4 address, an IPv6 address in brackets, or "localhost";
// port 0 takes any free port.
struct ServeAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = default_serve_port;
};

// The address of the word "--serve", "--serve=PORT" or "--serve=ADDR:PORT"; nothing for any other
// word, or for an address or port that is malformed (an IPv6 address is only checked for its
// letters here; the server's start refuses one that is no address).
std::optional<ServeAddress> parse_serve_word(std::string_view word);

// "HOST:PORT" of `address`, as a URL or a Host header names it.
std::string serve_authority(const ServeAddress& address);

// Whether `host` is an IPv4 address or a bracketed IPv6 one (whose letters alone are checked).
bool is_address_literal(std::string_view host);

// Whether `host` (as ServeAddress holds it) is an address that stands for every interface of the
// machine (0.0.0.0 or [::]), so that no Host name but an address literal can be checked.
bool is_any_address(std::string_view host);

}  // namespace skarvel
