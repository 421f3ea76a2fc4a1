/*
 * Checks parse_serve_word through serve_authority against a table of accepted and refused words.
 * It also checks that is_any_address holds only for spellings of the all-zero addresses.
 */
#include "live/serve_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace skarvel {
namespace {

TEST(ServeAddress, WordsTakenAndRefused) {
  struct Case {
    std::string word;
    std::optional<std::string> authority;  // nothing: the word is refused
  };
  const Case cases[] = {
      {"--serve", "127.0.0.1:8080"},
      {"--serve=8081", "127.0.0.1:8081"},
      {"--serve=0", "127.0.0.1:0"},
      {"--serve=65535", "127.0.0.1:65535"},
      {"--serve=localhost:80", "localhost:80"},
      {"--serve=LocalHost:80", "localhost:80"},
      {"--serve=0.0.0.0:8080", "0.0.0.0:8080"},
      {"--serve=192.168.1.20:9000", "192.168.1.20:9000"},
      {"--serve=[::1]:8080", "[::1]:8080"},
      {"--serve=[::]:8080", "[::]:8080"},
      {"--serve=[FE80::1]:8080", "[fe80::1]:8080"},
      {"--serve=", std::nullopt},
      {"--serve=65536", std::nullopt},
      {"--serve=08080", std::nullopt},
      {"--serve=+80", std::nullopt},
      {"--serve=-1", std::nullopt},
      {"--serve=80a", std::nullopt},
      {"--serve=127.0.0.1", std::nullopt},
      {"--serve=127.0.0.1:", std::nullopt},
      {"--serve=:8080", std::nullopt},
      {"--serve=127.0.0.01:8080", std::nullopt},
      {"--serve=127.0.0:8080", std::nullopt},
      {"--serve=127.0.0.1.1:8080", std::nullopt},
      {"--serve=256.0.0.1:8080", std::nullopt},
      {"--serve=example.com:8080", std::nullopt},
      {"--serve=::1:8080", std::nullopt},
      {"--serve=[::1:8080", std::nullopt},
      {"--serve=[]:8080", std::nullopt},
      {"--serve=[g::1]:8080", std::nullopt},
      {"--server", std::nullopt},
      {"--serve8080", std::nullopt},
      {"--watch", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<ServeAddress> address = parse_serve_word(c.word);
    // ASSERT ends the test on a mismatch, so the dereference of c.authority below never meets an
    // empty optional.
    ASSERT_EQ(address.has_value(), c.authority.has_value()) << c.word;
    if (address) {
      EXPECT_EQ(serve_authority(*address), *c.authority) << c.word;
    }
  }
}

TEST(ServeAddress, AnyAddressIsOnlyTheAddressOfZeros) {
  for (const char* host : {"0.0.0.0", "[::]", "[0::0]", "[0:0:0:0:0:0:0:0]"})
    EXPECT_TRUE(is_any_address(host)) << host;
  // "[::ffff:1]" fails because its 'f' and '1' fall outside "[]:0".
  for (const char* host : {"127.0.0.1", "[::1]", "localhost", "0.0.0.1", "[::ffff:1]"})
    EXPECT_FALSE(is_any_address(host)) << host;
}

}  // namespace
}  // namespace skarvel
