# Thin wrapper over the CMake presets; `make run` and `make test` also install what is missing.
# Pin the storage key and IV of an installation with
#   make run MURMEL_STORAGE_KEY=<32 letters/digits> MURMEL_STORAGE_IV=<16 lowercase letters/digits>
PIN := $(if $(MURMEL_STORAGE_KEY),-DMURMEL_STORAGE_KEY=$(MURMEL_STORAGE_KEY)) \
       $(if $(MURMEL_STORAGE_IV),-DMURMEL_STORAGE_IV=$(MURMEL_STORAGE_IV))

# Where `make install` puts the program: /usr/local (as root), or PREFIX=$HOME/.local without.
PREFIX ?= /usr/local

# How many compile jobs each build runs: JOBS=N (from the command line or the environment), or
# make's own -jN, or one per processor. make itself runs these targets one after another
# (.NOTPARALLEL), so -jN limits the build rather than starting several builds at once.
JOBS ?= $(or $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS))),$(shell nproc))
.NOTPARALLEL:

.PHONY: all run test build deps deps-test deps-bench deps-package bench clean asan-test fuzz-build \
        fuzz-short fuzz-long install uninstall package

all: build

deps:
	scripts/install-deps

deps-test:
	scripts/install-deps test

deps-bench:
	scripts/install-deps bench

deps-package:
	scripts/install-deps package

build: deps
	cmake --preset default $(PIN)
	cmake --build --preset default --parallel $(JOBS)

# Through the launcher, as the installed program starts: state and catalogues in
# ${XDG_DATA_HOME:-~/.local/share}/murmel. Launch variables: make run ARGS='settings=1'.
run: build
	build/run/bin/murmel-popup $(ARGS)

test: deps-test
	cmake --preset default $(PIN)
	cmake --build --preset default --parallel $(JOBS)
	ctest --preset default
	$(MAKE) asan-test fuzz-short

# Installs what build/ holds; builds it first when there is none. Run it as root for
# /usr/local after a `make` as yourself: it does not configure, so build/ stays yours.
install:
	[ -f build/CMakeCache.txt ] || $(MAKE) build
	cmake --build --preset default --parallel $(JOBS) --target murmel murmel_catalogues murmel_docs
	cmake --install build --prefix "$(PREFIX)"
	cp build/install_manifest.txt build/installed-files.txt

# Removes what the last `make install` installed. Its list is kept apart from cmake's
# install_manifest.txt, which cpack and the tests' own installs overwrite.
uninstall:
	[ ! -f build/installed-files.txt ] || xargs -rd '\n' rm -fv -- < build/installed-files.txt
	[ ! -f build/installed-files.txt ] || sed 's|/[^/]*$$||' build/installed-files.txt | sort -ru | \
	  xargs -rd '\n' rmdir -p --ignore-fail-on-non-empty -- 2>/dev/null || :
	rm -f build/installed-files.txt

# A Debian package of a release build (build-package/murmel_VERSION_ARCH.deb); its
# dependencies are read off the program by dpkg-shlibdeps.
package: deps-package
	cmake --preset package $(PIN)
	cmake --build --preset package --parallel $(JOBS)
	cpack --preset package
	@ls build-package/*.deb

# The performance benchmark (not part of `make test`): about 15 minutes on its own X server;
# prints one table and keeps it in build/bench-last.md, with the start-up chart in
# build/bench-scale.svg (docs/PERFORMANCE.md explains it).
bench: deps-bench
	cmake --preset default $(PIN)
	cmake --build --preset default --parallel $(JOBS) --target bench_programs
	PYTHONPATH=$(CURDIR) python3 bench/run.py --build build --output build/bench-last.md --chart build/bench-scale.svg

# Unit, stress and page tests built with AddressSanitizer and UBSan (build-asan).
asan-test:
	cmake --preset asan $(PIN)
	cmake --build --preset asan --parallel $(JOBS)
	ctest --preset asan
	ctest --preset asan-page

# libFuzzer targets (build-fuzz): 30 s each in the test command; in the long run, each until
# 10 million executions or one hour, whichever comes first, its figures in build-fuzz/fuzz-report.md.
fuzz-build:
	cmake --preset fuzz
	cmake --build --preset fuzz --parallel $(JOBS)

fuzz-short: fuzz-build
	python3 fuzz/run.py --seconds 30

fuzz-long: fuzz-build
	python3 fuzz/run.py --seconds 3600 --runs 10000000 --report build-fuzz/fuzz-report.md

clean:
	rm -rf build build-asan build-fuzz build-package
