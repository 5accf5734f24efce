# shellcheck shell=sh
# Sourced by the benchmark scripts: the scratch folder's cleanup and the corpus of CMake's files.

# Removes the scratch folder WORK whichever way the script ends, an interruption included.
remove_work_on_exit() {
  trap 'rm -rf "$WORK"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# The data folder of the CMake that runs here (its modules, help and templates), as CMake itself
# names it, whatever its version.
cmake_root() {
  # shellcheck disable=SC2016  # CMake expands the variable, not the shell
  printf 'message("${CMAKE_ROOT}")\n' >"$WORK/cmake-root.cmake"
  cmake -P "$WORK/cmake-root.cmake" 2>&1
}

# Concatenates the first COUNT files of CMake's data folder (sorted by path) and its three programs
# into OUT, the realistic corpus of the decoding benchmarks (about 37 MB); prints how many files.
write_cmake_corpus() {  # COUNT OUT
  {
    find "$(cmake_root)" -type f | sort
    for tool in cmake ctest cpack; do command -v "$tool" || true; done
  } | head -n "$1" >"$WORK/corpus-files"
  tr '\n' '\0' <"$WORK/corpus-files" | xargs -0 cat >"$2"
  wc -l <"$WORK/corpus-files"
}

# The physical limits of decoding FILE on this machine, in MB/s of processor time (best of 5): a
# memory copy of it, and libdeflate's whole-buffer inflate of it as one raw Deflate stream (zlib
# level 6; 0 when Debian's libdeflate0 is not installed). Prints both on one line.
measure_anchors() {  # FILE
  python3 - "$1" <<'PYTHON'
import ctypes, ctypes.util, sys, time, zlib
data = open(sys.argv[1], 'rb').read()
def best(run):
    fastest = float('inf')
    for _ in range(5):
        start = time.process_time()
        run()
        fastest = min(fastest, time.process_time() - start)
    return max(fastest, 1e-6)
target = ctypes.create_string_buffer(len(data))
copy = len(data) / 1e6 / best(lambda: ctypes.memmove(target, data, len(data)))
library = ctypes.util.find_library('deflate')
if library is None:
    print('%.0f 0' % copy)
    sys.exit(0)
deflate = ctypes.CDLL(library)
deflate.libdeflate_alloc_decompressor.restype = ctypes.c_void_p
deflate.libdeflate_deflate_decompress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                                  ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p]
decompressor = deflate.libdeflate_alloc_decompressor()
packer = zlib.compressobj(6, zlib.DEFLATED, -15)
stream = packer.compress(data) + packer.flush()
result = []
inflate = best(lambda: result.append(deflate.libdeflate_deflate_decompress(
    decompressor, stream, len(stream), target, len(data), None)))
if result[-1] != 0 or target.raw != data:
    sys.exit('libdeflate: inflate failed')
print('%.0f %.0f' % (copy, len(data) / 1e6 / inflate))
PYTHON
}

# Runs COMMAND and writes "ELAPSED PROCESSOR PEAK" to OUT: seconds elapsed, seconds of processor time
# (user and system) and the largest resident size in KiB, the times to the microsecond, where
# /usr/bin/time rounds to 10 ms, a large share of a run of a third of a second. The command's output,
# error stream and exit status pass through.
run_timed() {  # OUT COMMAND [ARGUMENT...]
  python3 - "$@" <<'PYTHON'
import os, sys, time
out, command = sys.argv[1], sys.argv[2:]
start = time.monotonic()
child = os.fork()
if child == 0:
    try:
        os.execvp(command[0], command)
    finally:
        os._exit(127)
_, status, usage = os.wait4(child, 0)
elapsed = time.monotonic() - start
with open(out, 'w') as f:
    f.write('%.6f %.6f %d\n' % (elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status) if hasattr(os, 'waitstatus_to_exitcode') else status >> 8)
PYTHON
}
