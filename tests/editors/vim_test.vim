" Loads contrib/vim the way Vim does and checks the filetype it detects and the syntax groups it
" gives. Run by vim_test.sh, which sets SKARVEL_ROOT (the source tree), SKARVEL_WORK (a scratch
" folder holding converter output) and SKARVEL_RESULT (where the failures are written).

let s:root = $SKARVEL_ROOT
let s:work = $SKARVEL_WORK
let &runtimepath = s:root . '/contrib/vim,' . &runtimepath
filetype on
syntax on

let s:failures = []

function! s:Fail(message) abort
  call add(s:failures, a:message)
endfunction

" Which files are scripts. '!' before a filetype means any filetype but that one.
let s:scratch = {
      \ 'hash-comment.txt': ['# a site', 'd1 index.htm'],
      \ 'todo.txt': ['Things to do', 'd1 index.htm'],
      \ 'board.txt': ['D1 Mini wiring', 'pin 4 to the relay'],
      \ 'constants.inc': ['; constants', 'SECTION .data', "msg db 'hi', 0"],
      \ 'page.inc': ['<?php', 'echo 1;'],
      \ 'one-line.inc': ['t1b Note:'],
      \ 'values.txt': ['; site', 'v site=Notes', 'd1 index.htm'],
      \ 'prose.txt': ['Every line is prose.', 'd1 index.htm'],
      \ 'site-first.txt': ['i site.inc', 'd1 index.htm'],
      \ 'i-prose.txt': ['I think so.', 'd1 index.htm'],
      \ 'values.inc': ['v2 up=../index.htm', 'E <title>$title</title>', 'e <p>'],
      \ }
for [s:name, s:lines] in items(s:scratch)
  call writefile(s:lines, s:work . '/' . s:name)
endfor
let s:filetypes = [
      \ [s:root . '/examples/site/site.txt', 'skarvel'],
      \ [s:root . '/docs/manual/manual.txt', 'skarvel'],
      \ [s:root . '/tests/editors/sample.txt', 'skarvel'],
      \ [s:work . '/hash-comment.txt', 'skarvel'],
      \ [s:work . '/values.txt', 'skarvel'],
      \ [s:work . '/prose.txt', 'text'],
      \ [s:work . '/site-first.txt', 'skarvel'],
      \ [s:work . '/i-prose.txt', 'text'],
      \ [s:work . '/page.txt', 'skarvel'],
      \ [s:work . '/no-definition.txt', 'skarvel'],
      \ [s:root . '/docs/readme.txt', 'text'],
      \ [s:work . '/todo.txt', 'text'],
      \ [s:work . '/board.txt', 'text'],
      \ [s:root . '/CMakeLists.txt', 'cmake'],
      \ [s:root . '/examples/site/menu.inc', 'skarvel'],
      \ [s:root . '/examples/garden/head.inc', 'skarvel'],
      \ [s:root . '/docs/manual/foot.inc', 'skarvel'],
      \ [s:work . '/one-line.inc', 'skarvel'],
      \ [s:work . '/values.inc', 'skarvel'],
      \ [s:work . '/constants.inc', '!skarvel'],
      \ [s:work . '/page.inc', 'php'],
      \ ]
for [s:file, s:expected] in s:filetypes
  if !filereadable(s:file)
    call s:Fail(s:file . ': missing')
    continue
  endif
  execute 'edit ' . fnameescape(s:file)
  let s:ok = s:expected[0] ==# '!' ? &filetype !=# s:expected[1:] : &filetype ==# s:expected
  if !s:ok
    call s:Fail(printf('%s: filetype %s, expected %s', s:file, string(&filetype), s:expected))
  endif
  bwipeout!
endfor

" Syntax groups, line by line of sample.txt: the line, then its parts in order, each with the
" pattern that the group of every one of its columns must match.
let s:html = 'html\w*'
let s:syntax = [
      \ ['; Every kind of page-script line, for the editor tests. Lines end in CR LF.',
      \   [['; Every kind of page-script line, for the editor tests. Lines end in CR LF.',
      \     'skarvelComment']]],
      \ ['d1 index.htm', [['d', 'skarvelDefineCommand'], ['1', 'skarvelDefinePage'],
      \   [' ', 'skarvelDefineSep'], ['index.htm', 'skarvelDefineFile']]],
      \ ['D2 b.htm', [['D', 'skarvelDefineCommand'], ['2', 'skarvelDefinePage'],
      \   [' ', 'skarvelDefineSep'], ['b.htm', 'skarvelDefineFile']]],
      \ ['d12 a.htm', [['d', 'skarvelDefineCommand'], ['1', 'skarvelDefinePage'],
      \   ['2', 'skarvelDefineSep'], [' a.htm', 'skarvelDefineFile']]],
      \ ['S <html><head>', [['S', 'skarvelSourceCommand'], [' ', 'skarvelSourceSep'],
      \   ['<html><head>', s:html]]],
      \ ['S13 <p>Two pages</p>', [['S', 'skarvelSourceCommand'], ['13', 'skarvelSourcePages'],
      \   [' ', 'skarvelSourceSep'], ['<p>', s:html], ['Two pages', 'skarvelSourceHtml'],
      \   ['</p>', s:html]]],
      \ ['s1 <p>', [['s', 'skarvelSourceCommand'], ['1', 'skarvelSourcePages'],
      \   [' ', 'skarvelSourceSep'], ['<p>', s:html]]],
      \ ['S<p>', [['S', 'skarvelSourceCommand'], ['<', 'skarvelSourceSep'],
      \   ['p', 'skarvelSourceHtml'], ['>', 'htmlError']]],
      \ ['S2 <a href="x.htm">unclosed', [['S', 'skarvelSourceCommand'],
      \   ['2', 'skarvelSourcePages'], [' ', 'skarvelSourceSep'], ['<a href="x.htm">', s:html],
      \   ['unclosed', 'htmlLink']]],
      \ ['S1 <!-- a comment that goes on', [['S', 'skarvelSourceCommand'],
      \   ['1', 'skarvelSourcePages'], [' ', 'skarvelSourceSep'],
      \   ['<!-- a comment that goes on', 'htmlComment\w*']]],
      \ ['T2 after the comment <i>really</i>', [['T', 'skarvelTextCommand'],
      \   ['2', 'skarvelTextPages'], [' ', 'skarvelTextSep'], ['after the comment ', 'skarvelText'],
      \   ['<i>', s:html]]],
      \ ['h1b www.example.org/', [['h', 'skarvelAddressCommand'], ['1', 'skarvelAddressPages'],
      \   ['b', 'skarvelAddressFlag'], [' ', 'skarvelAddressSep'],
      \   ['www.example.org/', 'skarvelAddress']]],
      \ ['h2 www.example.org/', [['h', 'skarvelAddressCommand'], ['2', 'skarvelAddressPages'],
      \   [' ', 'skarvelAddressSep'], ['www.example.org/', 'skarvelAddress']]],
      \ ['hbar/x', [['h', 'skarvelAddressCommand'], ['b', 'skarvelAddressFlag'],
      \   ['a', 'skarvelAddressSep'], ['r/x', 'skarvelAddress']]],
      \ ['H1B x', [['H', 'skarvelAddressCommand'], ['1', 'skarvelAddressPages'],
      \   ['B', 'skarvelAddressSep'], [' x', 'skarvelAddress']]],
      \ ['f1 archive/pub', [['f', 'skarvelAddressCommand'], ['1', 'skarvelAddressPages'],
      \   [' ', 'skarvelAddressSep'], ['archive/pub', 'skarvelAddress']]],
      \ ['m1 someone@example.org', [['m', 'skarvelMailCommand'], ['1', 'skarvelMailPages'],
      \   [' ', 'skarvelMailSep'], ['someone@example.org', 'skarvelMailAddress']]],
      \ ['mb name', [['m', 'skarvelMailCommand'], ['b', 'skarvelMailSep'],
      \   [' name', 'skarvelMailAddress']]],
      \ ['L1bi text', [['L', 'skarvelLinkCommand'], ['1', 'skarvelLinkPages'],
      \   ['bi', 'skarvelLinkFlags'], [' ', 'skarvelLinkFlagSep'], ['text', 'skarvelLinkText']]],
      \ ['l2i Write to us', [['l', 'skarvelLinkCommand'], ['2', 'skarvelLinkPages'],
      \   ['i', 'skarvelLinkFlags'], [' ', 'skarvelLinkFlagSep'],
      \   ['Write to us', 'skarvelLinkText']]],
      \ ['L1 Home', [['L', 'skarvelLinkCommand'], ['1', 'skarvelLinkPages'],
      \   [' ', 'skarvelLinkSep'], ['Home', 'skarvelLinkText']]],
      \ ['t2b New:', [['t', 'skarvelTextCommand'], ['2', 'skarvelTextPages'],
      \   ['b', 'skarvelTextFlags'], [' ', 'skarvelTextFlagSep'], ['New:', 'skarvelText']]],
      \ ['tbb x', [['t', 'skarvelTextCommand'], ['b', 'skarvelTextFlags'],
      \   ['b', 'skarvelTextFlagSep'], [' x', 'skarvelText']]],
      \ ['T2  the pond is finished.', [['T', 'skarvelTextCommand'], ['2', 'skarvelTextPages'],
      \   [' ', 'skarvelTextSep'], [' the pond is finished.', 'skarvelText']]],
      \ ['T <b>bold</b> words', [['T', 'skarvelTextCommand'], [' ', 'skarvelTextSep'],
      \   ['<b>', s:html], ['bold', 'htmlBold'], ['</b>', s:html], [' words', 'skarvelText']]],
      \ ['tB x', [['t', 'skarvelTextCommand'], ['B x', 'skarvelTextNoForm']]],
      \ ['tx y', [['t', 'skarvelTextCommand'], ['x y', 'skarvelTextNoForm']]],
      \ ['i menu.inc', [['i', 'skarvelIncludeCommand'], [' ', 'skarvelIncludeSep'],
      \   ['menu.inc', 'skarvelIncludeFile']]],
      \ ['I2 head.inc', [['I', 'skarvelIncludeCommand'], ['2', 'skarvelIncludePages'],
      \   [' ', 'skarvelIncludeSep'], ['head.inc', 'skarvelIncludeFile']]],
      \ ['v title=Home', [['v', 'skarvelValueCommand'], [' ', 'skarvelValueSep'],
      \   ['title', 'skarvelValueName'], ['=', 'skarvelValueSign'], ['Home', 'skarvelValue']]],
      \ ['V2 path=${root}a/$page.htm', [['V', 'skarvelValueCommand'], ['2', 'skarvelValuePages'],
      \   [' ', 'skarvelValueSep'], ['path', 'skarvelValueName'], ['=', 'skarvelValueSign'],
      \   ['${root}', 'skarvelValueRef'], ['a/', 'skarvelValue'], ['$page', 'skarvelValueRef'],
      \   ['.htm', 'skarvelValue']]],
      \ ['v1 cost=$$5 $ x ${a-b}$', [['v', 'skarvelValueCommand'], ['1', 'skarvelValuePages'],
      \   [' ', 'skarvelValueSep'], ['cost', 'skarvelValueName'], ['=', 'skarvelValueSign'],
      \   ['$$', 'skarvelValueEscape'], ['5 $ x ', 'skarvelValue'], ['${a-b}', 'skarvelValueRef'],
      \   ['$', 'skarvelValue']]],
      \ ['v page=x', [['v', 'skarvelValueCommand'], [' ', 'skarvelValueSep'],
      \   ['page=x', 'skarvelValueNoName']]],
      \ ['v noequals', [['v', 'skarvelValueCommand'], [' ', 'skarvelValueSep'],
      \   ['noequals', 'skarvelValueNoName']]],
      \ ['Vx=1', [['V', 'skarvelValueCommand'], ['x', 'skarvelValueSep'],
      \   ['=1', 'skarvelValueNoName']]],
      \ ['E <title>${title-Untitled}</title>', [['E', 'skarvelValueSourceCommand'],
      \   [' ', 'skarvelValueSourceSep'], ['<title>', s:html],
      \   ['${title-Untitled}', 'skarvelValueRef'], ['</title>', s:html]]],
      \ ['e2 <a href="${root}index.htm"${current_home-}>$$5 $ $a_1.</a>',
      \   [['e', 'skarvelValueSourceCommand'], ['2', 'skarvelValueSourcePages'],
      \   [' ', 'skarvelValueSourceSep'], ['<a href="', s:html], ['${root}', 'skarvelValueRef'],
      \   ['index.htm"', 'htmlString'], ['${current_home-}', 'skarvelValueRef'], ['>', s:html],
      \   ['$$', 'skarvelValueEscape'], ['5 $ ', 'htmlLink'], ['$a_1', 'skarvelValueRef'],
      \   ['.', 'htmlLink'], ['</a>', s:html]]],
      \ ['E1 ${a ${} ${1} $-', [['E', 'skarvelValueSourceCommand'],
      \   ['1', 'skarvelValueSourcePages'], [' ', 'skarvelValueSourceSep'],
      \   ['${a ${} ${1} $-', 'skarvelValueSourceHtml']]],
      \ ['E<b>$x', [['E', 'skarvelValueSourceCommand'], ['<', 'skarvelValueSourceSep'],
      \   ['b', 'skarvelValueSourceHtml'], ['>', 'htmlError'], ['$x', 'skarvelValueRef']]],
      \ ['S <a href="$x">$y', [['S', 'skarvelSourceCommand'], [' ', 'skarvelSourceSep'],
      \   ['<a href="$x">', s:html], ['$y', 'htmlLink']]],
      \ ['x1 foo', [['x1 foo', 'skarvelComment']]],
      \ [';3 note', [[';3 note', 'skarvelComment']]],
      \ ]

execute 'edit ' . fnameescape(s:root . '/tests/editors/sample.txt')
if &fileformat !=# 'dos'
  call s:Fail('sample.txt: fileformat ' . &fileformat . ', expected dos')
endif
" A detection fault has been reported above; the groups are checked all the same.
if &filetype !=# 'skarvel'
  setlocal filetype=skarvel
endif
let s:buffer = getline(1, '$')
for [s:text, s:parts] in s:syntax
  let s:lnum = index(s:buffer, s:text) + 1
  if s:lnum == 0
    call s:Fail(printf('sample.txt has no line %s', string(s:text)))
    continue
  endif
  let s:joined = join(map(copy(s:parts), 'v:val[0]'), '')
  if s:text !~# '^\V' . escape(s:joined, '\')
    call s:Fail(printf('the parts %s do not spell the start of %s', string(s:joined),
          \ string(s:text)))
    continue
  endif
  let s:col = 1
  for [s:part, s:pattern] in s:parts
    for s:c in range(s:col, s:col + len(s:part) - 1)
      let s:group = synIDattr(synID(s:lnum, s:c, 1), 'name')
      if s:group !~# '^\%(' . s:pattern . '\)$'
        call s:Fail(printf('%s, column %d (%s in %s): group %s, expected %s', string(s:text),
              \ s:c, string(s:text[s:c - 1]), string(s:part), string(s:group), s:pattern))
        break
      endif
    endfor
    let s:col += len(s:part)
  endfor
endfor

" In the real scripts every line starts afresh, whatever HTML the line before left open: its first
" byte is a command letter or a comment.
for s:script in ['examples/site/site.txt', 'examples/site/menu.inc', 'examples/garden/garden.txt',
      \ 'examples/garden/head.inc', 'docs/manual/manual.txt', 'docs/manual/head.inc',
      \ 'docs/manual/foot.inc']
  execute 'edit ' . fnameescape(s:root . '/' . s:script)
  for s:lnum in range(1, line('$'))
    let s:line = getline(s:lnum)
    if s:line ==# ''
      continue
    endif
    let s:group = synIDattr(synID(s:lnum, 1, 1), 'name')
    let s:expected = s:line =~# '^[dDsShHfFmMlLtTiIeEvV]' ? 'skarvel\a\+Command' : 'skarvelComment'
    if s:group !~# '^' . s:expected . '$'
      call s:Fail(printf('%s:%d: %s starts with group %s', s:script, s:lnum, string(s:line),
            \ string(s:group)))
    endif
  endfor
  bwipeout!
endfor

" Every group is linked, directly or through other groups, to a highlight group of the colour
" schemes.
function! s:LinkChain(name) abort
  let chain = []
  let name = a:name
  while name !=# '' && len(chain) < 10
    call add(chain, name)
    let name = matchstr(execute('highlight ' . name), 'links to \zs\w\+')
  endwhile
  return chain
endfunction

let s:expected_links = {
      \ 'skarvelComment': 'Comment', 'skarvelTextCommand': 'Statement',
      \ 'skarvelSourcePages': 'Number', 'skarvelLinkFlags': 'Type',
      \ 'skarvelAddressSep': 'Delimiter', 'skarvelIncludeFile': 'String',
      \ 'skarvelMailAddress': 'Underlined', 'skarvelLinkText': 'Identifier',
      \ 'skarvelTextNoForm': 'Error', 'skarvelValueNoName': 'Error',
      \ 'skarvelValueName': 'Identifier', 'skarvelValueRef': 'PreProc',
      \ 'skarvelValueEscape': 'SpecialChar',
      \ }
for [s:name, s:target] in items(s:expected_links)
  let s:chain = s:LinkChain(s:name)
  if index(s:chain, s:target) < 0
    call s:Fail(printf('%s links to %s, expected %s', s:name, join(s:chain[1:], ' -> '),
          \ s:target))
  endif
endfor

call writefile(s:failures, $SKARVEL_RESULT)
qall!
