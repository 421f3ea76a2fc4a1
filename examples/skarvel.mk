# The rules of one example site, included by the Makefile in its folder after it has named the
# site's script in `script` and its pages in `pages` (html/index.htm for a page in a subfolder,
# which is made when missing). make runs in the site's folder, as Skarvel does: the names Skarvel
# writes into the dependency file are the names make reads here.

depfile := $(script:.txt=.d)

# build/release/skarvel of this source tree when it exists, otherwise skarvel from the PATH.
built := $(wildcard $(dir $(lastword $(MAKEFILE_LIST)))../build/release/skarvel)
SKARVEL ?= $(if $(built),$(abspath $(built)),skarvel)

all: $(pages)

# The folders the pages go into, such as html/ for html/index.htm; Skarvel makes no folder.
page_dirs := $(patsubst %/,%,$(filter-out ./,$(sort $(dir $(pages)))))

# One run writes every page, and the dependency file, which adds the script and each include
# file it read to the pages' prerequisites. With --strict, errors in the script fail the run.
# The folders are order-only: a page is not built again because its folder's time changed.
$(pages) &: $(script) | $(page_dirs)
	$(SKARVEL) --strict --depfile=$(depfile) $(script)

$(page_dirs):
	mkdir -p $@

-include $(depfile)

clean:
	rm -f $(pages) $(depfile)

.PHONY: all clean
# Pages of a failed run are removed, so that the next make builds them again.
.DELETE_ON_ERROR:
