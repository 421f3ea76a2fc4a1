// Runs the real binary on the cases of one .case file, each in a fresh temporary folder, and
// compares the console output, the exit status and every file byte for byte. The folders are
// made in TMPDIR, or in /tmp when it is unset or empty.
//
// A case file holds cases that begin with "=== title". Setting lines follow:
//   args: WORD ...         the command-line arguments, split at spaces ("args:" alone: none);
//                          several args: lines run the case once for each, every run with the
//                          same inputs and the same results
//   says: TEXT             what the run of the args: line above writes to standard error (with
//                          escapes, as in sections), where each command line says its own: in
//                          place of a --- stderr section
//   env: NAME=VALUE        set for the run (FORCE_COLOR=1 is set unless `unset: FORCE_COLOR`)
//   unset: NAME            removed from the run's environment
//   limit: nofile|fsize|as N  a resource limit for the run (a case with `as`, the address
//                          space, is passed over where SKARVEL_E2E_NO_AS_LIMIT is set: the
//                          sanitizers reserve more address space than any such limit)
//   stdout: closed         the run starts with standard output closed
//   stdout: file NAME      standard output is the file NAME of the case's folder; what the run
//                          leaves in it is the console output
//   stdout: close-after TEXT  the runner stops reading standard output and closes it once the
//                          output holds TEXT, as `| grep -q` does (and closes the FIFO too)
//   stdout: stall-after TEXT  the runner stops reading standard output once it holds TEXT, and
//                          keeps it open, unread, until the run ends
//   closed: STREAM ...     stdin and/or stderr are closed when the run starts
//   stderr: file NAME      standard error is the file NAME of the case's folder; what the run
//                          leaves in it is what `--- stderr` compares
//   folder: NAME           a folder made before the run
//   link: NAME TARGET      a symbolic link NAME to TARGET made before the run
//   hardlink: NAME FILE    a second name NAME for the case's file FILE, made before the run;
//                          a section must say what becomes of NAME
//   fifo: NAME             a FIFO made before the run; the runner writes the `--- feed` bytes
//                          into it as the run reads them, once the run opens it, and keeps it
//                          open until the run ends
//   fifo: NAME unopened    a FIFO that the runner never opens
//   sparse: NAME BYTES     a file of BYTES zero bytes, sparse where the file system allows; it
//                          is not compared afterwards
//   signal: NAME MS TEXT   the runner sends the signal NAME (INT, TERM, HUP) once the console
//                          output holds TEXT and it has then waited MS milliseconds for the run
//   lock: NAME             the runner holds an exclusive lock (flock, and a POSIX record lock,
//                          which Wine's locks meet) on the file NAME during the run, as another
//                          run writing it would
//   needs: posix WHAT      the case needs WHAT, a facility of POSIX that Windows lacks (a device
//                          such as /dev/stdout, say); it is skipped for Windows
// then sections, each running to the next "---" or "===" line:
//   --- file NAME          a file made before the run; it must be unchanged afterwards
//   --- expect NAME        a file the run must leave with exactly these bytes
//   --- absent NAME        a file that must not exist after the run
//   --- stdout             the exact console output
//   --- stderr             the exact bytes on standard error (without it: none)
//   --- feed               what the runner writes into the case's FIFO
//   --- status N           the exact exit status; every case has one ("signal N": the run ends
//                          by the signal N)
// In section text, line breaks of the case file are ignored: write \n, \r, \t, \0, \s (space),
// \e (escape), \\ and \xHH, each within one line; \*N at a line's end repeats that line's bytes
// until there are N copies. Then tags stand for longer texts: {Green} {LightGreen} {LightRed}
// {Yellow} {White} {Default} for the colour sequences, {version} for the version line ("Skarvel
// v." and the version CMakeLists.txt sets), {banner} for the start of every run, and
// {header NAME} for the header of the script the convert mode writes for the HTML file NAME
// (its lines "; Source for HTML file NAME" to "d1 NAME" and ";", each ended by \r\n).
// Lines that begin with '#' outside sections are comments. Files the run makes that no section
// names fail the case. A case file that breaks these rules is reported as
// "case file error: PATH:LINE: what", and the runner stops there with exit status 2. A run that
// puts a regular file in the place of /dev/null, /dev/full or /dev/stdout fails its case.
//
// With --windows the binary is the Windows program: the console's "\n" is CR LF, a run ended
// by a signal ends with the status 128 + N instead (Windows has Ctrl-C, which Wine makes of
// SIGINT, but no signals), and the cases that need a POSIX facility are skipped with their
// reason: resource limits, symbolic links, signals besides SIGINT, and those marked
// `needs: posix`. A FIFO is opened before the run, so that Wine finds a writer there, and
// closed a second after its signal is sent: Wine cannot cut short a read that waits on it, and
// runs the program's Ctrl-C handler in a thread of its own. Standard output goes to a file
// through `cmd /c BINARY ARGS > NAME`, as a Windows user redirects it: a file Wine is handed
// from outside has no volume, so its identity is unknown.
// With --emulator PROGRAM the binary runs as PROGRAM BINARY ARGS (wine, say).

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "case_file.h"
#include "run_case.h"

namespace fs = std::filesystem;

namespace {

using namespace e2e;

// Writes the input files of every case as seeds for the fuzz targets: each case's first file
// (the script), then 0xFF and its second file (an include file, say).
int export_corpus(const fs::path& folder, int count, char** case_files) {
  if (std::error_code error; fs::create_directories(folder, error), error) {
    fail_runner("cannot make " + folder.string() + ": " + error.message());
  }
  int written = 0;
  for (int i = 0; i < count; ++i) {
    for (const Case& c : read_case_file(case_files[i])) {
      if (c.files.empty()) continue;
      std::string seed;
      for (const auto& [name, bytes] : c.files) {
        if (!seed.empty()) seed += '\xff';
        seed += bytes;
      }
      const fs::path seed_file = folder / ("seed-" + std::to_string(++written));
      std::ofstream out(seed_file, std::ios::binary);
      if (!out.write(seed.data(), static_cast<std::streamsize>(seed.size()))) {
        fail_runner("cannot write " + seed_file.string());
      }
    }
  }
  std::cout << written << " seeds written to " << folder.string() << "\n";
  return 0;
}

// Why the case is passed over here, or nothing when it runs.
std::string reason_to_skip(const Case& c, const Platform& platform) {
  const char* no_as_limit = std::getenv("SKARVEL_E2E_NO_AS_LIMIT");
  if (no_as_limit != nullptr && *no_as_limit != '\0') {
    for (const auto& [resource, value] : c.limits) {
      if (resource == RLIMIT_AS) return "SKARVEL_E2E_NO_AS_LIMIT";
    }
  }
  if (const std::string needs = posix_only(c); platform.windows && !needs.empty()) {
    return "needs POSIX: " + needs;
  }
  return "";
}

int run_main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--export-corpus") {
    return export_corpus(argv[2], argc - 3, argv + 3);
  }
  Platform platform;
  for (; argc > 3; --argc, ++argv) {
    const std::string option = argv[1];
    if (option == "--windows") {
      platform.windows = true;
    } else if (option == "--emulator") {
      platform.emulator = argv[2];
      --argc;
      ++argv;
    } else {
      break;
    }
  }
  if (argc != 3) {
    std::cerr << "usage: skarvel_e2e [--windows] [--emulator PROGRAM] BINARY CASE_FILE\n"
                 "       skarvel_e2e --export-corpus FOLDER CASE_FILE...\n";
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  const std::string path = argv[2];
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  for (const Case& c : read_case_file(path)) {
    const std::string place = path + ":" + std::to_string(c.line) + c.title;
    if (const std::string reason = reason_to_skip(c, platform); !reason.empty()) {
      std::cout << "skipped " << place << " (" << reason << ")\n";
      ++skipped;
      continue;
    }
    const bool ok = run_case(binary, platform, c, Where{path, c.line});
    std::cout << (ok ? "ok     " : "FAILED ") << place << "\n";
    (ok ? passed : failed)++;
  }
  std::cout << passed << " passed, " << failed << " failed, " << skipped << " skipped\n";
  // 77: every case was skipped, which a test harness can show as such.
  if (failed == 0 && passed == 0 && skipped > 0) return 77;
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A FIFO whose run no longer reads it fails the runner's write instead of ending the runner.
  ::signal(SIGPIPE, SIG_IGN);
  // The case files are checked where they are read; this only keeps a fault of the runner
  // itself from looking like a crash of the binary under test.
  try {
    return run_main(argc, argv);
  } catch (const std::exception& e) {
    fail_runner(e.what());
  }
}
