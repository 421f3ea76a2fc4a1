# The rules of one example site, included by the Makefile in its folder after it has named the
# site's script in `script` and its pages in `pages`. make runs in the site's folder, as Skarvel
# does: the names Skarvel writes into the dependency file are the names make reads here.

depfile := $(script:.txt=.d)

# build/release/skarvel of this source tree when it exists, otherwise skarvel from the PATH.
built := $(wildcard $(dir $(lastword $(MAKEFILE_LIST)))../build/release/skarvel)
SKARVEL ?= $(if $(built),$(abspath $(built)),skarvel)

all: $(pages)

# One run writes every page, and the dependency file, which adds the script and each include
# file it read to the pages' prerequisites. With --strict, errors in the script fail the run.
$(pages) &: $(script)
	$(SKARVEL) --strict --depfile=$(depfile) $(script)

-include $(depfile)

clean:
	rm -f $(pages) $(depfile)

.PHONY: all clean
# Pages of a failed run are removed, so that the next make builds them again.
.DELETE_ON_ERROR:
