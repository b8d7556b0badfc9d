# capsel-sfx: `make demo` and `make test` set everything up on a fresh Debian 12
# machine (as root) and run. The build trees are build/native, build/win32 and
# build/asan.

JOBS ?= $(shell nproc)
# make install PREFIX=/usr DESTDIR=/tmp/root
PREFIX ?= /usr/local
DESTDIR ?=
MAKEFLAGS += --no-print-directory
# The native capsel-sfx carries the Windows tree's stub, and installs it.
CMAKE_NATIVE = cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCAPSEL_STUB=$(CURDIR)/build/win32/capsel-stub.exe
CMAKE_WIN32 = cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	-DCMAKE_BUILD_TYPE=MinSizeRel
# The sanitizer build runs the tests with the stub's buffer sizes; the native
# build with the POSIX tool's.
CMAKE_ASAN = cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCAPSEL_SANITIZE=ON \
	-DCAPSEL_STUB_BUFFERS=ON
# Debian's pytest lives with the system Python (another python3 may come first in PATH).
PYTHON3 ?= $(shell test -x /usr/bin/python3 && echo /usr/bin/python3 || echo python3)

.PHONY: all deps native win32 asan install dist test unit-tests asan-tests e2e-tests large-tests fuzz-smoke demo sizes format clean

all: native win32

deps:
	@scripts/install-deps

native: deps win32
	@$(CMAKE_NATIVE) >/dev/null
	@cmake --build build/native -j$(JOBS)

win32: deps
	@$(CMAKE_WIN32) >/dev/null
	@cmake --build build/win32 -j$(JOBS)

asan: deps
	@$(CMAKE_ASAN) >/dev/null
	@cmake --build build/asan -j$(JOBS)

# The tool, the stub, the man page and the README under PREFIX (inside DESTDIR).
install: win32 native
	DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" cmake --install build/native --prefix "$(PREFIX)"

# The Debian package, the Windows zip and the source tarball, in build/dist.
dist: win32 native
	@scripts/dist build/dist

unit-tests: native
	cd build/native && ctest --output-on-failure -j$(JOBS)

asan-tests: asan
	cd build/asan && ctest --output-on-failure -j$(JOBS)

# Extraction by both tools and the programs' GUI under Wine on a virtual display.
e2e-tests: native win32
	$(PYTHON3) -m pytest tests/e2e -m "not large"

# The slow group (tests marked large): 100,000 files and payloads of 4 to 5 GiB,
# through the stub under Wine and through extract; each test removes its files.
# At their peak they hold about 20 GiB in the temporary folder: the group runs
# where LARGE_TESTS_GIB are free there, and says why it does not otherwise.
LARGE_TESTS_GIB ?= 24
large-tests: native win32
	@free=$$(df -Pk "$${TMPDIR:-/tmp}" | awk 'NR == 2 { print int($$4 / 1048576) }'); \
	if [ "$$free" -lt $(LARGE_TESTS_GIB) ]; then \
		echo "large-tests skipped: $$free GiB free in $${TMPDIR:-/tmp}, they need $(LARGE_TESTS_GIB) GiB"; \
	else \
		$(PYTHON3) -m pytest tests/e2e -m large; \
	fi

# A few seconds of every fuzz target, so that they keep building and a
# regression that crashes at once is caught.
fuzz-smoke: deps
	FUZZ_STRICT=1 scripts/fuzz 4

test: unit-tests asan-tests e2e-tests large-tests fuzz-smoke sizes

demo: native win32
	@scripts/demo

sizes: win32
	@echo "capsel-stub.exe: $$(stat -c %s build/win32/capsel-stub.exe) bytes"

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
