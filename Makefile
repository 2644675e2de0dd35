# SPDX-License-Identifier: MIT
# Wraps CMake's presets (CMakePresets.json): each build lives in a folder
# of its own, build/ and build-VARIANT/ beside it, configured, built and
# tested by `cmake --workflow --preset NAME` as an IDE would.  The Debian
# packages that the targets on the command line need must be there: ./dev
# installs them (dev.packages); where one is missing, CMake or the tool
# that it would bring says so.

# pipefail: a build's status survives the filter on its output.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
CMAKE := cmake
# The Debian release that test-release checks, as .ci/releases names it:
# bookworm, Debian 12, unless set (trixie, forky, sid).
SUITE ?= bookworm
PREFIX ?= /usr/local
DESTDIR ?=
# How many jobs the builds and suites run at once: all processors, or the
# N of make's own -jN (make -j2 test), whose jobserver the builds then join
# through the recipes marked '+', with no -j of their own (which would
# leave it, with a warning).  make's flags are known only in a recipe.
NPROC := $(shell nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL := $(NPROC)
export CTEST_PARALLEL_LEVEL = $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(NPROC))
BUILD = $(if $(filter -j%,$(MAKEFLAGS)),env -u CMAKE_BUILD_PARALLEL_LEVEL) $(CMAKE)
MAKEFLAGS += --no-print-directory

.PHONY: all run test test-maintainer test-sanitize test-memcheck test-static test-musl test-clang \
	test-release test-hardening install dist package bench lint clean distclean

all:
	@$(CMAKE) --preset default >/dev/null
	+@$(BUILD) --build --preset default

run: all
	@build/intecho

# The suite against the default build, and against each variant: the
# default with every warning an error (a maintainer's, as CI's builds
# are), the sanitizers, fully static, static on musl (libf2c built for
# musl from Debian's source package, kept in the build folder), clang, and
# every run of intecho under valgrind's memcheck.
test test-maintainer test-sanitize test-static test-musl test-clang test-memcheck:
	+@$(BUILD) --workflow --preset $(or $(patsubst test-%,%,$(filter test-%,$@)),default)

# Debian's own check of the default build's hardening, beside the suite's
# readelf test, for what the architecture and C library allow: the test
# labelled hardening, which may not skip here.
test-hardening: all
	@ctest --preset hardening

# The Debian release SUITE checked as its line in .ci/releases says, in
# systems made afresh as a user with subordinate ids (as root, the user
# intecho-check), working in build-release.
test-release:
	@SUITE=$(SUITE) .ci/test-release build-release

install: all
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build --prefix "$(PREFIX)"

# The release tarball, build/intecho-VERSION.tar.gz.
dist:
	@scripts/dist build

# The Debian package, by dpkg-buildpackage from the release tarball, in
# build.
package:
	@scripts/package build

bench: all
	+@$(CMAKE) --preset static >/dev/null && $(BUILD) --build --preset static
	+@$(CMAKE) --preset musl >/dev/null && $(BUILD) --build --preset musl
	+@$(BUILD) --build build --target bench_programs
	+@$(BUILD) --build build-musl --target bench_programs
	@bench/run.sh build build-static build-musl

lint: all
	@scripts/lint build

clean:
	@[ ! -f build/CMakeCache.txt ] || $(CMAKE) --build build --target clean

# Only the folders made here.
distclean:
	rm -rf --one-file-system build build-maintainer build-sanitize build-static build-musl \
		build-clang build-release
