# make run   builds the host tree and starts the emulated platform in this terminal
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

# The shell becomes the application once it exists; until then the platform's demo.
RUN_APP ?= build/host/Platform/Runner/Demo/Demo.so
run: host
	build/host/Platform/Runner/Runner --disk build/disk.img --vars build/Variables.bin \
	  --serial-log build/serial.log --reboot --app $(RUN_APP)

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/Benchmarks/*/*Benchmark; do [ -x "$$b" ] && "$$b"; done

clean:
	rm -rf build
