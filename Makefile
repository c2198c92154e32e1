# Entry points; CMake does the work.
JOBS ?= $(shell nproc)
SETUP := scripts/setup.sh
# The set-up runs once for the targets that build, and again when its script changes;
# the stamp records what it found or installed. `make setup` runs it whenever asked.
SETUP_STAMP := .setup-stamp

.PHONY: all setup build demo test package bench fuzz tsan soak docs clean

all: build

$(SETUP_STAMP): $(SETUP)
	@bash $(SETUP) --stamp $@

setup:
	@bash $(SETUP) --stamp $(SETUP_STAMP)

build: $(SETUP_STAMP)
	cmake -S . -B build
	cmake --build build -j $(JOBS)

# The AllTypes client against the PLC simulator in a private network namespace:
# builds (without sanitizers) only what the demo runs.
DEMO_BUILD ?= build
demo: $(SETUP_STAMP)
	cmake -S . -B $(DEMO_BUILD)
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target vexlor-plcsim alltypes-test alltypes-client
	bash scripts/demo.sh $(DEMO_BUILD)

# Sanitizer build of everything, then the whole suite.
test: $(SETUP_STAMP)
	cmake -S . -B build-test -DVEXLOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300

# The API reference of the client interface from the public headers (Debian's doxygen,
# installed when missing), in build-docs/html/. Not part of make test.
docs: $(SETUP_STAMP)
	bash $(SETUP) --docs
	cmake -S . -B build-docs -DVEXLOR_TESTS=OFF -DVEXLOR_PYTHON=OFF -DVEXLOR_EXAMPLES=OFF \
		-DVEXLOR_BUILD_TOOLS=OFF
	cmake --build build-docs --target vexlor_docs
	@echo "docs: build-docs/html/index.html"

# Debian packages of a Release build ($(PACKAGE_BUILD)/packages/*.deb), then their check:
# names, dependencies, contents, and a client built and run against them unpacked.
PACKAGE_BUILD ?= build-package
package: $(SETUP_STAMP)
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
		-DVEXLOR_TESTS=OFF
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB -B packages
	tests/package/package-check.sh $(PACKAGE_BUILD) $(PACKAGE_BUILD)/packages

# Release build without sanitizers, every benchmark in bench/, one table of library
# against reference (scripts/bench-run.sh).
bench: $(SETUP_STAMP)
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEXLOR_SANITIZE=OFF -DVEXLOR_TSAN=OFF
	cmake --build build-bench -j $(JOBS)
	bash scripts/bench-run.sh build-bench

# libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer), each run for
# FUZZ_SECONDS over its seed corpus in fuzz/corpus (fuzz/run.sh).
FUZZ_SECONDS ?= 40
fuzz: $(SETUP_STAMP)
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DVEXLOR_BUILD_FUZZ=ON -DVEXLOR_SANITIZE=ON -DVEXLOR_WERROR=OFF -DVEXLOR_TESTS=OFF \
		-DVEXLOR_BUILD_TOOLS=ON -DVEXLOR_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# ThreadSanitizer build of everything, then the whole suite, the soak smoke and the
# Python module included, with the suppressions of tests/tsan.supp, which name only code
# that is not the library's. The deadlock detector is off: a group transfer holds one
# block lock per fiber in one thread, more than the 64 it can follow; data races and
# lock-order faults between threads are still found.
TSAN_OPTIONS_RUN := halt_on_error=1 detect_deadlocks=0 suppressions=$(CURDIR)/tests/tsan.supp
tsan: $(SETUP_STAMP)
	cmake -S . -B build-tsan -DVEXLOR_TSAN=ON -DVEXLOR_SANITIZE=OFF -DVEXLOR_BENCH=OFF \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS="$(TSAN_OPTIONS_RUN)" ctest --output-on-failure -j $(JOBS) \
		--timeout 300

# 1,000 controllers (S7 and Modbus) for SOAK_SECONDS, simulated by processes on addresses
# of the test namespace, a tenth of them killed and restarted every half minute, group
# and single transfers from several threads (tests/soak). Not part of make test.
SOAK_SECONDS ?= 600
soak: $(SETUP_STAMP)
	cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=Release -DVEXLOR_SANITIZE=OFF -DVEXLOR_TSAN=OFF \
		-DVEXLOR_BENCH=OFF
	cmake --build build-soak -j $(JOBS) --target vexlor-soak
	mkdir -p build-soak/run
	tests/netns-run build-soak/tests/soak/vexlor-soak --s7 500 --mb 500 \
		--seconds $(SOAK_SECONDS) --dir build-soak/run

clean:
	rm -rf build build-test build-bench build-package build-fuzz build-tsan build-soak
