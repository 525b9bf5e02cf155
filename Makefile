# Thin wrapper: every target installs what is missing, configures into build/ and builds.
BUILD ?= build
GENERATOR := -G Ninja
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test deb bench fuzz demo clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD)

# The virtual cameras are offered too: a machine without a camera shows them
# (the program prefers a real camera and says when it uses a virtual one).
run: build
	GST_PLUGIN_PATH=$(CURDIR)/$(BUILD)/tools/testcam$${GST_PLUGIN_PATH:+:$$GST_PLUGIN_PATH} $(BUILD)/vornetcam $(ARGS)

# The tests run in a network of their own (loopback only): no test reaches
# beyond the machine, whatever host it names.
test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen $(CURDIR)/scripts/offline ctest --output-on-failure

# The Debian package, from the tree `make build` (or `make test`) built: only
# cpack runs here. Older packages' files go first, so one .deb is left.
deb: build
	rm -f $(BUILD)/vornetcam_*.deb
	cd $(BUILD) && cpack -G DEB

bench: deps
	cmake -S . -B $(BUILD)-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DVORNETCAM_BENCH=ON -DVORNETCAM_TESTS=OFF
	cmake --build $(BUILD)-bench
	bench/run-all $(BUILD)-bench

demo: build
	scripts/demo $(BUILD)

# Runs every fuzzer (logo decoders, SFTP session, known_hosts, servers'
# answers, INI files) for SECONDS seconds each (see fuzz/run).
SECONDS ?= 60
fuzz: deps
	fuzz/run build
	fuzz/run fuzz $(SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-asan $(BUILD)-fuzz
