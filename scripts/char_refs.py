#!/usr/bin/env python3
"""Writes src/links/char_refs.cpp, the HTML named character references, from the list that
Python's own library carries (html.entities.html5): every name, with and without its ';' where
both forms exist, and the UTF-8 bytes it stands for.

    scripts/char_refs.py > src/links/char_refs.cpp
"""
import html.entities

HEADER = """\
// Written by scripts/char_refs.py from Python's html.entities.html5; do not edit.

#include "links/char_refs.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace skarvel {

namespace {

// Each entry is one byte of name length, the name, one byte of value length and the value's
// UTF-8 bytes, in byte order of the names: one block of some 27 KiB instead of 2231 pairs of
// pointers.
// clang-format off
constexpr char entries[] =
"""

FOOTER = """\
// clang-format on

std::string_view name_at(std::size_t i) {
  const char* at = entries + starts[i];
  return {at + 1, static_cast<unsigned char>(at[0])};
}

}  // namespace

std::size_t longest_char_ref(std::string_view text, std::string_view& value) {
  for (std::size_t size = text.size() < max_char_ref_name ? text.size() : max_char_ref_name;
       size >= 2; --size) {
    const std::string_view name = text.substr(0, size);
    std::size_t low = 0;
    std::size_t high = std::size(starts);
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (name_at(mid) < name) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    if (low < std::size(starts) && name_at(low) == name) {
      const char* at = entries + starts[low] + 1 + size;
      value = {at + 1, static_cast<unsigned char>(at[0])};
      return size;
    }
  }
  return 0;
}

}  // namespace skarvel
"""


def octal(data):
    # Three octal digits always, so that no digit after an escape is taken into it.
    return "".join(chr(b) if 0x20 <= b < 0x7F and chr(b) not in '"\\?' else "\\%03o" % b
                   for b in data)


def main():
    names = sorted(html.entities.html5, key=lambda n: n.encode())
    longest = max(len(n) for n in names)
    assert longest == 32, longest
    out = [HEADER]
    starts = []
    at = 0
    line = ""
    for name in names:
        value = html.entities.html5[name].encode("utf-8")
        entry = bytes([len(name)]) + name.encode() + bytes([len(value)]) + value
        starts.append(at)
        at += len(entry)
        piece = octal(entry)
        if len(line) + len(piece) > 92:
            out.append('    "%s"\n' % line)
            line = ""
        line += piece
    out.append('    "%s";\n\n' % line)
    assert at < 65536
    out.append("constexpr std::uint16_t starts[] = {\n")
    row = "   "
    for s in starts:
        item = " %d," % s
        if len(row) + len(item) > 100:
            out.append(row + "\n")
            row = "   "
        row += item
    out.append(row + "\n};\n")
    out.append(FOOTER)
    print("".join(out), end="")


main()
