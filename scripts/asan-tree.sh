# Sourced by scripts/sanitize and scripts/fuzz: the one AddressSanitizer +
# UndefinedBehaviorSanitizer tree, built with clang, that holds both the unit
# tests and the libFuzzer targets. Sharing it saves CI a whole compile of the
# sources.
# vk_build_asan_tree ROOT: configures build-asan once, then builds it under the
# machine-wide build lock; prints nothing but the build's own output.
vk_build_asan_tree() {
    local root="$1" dir="$1/build-asan"
    export CCACHE_BASEDIR="$root"
    (
        exec 9>"/tmp/varlisk3-build.lock"
        flock 9
        if [ ! -f "$dir/build.ninja" ] || ! grep -q '^VARLISK3_FUZZ:BOOL=ON' "$dir/CMakeCache.txt"; then
            rm -rf "$dir"
            CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DVARLISK3_BENCH=OFF -DVARLISK3_FUZZ=ON \
                -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
                -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
        fi
        cmake --build "$dir" -j2
    )
}
