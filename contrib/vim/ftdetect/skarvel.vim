" Skarvel page scripts have no extension of their own: a script is a *.txt file, an include file
" often a *.inc file. Both extensions belong to many other kinds of file, so the content decides.
"
" A *.txt file is a script when it starts with the converter's header, or when its first line
" that starts with a command letter is a page definition: d or D, a page digit, a separator and a
" file name without blanks ("d1 index.htm"). Lines with any other first byte are comments to
" Skarvel and are passed over, and so are v lines that set a value for every page before it
" ("v site=Notes") and i lines that include one file ("i site.inc"), which hold such values;
" prose gives itself away by a first command-letter line such as "The ..." or "It ...".
"
" A *.inc file is taken only when none of its first lines could be anything but Skarvel: every one
" of the first ten lines that are neither blank nor ';' comments is a command letter with its page
" digits and flags followed by a blank, and there is at least one. A g:filetype_inc of the user's
" is left alone.

function! s:IsCommandLetter(byte) abort
  return a:byte =~# '^[dDsShHfFmMlLtTiIeEvV]$'
endfunction

function! s:DetectScript() abort
  if getline(1) =~# '^; Source for HTML file '
    return 1
  endif
  for lnum in range(1, min([line('$'), 200]))
    let line = getline(lnum)
    if line =~# '^[vV][ \t]\h\w*=' || line =~# '^[iI]\d*[ \t]\S\+[ \t\r]*$'
      continue
    endif
    if s:IsCommandLetter(line[0])
      return line =~# '^[dD]\d.\S\+[ \t\r]*$'
    endif
  endfor
  return 0
endfunction

function! s:DetectInclude() abort
  let commands = 0
  for lnum in range(1, min([line('$'), 200]))
    let line = getline(lnum)
    if line =~# '^[ \t\r]*$' || line[0] ==# ';'
      continue
    endif
    if line !~# '^\%([sSmMiIeEvV]\d*\|[hHfF]\d*b\=\|[lLtT]\d*\%(bi\|ib\|[bi]\)\=\|[dD]\d\)[ \t]'
      return 0
    endif
    let commands += 1
    if commands == 10
      break
    endif
  endfor
  return commands > 0
endfunction

" filetype.vim has already made a *.txt file 'text' and a *.inc file one of its guesses; these
" commands run after it and overrule that.
autocmd BufNewFile,BufRead *.txt
      \ if (&filetype ==# '' || &filetype ==# 'text') && s:DetectScript()
      \ |   set filetype=skarvel
      \ | endif
autocmd BufNewFile,BufRead *.inc
      \ if !exists('g:filetype_inc') && s:DetectInclude()
      \ |   set filetype=skarvel
      \ | endif
