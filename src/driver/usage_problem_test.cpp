#include "driver/usage_problem.h"

#include <gtest/gtest.h>

#include <string>

namespace skarvel {
namespace {

// The option --help names nearest to a word that was not understood, or none when none is near.
TEST(UsageProblem, NearestOption) {
  const std::pair<std::string, std::string> cases[] = {
      {"--check-link", "--check-links"},       // the start of one option
      {"--che", "--check-links"},              //
      {"-q", "--quiet"},                       // one dash
      {"--quite", "--quiet"},                  // two letters swapped
      {"--Strict", "--strict"},                // case aside
      {"--no-warning", "--no-warnings"},       //
      {"--jobs", "--jobs=N"},                  // a name without its value
      {"--jobs=0", "--jobs=N"},                // a value it does not take
      {"--line-ends=cr", "--line-ends=crlf"},  // the value it begins
      {"--line", "--line-ends=lf"},            // two options of one name are one
      {"--serve=x", "--serve=[ADDR:]PORT"},    //
      {"/C", "/c"},                            // the convert mode's switch
      {"-c", "/c"},                            //
      {"--no", ""},                            // the start of two options
      {"--s", ""},                             //
      {"--frobnicate", ""},                    // nothing near
      {"-", ""},                               //
      {"/x", ""},                              //
  };
  for (const auto& [word, nearest] : cases)
    EXPECT_EQ(nearest_option(word), nearest) << word;
}

TEST(UsageProblem, Lines) {
  EXPECT_EQ(unknown_option_line("--check-link"),
            "skarvel: unknown option '--check-link'; did you mean '--check-links'? (skarvel "
            "--help lists them)\n");
  EXPECT_EQ(unknown_option_line("--frobnicate"),
            "skarvel: unknown option '--frobnicate' (skarvel --help lists them)\n");
}

}  // namespace
}  // namespace skarvel
