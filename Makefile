# The two commands: `make demo` runs the program against the development
# service and portal; `make test` runs every test suite. Both set up first.
# `make dist` writes a release tarball of HEAD, which builds with no network;
# it needs only git, node and npm (and python3), as the page's build does, so
# it sets nothing up.
# `make stress SUITES="a b"` runs suites 30 times in a row under CPU load
# (scripts/stress; RUNS, LOAD and LABELS change it).
BUILD ?= build
JOBS ?= $(shell nproc)
# Let clones in other folders share compiled objects through ccache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: setup build test demo dist stress clean

setup:
	bash scripts/setup

build: setup
	bash scripts/build $(BUILD) $(JOBS)

test: build
	bash scripts/test $(BUILD)

demo: build
	bash scripts/demo $(BUILD)

dist:
	bash scripts/dist

stress: build
	bash scripts/stress --build $(BUILD) $(if $(RUNS),--runs $(RUNS)) $(if $(LOAD),--load $(LOAD)) \
	  $(foreach l,$(LABELS),--label $(l)) -- $(SUITES)

clean:
	rm -rf $(BUILD)
