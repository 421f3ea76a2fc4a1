#include "session/depfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/error_catalogue.h"
#include "driver/run.h"
#include "test_run.h"

namespace skarvel {
namespace {

using testing::crlf;
using testing::FaultPlan;
using testing::TestRun;

// Each spelling was checked against GNU make 4.3 and ninja 1.11, which read back the name itself
// (tests/depfile runs both on such names); each refused name is one of them misreads.
TEST(Depfile, RuleNamesThatMakeAndNinjaBothReadBack) {
  struct Case {
    std::string name;
    std::optional<std::string> spelled;
  };
  const Case cases[] = {
      {"index.htm", "index.htm"},
      {"sub/dir/a-b_c.d+e,f@g!h~i]j{k}(l).htm", "sub/dir/a-b_c.d+e,f@g!h~i]j{k}(l).htm"},
      {"caf\xc3\xa9.htm", "caf\xc3\xa9.htm"},
      {"my page.htm", "my\\ page.htm"},
      {"  lead", "\\ \\ lead"},
      {"mid  dle", "mid\\ \\ dle"},
      {"cost$1.htm", "cost$$1.htm"},
      {"$$", "$$$$"},
      {"a#b", "a\\#b"},
      {"c:d", "c\\:d"},
      {"dir\\x.htm", "dir\\x.htm"},
      // 2N+1 backslashes and a blank: N backslashes, then the blank.
      {"a\\ b", "a\\\\\\ b"},
      {"a\\\\ b", "a\\\\\\\\\\ b"},
      {"a\\\\b", "a\\\\b"},
      {"", std::nullopt},
      // A home folder, an archive member, an escaped line end, a target's end, a blank that
      // make drops at a line's end (after backslashes too).
      {"~x.htm", std::nullopt},
      {"f(x)", std::nullopt},
      {"a\\", std::nullopt},
      {"a:", std::nullopt},
      {"trail ", std::nullopt},
      {"a\\ ", std::nullopt},
      // After a backslash, make and ninja read these escapes differently.
      {"a\\#b", std::nullopt},
      {"a\\$b", std::nullopt},
      {"a\\:b", std::nullopt},
      // No spelling: a recipe, a variable, a pattern, an order-only list, a glob, a shell word
      // that ninja splits at, a line end or a control byte.
      {"a;b", std::nullopt},
      {"a=b", std::nullopt},
      {"a%b", std::nullopt},
      {"a|b", std::nullopt},
      {"a*b", std::nullopt},
      {"a?b", std::nullopt},
      {"a[1]", std::nullopt},
      {"a&b", std::nullopt},
      {"a'b", std::nullopt},
      {"a\"b", std::nullopt},
      {"a<b", std::nullopt},
      {"a>b", std::nullopt},
      {"a^b", std::nullopt},
      {"a`b", std::nullopt},
      {"a\tb", std::nullopt},
      {"a\nb", std::nullopt},
      {"a\rb", std::nullopt},
      {std::string("a\x01") + "b", std::nullopt},
      {std::string("a\x7f") + "b", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_rule_name(c.name), c.spelled) << "name: " << c.name;
  }
}

const std::string site = crlf({"d1 a.htm", "d2 b.htm", "i menu.inc", "S x"});
const std::string site_rule = "a.htm b.htm: script.txt menu.inc\nmenu.inc:\n";

struct Build {
  int status = -1;
  std::string console;
  std::map<std::string, std::string> files;
  bool special = false;  // s.d is a link, a device or a pipe after the run
};

// Builds `site` with --depfile=s.d over a disk that already holds an older s.d, which is a
// link, a device or a pipe when `special`.
Build build_site(FaultPlan& plan, const std::atomic<int>* stop = nullptr, bool special = false) {
  TestRun r;
  r.fs.files["script.txt"] = site;
  r.fs.files["menu.inc"] = crlf({"S menu"});
  r.fs.files["s.d"] = "old";
  if (special) r.fs.special.insert("s.d");
  r.fs.faults = &plan;
  Build b;
  const RunSetup setup{
      .session = {.fs = r.fs, .console_out = r.console, .error_out = &r.errors, .stop = stop}};
  b.status = run({"--depfile=s.d", "script.txt"}, setup);
  r.fs.faults = nullptr;
  b.console = r.console.bytes;
  b.files = r.fs.files;
  b.special = r.fs.special.count("s.d") != 0;
  return b;
}

// Whichever operation on the dependency file fails, once or for good, the file there before is
// left whole and the run ends with the failure; a temporary file is removed where the disk lets.
TEST(Depfile, WrittenWholeOrNotAtAll) {
  FaultPlan clean_plan;
  clean_plan.logging = true;
  const Build clean = build_site(clean_plan);
  ASSERT_EQ(clean.status, 0);
  EXPECT_EQ(clean.files.at("s.d"), site_rule);
  EXPECT_EQ(clean.files.count("s.d.tmp"), 0U);

  const std::vector<std::pair<std::string, std::string>> steps = {
      {"create s.d.tmp", "(creating s.d.tmp)"},
      {"write s.d.tmp", "(writing s.d.tmp)"},
      {"close s.d.tmp", "(closing s.d.tmp)"},
      {"rename s.d.tmp", "(renaming s.d.tmp to s.d)"},
  };
  for (const auto& [step, report] : steps) {
    long at = 0;
    for (std::size_t i = 0; i < clean_plan.log.size(); ++i) {
      if (clean_plan.log[i] == step) at = static_cast<long>(i) + 1;
    }
    ASSERT_NE(at, 0) << "a clean build has no " << step;
    for (bool persistent : {false, true}) {
      SCOPED_TRACE(step + (persistent ? ", for good" : ", once"));
      FaultPlan plan;
      plan.fail_at = at;
      plan.error_number = EIO;
      plan.persistent = persistent;
      const Build b = build_site(plan);
      EXPECT_EQ(b.status, EIO);
      EXPECT_EQ(b.files.at("s.d"), "old");
      EXPECT_EQ(b.files.at("a.htm"), clean.files.at("a.htm")) << "the pages are whole";
      if (!persistent) {
        EXPECT_EQ(b.files.count("s.d.tmp"), 0U);
      }
      const std::string tail = "Run-time error 5: Input/output error " + report + "\n";
      EXPECT_TRUE(b.console.ends_with(tail)) << b.console;
    }
  }
}

// A signal that comes while the dependency file is being written stops the run before the
// rename: the file there before stays.
TEST(Depfile, InterruptedWhileWrittenLeavesTheOldFile) {
  FaultPlan plan;
  std::atomic<int> stop{0};
  plan.before_each = [&]() {
    if (plan.operations > 0 && plan.log.size() > 0 && plan.log.back() == "create s.d.tmp") {
      stop = SIGINT;
    }
  };
  plan.logging = true;
  const Build b = build_site(plan, &stop);
  EXPECT_EQ(b.status, status_interrupted(SIGINT));
  EXPECT_EQ(b.files.at("s.d"), "old");
  EXPECT_EQ(b.files.count("s.d.tmp"), 0U);
}

// A link, a device or a pipe takes the rule in place, and stays what it was: no temporary file
// is made beside it, and nothing is renamed over it.
TEST(Depfile, ALinkADeviceOrAPipeIsWrittenInPlace) {
  FaultPlan plan;
  plan.logging = true;
  const Build b = build_site(plan, nullptr, true);
  EXPECT_EQ(b.status, 0) << b.console;
  EXPECT_EQ(b.files.at("s.d"), site_rule);
  EXPECT_TRUE(b.special);
  for (const std::string& operation : plan.log) {
    EXPECT_EQ(operation.find("s.d.tmp"), std::string::npos) << operation;
    EXPECT_FALSE(operation.starts_with("rename")) << operation;
  }
}

}  // namespace
}  // namespace skarvel
