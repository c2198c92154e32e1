# Entry points; CMake does the work.
JOBS ?= $(shell nproc)
SETUP := scripts/setup.sh

.PHONY: all setup build test clean

all: build

setup:
	@bash $(SETUP)

build: setup
	cmake -S . -B build
	cmake --build build -j $(JOBS)

# Sanitizer build of everything, then the whole suite.
test: setup
	cmake -S . -B build-test -DVEXLOR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS) --timeout 300

clean:
	rm -rf build build-test
