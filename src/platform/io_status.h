#pragma once

namespace skarvel {

// The sticky file error of a run: the first failed file operation's error number. While it is
// set, reads see the end of the data and writes (console included) do nothing.
struct IoStatus {
  int pending_io_error = 0;

  bool failed() const { return pending_io_error != 0; }
  // Keeps the first failure: later ones are consequences of it.
  void record(int error_number) {
    if (pending_io_error == 0) pending_io_error = error_number;
  }
};

}  // namespace skarvel
