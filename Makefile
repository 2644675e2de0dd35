# Wraps CMake.  The build lives in build/, configured on first use; the
# Debian packages it needs are installed first when missing.

BUILD_DIR := build
CMAKE := cmake
CTEST := ctest

.PHONY: all run test deps clean distclean

all: deps $(BUILD_DIR)/CMakeCache.txt
	@$(CMAKE) --build $(BUILD_DIR) -- --no-print-directory

run: all
	@$(BUILD_DIR)/intecho

test: all
	@$(CTEST) --test-dir $(BUILD_DIR) --output-on-failure

# Its standard input is not the program's: apt must not read a user's answer.
deps:
	@sh scripts/install-deps </dev/null

$(BUILD_DIR)/CMakeCache.txt: | deps
	$(CMAKE) -S . -B $(BUILD_DIR) -G "Unix Makefiles" -DCMAKE_TARGET_MESSAGES=OFF

clean:
	@[ ! -f $(BUILD_DIR)/CMakeCache.txt ] || $(CMAKE) --build $(BUILD_DIR) --target clean

distclean:
	rm -rf $(BUILD_DIR)
