#include "driver/run.h"
#include "platform/posix/posix_file_system.h"

int main(int argc, char** argv) {
  const std::atomic<int>& interrupted = skarvel::catch_signals();
  skarvel::PosixFileSystem fs;
  auto out = skarvel::standard_output();
  auto err = skarvel::standard_error();
  const int status = skarvel::run(skarvel::command_words(argc, argv), fs, *out,
                                  skarvel::color_wanted(), err.get(), &interrupted);
  if (const int signal_number = interrupted.load();
      signal_number != 0 && status == skarvel::status_interrupted(signal_number)) {
    skarvel::end_as_interrupted(signal_number);
  }
  return status;
}
