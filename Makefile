# SPDX-License-Identifier: MIT
# Wraps CMake.  Each build lives in a folder of its own, configured on first
# use; the Debian packages it needs are installed first when missing.

CMAKE := cmake
CTEST := ctest
NPROC := $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
DESTDIR ?=
MEMCHECK := valgrind -q --error-exitcode=99 --leak-check=full \
	--errors-for-leak-kinds=definite --track-origins=yes
LINTED := $(wildcard src/*.cpp src/*.h tests/*.cpp tests/*.h)

# $(call build,FOLDER,CMAKE OPTIONS): configures if need be, then builds.
# Quiet when the build is up to date.
define build
	@[ -f $(1)/Makefile ] || $(CMAKE) -S . -B $(1) -G "Unix Makefiles" \
		-DCMAKE_TARGET_MESSAGES=OFF $(2)
	@$(CMAKE) --build $(1) -j $(NPROC) -- --no-print-directory
endef

# $(call test_in,FOLDER): the whole suite.
test_in = @$(CTEST) --test-dir $(1) --output-on-failure -j $(NPROC)

.PHONY: all run test test-sanitize test-memcheck test-static test-bare test-package test-hardening install package \
	bench bench-short lint deps clean distclean

all: deps
	$(call build,build)

run: all
	@build/intecho

test: all
	$(call test_in,build)

# AddressSanitizer and UndefinedBehaviorSanitizer, intecho and tests alike.
test-sanitize: deps
	$(call build,build-sanitize,-DINTECHO_SANITIZE=ON)
	$(call test_in,build-sanitize)

# Every run of intecho under valgrind's memcheck.
test-memcheck: export INTECHO_TEST_WRAPPER = $(MEMCHECK)
test-memcheck: deps-valgrind all
	$(call test_in,build)

# A fully static, non-PIE intecho.
test-static: deps
	$(call build,build-static,-DINTECHO_STATIC=ON)
	$(call test_in,build-static)

# The set-up on a bare Debian 12, in build-bare/ (root only).
test-bare: deps-debootstrap
	@bash scripts/test-bare

# Debian's own check of the default build's hardening, beside the suite's
# readelf test.  libf2c.a is built without -fcf-protection, so the linker
# drops the CET mark: control flow protection cannot be asked for.
test-hardening: all deps-devscripts
	@hardening-check --nocfprotection build/intecho

# The package as Debian checks it, and built the same from two folders.
test-package: package deps-lintian
	@bash scripts/test-package build/intecho_*.deb

install: all
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build --prefix "$(PREFIX)"

package: all
	@$(CMAKE) --build build --target package -- --no-print-directory

bench_args = build/intecho build-static/intecho build/bench/plain build/bench/plain_static \
	build/peak_rss build/bench/spawn

bench bench-short: deps-valgrind all
	$(call build,build-static,-DINTECHO_STATIC=ON)
	@$(CMAKE) --build build --target bench_programs -- --no-print-directory
	@bash bench/run.sh $(if $(filter bench-short,$@),--short) $(bench_args)

lint: deps-clang-format deps-clang-tidy all
	@clang-format --dry-run --Werror $(LINTED)
	@clang-tidy -p build --quiet $(filter %.cpp,$(LINTED)) >build/clang-tidy.log 2>&1; \
		status=$$?; grep -v 'warnings\? generated\.$$' build/clang-tidy.log; exit $$status

# Its standard input is not the program's: apt must not read a user's answer.
deps:
	@sh scripts/install-deps </dev/null

deps-%:
	@sh scripts/install-deps $* </dev/null

clean:
	@[ ! -f build/Makefile ] || $(CMAKE) --build build --target clean

# Only the folders made here; build-bare/ is never removed while something
# is mounted in it.
distclean:
	rm -rf build build-sanitize build-static
	@! grep -q " $(CURDIR)/build-bare[/ ]" /proc/mounts 2>/dev/null || \
		{ echo "build-bare has something mounted in it" >&2; exit 1; }
	rm -rf --one-file-system build-bare
