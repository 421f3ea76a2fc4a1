/*
 * Turns the "--serve" command-line word into a ServeAddress and classifies hosts for the server.
 * parse_serve_word splits the text after "=" at its last colon and checks the port with decimal.
 * It lowercases the host and takes only "localhost" or an address literal. is_address_literal and
 * is_any_address share the IPv4 and bracketed-IPv6 checks below.
 */
#include "live/serve_address.h"

#include <charconv>

namespace skarvel {

namespace {

// A decimal number below `limit` with no sign and no leading zero, so that no reader takes one
// of its spellings for octal.
std::optional<unsigned> decimal(std::string_view text, unsigned limit) {
  // Five digits are enough for 65535, so longer text is refused before parsing. The leading-zero
  // rule keeps "0" but refuses "08080".
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Stopping short of the end refuses "80a"; from_chars takes no sign into an unsigned, so "+80"
  // and "-1" fail too.
  if (error != std::errc() || stop != end || value >= limit) return std::nullopt;
  return value;
}

bool is_ipv4(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    // The fourth part runs to the end, so "127.0.0.1.1" leaves "1.1" there, and decimal refuses
    // it.
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || !decimal(text.substr(0, dot), 256)) return false;
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return true;
}

bool is_bracketed_ipv6(std::string_view text) {
  // Four is the shortest form, "[::]".
  if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
  for (const char c : text.substr(1, text.size() - 2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return text.find(':') != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<ServeAddress> parse_serve_word(std::string_view word) {
  constexpr std::string_view option = "--serve";
  if (!word.starts_with(option)) return std::nullopt;
  word.remove_prefix(option.size());
  ServeAddress address;
  if (word.empty()) return address;
  if (word[0] != '=') return std::nullopt;
  word.remove_prefix(1);
  // The last colon leaves the colons of an IPv6 host in the host: "[::1]:8080" gives "[::1]" and
  // 8080.
  const std::size_t colon = word.rfind(':');
  const std::string_view port = colon == std::string_view::npos ? word : word.substr(colon + 1);
  const std::optional<unsigned> number = decimal(port, 65536);
  if (!number) return std::nullopt;
  address.port = static_cast<std::uint16_t>(*number);
  if (colon == std::string_view::npos) return address;
  const std::string host = lower(word.substr(0, colon));
  if (host != "localhost" && !is_address_literal(host)) return std::nullopt;
  address.host = host;
  return address;
}

std::string serve_authority(const ServeAddress& address) {
  return address.host + ':' + std::to_string(address.port);
}

bool is_address_literal(std::string_view host) {
  return is_ipv4(host) || is_bracketed_ipv6(host);
}

bool is_any_address(std::string_view host) {
  if (host == "0.0.0.0") return true;
  if (!is_bracketed_ipv6(host)) return false;
  // Every spelling of the IPv6 address of zeros: "[::]", "[0::0]", "[0:0:0:0:0:0:0:0]".
  return host.find_first_not_of("[]:0") == std::string_view::npos;
}

}  // namespace skarvel
