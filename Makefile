# Thin wrapper over the CMake presets; `make run` and `make test` also install what is missing.
# Pin the storage key and IV of an installation with
#   make run MURMEL_STORAGE_KEY=<32 letters/digits> MURMEL_STORAGE_IV=<16 lowercase letters/digits>
PIN := $(if $(MURMEL_STORAGE_KEY),-DMURMEL_STORAGE_KEY=$(MURMEL_STORAGE_KEY)) \
       $(if $(MURMEL_STORAGE_IV),-DMURMEL_STORAGE_IV=$(MURMEL_STORAGE_IV))

.PHONY: all run test build deps deps-test clean

all: build

deps:
	scripts/install-deps

deps-test:
	scripts/install-deps test

build: deps
	cmake --preset default $(PIN)
	cmake --build --preset default --parallel $$(nproc)

run: build
	cd build && ./murmel

test: deps-test
	cmake --preset default $(PIN)
	cmake --build --preset default --parallel $$(nproc)
	ctest --preset default

clean:
	rm -rf build
