# Entry points: make check (everything, both architectures), make bench,
# make kit, make demo. Each build lives in build/<preset>/.
JOBS ?= $(shell nproc)

.PHONY: format-check all check deps x86-64 i386 asan test-x86-64 test-i386 test-asan bench kit \
        demo docs-eye fuzz clean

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

# Sources follow .clang-format.
format-check: deps
	clang-format --dry-run --Werror $$(find common tree toolkit models host tests bench fuzz -name '*.cpp' -o -name '*.h')

# Formatting, both architectures and the assembled kit, then the x86-64
# suite again under the sanitizers.
check: format-check test-x86-64 test-i386
	$(MAKE) --no-print-directory kit
	$(MAKE) --no-print-directory test-asan

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	@for b in build/bench/bench/*_bench; do echo "== $$b"; $$b; done

# The model kit, as a simulator user receives it: build/kit/ holds the .ibs,
# the .ami files and the four libraries side by side, then gets checked.
kit: x86-64 i386
	build/x86-64/host/kit_check build/kit
	build/i386/host/kit_check build/kit
	@echo "kit ready in build/kit/"

# The main job: the default link (10 Gb/s, the built-in 16 dB line) through
# the kit's models, with its summary, report.json and plots in build/demo/.
demo: x86-64
	build/x86-64/host/link/ami_link --kit build/kit --out build/demo

# The README's eye diagram, from a fresh demo run.
docs-eye: demo
	mkdir -p docs
	cp build/demo/eye.png docs/eye.png

# The libFuzzer targets (clang), each run for FUZZ_SECONDS on a copy of its
# committed corpus in build/fuzz/work/; findings land in build/fuzz/.
FUZZ_SECONDS ?= 60
fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@for t in tree tx rx; do \
	  mkdir -p build/fuzz/work/$$t && cp -n fuzz/corpus/$$t/* build/fuzz/work/$$t/; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  build/fuzz/fuzz/fuzz_$$t build/fuzz/work/$$t -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=1024 -artifact_prefix=build/fuzz/ 2>&1 | tail -3; \
	done

clean:
	rm -rf build
