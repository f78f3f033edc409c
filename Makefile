# Short commands over the CMake build. `make` builds build/dorvex and
# its companions dorvex-audit and dorvex-restore; `make demo`
# shows a check finding damage; `make test` builds and runs every test, then
# again under AddressSanitizer+UBSan and ThreadSanitizer (clang), and replays
# the fuzz corpus. Each installs the Debian packages it needs first
# (scripts/deps.sh). Warnings are errors in the test builds only.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps deps-test demo test test-release test-asan test-tsan bench fuzz install package \
	format clean

all: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j$(JOBS) --target dorvex dorvex-audit dorvex-restore

deps:
	@scripts/deps.sh build

deps-test:
	@scripts/deps.sh build test

# Records a small sample tree under build/demo, damages one file keeping its
# modification time, and checks again.
demo: all
	@scripts/demo.sh build/dorvex build/demo

test: deps-test test-release test-asan test-tsan

test-release:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DDORVEX_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)
	cd build && ctest --output-on-failure -j$(JOBS)

test-asan:
	CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDORVEX_WERROR=ON \
	    -DDORVEX_SANITIZE=address,undefined -DDORVEX_FUZZ=ON
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS)

test-tsan:
	CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DDORVEX_WERROR=ON -DDORVEX_SANITIZE=thread
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && ctest --output-on-failure -j$(JOBS)

bench: deps
	@scripts/deps.sh build bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_BENCH=ON
	cmake --build build-bench -j$(JOBS)
	bench/run.sh build-bench

fuzz: deps-test
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DDORVEX_SANITIZE=address,undefined -DDORVEX_FUZZ=ON -DDORVEX_TESTS=OFF
	cmake --build build-fuzz -j$(JOBS)
	fuzz/run.sh build-fuzz

# `make install PREFIX=/usr DESTDIR=/tmp/stage` stages an install; the
# commands, their man pages and shell completions, the systemd units and the
# docs go under PREFIX. `make package` builds the Debian package from debian/
# with dpkg-buildpackage and writes build/dorvex_VERSION_ARCH.deb.
PREFIX ?= /usr/local

install: all
	@cmake --build build -j$(JOBS) --target dorvex_doc
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

package:
	@scripts/deps.sh build package
	@scripts/package.sh build

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
