#include "driver/run.h"
#include "platform/posix/posix_file_system.h"

int main(int argc, char** argv) {
  skarvel::PosixFileSystem fs;
  auto out = skarvel::standard_output();
  return skarvel::run(skarvel::command_words(argc, argv), fs, *out, skarvel::color_wanted());
}
