# Front door: `make demo` and `make test` set up a fresh machine, build, and run.
BUILD ?= build
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test demo install asan bench fuzz clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@$(BUILD)/bin/demo

# `make install PREFIX=/usr DESTDIR=/tmp/stage`: the libraries, the plugin, the host API
# headers and orva-host.pc, movietool, its manual page and bash completion.
PREFIX ?= /usr/local
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
# The programs the tests start inherit LSAN_OPTIONS too.
asan:
	@LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt:print_suppressions=0 \
	  $(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The benchmark report: a Release build of movietool against cp, ffmpeg and ffprobe on movies
# it makes itself, one table of ratios (README, "Benchmarks"). BENCH_FLAGS passes options on,
# e.g. BENCH_FLAGS="--sizes-mib 64 --samples 100000 --rounds 1" for a quick look. Both benchmarks
# run whatever the first finds; a missed goal in either fails the target.
BENCH_BUILD ?= build-release
BENCH_FLAGS ?=

bench: setup
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/i386-toolchain.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target tool_bench movietool movieedit player_bench
	@status=0; \
	$(BENCH_BUILD)/bin/tool_bench --tool $(BENCH_BUILD)/bin/movietool $(BENCH_FLAGS) || status=1; \
	$(BENCH_BUILD)/bin/player_bench || status=1; \
	exit $$status

# Every fuzz target for FUZZ_SECONDS each, from the seeds the build writes; a target that
# finds a crash, leak or undefined behaviour stops the run and leaves its input in
# build-fuzz/crashes/.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS  = atom_parser atom_container pict dib image_file image_description effect_parameters movie_edit \
                vr_movie codec_decode declaration movietool_args

fuzz: configure
	@bash scripts/setup.sh --fuzz
	@cmake --build $(BUILD) -j $(JOBS) --target movietool movieedit
	@cmake -S fuzz -B $(FUZZ_BUILD) -DFUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DMOVIETOOL=$(abspath $(BUILD))/bin/movietool >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/crashes
	@for t in $(FUZZ_TARGETS); do \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/$${t}_fuzzer -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -print_final_stats=0 \
	    -artifact_prefix=$(FUZZ_BUILD)/crashes/$$t- $(FUZZ_BUILD)/corpus/$$t 2>$(FUZZ_BUILD)/$$t.log \
	    || { tail -40 $(FUZZ_BUILD)/$$t.log; exit 1; }; \
	done

clean:
	@rm -rf build build-asan build-fuzz build-release
