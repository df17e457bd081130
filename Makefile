# Entry points: make check (everything, both architectures), make bench,
# make kit, make demo. Each build lives in build/<preset>/.
JOBS ?= $(shell nproc)

.PHONY: format-check all check deps x86-64 i386 asan test-x86-64 test-i386 test-asan test-asan-i386 test-tsan bench-build bench kit \
        demo docs-eye docs-sweep docs-crosstalk fuzz clean

all: x86-64 i386

deps:
	@tools/install-deps.sh

x86-64 i386 asan: deps
	cmake --preset $@ >/dev/null
	cmake --build --preset $@ -j $(JOBS)

test-x86-64: x86-64
	ctest --preset x86-64 -j $(JOBS)

test-i386: i386
	ctest --preset i386 -j $(JOBS)

test-asan: asan
	ctest --preset asan -j $(JOBS)

# The i386 lifetimes, the hostile host and the corpus replays under ASan and
# UBSan (valgrind's 32-bit memcheck needs glibc debug symbols not here).
test-asan-i386: deps
	cmake --preset asan-i386 >/dev/null
	cmake --build --preset asan-i386 -j $(JOBS) --target lifetime_test hostile_host_test \
	  fuzz_replay_tree fuzz_replay_tx fuzz_replay_rx \
	  fuzz_replay_touchstone
	ctest --preset asan-i386 -R "LifetimeTest|HostileHost|fuzz_replay"

# The lifetime suite (instances on threads), a small sweep on eight
# workers, the sweep's worker pool and the link's threaded stages (the
# fan-out ring, the eye's shares, the channel's helper, each thread plan)
# under ThreadSanitizer; the plotting stack's font libraries' own reports
# are suppressed, nothing of ours.
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target lifetime_test sweep_test case_workers_test ami_link kit \
	  block_fan_out_test block_queue_test host_loops_test link_test eye_test
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/link/tsan_third_party.supp" \
	  ctest --preset tsan -R "LifetimeTest|Sweep.SameRowsWithOneAndEightWorkers|CaseWorkers|EveryCaseOnce|BlockFanOutTest|ConvolverTest.HelperGivesTheSameBits|LinkRunTest.SameOutputsOnTwoCoresAndOnMany|EyeAccumulatorTest.SharesSumToTheWholeEye|EyeAccumulatorTest.FiguresTheSameOnAnyNumberOfThreads|ErrorCounterTest.BoundTheSameOnAnyNumberOfThreads|BlockQueueTest"

# Sources follow .clang-format.
format-check: deps
	clang-format --dry-run --Werror $$(find common tree toolkit models host kit_reader kit_check link tests bench fuzz -name '*.cpp' -o -name '*.h')

# Formatting, both architectures and the assembled kit, the benchmarks
# built (not run: -O3 warns where the other builds do not), then the x86-64
# suite again under ASan and UBSan, and the lifetime suite and a threaded
# sweep under TSan.
check: format-check test-x86-64 test-i386
	$(MAKE) --no-print-directory kit
	$(MAKE) --no-print-directory bench-build
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory test-asan-i386
	$(MAKE) --no-print-directory test-tsan

# The benchmarks time the kit's own x86-64 libraries, so that build comes first.
bench-build: x86-64
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)

bench: bench-build
	@for b in build/bench/bench/*_bench; do echo "== $$b"; $$b; done

# The model kit, as a simulator user receives it: build/kit/ holds the .ibs,
# the .ami files and the four libraries side by side, then gets checked.
kit: x86-64 i386
	build/x86-64/bin/kit_check build/kit
	$$(cat build/i386/run32) build/i386/bin/kit_check build/kit
	@echo "kit ready in build/kit/"

# The main job: the default link (10 Gb/s, the built-in 16 dB line) through
# the kit's models, with its summary, report.json and plots in build/demo/.
# Only what the demo needs is built (ami_link and the x86-64 kit); the tests
# belong to make check.
demo: deps
	@echo "demo: configuring the x86-64 build"
	@cmake --preset x86-64 >/dev/null
	@echo "demo: building ami_link and the kit's x86-64 models into build/kit/"
	cmake --build --preset x86-64 -j $(JOBS) --target ami_link kit
	@echo "demo: running the default link into build/demo/"
	build/x86-64/bin/ami_link --kit build/kit --out build/demo

# The README's pictures: every plot of the demo's link, as PNG.
docs-eye: x86-64
	build/x86-64/bin/ami_link --kit build/kit --out build/demo --png
	mkdir -p docs
	for plot in eye statistical_eye bathtub pulse_responses responses frequency_response adaptation; do \
	  cp build/demo/$$plot.png docs/$$plot.png; done

# The README's crosstalk pictures, from its example of three lanes.
docs-crosstalk: x86-64
	build/x86-64/bin/ami_link --kit build/kit --channel examples/three_lanes.s12p --ports 3,4,9,10 \
	  --aggressor-ports 1,2 --aggressor-ports 11,12 --aggressor-prbs 23 --tx-rj 0.01 --tx-sj 0.05 \
	  --tx-sj-freq 10e6 --rx-noise 0.005 --png --out build/crosstalk
	cp build/crosstalk/eye.png docs/crosstalk_eye.png
	cp build/crosstalk/bathtub.png docs/crosstalk_bathtub.png
	cp build/crosstalk/jitter.png docs/jitter.png

# The README's heat map, from the example sweep.
docs-sweep: x86-64
	rm -rf build/sweep
	build/x86-64/bin/ami_link --kit build/kit sweep examples/sweep_tx_taps.json -o build/sweep
	cp build/sweep/heat_map.png docs/sweep_heat_map.png

# The libFuzzer targets (clang), each run for FUZZ_SECONDS on a copy of its
# committed corpus in build/fuzz/work/; findings land in build/fuzz/.
FUZZ_SECONDS ?= 60
fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@for t in tree tx rx touchstone sweep; do \
	  mkdir -p build/fuzz/work/$$t && cp -n fuzz/corpus/$$t/* build/fuzz/work/$$t/; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  build/fuzz/fuzz/fuzz_$$t build/fuzz/work/$$t -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=1024 -artifact_prefix=build/fuzz/ 2>&1 | tail -3; \
	done

clean:
	rm -rf build
