" Vim syntax file
" Language:	Skarvel page script
"
" One command a line. The first byte is the command letter; any other first byte makes the line
" a comment. After the letter come page digits, flags, exactly one separator byte (any byte,
" usually a space) and the parameter up to the end of the line. Every part after the letter is
" reached through nextgroup, so a part is only ever recognised in its place: the 'b' of "hbar/x"
" is a flag, the '<' of "S<p>" is the separator.

if exists('b:current_syntax')
  finish
endif

" Raw source lines and texts are HTML. html.vim sets its own sync rules and its guard only when
" it is the main syntax, so it is made to think it is not.
if !empty(globpath(&runtimepath, 'syntax/html.vim'))
  let s:main_syntax_set = !exists('main_syntax')
  if s:main_syntax_set
    let main_syntax = 'skarvel'
  endif
  syntax include @skarvelHtml syntax/html.vim
  unlet! b:current_syntax
  if s:main_syntax_set
    unlet main_syntax
  endif
  unlet s:main_syntax_set
endif
" html.vim leaves the case ignored, but only a lower-case b or i is a flag.
syntax case match
syntax spell default

" Where the letters of a line are matched by several items, the one defined last wins: so the
" page digits and the flags are defined after the separator that would match the same byte.

" Any first byte that is no command letter.
syntax match skarvelComment /^[^dDsShHfFmMlLtTiIeEvV].*/ contains=@Spell

" d: one page byte, one separator byte, the file name. There is no page selection here, so a
" second digit is the separator.
syntax match skarvelDefineCommand /^[dD]/ nextgroup=skarvelDefinePage
syntax match skarvelDefinePage /./ contained nextgroup=skarvelDefineSep
syntax match skarvelDefineSep /./ contained nextgroup=skarvelDefineFile
syntax match skarvelDefineFile /.\+/ contained

" s: raw HTML.
syntax match skarvelSourceCommand /^[sS]/ nextgroup=skarvelSourcePages,skarvelSourceSep
syntax match skarvelSourceSep /./ contained nextgroup=skarvelSourceHtml
syntax match skarvelSourcePages /\d\+/ contained nextgroup=skarvelSourceSep
syntax region skarvelSourceHtml start=/\ze./ end=/$/ contained keepend oneline
      \ contains=@skarvelHtml

" h and f: a web or ftp address; the flag b opens the link in a new window.
syntax match skarvelAddressCommand /^[hHfF]/
      \ nextgroup=skarvelAddressPages,skarvelAddressFlag,skarvelAddressSep
syntax match skarvelAddressSep /./ contained nextgroup=skarvelAddress
syntax match skarvelAddressFlag /b/ contained nextgroup=skarvelAddressSep
syntax match skarvelAddressPages /\d\+/ contained nextgroup=skarvelAddressFlag,skarvelAddressSep
syntax match skarvelAddress /.\+/ contained

" m: a mail address; no flags, so a b there is the separator.
syntax match skarvelMailCommand /^[mM]/ nextgroup=skarvelMailPages,skarvelMailSep
syntax match skarvelMailSep /./ contained nextgroup=skarvelMailAddress
syntax match skarvelMailPages /\d\+/ contained nextgroup=skarvelMailSep
syntax match skarvelMailAddress /.\+/ contained

" l (link text) and t (text): without flags the separator must be a space, after the flags b, i,
" bi or ib it may be any byte. Any other byte in that place makes a line that writes nothing.
syntax match skarvelLinkCommand /^[lL]/
      \ nextgroup=skarvelLinkPages,skarvelLinkFlags,skarvelLinkSep,skarvelLinkNoForm
syntax match skarvelLinkNoForm /.\+/ contained
syntax match skarvelLinkSep / / contained nextgroup=skarvelLinkText
syntax match skarvelLinkFlagSep /./ contained nextgroup=skarvelLinkText
syntax match skarvelLinkFlags /bi\|ib\|[bi]/ contained nextgroup=skarvelLinkFlagSep
syntax match skarvelLinkPages /\d\+/ contained
      \ nextgroup=skarvelLinkFlags,skarvelLinkSep,skarvelLinkNoForm
syntax region skarvelLinkText start=/\ze./ end=/$/ contained keepend oneline
      \ contains=@skarvelHtml,@Spell

syntax match skarvelTextCommand /^[tT]/
      \ nextgroup=skarvelTextPages,skarvelTextFlags,skarvelTextSep,skarvelTextNoForm
syntax match skarvelTextNoForm /.\+/ contained
syntax match skarvelTextSep / / contained nextgroup=skarvelText
syntax match skarvelTextFlagSep /./ contained nextgroup=skarvelText
syntax match skarvelTextFlags /bi\|ib\|[bi]/ contained nextgroup=skarvelTextFlagSep
syntax match skarvelTextPages /\d\+/ contained
      \ nextgroup=skarvelTextFlags,skarvelTextSep,skarvelTextNoForm
syntax region skarvelText start=/\ze./ end=/$/ contained keepend oneline
      \ contains=@skarvelHtml,@Spell

" i: an include file.
syntax match skarvelIncludeCommand /^[iI]/ nextgroup=skarvelIncludePages,skarvelIncludeSep
syntax match skarvelIncludeSep /./ contained nextgroup=skarvelIncludeFile
syntax match skarvelIncludePages /\d\+/ contained nextgroup=skarvelIncludeSep
syntax match skarvelIncludeFile /.\+/ contained

" e and E: raw HTML as s and S write it, with the value references in it replaced.
syntax match skarvelValueSourceCommand /^[eE]/
      \ nextgroup=skarvelValueSourcePages,skarvelValueSourceSep
syntax match skarvelValueSourceSep /./ contained nextgroup=skarvelValueSourceHtml
syntax match skarvelValueSourcePages /\d\+/ contained nextgroup=skarvelValueSourceSep
syntax region skarvelValueSourceHtml start=/\ze./ end=/$/ contained keepend oneline
      \ contains=@skarvelHtml,skarvelValueRef,skarvelValueEscape

" v: a name (a letter or _, then letters, digits or _; 64 at most, and neither of the built-in
" page and root), =, and the value, which may name other values. Any other parameter sets nothing.
syntax match skarvelValueCommand /^[vV]/ nextgroup=skarvelValuePages,skarvelValueSep
syntax match skarvelValueSep /./ contained nextgroup=skarvelValueNoName,skarvelValueName
syntax match skarvelValueNoName /.\+/ contained
syntax match skarvelValueName /\%(\%(page\|root\)=\)\@!\h\w\{,63}=\@=/ contained
      \ nextgroup=skarvelValueSign
syntax match skarvelValueSign /=/ contained nextgroup=skarvelValue
syntax region skarvelValue start=/\ze./ end=/$/ contained keepend oneline
      \ contains=skarvelValueRef,skarvelValueEscape
syntax match skarvelValuePages /\d\+/ contained nextgroup=skarvelValueSep

" $NAME (the longest run of name characters), ${NAME} and ${NAME-DEFAULT} (DEFAULT up to the
" first }); $$ is a $, any other $ a byte as it stands. They stand anywhere in the text, within
" HTML tags and strings too; s and S lines share those HTML groups, so the line's letter is
" looked back for.
syntax match skarvelValueRef /\$\%(^[eEvV].*\)\@<=\%(\h\w*\|{\h\w*\%(-[^}]*\)\=}\)/ contained
      \ containedin=html.*
syntax match skarvelValueEscape /\$\%(^[eEvV].*\)\@<=\$/ contained containedin=html.*

" Every item lies within one line.
syntax sync clear
syntax sync minlines=1 maxlines=1

highlight default link skarvelDefineCommand skarvelCommand
highlight default link skarvelSourceCommand skarvelCommand
highlight default link skarvelAddressCommand skarvelCommand
highlight default link skarvelMailCommand skarvelCommand
highlight default link skarvelLinkCommand skarvelCommand
highlight default link skarvelTextCommand skarvelCommand
highlight default link skarvelIncludeCommand skarvelCommand
highlight default link skarvelValueSourceCommand skarvelCommand
highlight default link skarvelValueCommand skarvelCommand

highlight default link skarvelDefinePage skarvelPages
highlight default link skarvelSourcePages skarvelPages
highlight default link skarvelAddressPages skarvelPages
highlight default link skarvelMailPages skarvelPages
highlight default link skarvelLinkPages skarvelPages
highlight default link skarvelTextPages skarvelPages
highlight default link skarvelIncludePages skarvelPages
highlight default link skarvelValueSourcePages skarvelPages
highlight default link skarvelValuePages skarvelPages

highlight default link skarvelAddressFlag skarvelFlags
highlight default link skarvelLinkFlags skarvelFlags
highlight default link skarvelTextFlags skarvelFlags

highlight default link skarvelDefineSep skarvelSeparator
highlight default link skarvelSourceSep skarvelSeparator
highlight default link skarvelAddressSep skarvelSeparator
highlight default link skarvelMailSep skarvelSeparator
highlight default link skarvelLinkSep skarvelSeparator
highlight default link skarvelLinkFlagSep skarvelSeparator
highlight default link skarvelTextSep skarvelSeparator
highlight default link skarvelTextFlagSep skarvelSeparator
highlight default link skarvelIncludeSep skarvelSeparator
highlight default link skarvelValueSourceSep skarvelSeparator
highlight default link skarvelValueSep skarvelSeparator

highlight default link skarvelDefineFile skarvelFileName
highlight default link skarvelIncludeFile skarvelFileName
highlight default link skarvelMailAddress skarvelAddress
highlight default link skarvelLinkNoForm skarvelNoForm
highlight default link skarvelTextNoForm skarvelNoForm
highlight default link skarvelValueNoName skarvelNoForm

highlight default link skarvelComment Comment
highlight default link skarvelCommand Statement
highlight default link skarvelPages Number
highlight default link skarvelFlags Type
highlight default link skarvelSeparator Delimiter
highlight default link skarvelFileName String
highlight default link skarvelAddress Underlined
highlight default link skarvelLinkText Identifier
highlight default link skarvelNoForm Error
highlight default link skarvelValueName Identifier
highlight default link skarvelValueSign Operator
highlight default link skarvelValueRef PreProc
highlight default link skarvelValueEscape SpecialChar

let b:current_syntax = 'skarvel'
