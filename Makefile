# The two commands: `make demo` runs the program against the development
# service and portal; `make test` runs every test suite. Both set up first.
# `make dist` writes a release tarball of HEAD, which builds with no network.
BUILD ?= build
JOBS ?= $(shell nproc)
# Let clones in other folders share compiled objects through ccache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: setup build test demo dist clean

setup:
	bash scripts/setup

build: setup
	bash scripts/build $(BUILD) $(JOBS)

test: build
	bash scripts/test $(BUILD)

demo: build
	bash scripts/demo $(BUILD)

dist: setup
	bash scripts/dist

clean:
	rm -rf $(BUILD)
