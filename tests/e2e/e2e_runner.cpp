// Runs the real binary on the cases of one .case file, each in a fresh temporary folder, and
// compares the console output, the exit status and every file byte for byte.
//
// A case file holds cases that begin with "=== title". Setting lines follow:
//   args: WORD ...         the command-line arguments, split at spaces ("args:" alone: none)
//   env: NAME=VALUE        set for the run (FORCE_COLOR=1 is set unless `unset: FORCE_COLOR`)
//   unset: NAME            removed from the run's environment
//   limit: nofile|fsize N  a resource limit for the run (the file-size signal is ignored)
//   stdout: closed         the run starts with standard output closed
//   folder: NAME           a folder made before the run
//   link: NAME TARGET      a symbolic link NAME to TARGET made before the run
// then sections, each running to the next "---" or "===" line:
//   --- file NAME          a file made before the run; it must be unchanged afterwards
//   --- expect NAME        a file the run must leave with exactly these bytes
//   --- absent NAME        a file that must not exist after the run
//   --- stdout             the exact console output
//   --- status N           the exact exit status
// In section text, line breaks of the case file are ignored: write \n, \r, \t, \0, \s (space),
// \e (escape), \\ and \xHH. In stdout, {Green} {LightGreen} {LightRed} {Yellow} {White}
// {Default} stand for the colour sequences and {banner} for the start of every run. Lines that
// begin with '#' outside sections are comments. Files the run makes that no section names fail
// the case.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Case {
  std::string title;
  int line = 0;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::set<std::string> unset;
  std::vector<std::pair<int, rlim_t>> limits;
  bool stdout_closed = false;
  std::vector<std::string> folders;
  std::vector<std::pair<std::string, std::string>> links;
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> expect;
  std::set<std::string> absent;
  std::optional<std::string> stdout_text;
  std::optional<int> status;
};

[[noreturn]] void fail_setup(const std::string& message) {
  std::cerr << "case file error: " << message << "\n";
  std::exit(2);
}

std::string expand_tags(const std::string& text) {
  static const std::map<std::string, std::string> tags = {
      {"{Green}", "\x1b[32m"},
      {"{LightGreen}", "\x1b[92m"},
      {"{LightRed}", "\x1b[91m"},
      {"{Yellow}", "\x1b[93m"},
      {"{White}", "\x1b[97m"},
      {"{Default}", "\x1b[39m"},
      {"{banner}",
       "\n\n\x1b[92mSkarvel v.0.9.b\x1b[32m by The Skarvel Authors\n\x1b[92m\x1b[97m"
       "Thanks for using. Visit \x1b[92mskarvel.example.org\x1b[97m"
       " to try my other useful programs.\n\x1b[39m\n"},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '{') {
      for (const auto& [tag, bytes] : tags) {
        if (text.compare(i, tag.size(), tag) == 0) {
          out += bytes;
          i += tag.size();
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

std::string unescape(const std::string& text, int line) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) fail_setup("line " + std::to_string(line) + ": lone backslash");
    switch (text[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 's':
        out += ' ';
        break;
      case 'e':
        out += '\x1b';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        if (i + 2 >= text.size()) fail_setup("line " + std::to_string(line) + ": short \\x");
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      }
      default:
        fail_setup("line " + std::to_string(line) + ": unknown escape \\" + text[i]);
    }
  }
  return out;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

std::vector<Case> parse(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_setup("cannot read " + path);
  std::vector<Case> cases;
  std::string section;  // "" outside a section
  std::string target;
  std::string body;
  int section_line = 0;
  auto finish = [&]() {
    if (section.empty()) return;
    Case& c = cases.back();
    if (section == "file") {
      c.files[target] = unescape(body, section_line);
    } else if (section == "expect") {
      c.expect[target] = unescape(body, section_line);
    } else if (section == "stdout") {
      c.stdout_text = expand_tags(unescape(body, section_line));
    }
    section.clear();
    body.clear();
  };
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("===", 0) == 0) {
      finish();
      cases.push_back(Case{});
      cases.back().title = line.substr(3);
      cases.back().line = number;
      continue;
    }
    if (line.rfind("---", 0) == 0) {
      finish();
      if (cases.empty()) fail_setup("section before the first case");
      std::vector<std::string> w = split_words(line.substr(3));
      if (w.empty()) fail_setup("line " + std::to_string(number) + ": empty section");
      section_line = number;
      if (w[0] == "status" && w.size() == 2) {
        cases.back().status = std::stoi(w[1]);
      } else if (w[0] == "absent" && w.size() == 2) {
        cases.back().absent.insert(w[1]);
      } else if ((w[0] == "file" || w[0] == "expect") && w.size() == 2) {
        section = w[0];
        target = unescape(w[1], number);
      } else if (w[0] == "stdout" && w.size() == 1) {
        section = "stdout";
      } else {
        fail_setup("line " + std::to_string(number) + ": unknown section " + line);
      }
      continue;
    }
    if (!section.empty()) {
      body += line;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (cases.empty()) fail_setup("setting before the first case");
    Case& c = cases.back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) fail_setup("line " + std::to_string(number) + ": " + line);
    std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    if (key == "args") {
      for (const std::string& w : split_words(value))
        c.args.push_back(unescape(w, number));
    } else if (key == "env") {
      std::string v = value.substr(value.find_first_not_of(' '));
      std::size_t eq = v.find('=');
      c.env[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (key == "unset") {
      c.unset.insert(split_words(value).at(0));
    } else if (key == "limit") {
      std::vector<std::string> w = split_words(value);
      int resource = w.at(0) == "nofile" ? RLIMIT_NOFILE : w.at(0) == "fsize" ? RLIMIT_FSIZE : -1;
      if (resource < 0) fail_setup("unknown limit " + w.at(0));
      c.limits.emplace_back(resource, static_cast<rlim_t>(std::stoull(w.at(1))));
    } else if (key == "stdout" && split_words(value).at(0) == "closed") {
      c.stdout_closed = true;
    } else if (key == "folder") {
      c.folders.push_back(split_words(value).at(0));
    } else if (key == "link") {
      std::vector<std::string> w = split_words(value);
      c.links.emplace_back(w.at(0), w.at(1));
    } else {
      fail_setup("line " + std::to_string(number) + ": unknown setting " + key);
    }
  }
  finish();
  return cases;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail_setup("cannot write " + path.string());
}

std::string visible(const std::string& bytes) {
  std::string out;
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\x1b') {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool same(const std::string& what, const std::string& expected, const std::string& actual) {
  if (expected == actual) return true;
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
    ++at;
  std::cout << "  " << what << " differs at byte " << at << "\n  expected:\n"
            << visible(expected) << "\n  actual:\n"
            << visible(actual) << "\n";
  return false;
}

struct Outcome {
  std::string console;
  int status = -1;
  std::string problem;
};

Outcome run_binary(const std::string& binary, const Case& c, const fs::path& folder) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) fail_setup("pipe");
  pid_t pid = ::fork();
  if (pid < 0) fail_setup("fork");
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::chdir(folder.c_str()) != 0) ::_exit(125);
    ::unsetenv("NO_COLOR");
    ::unsetenv("CLICOLOR_FORCE");
    ::setenv("FORCE_COLOR", "1", 1);
    for (const auto& [name, value] : c.env)
      ::setenv(name.c_str(), value.c_str(), 1);
    for (const std::string& name : c.unset)
      ::unsetenv(name.c_str());
    ::signal(SIGXFSZ, SIG_IGN);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    ::close(null_fd);
    if (c.stdout_closed) {
      ::close(STDOUT_FILENO);
    } else {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
    }
    ::close(pipe_fds[1]);
    // Descriptors the runner inherited would count against a lowered open-file limit.
    for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd)
      ::close(fd);
    for (const auto& [resource, value] : c.limits) {
      rlimit limit{value, value};
      if (::setrlimit(resource, &limit) != 0) ::_exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : c.args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Outcome outcome;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.console.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  } else {
    outcome.problem = "ended by signal " + std::to_string(WTERMSIG(wait_status));
  }
  return outcome;
}

bool run_case(const std::string& binary, const Case& c) {
  char pattern[] = "/tmp/skarvel-e2e-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail_setup("mkdtemp");
  const fs::path folder = pattern;
  for (const std::string& f : c.folders)
    fs::create_directories(folder / f);
  for (const auto& [name, bytes] : c.files)
    write_file(folder / name, bytes);
  for (const auto& [name, target] : c.links)
    fs::create_symlink(target, folder / name);

  Outcome outcome = run_binary(binary, c, folder);
  bool ok = true;
  if (!outcome.problem.empty()) {
    std::cout << "  " << outcome.problem << "\n";
    ok = false;
  }
  if (c.stdout_text) ok &= same("console output", *c.stdout_text, outcome.console);
  if (c.status && outcome.status != *c.status) {
    std::cout << "  exit status " << outcome.status << ", expected " << *c.status << "\n";
    ok = false;
  }
  std::set<std::string> named;
  for (const auto& [name, target] : c.links)
    named.insert(fs::path(name).lexically_normal().string());
  for (const auto& [name, bytes] : c.expect) {
    named.insert(fs::path(name).lexically_normal().string());
    if (!fs::is_regular_file(folder / name)) {
      std::cout << "  missing file " << name << "\n";
      ok = false;
    } else {
      ok &= same("file " + name, bytes, read_file(folder / name));
    }
  }
  for (const auto& [name, bytes] : c.files) {
    const std::string key = fs::path(name).lexically_normal().string();
    if (named.count(key) != 0) continue;
    named.insert(key);
    ok &= same("input file " + name, bytes, read_file(folder / name));
  }
  for (const std::string& name : c.absent) {
    if (fs::exists(folder / name)) {
      std::cout << "  file " << name << " should not exist\n";
      ok = false;
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(folder).string();
    if (named.count(name) == 0) {
      std::cout << "  unexpected file " << name << "\n";
      ok = false;
    }
  }
  fs::remove_all(folder);
  return ok;
}

// Writes the input files of every case as seeds for the fuzz targets: each case's first file
// (the script), then 0xFF and its second file (an include file, say).
int export_corpus(const fs::path& folder, int count, char** case_files) {
  fs::create_directories(folder);
  int written = 0;
  for (int i = 0; i < count; ++i) {
    for (const Case& c : parse(case_files[i])) {
      if (c.files.empty()) continue;
      std::string seed;
      for (const auto& [name, bytes] : c.files) {
        if (!seed.empty()) seed += '\xff';
        seed += bytes;
      }
      write_file(folder / ("seed-" + std::to_string(++written)), seed);
    }
  }
  std::cout << written << " seeds written to " << folder.string() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--export-corpus") {
    return export_corpus(argv[2], argc - 3, argv + 3);
  }
  if (argc != 3) {
    std::cerr << "usage: skarvel_e2e BINARY CASE_FILE\n"
                 "       skarvel_e2e --export-corpus FOLDER CASE_FILE...\n";
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  std::vector<Case> cases = parse(argv[2]);
  int passed = 0;
  int failed = 0;
  for (const Case& c : cases) {
    bool ok = run_case(binary, c);
    std::cout << (ok ? "ok     " : "FAILED ") << argv[2] << ":" << c.line << c.title << "\n";
    (ok ? passed : failed)++;
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 && passed > 0 ? 0 : 1;
}
