# Two commands do all the set-up on a fresh Debian 12 machine:
#   make run    installs what is missing, builds the program (not the tests), starts Yammerly
#   make test   the same set-up, then every test
# Also: make bench, make fuzz, make deb, make clean.

BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

# What building, running and testing need, as Debian 12 packages.
PACKAGES := build-essential cmake pkg-config \
	qt6-base-dev qt6-base-private-dev libfontconfig-dev qt6-multimedia-dev libqt6multimedia6 qt6-qpa-plugins libqt6opengl6-dev \
	fonts-liberation pulseaudio pulseaudio-utils libpulse0 \
	dbus-daemon at-spi2-core gsettings-desktop-schemas \
	xvfb xdotool x11-utils x11-xserver-utils xdg-utils desktop-file-utils appstream dpkg-dev file \
	iproute2 nftables vde-switch vde-wirefilter \
	dbus-bin lintian imagemagick \
	libssl-dev fonts-dejavu-core fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji \
	orca speech-dispatcher openbox \
	miniupnpd miniupnpd-nftables avahi-daemon

.PHONY: all run test bench fuzz deb deps configure build clean

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing: $$missing"; \
	    $(SUDO) apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# A build folder is configured afresh whenever CMAKE_FLAGS differ from those it was configured
# with, so a reused folder never keeps (or silently loses) an option such as warnings as errors.
FLAGS_STAMP = $(BUILD)/.cmake-flags

configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || [ "$$(cat $(FLAGS_STAMP) 2>/dev/null)" != "$(CMAKE_FLAGS)" ]; then \
	    echo "cmake --fresh -S . -B $(BUILD) $(CMAKE_FLAGS)"; \
	    cmake --fresh -S . -B $(BUILD) $(CMAKE_FLAGS) && printf '%s' "$(CMAKE_FLAGS)" > $(FLAGS_STAMP); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only the program and what it loads at run time are built (its target depends on them), not the
# tests. The program finds its wave files by bare name in the working directory first.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target yammerly
	@if [ -z "$$WAYLAND_DISPLAY" ] && ! xdpyinfo >/dev/null 2>&1; then \
	    echo "Yammerly needs a graphical display: run 'make run' from a desktop session (no X display is reachable)."; \
	    exit 1; fi
	cd $(BUILD)/sounds && ../yammerly

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Benchmarks: a Release build of their own, every executable in BENCHMARKS run offscreen (those
# that need a desktop start their own Xvfb and PulseAudio). Each prints its figures beside a
# reference measured in the same run; the tables are printed again together at the end.
BENCH_BUILD ?= build-bench
BENCHMARKS := bench_transcript bench_soundlatency bench_cueflood bench_delivery bench_desktop bench_twomachines \
	bench_privatecall bench_forwarding bench_listener bench_discovery bench_filetransfer

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DYAMMERLY_BENCH=ON -DYAMMERLY_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target $(BENCHMARKS)
	@set -e; summary="$(CURDIR)/$(BENCH_BUILD)/bench-summary.txt"; rm -f "$$summary"; \
	machine="$$(date -u '+%Y-%m-%d %H:%M UTC'), $$(nproc) cores,$$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2)"; \
	echo "Benchmarks of $$machine"; \
	for b in $(BENCHMARKS); do \
	    echo "== $$b"; YAMMERLY_BENCH_SUMMARY="$$summary" QT_QPA_PLATFORM=offscreen $(BENCH_BUILD)/bench/$$b; done; \
	echo; echo "== All figures ($$machine)"; cat "$$summary"

# Fuzzing: the libFuzzer targets of fuzz/, built with clang and AddressSanitizer and
# UndefinedBehaviorSanitizer in a build of their own, each run for FUZZ_SECONDS from its seed
# corpus fuzz/corpus/NAME. What they find goes to $(FUZZ_BUILD)/corpus/NAME (new inputs) and
# $(FUZZ_BUILD)/artifacts (the input of a failure); a failure fails the run.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZERS := fuzz_wire fuzz_incoming fuzz_wave fuzz_transcriptbuffer fuzz_privatecall fuzz_fileframes fuzz_portcontrol fuzz_upnp

fuzz: PACKAGES += clang libclang-rt-14-dev
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DYAMMERLY_FUZZ=ON -DYAMMERLY_SANITIZE=ON -DYAMMERLY_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZERS)
	@set -e; mkdir -p $(FUZZ_BUILD)/artifacts; \
	for f in $(FUZZERS); do \
	    name=$${f#fuzz_}; log=$(FUZZ_BUILD)/$$f.log; mkdir -p $(FUZZ_BUILD)/corpus/$$name; \
	    echo "== $$f for $(FUZZ_SECONDS) s"; \
	    if ! LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp $(FUZZ_BUILD)/fuzz/$$f -max_total_time=$(FUZZ_SECONDS) \
	        -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$f- \
	        $(FUZZ_BUILD)/corpus/$$name fuzz/corpus/$$name > $$log 2>&1; then \
	        grep -v '^#[0-9]' $$log; echo "$$f failed; its input is in $(FUZZ_BUILD)/artifacts"; exit 1; fi; \
	    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' $$log; done

# The Debian package, from the normal build, into $(BUILD)/package/.
deb: build
	cd $(BUILD) && cpack -G DEB
	@ls -1 $(BUILD)/package/*.deb

clean:
	rm -rf $(BUILD)
