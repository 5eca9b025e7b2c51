#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#  1. the unit tests (release build), then all of them in one shuffled process,
#  2. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
#  3. the tests that run threads, built with ThreadSanitizer,
#  4. each parser's fuzz target for a bounded number of inputs (clang, libFuzzer).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
pexil_install_packages

B="$PEXIL_ROOT/build"

pexil_build "$B/release" -DCMAKE_BUILD_TYPE=Release
(cd "$B/release" && ctest --output-on-failure -j "$JOBS")
# The same tests once more as one process in a random order: a test that
# leaves state behind for the next one fails here, where ctest's one process
# per test hides it. Rerun a failure with the printed seed.
SEED=$((RANDOM % 99999 + 1))
echo "All tests in one process, shuffled with --gtest_random_seed=$SEED"
(cd "$B/release" && ./pexil_tests --gtest_shuffle --gtest_random_seed="$SEED" --gtest_brief=1)

pexil_build "$B/sanitize" -DCMAKE_BUILD_TYPE=Debug -DPEXIL_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PEXIL_ROOT/scripts/lsan.supp"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
SANITIZE_LOG="$B/sanitize/ctest-output.log"
if ! (cd "$B/sanitize" && ctest --output-on-failure -j "$JOBS") 2>&1 | tee "$SANITIZE_LOG"; then
    # LeakSanitizer's own tracer, which stops every thread for the leak check
    # at exit, now and then faults under load while the GL driver's threads
    # are about (it prints "Tracer caught signal"). That is not a finding
    # about our code: the failed tests run once more, alone. Any report of
    # a leak, a memory error or undefined behaviour fails at once.
    if grep -q 'Tracer caught signal' "$SANITIZE_LOG" &&
        ! grep -Eq 'detected memory leaks|ERROR: AddressSanitizer|runtime error:' "$SANITIZE_LOG"; then
        echo "Only LeakSanitizer's tracer failed; the failed tests run again."
        (cd "$B/sanitize" && ctest --output-on-failure --rerun-failed)
    else
        exit 1
    fi
fi
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

# Test suites (or single tests) whose code runs on several threads. A test
# that starts threads belongs here.
THREAD_TESTS=(
    'Handle\..*' 'HandleManager\..*' 'HandleThreads\..*' 'SystemFrame\..*' 'SystemExit\..*'
    'GpuHazard\.ContextHandOverBetweenThreads' 'GpuHazard\.DroppingWithoutTheContextNeverTakesIt'
    'Mailbox\..*' 'WindowThreadLoop\..*' 'IdleWindowThread\..*' 'InputTest\..*' 'ClipboardStore\..*'
    'ClipboardText\..*' 'DragdropTest\..*' 'LogFixture\.ConcurrentWritersNeverInterleaveParagraphs'
    'WindowProcedure\.PendingResizeAndDisplayChangeCrossThreadsWhole' 'RandomTest\..*'
    'CharacterSetTest\.AnsiWorksOnEveryThread' 'ColoringRandom\..*' 'FileMonitorHandleTest\..*'
    'TextureHandles\..*' 'EyeX\.CellsHoldWholeRecordsAcrossThreads' 'Mixer\..*' 'MixerService\..*'
    'SoundFixture\..*' 'StreamFixture\..*' 'MeshTest\.HandleDroppedOnAnotherThreadGivesItsIdBack'
    'MidiTest\..*' 'MidiRealTimeTest\..*' 'MidiSynthTest\..*' 'ReaderStream\..*'
    'MediaPlayerTest\..*' 'GpuVideoPresenterTest\.APlayingClipReachesTheBackBuffer' 'MediaPlayerOnDesktop\..*' 'DesktopPresent\..*'
)
THREAD_REGEX="^($(IFS='|'; echo "${THREAD_TESTS[*]}"))\$"
pexil_build "$B/tsan" -DCMAKE_BUILD_TYPE=Debug -DPEXIL_TSAN=ON -- pexil_tests
# Without address-space randomisation: ThreadSanitizer cannot map its shadow
# memory on kernels that randomise more bits than it expects.
(cd "$B/tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PEXIL_ROOT/scripts/tsan.supp" \
    setarch "$(uname -m)" -R ctest --output-on-failure -j "$JOBS" -R "$THREAD_REGEX")

pexil_build "$B/fuzz" -DCMAKE_BUILD_TYPE=Debug -DPEXIL_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
"$PEXIL_ROOT/scripts/fuzz.sh" "$B/fuzz"
