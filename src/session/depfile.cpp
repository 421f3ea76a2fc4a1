#include "session/depfile.h"

#include <algorithm>
#include <cerrno>

namespace skarvel {

namespace {

// The reason given for a file that another run holds, as for a page.
constexpr std::string_view busy = "another run is writing it";

// Bytes that make and ninja both take as part of a name, as they stand.
bool read_as_it_stands(char c) {
  constexpr std::string_view punctuation = "+,-./_(){}@!]~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         static_cast<unsigned char>(c) >= 0x80 || punctuation.find(c) != std::string_view::npos;
}

bool is_page(const RunState& run, const std::optional<FileId>& id) {
  const std::vector<WrittenFile>& pages = run.pages.written_files();
  return id.has_value() && std::any_of(pages.begin(), pages.end(),
                                       [&](const WrittenFile& page) { return page.id == *id; });
}

// A pipe or a device has no time that make could compare, and a page read back would depend on
// itself.
bool is_prerequisite(const RunState& run, const InputFile& input) {
  return input.id.has_value() && !is_page(run, input.id);
}

// Why the file `id` must not be replaced by the dependency file, or nothing.
std::string_view why_not_replaceable(const std::vector<GuardedFile>& guarded,
                                     const std::optional<FileId>& id) {
  if (!id.has_value()) return {};
  for (const GuardedFile& file : guarded) {
    if (file.id == *id) return file.why;
  }
  return {};
}

// Writes `text` to `opened`, the file `name`, and closes it; false when it did not open.
bool write_file(RunState& run, Opened<ByteSink> opened, const std::string& name,
                std::string_view text) {
  if (opened.file == nullptr) {
    run.io.record(opened.error_number, "creating", name, opened.busy ? busy : "");
    return false;
  }
  write_fully(*opened.file, text, run.io, name);
  if (const int e = opened.file->close(); e != 0) run.io.record(e, "closing", name);
  return true;
}

}  // namespace

std::optional<std::string> make_rule_name(std::string_view name) {
  // A leading ~ is a home folder to make; a trailing backslash escapes what follows, a trailing
  // colon ends a target for ninja, "x(y)" is a member of the archive x to make, and make drops
  // an escaped blank at a line's end, where the last input of a rule stands.
  if (name.empty() || name.front() == '~') return std::nullopt;
  if (name.back() == '\\' || name.back() == ':' || name.back() == ')' || name.back() == ' ') {
    return std::nullopt;
  }
  std::string spelled;
  std::size_t backslashes = 0;  // directly before the byte at hand
  for (char c : name) {
    switch (c) {
      case '\\':
        spelled += c;
        ++backslashes;
        continue;
      case ' ':
        // 2N+1 backslashes and a blank are N backslashes and a blank, to both.
        spelled.append(backslashes + 1, '\\');
        spelled += c;
        break;
      case '#':
      case ':':
        // After a backslash, the two read the escape differently.
        if (backslashes > 0) return std::nullopt;
        spelled += '\\';
        spelled += c;
        break;
      case '$':
        if (backslashes > 0) return std::nullopt;
        spelled += "$$";
        break;
      default:
        if (!read_as_it_stands(c)) return std::nullopt;
        spelled += c;
        break;
    }
    backslashes = 0;
  }
  return spelled;
}

std::optional<std::string> depfile_text(const RunState& run, std::string& unwritable) {
  std::string text;
  auto add = [&](std::string_view name) {
    const std::optional<std::string> spelled = make_rule_name(name);
    if (!spelled.has_value()) {
      unwritable = name;
      return false;
    }
    text += *spelled;
    return true;
  };
  const std::vector<WrittenFile>& pages = run.pages.written_files();
  if (!pages.empty()) {
    for (const WrittenFile& page : pages) {
      if (&page != &pages.front()) text += ' ';
      if (!add(page.name)) return std::nullopt;
    }
    text += ':';
    for (const InputFile& input : run.inputs) {
      if (!is_prerequisite(run, input)) continue;
      text += ' ';
      if (!add(input.name)) return std::nullopt;
    }
    text += '\n';
  }
  // The first input is the script, which needs no rule of its own.
  for (std::size_t i = 1; i < run.inputs.size(); ++i) {
    if (!is_prerequisite(run, run.inputs[i])) continue;
    if (!add(run.inputs[i].name)) return std::nullopt;
    text += ":\n";
  }
  return text;
}

std::vector<GuardedFile> guarded_files(const RunState& run) {
  std::vector<GuardedFile> guarded;
  for (const InputFile& input : run.inputs) {
    if (input.id.has_value()) guarded.push_back({*input.id, "it is an input of this run"});
  }
  for (const WrittenFile& page : run.pages.written_files())
    guarded.push_back({page.id, "it is a page of this run"});
  if (run.console_file.has_value()) {
    guarded.push_back({*run.console_file, "it is where the console output goes"});
  }
  return guarded;
}

std::optional<std::string> depfile_rules(RunState& run, const std::string& name) {
  std::string unwritable;
  std::optional<std::string> text = depfile_text(run, unwritable);
  if (!text.has_value()) {
    run.io.record(EINVAL, "writing", name,
                  "make and ninja cannot both read the name " + unwritable);
  }
  return text;
}

void write_depfile(RunState& run, const std::string& name) {
  if (const std::optional<std::string> text = depfile_rules(run, name); text.has_value()) {
    write_depfile(run, name, *text, guarded_files(run));
  }
}

void write_depfile(RunState& run, const std::string& name, std::string_view text,
                   const std::vector<GuardedFile>& guarded) {
  // A link, a device or a pipe is no file of this run's to replace: it takes the rule in place,
  // as it would take a page.
  const bool in_place = !run.fs.replaceable(name);
  const std::string temporary = name + ".tmp";
  for (const std::string* file : {&name, &temporary}) {
    if (file == &temporary && in_place) break;
    if (const std::string_view why = why_not_replaceable(guarded, run.fs.identity(*file));
        !why.empty()) {
      run.io.record(EINVAL, "writing", *file, why);
      return;
    }
  }
  if (in_place) {
    write_file(run, run.fs.create(name), name, text);
    return;
  }
  // Never through what an earlier run left there: a link's target is no file of this run's.
  if (!write_file(run, run.fs.create_new(temporary), temporary, text)) return;
  // A run stopped by a signal leaves the dependency file it had before.
  if (!run.io.failed() && run.io.signal() == 0) {
    if (const Renamed renamed = run.fs.rename(temporary, name); renamed.error_number != 0) {
      run.io.record(renamed.error_number, "renaming", temporary + " to " + name,
                    renamed.busy ? busy : "");
    }
  }
  if (run.io.failed() || run.io.signal() != 0) run.fs.remove(temporary);
}

}  // namespace skarvel
