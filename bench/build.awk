# The build mode's page output in awk, for comparison: the same pages, byte for byte, for
# error-free scripts whose lines end in CR LF or CR (the benchmark's workload). It writes no
# console report and does not read include files, NUL or 0x1A bytes the way Skarvel does.
# Run it in the C locale, so that lengths and substrings count bytes:
#   LC_ALL=C awk -f build.awk script.txt
BEGIN {
  RS = "\r\n?"      # a line ends at CR; one LF right after it belongs to the line end
  nall = 0          # open pages, ascending: all[1..nall] hold page numbers
  cur = ""          # page digits of the last line that selected pages ("" = every open page)
}

function open_pages(    k) {
  nall = 0
  for (k = 0; k <= 9; k++) if (k in file) all[++nall] = k
}

# Writes `s` to the selected open pages; with a line end when `whole` is set.
function emit(s, whole,    j, k, d) {
  if (digits == "") {
    if (whole) { for (j = 1; j <= nall; j++) printf "%s\r\n", s > file[all[j]] }
    else if (s != "") { for (j = 1; j <= nall; j++) printf "%s", s > file[all[j]] }
    return
  }
  # A digit given twice selects its page once.
  delete done
  for (j = 1; j <= length(digits); j++) {
    k = substr(digits, j, 1) + 0
    if ((k in file) && !(k in done)) {
      done[k] = 1
      if (whole) printf "%s\r\n", s > file[k]
      else if (s != "") printf "%s", s > file[k]
    }
  }
}

# An empty line is no line: it selects nothing and writes nothing.
$0 == "" { next }

{
  c = substr($0, 1, 1)
  if (c == "d" || c == "D") {
    k = substr($0, 2, 1)
    page = (k ~ /^[0-9]$/) ? k + 0 : 0
    file[page] = substr($0, 4)
    printf "" > file[page]
    open_pages()
    next
  }
  # Page digits right after the letter; q is where the separator stands.
  digits = ""
  q = 2
  while ((ch = substr($0, q, 1)) != "" && ch >= "0" && ch <= "9") { digits = digits ch; q++ }
  cur = digits
  n = length($0)
  whole = (c >= "A" && c <= "Z")
  u = toupper(c)
  if (u == "S") {
    if (n <= 2) emit("", 1)
    else emit(substr($0, q + 1), whole)
  } else if (u == "H" || u == "F") {
    if (n < 3) next
    pre = (u == "H") ? "<a href=\"http://" : "<a href=\"ftp://"
    if (substr($0, q, 1) == "b") emit(pre substr($0, q + 2) "\" target=\"_blank\">", whole)
    else emit(pre substr($0, q + 1) "\">", whole)
  } else if (u == "M") {
    if (n < 3) next
    emit("<a href=\"mailto:" substr($0, q + 1) "\">", whole)
  } else if (u == "L" || u == "T") {
    if (n < 3) next
    c0 = substr($0, q, 1); c1 = substr($0, q + 1, 1)
    tail = (u == "L") ? "</a>" : ""
    if (c0 == " ") emit(substr($0, q + 1) tail, whole)
    else if ((c0 == "b" && c1 == "i") || (c0 == "i" && c1 == "b"))
      emit("<b><i>" substr($0, q + 3) "</i></b>" tail, whole)
    else if (c0 == "b") emit("<b>" substr($0, q + 2) "</b>" tail, whole)
    else if (c0 == "i") emit("<i>" substr($0, q + 2) "</i>" tail, whole)
  }
}

END {
  digits = cur
  emit("</font>", 1)
}
