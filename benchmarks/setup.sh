# Sourced by scripts/bench-playback and scripts/bench-desktop, from the top of the source tree.
# The benchmarks' own Debian packages are not in scripts/deps' list (the tests do not need them).

bench_packages() {
    local need=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || need+=("$p")
    done
    [ ${#need[@]} -eq 0 ] && return
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${need[@]}"
}

# The program as users run it: a release build, in build-bench/.
bench_build() {
    mkdir -p build-bench
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF \
        >build-bench/configure.log 2>&1 || { cat build-bench/configure.log >&2; return 1; }
    cmake --build build-bench -j"$(nproc)" --target "$@" >build-bench/build.log 2>&1 ||
        { tail -n 40 build-bench/build.log >&2; return 1; }
}
