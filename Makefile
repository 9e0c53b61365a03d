# The two commands a newcomer needs: `make run` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)

.PHONY: deps run test runtime-test repeat-tests unit-and-e2e sanitize build-asan unit e2e build-test build-demo build-product build-fuzz fuzz fuzz-check fuzz-replay install uninstall bench format format-check clean

# Our C and C++ sources, all held to .clang-format.
FORMATTED = find $(wildcard src tests bench tools fuzz) \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' -o -name '*.h' \) -print0

deps:
	@scripts/install-deps

build-test: deps
	@cmake --preset test >/dev/null
	@cmake --build build/test -j $(JOBS)

build-demo: deps
	@cmake --preset demo >/dev/null
	@cmake --build build/demo -j $(JOBS)

# The fuzz targets: clang 16 with libc++, libFuzzer, ASan and UBSan.
build-fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j $(JOBS)

build-product: deps
	@cmake --preset product >/dev/null
	@cmake --build build/product -j $(JOBS)

# For the current user by default; `make install PREFIX=/opt` installs system-wide.
install: build-product
	@scripts/install install

uninstall:
	@scripts/install uninstall

run: build-demo
	@scripts/run-demo

# Every layer runs even when an earlier one fails, so one failure never hides
# another layer's result; the run still fails at the end, naming the layers.
# The end-to-end tests mostly wait on windows and servers: the sanitizer's
# and the fuzzers' builds use those idle cores meanwhile, at the lowest
# priority. A build that fails there fails again, shown, in its own layer.
LAYERS = format-check unit-and-e2e sanitize fuzz-check
test: deps
	@mkdir -p build; \
	nice -n 19 $(MAKE) --no-print-directory build-asan build-fuzz >build/checkers-build.log 2>&1 & \
	checkers=$$!; \
	trap 'kill $$checkers 2>/dev/null' EXIT; \
	failed=(); \
	for layer in $(LAYERS); do \
	  if [[ $$layer == sanitize ]]; then wait $$checkers; fi; \
	  $(MAKE) --no-print-directory $$layer || failed+=($$layer); \
	done; \
	if (( $${#failed[@]} )); then echo "make test: failed: $${failed[*]}" >&2; exit 1; fi; \
	echo "make test: every layer passed ($(LAYERS))"

unit-and-e2e: build-test
	@cd build/test && ctest --output-on-failure -j 1

# The install bundle on a Debian root with only the runtime packages the
# README lists, and on one without them (as root: mmdebstrap, a mount
# namespace, chroot). The roots are cached in /var/cache/velmora-ft.
runtime-test: build-test
	@cd build/test && VELMORA_BUILD_DIR=$$PWD /usr/bin/python3 -m pytest -q -p no:cacheprovider \
	  ../../tests/runtime

# Every fuzz target over its committed corpus once, without mutation.
fuzz-replay: build-fuzz
	@cd build/fuzz && ctest --output-on-failure -L fuzz-replay

# Every fuzz target from its committed corpus, then a few seconds of mutation
# with a fixed seed and a fixed number of runs (fuzz/check-runs).
fuzz-check: build-fuzz
	@cd build/fuzz && ctest --output-on-failure -L fuzz-mutate

# Every fuzz target for FUZZ_SECONDS each, one after the other.
FUZZ_SECONDS ?= 60
fuzz: build-fuzz
	@scripts/fuzz run build/fuzz/fuzz $(FUZZ_SECONDS)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with the test builds' update key: the root helper's tests sign with it.
build-asan: deps
	@cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON \
	  -DVELMORA_UPDATE_PUBKEY=$$(base64 -w0 demo/keys/demo.pub) >/dev/null
	@cmake --build build/asan -j $(JOBS) --target unit_tests

sanitize: build-asan
	@cd build/asan && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ./tests/unit_tests --gtest_brief=1

unit: build-test
	@cd build/test && ctest --output-on-failure -L unit

e2e: build-test
	@cd build/test && ctest --output-on-failure -L e2e

bench:
	@scripts/install-deps --bench
	@scripts/run-bench

format:
	@$(FORMATTED) | xargs -0 clang-format -i

# Fails on the first file that `make format` would change.
format-check: deps
	@$(FORMATTED) | xargs -0 clang-format --dry-run --Werror

clean:
	rm -rf build
