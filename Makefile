# SPDX-License-Identifier: MIT
# Wraps CMake.  Each build lives in a folder of its own, configured on first
# use (with CMake's default generator; a folder configured otherwise keeps
# its own).  The Debian packages that the targets on the command line need
# must be there: ./dev installs them (scripts/install-deps).
#
# BUILD: the build folder (default build); the variants go beside it, as
# $(BUILD)-sanitize, $(BUILD)-static, $(BUILD)-musl, $(BUILD)-clang.

# pipefail: a build's status survives the filter on its output.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
CMAKE := cmake
CTEST := ctest
BUILD ?= build
# The Debian release that test-release checks, as .ci/releases names it:
# bookworm, Debian 12, unless set (trixie, forky, sid).
SUITE ?= bookworm
PREFIX ?= /usr/local
DESTDIR ?=
# How many jobs the builds and suites run at once when make is given no
# -jN: all processors (make NPROC=2 test caps them).
NPROC := $(shell nproc 2>/dev/null || echo 2)
# No __libc_freeres at exit: it flushes stdio, which _exit(2) does not, and
# would write again what intecho's signal handlers leave unflushed.
MEMCHECK := valgrind -q --error-exitcode=99 --leak-check=full \
	--errors-for-leak-kinds=definite --track-origins=yes --run-libc-freeres=no

# CI's builds fail on a warning; a user's and a distribution's, which a
# newer compiler may warn in, do not.
WERROR := $(if $(filter true,$(CI)),-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

# No Entering/Leaving lines from the make that CMake's Makefiles run.
MAKEFLAGS += --no-print-directory
# The user's -j reaches CMake's own make through the jobserver (the +
# before each build); without one, all processors.
jobs = $(if $(findstring -j,$(MAKEFLAGS)),,-j $(NPROC))

# $(call build,FOLDER,CMAKE OPTIONS): configures if need be, then builds.
# Quiet when the build is up to date (Ninja's own line for that is
# dropped).  A folder whose configure failed (it has a cache but no build
# system) is configured again, and so is one configured before GoogleTest
# was installed, so that its suite gets built.
define build
	@if [ ! -f $(1)/CMakeCache.txt ] || { [ ! -f $(1)/Makefile ] && [ ! -f $(1)/build.ninja ]; }; then \
		$(CMAKE) -S . -B $(1) -DCMAKE_TARGET_MESSAGES=OFF $(WERROR) $(2); \
	elif grep -q '^GTEST_INCLUDE_DIR:PATH=.*NOTFOUND' $(1)/CMakeCache.txt && \
		[ -f /usr/include/gtest/gtest.h ]; then \
		$(CMAKE) $(1) >/dev/null; \
	fi
	+@if grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja' $(1)/CMakeCache.txt; then \
		$(CMAKE) --build $(1) $(jobs) | { grep -v '^ninja: no work to do\.$$' || true; }; \
	else \
		$(CMAKE) --build $(1) $(jobs); \
	fi
endef

# $(call test_in,FOLDER): the whole suite, as many tests at a time as
# make's own -jN says (make -j8 test), or NPROC, all processors, without N.
ctest_jobs = $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(NPROC))
test_in = @$(CTEST) --test-dir $(1) --output-on-failure -j $(ctest_jobs)

.PHONY: all run test test-sanitize test-memcheck test-static test-musl test-clang \
	test-release test-hardening install dist package bench \
	lint need clean distclean

all: need
	$(call build,$(BUILD))

run: all
	@$(BUILD)/intecho

test: all
	$(call test_in,$(BUILD))

# AddressSanitizer and UndefinedBehaviorSanitizer, intecho and tests alike.
test-sanitize: need
	$(call build,$(BUILD)-sanitize,-DINTECHO_SANITIZE=ON)
	$(call test_in,$(BUILD)-sanitize)

# Every run of intecho under valgrind's memcheck.
test-memcheck: export INTECHO_TEST_WRAPPER = $(MEMCHECK)
test-memcheck: all
	$(call test_in,$(BUILD))

# A fully static intecho, a static PIE.
test-static: need
	$(call build,$(BUILD)-static,-DINTECHO_STATIC=ON)
	$(call test_in,$(BUILD)-static)

# A fully static intecho on musl, with libf2c built for musl from Debian's
# source package (kept in the build folder).
test-musl: need
	$(call build,$(BUILD)-musl,-DINTECHO_LIBC=musl)
	$(call test_in,$(BUILD)-musl)

# Built with clang: still no C++ run-time library, and the same answers.
test-clang: need
	$(call build,$(BUILD)-clang,-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
	$(call test_in,$(BUILD)-clang)

# Debian's own check of the default build's hardening, beside the suite's
# readelf test, for what the architecture and C library allow.
test-hardening: all
	@scripts/test-hardening "$$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' $(BUILD)/CMakeCache.txt)" \
		$(BUILD)/intecho $(BUILD)/intecho-objects.txt

# The Debian release SUITE checked as its line in .ci/releases says, in
# systems made afresh as a user with subordinate ids (as root, the user
# intecho-check), working in $(BUILD)-release.
test-release: need
	@SUITE=$(SUITE) scripts/test-release $(BUILD)-release

install: all
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD) --prefix "$(PREFIX)"

# The release tarball, $(BUILD)/intecho-VERSION.tar.gz.
dist:
	@scripts/dist $(BUILD)

# The Debian package, by dpkg-buildpackage from the release tarball, in
# $(BUILD).
package: need
	@scripts/package $(BUILD)

bench: all
	$(call build,$(BUILD)-static,-DINTECHO_STATIC=ON)
	$(call build,$(BUILD)-musl,-DINTECHO_LIBC=musl)
	+@$(CMAKE) --build $(BUILD) --target bench_programs $(jobs)
	+@$(CMAKE) --build $(BUILD)-musl --target bench_programs $(jobs)
	@bench/run.sh $(BUILD) $(BUILD)-static $(BUILD)-musl

lint: all
	@scripts/lint $(BUILD)

# What the targets on the command line need is there, or make stops with
# the ./dev command that installs it: make itself installs nothing.
need:
	@scripts/install-deps --check $(or $(MAKECMDGOALS),all)

clean:
	+@[ ! -f $(BUILD)/CMakeCache.txt ] || $(CMAKE) --build $(BUILD) --target clean

# Only the folders made here.
distclean:
	rm -rf --one-file-system $(BUILD) $(BUILD)-sanitize $(BUILD)-static $(BUILD)-musl \
		$(BUILD)-clang $(BUILD)-release
