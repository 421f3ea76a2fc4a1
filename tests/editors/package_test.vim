" Run by package_test.sh in a Vim without user settings: the Vim files of the unpacked package
" (SKARVEL_PACKAGE_ROOT) must do their work where Debian's Vim reads the system's add-ons.
" Failures go to SKARVEL_RESULT.

let s:root = $SKARVEL_PACKAGE_ROOT
let s:system = '/usr/share/vim/vimfiles'
let s:failures = []

" The package's root takes the place of the system's vimfiles and of its after/ folder, at their
" places on this Vim's own runtime path.
let s:dirs = split(&runtimepath, ',')
if index(s:dirs, s:system) < 0
  call add(s:failures, 'this Vim does not read ' . s:system . ': runtimepath=' . &runtimepath)
else
  let &runtimepath = join(map(s:dirs,
        \ {_, dir -> dir ==# s:system || dir =~# '^' . s:system . '/' ? s:root . dir : dir}), ',')
  filetype on
  syntax on

  " The example site's script and include file as the package ships them: each file, a line of
  " it, and the group of that line's first column.
  let s:examples = s:root . '/usr/share/doc/skarvel/examples/site/'
  for [s:name, s:line, s:group] in [
        \ ['site.txt', 'd0 index.htm', 'skarvelDefineCommand'],
        \ ['site.txt', '; The example site: three pages that share a head, a menu and a footer. Each page says its own',
        \  'skarvelComment'],
        \ ['site.txt', 'v0 title=home', 'skarvelValueCommand'],
        \ ['menu.inc', 'S <html>', 'skarvelSourceCommand'],
        \ ['menu.inc', 'e <p><a href="${root}index.htm"${here_home-}>Home</a> |',
        \  'skarvelValueSourceCommand'],
        \ ]
    let s:file = s:examples . s:name
    if !filereadable(s:file)
      call add(s:failures, s:file . ': not in the package')
      continue
    endif
    execute 'edit ' . fnameescape(s:file)
    if &filetype !=# 'skarvel'
      call add(s:failures, printf('%s: filetype %s, expected skarvel', s:name, string(&filetype)))
    endif
    if get(b:, 'current_syntax', '') !=# 'skarvel'
      call add(s:failures, printf('%s: syntax %s, expected skarvel',
            \ s:name, string(get(b:, 'current_syntax', ''))))
    endif
    let s:lnum = index(getline(1, '$'), s:line) + 1
    if s:lnum == 0
      call add(s:failures, s:name . ': no line ' . string(s:line))
    elseif synIDattr(synID(s:lnum, 1, 1), 'name') !=# s:group
      call add(s:failures, printf('%s:%d: group %s, expected %s', s:name, s:lnum,
            \ string(synIDattr(synID(s:lnum, 1, 1), 'name')), s:group))
    endif
    bwipeout!
  endfor

  " Both files came from the package, not from anywhere else on the runtime path.
  let s:loaded = split(execute('scriptnames'), "\n")
  for s:part in ['ftdetect', 'syntax']
    let s:expected = s:root . s:system . '/' . s:part . '/skarvel.vim'
    if empty(filter(copy(s:loaded), {_, entry -> stridx(entry, s:expected) >= 0}))
      call add(s:failures, s:expected . ' not loaded; loaded:' . "\n" . join(s:loaded, "\n"))
    endif
  endfor
endif

call writefile(s:failures, $SKARVEL_RESULT)
qall!
