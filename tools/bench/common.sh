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
# level 6; 0 when Debian's libdeflate0 is not installed). Prints both on one line; given an MSZIP
# cabinet of FILE (one folder, FILE's bytes), a third figure: libdeflate on that cabinet's own Deflate
# blocks, which are not the same data as zlib's stream and decode at their own speed. libdeflate
# takes no history, so each block goes after a stored block of the 32 KiB before it, and the time of
# those stored blocks alone (with as many calls) is taken off.
measure_anchors() {  # FILE [MSZIP_CABINET]
  python3 - "$@" <<'PYTHON'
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
figures = ['%.0f' % copy, '%.0f' % (len(data) / 1e6 / inflate)]

def mszip_blocks(cabinet):
    """Each block of folder 0 as (its Deflate stream after its history as a stored block, the
    history as a final stored block alone, output size with history, the block's expected bytes)."""
    import struct
    flags = struct.unpack_from('<H', cabinet, 30)[0]
    offset, data_reserve = 36, 0
    if flags & 4:
        header_reserve, _, data_reserve = struct.unpack_from('<HBB', cabinet, 36)
        offset += 4 + header_reserve
    position, count, kind = struct.unpack_from('<IHH', cabinet, offset)
    if kind & 0xF != 1 or flags & 3:
        sys.exit('not a one-cabinet MSZIP folder')
    produced, blocks = 0, []
    for _ in range(count):
        stored, size = struct.unpack_from('<HH', cabinet, position + 4)
        position += 8 + data_reserve
        block = cabinet[position:position + stored]
        position += stored
        if block[:2] != b'CK':
            sys.exit('an MSZIP block without its signature')
        history = data[max(0, produced - 32768):produced]
        head = struct.pack('<HH', len(history), len(history) ^ 0xFFFF) + history
        blocks.append((b'\0' + head + block[2:], b'\1' + head, len(history) + size,
                       data[produced:produced + size]))
        produced += size
    return blocks

if len(sys.argv) > 2:
    blocks = mszip_blocks(open(sys.argv[2], 'rb').read())
    window = ctypes.create_string_buffer(2 * 32768)
    for stream, _, size, expected in blocks:
        if deflate.libdeflate_deflate_decompress(decompressor, stream, len(stream), window, size, None) != 0 \
                or window.raw[size - len(expected):size] != expected:
            sys.exit('libdeflate: an MSZIP block failed')
    run = deflate.libdeflate_deflate_decompress
    with_history = best(lambda: [run(decompressor, b[0], len(b[0]), window, b[2], None) for b in blocks])
    history_only = best(lambda: [run(decompressor, b[1], len(b[1]), window, b[2] - len(b[3]), None)
                                 for b in blocks])
    figures.append('%.0f' % (len(data) / 1e6 / max(with_history - history_only, 1e-6)))
print(' '.join(figures))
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
