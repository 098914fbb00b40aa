# make run   builds the host tree and starts the Shell on the emulated platform in this terminal
# make test  installs what a fresh machine lacks, builds both targets and runs every test
JOBS ?= $(shell nproc)

.PHONY: deps host aarch64 test run bench clean

deps:
	@Tools/InstallDeps.sh

host: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

aarch64: deps
	cmake --preset aarch64 >/dev/null
	cmake --build --preset aarch64 -j $(JOBS)

test: host aarch64
	ctest --preset host -j $(JOBS)

run: host
	@Tools/Run.sh build

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/Benchmarks/*/*Benchmark; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
