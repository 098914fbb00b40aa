# make run   installs what a fresh machine lacks, builds the runner and the Shell, and starts
#            the Shell on the emulated platform in this terminal; RUN="--mode 1" passes runner
#            options (Platform/Runner/Runner --help), RUN_FOLDER the folder of the disk and logs
# make test  installs what a fresh machine lacks, builds both targets and runs every test
# JOBS=N     build and test jobs (default: every core)
JOBS ?= $(shell nproc)
RUN ?=
RUN_FOLDER ?= build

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

run: deps
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS) --target Runner Shell
	@Tools/Run.sh $(RUN_FOLDER) build/host $(RUN)

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/Benchmarks/*/*Benchmark; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
