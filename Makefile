# Short commands over the CMake build. `make` builds build/dorvex and
# build/dorvex-restore; `make test` builds and runs every test, then again under
# AddressSanitizer+UBSan and ThreadSanitizer (clang), and replays the fuzz corpus.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test test-release test-asan test-tsan bench fuzz install package format clean

all: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j$(JOBS) --target dorvex dorvex-audit dorvex-restore

deps:
	@scripts/deps.sh

test: deps test-release test-asan test-tsan

test-release:
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)
	cd build && ctest --output-on-failure -j$(JOBS)

test-asan:
	CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
	    -DDORVEX_SANITIZE=address,undefined -DDORVEX_FUZZ=ON
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS)

test-tsan:
	CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DDORVEX_SANITIZE=thread
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && ctest --output-on-failure -j$(JOBS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DDORVEX_TESTS=OFF -DDORVEX_BENCH=ON
	cmake --build build-bench -j$(JOBS)
	bench/run.sh build-bench

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DDORVEX_SANITIZE=address,undefined -DDORVEX_FUZZ=ON -DDORVEX_TESTS=OFF
	cmake --build build-fuzz -j$(JOBS)
	fuzz/run.sh build-fuzz

# `make install PREFIX=/usr DESTDIR=/tmp/stage` stages an install; the binary,
# the man page, the shell completions and the docs go under PREFIX.
# `make package` writes build/dorvex_VERSION_ARCH.deb.
PREFIX ?= /usr/local

install: all
	@cmake --build build -j$(JOBS) --target dorvex_doc
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX)

package: all
	@cmake --build build -j$(JOBS) --target dorvex_doc
	cd build && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz
